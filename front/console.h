// What the front end prints besides its progress lines: the banner, the
// error messages, and the exit codes that go with them. All of it goes to
// standard output; the explanations that go with them go to standard error
// (diag.h).
#ifndef VANTO_CONSOLE_H
#define VANTO_CONSOLE_H

// The process exit codes.
enum : int {
  EXIT_DONE = 0,       // the posting finished
  EXIT_HELP = 1,       // the help screen was shown
  EXIT_NOMEMORY = 2,   // the part buffer or a text line could not be had
  EXIT_NOFILE = 3,     // no -T, or the configuration or text file is missing
  EXIT_NOADDRESS = 4,  // no address was configured
  EXIT_AREAOPEN = 5,   // the message area could not be opened or created
  EXIT_NOLIST = 6,     // the names list could not be opened
  EXIT_WRITEFAIL = 7,  // a message could not be created or written
  EXIT_SERIALS = 8,    // no MSGID serial could be taken (the serial file)
  EXIT_BADDEST = 9,    // a destination address does not parse
  // Not a process status: the help screen that --help asked for, which ends
  // the run as a success (exit 0) without the "Done!" line.
  EXIT_HELP_ASKED = 256,
};

// The version text of every identity string.
constexpr const char *VANTO_VERSION = "1.22";

// The blank line, the program line, the maker's notice and a blank line.
void PrintBanner();

// Prints "\n", the bell, "ERROR: ", the formatted text, "!" and two newlines.
void PrintError(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif  // VANTO_CONSOLE_H
