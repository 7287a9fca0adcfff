// The text file and the origin file. The text is kept
// as lines that end with a single CR, the form messages carry it in, in a
// table that grows with the text.
#include "front/textfile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "front/config.h"
#include "front/console.h"
#include "front/diag.h"
#include "front/memory.h"
#include "front/strings.h"
#include "msgbase/driver.h"
#include "msgbase/os/os.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

constexpr size_t kFirstLineCapacity = 256;

// Room for one more line in the table: it doubles when full, so a text of
// any length costs memory in proportion to it.
bool EnsureLineRoom(POSTCONFIG &pc) {
  if (pc.lines != nullptr && pc.line_count < pc.line_capacity) return true;
  size_t capacity = pc.lines == nullptr ? kFirstLineCapacity : pc.line_capacity * 2;
  if (capacity > SIZE_MAX / sizeof(char *)) return false;
  char **grown = static_cast<char **>(front_alloc(capacity * sizeof(char *)));
  if (grown == nullptr) return false;
  for (size_t i = 0; i < pc.line_count; ++i) grown[i] = pc.lines[i];
  for (size_t i = pc.line_count; i < capacity; ++i) grown[i] = nullptr;
  std::free(pc.lines);
  pc.lines = grown;
  pc.line_capacity = capacity;
  return true;
}

// Stores text followed by a CR as the next line.
bool AppendLine(POSTCONFIG &pc, const char *text, size_t length) {
  if (!EnsureLineRoom(pc)) return false;
  char *line = static_cast<char *>(front_alloc(length + 2));
  if (line == nullptr) return false;
  std::memcpy(line, text, length);
  line[length] = '\r';
  line[length + 1] = '\0';
  pc.lines[pc.line_count++] = line;
  pc.text_total += length + 1;
  return true;
}

void RemoveFirstLine(POSTCONFIG &pc) {
  std::free(pc.lines[0]);
  for (size_t i = 1; i < pc.line_count; ++i) pc.lines[i - 1] = pc.lines[i];
  pc.lines[--pc.line_count] = nullptr;
}

// The settings of a text's head that move its posting elsewhere (another
// area, kind or destination), said once the head has ended without the line
// END OF CONFIG: a text that merely begins "Area: ..." may not mean them.
class RoutingNotes {
 public:
  void Note(const char *line, size_t number) {
    std::string shown;
    if (RoutingSetting(line, shown)) notes_.push_back({number, shown});
  }
  void Say(const char *path) {
    for (const auto &[number, shown] : notes_) {
      DiagnoseAt({path, number}, "%s taken from the text's head; end a head with END OF CONFIG",
                 shown.c_str());
    }
    notes_.clear();
  }
  void Drop() { notes_.clear(); }

 private:
  std::vector<std::pair<size_t, std::string>> notes_;
};

// NUL bytes in the text's lines. A message cannot hold a NUL (its text ends
// at the first), but what follows one on its line is text: the NULs are
// dropped and the rest of the line kept. Each line that held any is named
// on standard error, the first few by number and the others counted, so
// that a text in a two-byte encoding does not bury the other messages.
class NulNotes {
 public:
  // Drops the NUL bytes of the first length bytes of piece, which then ends
  // as a C string where its bytes end; notes the line when there were any.
  void Drop(char *piece, size_t length, const char *path, size_t line) {
    if (std::memchr(piece, '\0', length) == nullptr) return;
    size_t kept = 0;
    for (size_t i = 0; i < length; ++i) {
      if (piece[i] != '\0') piece[kept++] = piece[i];
    }
    piece[kept] = '\0';
    if (line == last_line_) return;  // a further piece of a long line
    last_line_ = line;
    if (named_ < kNamed) {
      ++named_;
      DiagnoseAt({path, line}, "NUL bytes dropped from the line; the text after them is kept");
    } else {
      ++unnamed_;
    }
  }
  void Say(const char *path) const {
    if (unnamed_ != 0) Diagnose("%s: NUL bytes dropped from %zu more lines", path, unnamed_);
  }

 private:
  static constexpr size_t kNamed = 5;
  size_t last_line_ = 0;
  size_t named_ = 0;
  size_t unnamed_ = 0;
};

