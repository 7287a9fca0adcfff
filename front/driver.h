// The program's run from start to finish, and the one way out of it.
#ifndef VANTO_DRIVER_H
#define VANTO_DRIVER_H

#include "front/postconfig.h"

// Runs one posting job; gives the process exit code.
int VantoMain(int argc, char **argv);

// Builds the run's settings after the banner: first pass, configuration
// file, text file, second pass, -1, and the address check. 0 when the
// settings are complete, else the exit code after its message.
int PrepareRun(POSTCONFIG &pc, int argc, char **argv);

// Releases the text lines (last to first) and the part buffer, prints the
// "Done!" line for status 0, and gives the status back as the exit code.
int FinishRun(POSTCONFIG &pc, int status);

#endif  // VANTO_DRIVER_H
