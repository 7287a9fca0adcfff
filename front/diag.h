// The front end's explanations on standard error: one line per failure that
// names the file concerned and the system's reason, and warnings about
// settings that were ignored. Standard output keeps only the console texts.
#ifndef VANTO_DIAG_H
#define VANTO_DIAG_H

#include <cstddef>
#include <string>
#include <string_view>

// Where a setting line came from: the file and its line number (1-based).
struct SETTINGSOURCE {
  const char *path;
  size_t line;
};

// Prints "vantop: ", the formatted text and a newline on standard error.
void Diagnose(const char *format, ...) __attribute__((format(printf, 1, 2)));

// As Diagnose, after "<path>:<line>: " of the source.
void DiagnoseAt(const SETTINGSOURCE &source, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// The system's reason for an errno value, in words; EAGAIN and EWOULDBLOCK
// (a lock that another process holds) read "locked by another program".
const char *SystemReason(int err);

// text with its control and non-ASCII bytes written as \xNN, for quoting
// what a file held in a line of its own.
std::string EscapeBytes(std::string_view text);

// "vantop: <path>: <reason>" for a file that could not be opened.
void DiagnoseFile(const char *path, int err);

#endif  // VANTO_DIAG_H
