// The command line and the built-in defaults: the first pass that takes the
// file switches before any file is read, the second pass that applies the
// override switches after both files, the help screen, the attribute letters
// and the parsing of address text.
#ifndef VANTO_CMDLINE_H
#define VANTO_CMDLINE_H

#include <string_view>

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

// Prints the help screen; gives the exit code 1.
int ShowHelp();

// Sets program_dir from the program's own path. False when the directory
// does not fit the field; program_dir is then empty.
bool ProgramDirectory(POSTCONFIG &pc, const char *path);

// Applies the attribute letters to attr.
void ApplyAttrLetters(POSTCONFIG &pc, std::string_view letters);

// Reads "zone:net/node.point@domain"; a missing zone or net comes from
// primary_addr. out may be pc.primary_addr itself.
void ParseAddress(const POSTCONFIG &pc, std::string_view text, DOMAINADDR &out);

// The split size of a -S or SPLIT: value: below 0 or above 16 gives 12.
int SplitValue(std::string_view text);

#endif  // VANTO_CMDLINE_H
