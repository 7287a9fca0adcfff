// ferrol's entry: the command line and the standard streams go to FerrolRun.
#include <cstdio>
#include <string>
#include <vector>

#include "ferrol/ferrol.h"

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return FerrolRun(args, stdout, stderr);
}
