// The configuration file: its keyword lines, the sharing open of the front
// end's files and the piece reader all of them are read through.
#include "front/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <string>

#include "front/settingvalues.h"
#include "front/strings.h"
#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"

namespace {

bool IsWordSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The line being parsed, for the settings that explain what they ignore.
const SETTINGSOURCE *currentSource = nullptr;

// Where an address text came from, for the note kept when it does not parse.
std::string SourcePlace() {
  if (currentSource == nullptr) return "";
  return std::string(currentSource->path) + ":" + std::to_string(currentSource->line);
}

// Each setting gets the trimmed, non-empty value; 1 when applied, 0 when the
// value makes the line not a setting.
struct SETTING {
  const char *keyword;
  int (*apply)(POSTCONFIG &pc, std::string_view value);
};

int SetTo(POSTCONFIG &pc, std::string_view v) {
  CopyField(pc.to_name, v);
  return 1;
}

int SetFrom(POSTCONFIG &pc, std::string_view v) {
  CopyField(pc.from_name, v);
  return 1;
}

int SetSubject(POSTCONFIG &pc, std::string_view v) {
  CopyField(pc.subject, v);
  return 1;
}

int SetOrigin(POSTCONFIG &pc, std::string_view v) {
  CopyField(pc.origin_text, v);
  return 1;
}

int SetAddress(POSTCONFIG &pc, std::string_view v) {
  ParseAddress(pc, v, pc.primary_addr);
  pc.origin_addr = pc.primary_addr;
  ++pc.address_count;
  NoteAddress(pc.origin_addr_bad, v, SourcePlace(), OriginAddressValid(v, pc.origin_addr));
  return 1;
}

int SetAttr(POSTCONFIG &pc, std::string_view v) {
  ApplyAttrLetters(pc, v);
  std::string unknown = EscapeBytes(UnknownAttrLetters(v));
  if (currentSource != nullptr && !unknown.empty()) {
    DiagnoseAt(*currentSource, "unknown attribute letters \"%s\" ignored", unknown.c_str());
  }
  return 1;
}

int SetArea(POSTCONFIG &pc, std::string_view v) {
  StoreAreaPath(pc, v, AREA_CONFIG_MAX);
  return 1;
}

int SetNetmail(POSTCONFIG &pc, std::string_view v) {
  ParseAddress(pc, v, pc.dest_addr);
  pc.msg_kind = MATRIX;
  NoteAddress(pc.dest_addr_bad, v, SourcePlace(), AddressTextValid(v));
  return 1;
}

int SetMsgType(POSTCONFIG &pc, std::string_view v) {
  static constexpr struct {
    const char *word;
    int kind;
  } kKinds[] = {
      {"ECHOMAIL", ECHOMAIL}, {"CONFERENCE", CONFERENCE}, {"LOCAL", LOCAL}, {"MATRIX", MATRIX}};
  for (const auto &k : kKinds) {
    if (EqualsNoCase(v, k.word)) {
      pc.msg_kind = k.kind;
      return 1;
    }
  }
  return 0;
}

int SetFakeNet(POSTCONFIG &pc, std::string_view v) {
  pc.fake_net = DecimalValue(v);
  return 1;
}

int SetNoSeenBy(POSTCONFIG &pc, std::string_view) {
  pc.seen_by = false;
  return 1;
}

int SetSplit(POSTCONFIG &pc, std::string_view v) {
  pc.split_kb = SplitValue(v);
  return 1;
}

int SetCharset(POSTCONFIG &pc, std::string_view v) {
  CopyField(pc.charset, v);
  return 1;
}

int SetSerialFile(POSTCONFIG &pc, std::string_view v) {
  pc.no_serial_file = EqualsNoCase(v, "NONE");
  if (pc.no_serial_file) v = {};
  StorePath(pc.serial_path, sizeof pc.serial_path, pc.serial_path_too_long, v, PATH_SIZE - 1);
  return 1;
}

int SetWait(POSTCONFIG &pc, std::string_view v) {
  pc.wait_seconds = WaitValue(v);
  return 1;
}

int SetLog(POSTCONFIG &pc, std::string_view v) {
  if (v.size() > PATH_SIZE - 1) {
    if (currentSource != nullptr) {
      DiagnoseAt(*currentSource, "LOG: path longer than %zu characters, no log kept",
                 PATH_SIZE - 1);
    }
    pc.log_path[0] = '\0';
    return 1;
  }
  CopyField(pc.log_path, v);
  return 1;
}

int SetTzutc(POSTCONFIG &pc, std::string_view v) {
  if (EqualsNoCase(v, "yes")) {
    pc.tzutc = true;
  } else if (EqualsNoCase(v, "no")) {
    pc.tzutc = false;
  } else {
    return 0;
  }
  return 1;
}

int SetTearline(POSTCONFIG &pc, std::string_view v) {
  CopyField(pc.tearline, v);
  return 1;
}

// A later ECHOTAG: line names the run's areas anew.
int SetEchoTag(POSTCONFIG &pc, std::string_view v) {
  pc.echo_tags.clear();
  AddEchoTags(pc.echo_tags, v);
  return 1;
}

// Each AREAS: line adds a list, searched after the ones before it.
int SetAreas(POSTCONFIG &pc, std::string_view v) {
  pc.area_lists.emplace_back(v);
  return 1;
}

// A toss log path that does not fit is no log: the run goes on without it
// and says so, as for LOG:.
int SetTossLog(char (&field)[PATH_SIZE], const char *keyword, std::string_view v) {
  if (v.size() > PATH_SIZE - 1) {
    if (currentSource != nullptr) {
      DiagnoseAt(*currentSource, "%s path longer than %zu characters, the tosser is not told",
                 keyword, PATH_SIZE - 1);
    }
    field[0] = '\0';
    return 1;
  }
  CopyField(field, v);
  return 1;
}

int SetEchoLog(POSTCONFIG &pc, std::string_view v) {
  return SetTossLog(pc.echolog_path, "ECHOLOG:", v);
}

int SetJamLog(POSTCONFIG &pc, std::string_view v) {
  return SetTossLog(pc.jamlog_path, "JAMLOG:", v);
}

int SetPace(POSTCONFIG &pc, std::string_view v) {
  if (EqualsNoCase(v, "none")) {
    pc.pace_none = true;
  } else if (EqualsNoCase(v, "second")) {
    pc.pace_none = false;
  } else {
    return 0;
  }
  return 1;
}

// Compared in this order; the first match applies.
constexpr SETTING kSettings[] = {
    {"TO:", SetTo},           {"FROM:", SetFrom},         {"SUBJ:", SetSubject},
    {"ORIGIN:", SetOrigin},   {"ADDRESS:", SetAddress},   {"ATTR:", SetAttr},
    {"AREA:", SetArea},       {"NETMAIL:", SetNetmail},   {"MSGTYPE:", SetMsgType},
    {"FAKENET:", SetFakeNet}, {"NOSEENBY:", SetNoSeenBy}, {"SPLIT:", SetSplit},
    {"CHARSET:", SetCharset}, {"WAIT:", SetWait},         {"LOG:", SetLog},
    {"TZUTC:", SetTzutc},     {"TEARLINE:", SetTearline}, {"SERIALFILE:", SetSerialFile},
    {"ECHOTAG:", SetEchoTag}, {"AREAS:", SetAreas},       {"ECHOLOG:", SetEchoLog},
    {"JAMLOG:", SetJamLog},   {"PACE:", SetPace},
};

const SETTING *FindSetting(std::string_view keyword) {
  for (const SETTING &s : kSettings) {
    if (EqualsNoCase(keyword, s.keyword)) return &s;
  }
  return nullptr;
}

// A first word that a reader would take for a keyword: a known keyword with
// its value glued to it ("SUBJ:Hello"), or capitals (and "-" or "_") up to
// its first colon ("SUBJECT:"). A body line such as "Hello: all" is not.
bool LooksLikeKeyword(std::string_view word) {
  size_t colon = word.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  if (FindSetting(word.substr(0, colon + 1)) != nullptr) return true;
  for (size_t i = 0; i < colon; ++i) {
    char c = word[i];
    if (!((c >= 'A' && c <= 'Z') || c == '-' || c == '_')) return false;
  }
  return true;
}

// Explains a line that was not taken as a setting.
void ExplainIgnored(const SETTINGSOURCE &source, bool head, std::string_view keyword,
                    std::string_view value) {
  const char *outcome = head ? "the text starts here" : "line ignored";
  std::string word = EscapeBytes(keyword);
  std::string shown = EscapeBytes(value);
  const SETTING *setting = FindSetting(keyword);
  if (setting != nullptr && value.empty()) {
    DiagnoseAt(source, "%s has no value, %s", word.c_str(), outcome);
  } else if (setting != nullptr) {
    DiagnoseAt(source, "%s does not take \"%s\", %s", word.c_str(), shown.c_str(), outcome);
  } else if (EqualsNoCase(keyword, "END")) {
    if (!value.empty()) DiagnoseAt(source, "unknown line \"END %s\", %s", shown.c_str(), outcome);
  } else if (!head || LooksLikeKeyword(keyword)) {
    DiagnoseAt(source, "unknown keyword \"%s\", %s", word.c_str(), outcome);
  }
}

// A file read from its start to its end through a stream: the descriptor,
// the length the open found (-1: not known), and how far the reads came.
struct InputFile {
  int fd;
  long long length;
  long long done = 0;
  bool ended = false;
};

// A read that stops short of what was asked for, at the length the open
// found, has met the end of the file: the read the stream would make next
// only to be told so is answered here. A file that has grown meanwhile, and
// one whose reads come short anyway (the system's generated files, whose
// length says 0), are read on until a read returns nothing.
ssize_t ReadInput(void *cookie, char *buffer, size_t size) {
  InputFile &in = *static_cast<InputFile *>(cookie);
  if (in.ended) return 0;
  ssize_t n = oscalls.read(in.fd, buffer, size);
  if (n > 0) {
    in.done += n;
    in.ended = static_cast<size_t>(n) < size && in.done == in.length;
  }
  return n;
}

int CloseInput(void *cookie) {
  InputFile *in = static_cast<InputFile *>(cookie);
  int result = close(in->fd);
  delete in;
  return result;
}

// A stream that reads the open file; it owns the descriptor from here on
// (closed with the stream, or here when no stream can be made).
FILE *InputStream(int fd, long long length) {
  InputFile *in = new (std::nothrow) InputFile{fd, length};
  if (in != nullptr) {
    // The stream has no descriptor of its own: its buffer is made without
    // asking the file its block size, and nothing checks the open's mode.
    cookie_io_functions_t io = {ReadInput, nullptr, nullptr, CloseInput};
    if (FILE *file = fopencookie(in, "r", io); file != nullptr) return file;
    delete in;
  }
  close(fd);
  return nullptr;
}

}  // namespace

