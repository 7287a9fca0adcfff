// vantop: posts a text file as Fidonet messages into a message area.
#include <csignal>

#include "front/driver.h"

int main(int argc, char **argv) {
  // A write beyond the file-size limit then fails with an error that the
  // run reports, instead of killing the process between two writes.
  std::signal(SIGXFSZ, SIG_IGN);
  return VantoMain(argc, argv);
}