// Reads the body of an open text file into lines.
int LoadBody(POSTCONFIG &pc, FILE *file) {
  PieceReader reader(file);
  char piece[PIECE_SIZE];
  bool head = true;
  bool skip_blank = true;
  RoutingNotes routing;
  NulNotes nuls;
  while (reader.Next(piece)) {
    nuls.Drop(piece, reader.length(), pc.text_path, reader.line());
    if (head) {
      SETTINGSOURCE source = {pc.text_path, reader.line()};
      int setting = ParseSettingLine(pc, piece, &source, true);
      if (setting == 1) {
        routing.Note(piece, reader.line());
        continue;
      }
      head = false;
      if (setting == -1) {
        routing.Drop();
        continue;
      }
      routing.Say(pc.text_path);
    }
    StripLineEnd(piece);
    StripTrailingBlanks(piece);
    if (skip_blank) {
      if (IsBlankLine(piece)) continue;
      skip_blank = false;
    }
    if (!AppendLine(pc, piece, std::strlen(piece))) {
      PrintError("Out of memory");
      return -1;
    }
  }
  // A text of settings alone: its head ended with the file.
  routing.Say(pc.text_path);
  nuls.Say(pc.text_path);
  while (pc.line_count > 0 && std::strcmp(pc.lines[pc.line_count - 1], "\r") == 0) {
    --pc.line_count;
    std::free(pc.lines[pc.line_count]);
    pc.lines[pc.line_count] = nullptr;
    pc.text_total -= 1;
  }
  return 1;
}

}  // namespace

int LoadTextFile(POSTCONFIG &pc) {
  if (!EnsureLineRoom(pc)) {
    PrintError("Out of memory");
    return -1;
  }
  if (pc.text_path[0] == '\0') {
    // No file: one empty line, without even a CR.
    char *line = static_cast<char *>(front_alloc(1));
    if (line == nullptr) {
      PrintError("Out of memory");
      return -1;
    }
    line[0] = '\0';
    pc.lines[pc.line_count++] = line;
    return 1;
  }

  FILE *file;
  if (TextFromStandardInput(pc)) {
    // A stream of its own on a copy of the descriptor: closing it leaves
    // standard input as it was.
    std::printf("Reading standard input\n");
    int fd = dup(STDIN_FILENO);
    file = fd < 0 ? nullptr : fdopen(fd, "r");
    if (file == nullptr && fd >= 0) close(fd);
  } else {
    std::printf("Reading %s\n", OsShowPath(pc.text_path));
    file = OpenInput(pc.text_path);
  }
  if (file == nullptr) return 0;
  // A larger stream buffer when it can be had; the default one otherwise.
  char *stream_buffer = static_cast<char *>(std::malloc(PIECE_SIZE));
  if (stream_buffer != nullptr) std::setvbuf(file, stream_buffer, _IOFBF, PIECE_SIZE);
  int result = LoadBody(pc, file);
  std::fclose(file);
  std::free(stream_buffer);
  return result;
}

bool TextFromStandardInput(const POSTCONFIG &pc) { return std::strcmp(pc.text_path, "-") == 0; }

int ReadOriginFile(POSTCONFIG &pc) {
  char path[PATH_SIZE + 16];
  const MBAREAKIND kind = MbAreaKind(pc.area_path);
  if (kind.driver == nullptr || kind.driver->originFile == nullptr) return 0;
  if (kind.driver->baseFile != nullptr) {
    std::snprintf(path, sizeof path, "%s%s", kind.path, kind.driver->originFile);
  } else {
    // The area directory as its driver names it: an empty path stays the
    // working directory, and a separator already there is not doubled.
    CopyField(path, kind.path);
    AddTrailingChar(path, OsPathSeparator());
    std::strcat(path, kind.driver->originFile);
  }
  std::printf("Reading %s\n", OsShowPath(path));
  FILE *file = OpenShared(path, "r");
  if (file == nullptr) {
    // A missing origin file is the common case and goes unsaid; one that is
    // there but cannot be read is named with the reason.
    if (errno != ENOENT) DiagnoseFile(OsShowPath(path), errno);
    return 0;
  }
  char first[128];
  if (std::fgets(first, sizeof first, file) == nullptr) first[0] = '\0';
  std::fclose(file);

  std::string_view text(first);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  if (text.size() > ORIGIN_SIZE - 1) text = text.substr(0, ORIGIN_SIZE - 1);
  // The origin line is one line: a CR inside ends the text as well.
  text = text.substr(0, text.find_first_of("\r\n"));
  CopyField(pc.origin_text, TrimTrailingBlanks(text));
  return 1;
}

void SubjectFromFirstLine(POSTCONFIG &pc) {
  if (pc.lines == nullptr || pc.line_count == 0) return;
  char *line = pc.lines[0];
  size_t length = std::strlen(line);
  size_t end = std::strcspn(line, "\r");
  if (end == 0) return;  // the one empty line of an empty text

  std::string_view first(line, end);
  if (first.size() > SUBJECT_SIZE - 1) first = first.substr(0, SUBJECT_SIZE - 1);
  CopyField(pc.subject, TrimTrailingBlanks(first));

  size_t taken = end < length ? end + 1 : end;  // the text and its CR
  pc.text_total -= taken;
  if (taken < length) {
    // A stored line that holds several CR-ended lines keeps the rest.
    std::memmove(line, line + taken, length - taken + 1);
  } else {
    RemoveFirstLine(pc);
  }
}