FILE *OpenShared(const char *path, const char *mode) {
  if (mode[0] == 'r' && mode[1] == '\0') {
    long long length;
    int fd = ShareOpenToRead(path, &length);
    return fd < 0 ? nullptr : InputStream(fd, length);
  }
  int flags;
  int permissions = 0;
  switch (mode[0]) {
    case 'r':
      flags = O_RDONLY;
      break;
    case 'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      permissions = 0666;  // a created file must stay readable; the umask narrows it
      break;
    case 'a':
      flags = O_WRONLY | O_CREAT | O_APPEND;
      permissions = 0666;
      break;
    default:
      return nullptr;
  }
  if (mode[1] == '+' || (mode[1] == 'b' && mode[2] == '+')) flags = (flags & ~O_ACCMODE) | O_RDWR;
  int fd = ShareOpen(path, flags, 0, permissions);
  // A FIFO, device or directory is refused with errno ENODEV or EISDIR;
  // the caller says why (SystemReason).
  if (fd < 0) return nullptr;
  FILE *file = fdopen(fd, mode);
  if (file == nullptr) close(fd);
  return file;
}

// The sharing open already refused a directory (OpenRegularFile): it is
// not asked about again.
FILE *OpenInput(const char *path) { return OpenShared(path, "r"); }

size_t PieceReader::ReadRaw(char (&piece)[PIECE_SIZE], bool &ended) {
  size_t n = 0;
  ended = false;
  int c;
  while (n < PIECE_SIZE - 1 && (c = std::getc(file_)) != EOF) {
    piece[n++] = static_cast<char>(c);
    if (c == '\n') {
      ended = true;
      break;
    }
  }
  piece[n] = '\0';
  return n;
}

