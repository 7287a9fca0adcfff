// The program's run from start to finish; gives the process exit code.
#ifndef VANTO_DRIVER_H
#define VANTO_DRIVER_H

int VantoMain(int argc, char **argv);

#endif  // VANTO_DRIVER_H
