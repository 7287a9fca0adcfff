// ferrol, the companion program to vantop: lists, shows and checks the
// messages of a *.MSG area or a Squish base through the library's read side.
// The commands live here so that tests call them in-process; main.cc only
// hands over argv and the standard streams.
#ifndef FERROL_TOOL_FERROL_H
#define FERROL_TOOL_FERROL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr char FERROL_VERSION[] = "1.22";

// Exit codes.
enum : int {
  FERROL_EXIT_OK = 0,           // done; for check: the area is sound
  FERROL_EXIT_PROBLEMS = 1,     // check found problems
  FERROL_EXIT_USAGE = 2,        // bad command line
  FERROL_EXIT_NOAREA = 3,       // the area does not exist or cannot be opened
  FERROL_EXIT_NOMESSAGE = 4,    // show: no message with that number
  FERROL_EXIT_UNREADABLE = 5,   // a message could not be read, or output failed
  FERROL_EXIT_INTERRUPTED = 6,  // check: an interrupted change the next writer repairs
};

struct FERROLOPTIONS {
  std::string command;  // list, show or check
  std::string area;     // a directory, or "$base"
  uint32_t number = 0;  // show: the message number
  bool json = false;
  uint16_t zone = 0;  // default zone for *.MSG addresses
};

// Runs the command line args (without the program name). Output goes to
// out, error messages ("ferrol: FILE: problem") to err. Gives the exit code.
int FerrolRun(const std::vector<std::string> &args, std::FILE *out, std::FILE *err);

// The commands, once the command line is read.
int FerrolList(const FERROLOPTIONS &options, std::FILE *out, std::FILE *err);
int FerrolShow(const FERROLOPTIONS &options, std::FILE *out, std::FILE *err);
int FerrolCheck(const FERROLOPTIONS &options, std::FILE *out, std::FILE *err);

#endif  // FERROL_TOOL_FERROL_H