bool PieceReader::Next(char (&piece)[PIECE_SIZE]) {
  for (;;) {
    bool ended;
    size_t n = ReadRaw(piece, ended);
    if (n == 0) return false;
    bool completes_cut_line = cut_ && ended && (n == 1 || (n == 2 && piece[0] == '\r'));
    cut_ = !ended && n == PIECE_SIZE - 1;
    if (line_ended_) ++line_;
    line_ended_ = ended;
    length_ = n;
    if (!completes_cut_line) return true;
  }
}

namespace {

// A line's first word and the trimmed value after it; false for a line of
// blanks alone.
bool SplitSettingLine(std::string_view text, std::string_view &keyword, std::string_view &value) {
  size_t start = 0;
  while (start < text.size() && IsWordSeparator(text[start])) ++start;
  if (start == text.size()) return false;
  size_t end = start;
  while (end < text.size() && !IsWordSeparator(text[end])) ++end;
  keyword = text.substr(start, end - start);

  // The value starts past the character that ended the keyword.
  value = std::string_view();
  if (end < text.size()) {
    size_t from = end + 1;
    while (from < text.size() && IsLineEnd(text[from])) ++from;
    size_t to = from;
    while (to < text.size() && !IsLineEnd(text[to])) ++to;
    value = text.substr(from, to - from);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
  }
  return true;
}

}  // namespace

