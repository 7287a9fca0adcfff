// The command line and the built-in defaults: the first pass that takes the
// file switches before any file is read, the second pass that applies the
// override switches after both files, and the help screen. The switches'
// values are read as the configuration's are (settingvalues.h).
#ifndef VANTO_CMDLINE_H
#define VANTO_CMDLINE_H

#include "front/postconfig.h"

// The defaults that hold from program start: everything empty or zero, kind
// ECHOMAIL, SEEN-BY on, split size 12, attribute word A_LOCAL.
void InitPostConfig(POSTCONFIG &pc);

// First pass: the remaining defaults, the program directory, -T, -C, -@, -K,
// -1 and the part buffer. 0 to go on, else the exit code after its message
// (help 1, out of memory 2, no text file 3).
int ScanCommandLine(POSTCONFIG &pc, int argc, char **argv);

// Second pass: the override switches, then the subject and to-name rules.
// A -J also cancels -1.
void ApplyCommandLine(POSTCONFIG &pc, int argc, char **argv);

// Prints the help screen; gives the exit code 1. With more, the lines of the
// switches that the screen does not list follow it (--help).
int ShowHelp(bool more = false);

// True when the arguments hold the quiet switch -Q, which decides before
// the banner where standard output goes.
bool QuietRequested(int argc, char **argv);

// True when an argument is --version: the run prints the version alone.
bool VersionRequested(int argc, char **argv);

// Sets program_dir from the program's own path. False when the directory
// does not fit the field; program_dir is then empty.
bool ProgramDirectory(POSTCONFIG &pc, const char *path);

#endif  // VANTO_CMDLINE_H
