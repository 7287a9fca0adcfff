// The command line and the built-in defaults: the first pass that takes the
// file switches before any file is read, the second pass that applies the
// override switches after both files, the help screen, the attribute letters
// and the parsing of address text.
#ifndef VANTO_CMDLINE_H
#define VANTO_CMDLINE_H

#include <string>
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

// Applies the attribute letters to attr.
void ApplyAttrLetters(POSTCONFIG &pc, std::string_view letters);

// The characters of letters that are no attribute letter, in their order.
std::string UnknownAttrLetters(std::string_view letters);

// Reads "zone:net/node.point@domain"; a missing zone or net comes from
// primary_addr. out may be pc.primary_addr itself.
void ParseAddress(const POSTCONFIG &pc, std::string_view text, DOMAINADDR &out);

// True when text is an address in full: [zone:][net/]node[.point][@domain],
// each number written in digits and at most 65535. ParseAddress reads any
// text; this tells the text that names an address from one that does not.
bool AddressTextValid(std::string_view text);

// An origin address must also name a system: not net 0 and node 0.
bool OriginAddressValid(std::string_view text, const DOMAINADDR &parsed);

// Keeps the note of an address text that does not parse, quoted, with the
// place it came from; clears the note when valid.
void NoteAddress(char (&note)[ADDRESS_NOTE_SIZE], std::string_view text, const std::string &place,
                 bool valid);

// The split size of a -S or SPLIT: value: below 0 or above 16 gives 12.
int SplitValue(std::string_view text);

// The seconds of a -B or WAIT: value: below 0 gives 0, above a day a day.
int WaitValue(std::string_view text);

#endif  // VANTO_CMDLINE_H
