// The configuration file and the setting-line parser it shares with the head
// of the text file; the front end's sharing open and the reader that takes
// its input files in pieces of at most 4095 characters.
#ifndef VANTO_CONFIG_H
#define VANTO_CONFIG_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "front/diag.h"
#include "front/postconfig.h"

// Opens a buffered stream through ShareOpen, so the front end's files follow
// the same sharing rules as the message base files. Mode "r" reads; "w" and
// "a" write with create (and truncate or append); a "+" as second character,
// or "b" then "+", gives read-write access. Null when the mode is unknown,
// the open is refused or no stream can be made; a path that names anything
// but a regular file (a FIFO, a device, a directory) is refused at once,
// with a line on standard error that says so.
FILE *OpenShared(const char *path, const char *mode);

// Opens one of the front end's input files for reading through OpenShared.
// A directory is refused (errno EISDIR) by the sharing open itself: read as
// a file it would give no lines at all and pass for an empty file. Null with errno set on failure.
FILE *OpenInput(const char *path);

// Buffer size for one piece: 4095 characters and the NUL.
constexpr size_t PIECE_SIZE = 4096;

// Reads a file in pieces: each piece is one line with its LF, or the next
// 4095 characters of a longer line. A bare line end ("\n" or "\r\n") that
// only completes a line cut at the limit is not handed out as a piece of its
// own, so a line of exactly 4095 characters stays one piece. NUL bytes are
// read like any other byte; the piece then ends, as a C string, at the first,
// and length() tells where it really ends.
class PieceReader {
 public:
  explicit PieceReader(FILE *file) : file_(file) {}
  // Fills piece; false at the end of the file.
  bool Next(char (&piece)[PIECE_SIZE]);
  // The file's line (1-based) that the last piece came from.
  size_t line() const { return line_; }
  // The bytes of the last piece, NUL bytes in it included.
  size_t length() const { return length_; }

 private:
  size_t ReadRaw(char (&piece)[PIECE_SIZE], bool &ended);
  FILE *file_;
  bool cut_ = false;  // the previous piece stopped short of its line end
  size_t line_ = 0;
  size_t length_ = 0;
  bool line_ended_ = true;  // the last piece ended its line
};

// Parses one line and applies it to pc. 1 for a setting or a comment, 0 for
// a line that is not a setting, -1 for the line "END OF CONFIG".
// With a source, what is ignored is explained on standard error with the
// file and line: an unknown keyword, a keyword without a value, an unknown
// message type or attribute letter. In a text file's head (head set) only
// lines that look like settings are explained, since the first line of the
// text ends the head as well.
int ParseSettingLine(POSTCONFIG &pc, const char *line, const SETTINGSOURCE *source = nullptr,
                     bool head = false);

// For a setting line that decides where a posting goes (AREA:, ECHOTAG:, MSGTYPE:,
// NETMAIL:): true, with the keyword and its value as a report shows them.
bool RoutingSetting(const char *line, std::string &shown);

// Reads config_path and applies every line. 1 when read, 0 when the file
// cannot be opened.
int ReadConfigFile(POSTCONFIG &pc);

#endif  // VANTO_CONFIG_H
