// vantop: posts a text file as Fidonet messages into a message area.
#include "front/driver.h"

int main(int argc, char **argv) { return VantoMain(argc, argv); }