bool RoutingSetting(const char *line, std::string &shown) {
  std::string_view keyword, value;
  if (!SplitSettingLine(line, keyword, value) || value.empty()) return false;
  for (const char *routing : {"AREA:", "ECHOTAG:", "MSGTYPE:", "NETMAIL:"}) {
    if (EqualsNoCase(keyword, routing)) {
      shown = std::string(routing) + " " + EscapeBytes(value);
      return true;
    }
  }
  return false;
}

int ParseSettingLine(POSTCONFIG &pc, const char *line, const SETTINGSOURCE *source, bool head) {
  std::string_view keyword, value;
  if (!SplitSettingLine(line, keyword, value)) return 0;
  if (keyword[0] == ';' || keyword[0] == '%') return 1;

  int result = 0;
  const SETTING *setting = FindSetting(keyword);
  if (!value.empty() && setting != nullptr) {
    currentSource = source;
    result = setting->apply(pc, value);
    currentSource = nullptr;
  } else if (EqualsNoCase(keyword, "END") && EqualsNoCase(value, "OF CONFIG")) {
    result = -1;
  }
  if (result == 0 && source != nullptr) ExplainIgnored(*source, head, keyword, value);
  return result;
}

int ReadConfigFile(POSTCONFIG &pc) {
  FILE *file = OpenInput(pc.config_path);
  if (file == nullptr) return 0;
  PieceReader reader(file);
  char piece[PIECE_SIZE];
  while (reader.Next(piece)) {
    SETTINGSOURCE source = {pc.config_path, reader.line()};
    ParseSettingLine(pc, piece, &source);
  }
  std::fclose(file);
  return 1;
}
