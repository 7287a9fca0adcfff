// Area lists: the reading of AREAS.BBS-style lists and tosser configurations
// line by line, their includes, and the lookup of an echo tag in them.
#include "front/arealists.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

#include "front/config.h"
#include "front/diag.h"
#include "msgbase/driver.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string Place(const std::string &file, size_t line) {
  return file + ":" + std::to_string(line);
}

std::string Quoted(std::string_view text) {
  std::string out(1, '"');
  out += EscapeBytes(text);
  out += '"';
  return out;
}

// One field of a line; quoted when it was written in double quotes.
struct FIELD {
  std::string_view text;
  bool quoted;
};

// Splits a line into fields separated by blanks. With quotes, a field that
// starts with a double quote runs to the next one and may hold blanks; with
// hash_comments, a "#" at the start of a field ends the line. An unclosed
// quote sets fault and ends the fields.
std::vector<FIELD> SplitFields(std::string_view line, bool quotes, bool hash_comments,
                               std::string &fault) {
  std::vector<FIELD> fields;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    if (hash_comments && line[i] == '#') break;
    if (quotes && line[i] == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) {
        fault = "a quote is not closed";
        break;
      }
      fields.push_back({line.substr(i + 1, close - i - 1), true});
      i = close + 1;
      continue;
    }
    size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    fields.push_back({line.substr(start, i - start), false});
  }
  return fields;
}

// The driver whose own name a tosser line's type word is ("Squish", "Jam"),
// or null.
const MBDRIVER *DriverNamed(std::string_view type) {
  for (int slot = 0; slot < MBDRIVER_SLOTS; ++slot) {
    const MBDRIVER *driver = MbDriverAt(slot);
    if (driver != nullptr && driver->name != nullptr && EqualsNoCase(type, driver->name)) {
      return driver;
    }
  }
  return nullptr;
}

// Refuses area with status and fault.
void Refuse(LISTEDAREA &area, int status, std::string fault) {
  area.status = status;
  area.fault = std::move(fault);
  area.name.clear();
}

// Gives area its name from an area name as this program reads it ("$path",
// "!path" or a *.MSG path), refusing a name with no path, one too long, or
// one of a format whose driver is not there.
void NameArea(LISTEDAREA &area, const std::string &name) {
  MBAREAKIND kind = MbAreaKind(name.c_str());
  if (kind.path[0] == '\0') {
    Refuse(area, LOOKUP_DAMAGED_LINE, Quoted(area.tag) + " has no path");
  } else if (name.size() > AREALIST_MAX_AREA_NAME) {
    Refuse(area, LOOKUP_DAMAGED_LINE,
           "the area name of " + Quoted(area.tag) + " is longer than " +
               std::to_string(AREALIST_MAX_AREA_NAME) + " characters");
  } else if (kind.driver == nullptr) {
    Refuse(area, LOOKUP_UNKNOWN_TYPE,
           Quoted(area.tag) + " is an area of a type this program cannot write");
  } else {
    area.status = LOOKUP_FOUND;
    area.name = name;
  }
}

// Gives area its name from a tosser line's type word and base path. "Msg"
// is a directory of messages, which an area name gives without a mark; any
// other type is the driver of that name, whose mark leads the path.
void NameTypedArea(LISTEDAREA &area, std::string_view type, std::string_view path) {
  if (type.empty() || EqualsNoCase(type, "Passthrough") || EqualsNoCase(path, "passthrough")) {
    Refuse(area, LOOKUP_PASSTHROUGH,
           Quoted(area.tag) + " is a passthrough area, with no message base here");
    return;
  }
  const bool unmarked = EqualsNoCase(type, "Msg");
  const MBDRIVER *driver = unmarked ? nullptr : DriverNamed(type);
  if (!unmarked && (driver == nullptr || driver->prefix == '\0')) {
    Refuse(area, LOOKUP_UNKNOWN_TYPE,
           Quoted(area.tag) + " is of type " + Quoted(type) + ", which this program cannot write");
    return;
  }
  if (path.empty()) {
    Refuse(area, LOOKUP_DAMAGED_LINE, Quoted(area.tag) + " has no path");
    return;
  }
  std::string name;
  if (!unmarked) name += driver->prefix;
  name += path;
  // A directory path that starts with a format's mark would be read as
  // that format's base.
  if (unmarked && MbAreaKind(name.c_str()).path != name.c_str()) {
    Refuse(area, LOOKUP_DAMAGED_LINE,
           "the directory path of " + Quoted(area.tag) + " begins with " +
               Quoted(path.substr(0, 1)) + ", which marks a message base");
    return;
  }
  NameArea(area, name);
}

// The tosser's own areas: BadArea and DupeArea lines, and BAD and DEFAULT
// areas of keyword-and-quoted-tag lines.
void RefuseTosserArea(LISTEDAREA &area, std::string_view what) {
  Refuse(area, LOOKUP_TOSSER_AREA,
         Quoted(area.tag) + " is the tosser's own area (" + std::string(what) +
             "), not one to post into");
}

// Where a line stands once it is told apart.
// A broken include names a file it does not give whole (its quote is not
// closed): the list cannot be read whole.
enum LINEFORM { LINE_OTHER, LINE_TOSSER_AREA, LINE_INCLUDE, LINE_BROKEN_INCLUDE };

struct AREAKEYWORD {
  const char *word;
  LISTEDKIND kind;
  bool tossers_own;
};
constexpr AREAKEYWORD kOptionKeywords[] = {
    {"EchoArea", LISTED_ECHO, false},   {"NetmailArea", LISTED_NETMAIL, false},
    {"LocalArea", LISTED_LOCAL, false}, {"BadArea", LISTED_ECHO, true},
    {"DupeArea", LISTED_ECHO, true},
};
constexpr AREAKEYWORD kQuotedKeywords[] = {
    {"AREA", LISTED_ECHO, false},
    {"NETMAIL", LISTED_NETMAIL, false},
    {"LOCALAREA", LISTED_LOCAL, false},
};

const AREAKEYWORD *FindKeyword(const AREAKEYWORD *table, size_t n, std::string_view word) {
  for (size_t i = 0; i < n; ++i) {
    if (EqualsNoCase(word, table[i].word)) return &table[i];
  }
  return nullptr;
}

// "<keyword> <tag> <path> [options]": the type from the last -b option.
void ParseOptionLine(const AREAKEYWORD &keyword, const std::vector<FIELD> &f, LISTEDAREA &area) {
  if (keyword.tossers_own) {
    RefuseTosserArea(area, keyword.word);
    return;
  }
  if (f.size() < 3) {
    Refuse(area, LOOKUP_DAMAGED_LINE, Quoted(area.tag) + " has no path");
    return;
  }
  std::string_view type = "Msg";
  // Options are looked at one field at a time, so that a flag without a
  // value cannot swallow a -b after it; a quoted field is never an option.
  for (size_t i = 3; i < f.size(); ++i) {
    if (f[i].quoted || !EqualsNoCase(f[i].text, "-b")) continue;
    if (i + 1 == f.size()) {
      Refuse(area, LOOKUP_DAMAGED_LINE, Quoted(area.tag) + " has -b without a type");
      return;
    }
    type = f[++i].text;
  }
  NameTypedArea(area, type, f[2].text);
}

// "<keyword> "<tag>" <address> <type> "<path>"".
void ParseQuotedLine(const std::vector<FIELD> &f, LISTEDAREA &area) {
  if (EqualsNoCase(area.tag, "BAD") || EqualsNoCase(area.tag, "DEFAULT")) {
    RefuseTosserArea(area, area.tag);
    return;
  }
  if (f.size() < 4) {
    Refuse(area, LOOKUP_DAMAGED_LINE, Quoted(area.tag) + " has no type");
    return;
  }
  NameTypedArea(area, f[3].text, f.size() > 4 ? f[4].text : std::string_view());
}

// Tells a line apart: a tosser area line (then area is filled, or warning
// set when its tag cannot be read), an include (include_path set, or
// warning when it names no file; a broken one says why in warning) or any
// other line.
LINEFORM ParseTosserLine(std::string_view line, LISTEDAREA &area, std::string &include_path,
                         std::string &warning) {
  std::string fault;
  std::vector<FIELD> f = SplitFields(line, true, true, fault);
  if (f.empty() || f[0].quoted) return LINE_OTHER;
  if (EqualsNoCase(f[0].text, "include")) {
    if (!fault.empty()) {
      warning = "include: " + fault;
      return LINE_BROKEN_INCLUDE;
    }
    if (f.size() < 2 || f[1].text.empty()) {
      warning = "include without a file";
    } else {
      include_path = f[1].text;
    }
    return LINE_INCLUDE;
  }
  // AREA, NETMAIL and LOCALAREA lines are known by their quoted tag, or by
  // a quote after the keyword that never closes.
  const bool quoted_tag = (f.size() > 1 && f[1].quoted) || (f.size() == 1 && !fault.empty());
  const AREAKEYWORD *keyword =
      quoted_tag ? FindKeyword(kQuotedKeywords, std::size(kQuotedKeywords), f[0].text) : nullptr;
  const bool quoted_form = keyword != nullptr;
  if (keyword == nullptr) {
    keyword = FindKeyword(kOptionKeywords, std::size(kOptionKeywords), f[0].text);
  }
  if (keyword == nullptr) return LINE_OTHER;
  if (f.size() < 2 || f[1].text.empty()) {
    warning = std::string(keyword->word) + " line without a tag";
    if (!fault.empty()) warning += ": " + fault;
    return LINE_TOSSER_AREA;
  }
  area.tag = f[1].text;
  area.kind = keyword->kind;
  if (!fault.empty()) {
    Refuse(area, LOOKUP_DAMAGED_LINE, Quoted(area.tag) + ": " + fault);
  } else if (quoted_form) {
    ParseQuotedLine(f, area);
  } else {
    ParseOptionLine(*keyword, f, area);
  }
  return LINE_TOSSER_AREA;
}

// "<location> <TAG> [links]" of an AREAS.BBS list. False when the line
// holds no tag.
bool ParseBbsLine(std::string_view line, LISTEDAREA &area) {
  std::string unused;
  std::vector<FIELD> f = SplitFields(line, false, false, unused);
  if (f.size() < 2) return false;
  area.tag = f[1].text;
  area.kind = EqualsNoCase(area.tag, "NETMAIL") ? LISTED_NETMAIL : LISTED_ECHO;
  std::string_view location = f[0].text;
  if (location[0] == '#' || EqualsNoCase(location, "P")) {
    Refuse(area, LOOKUP_PASSTHROUGH,
           Quoted(area.tag) + " is a passthrough area, with no message base here");
  } else {
    NameArea(area, std::string(location));
  }
  return true;
}

// A line as read: its text without its line end and outer blanks, and a
// fault that damages it whatever it says (too long, a NUL byte).
struct LISTLINE {
  std::string text;
  size_t number;
  std::string damage;
};

// Reads one file and its includes into a list.
class ListReader {
 public:
  explicit ListReader(AREALIST &list) : list_(list) {}

  // Reads path; depth is how many includes lead to it. tosser when the file
  // is read through include.
  bool Read(const std::string &path, int depth, bool tosser, std::string &error);

 private:
  struct OPENFILE {
    dev_t dev;
    ino_t ino;
  };
  bool ReadLines(const std::string &path, std::vector<LISTLINE> &lines, std::string &error);
  bool Include(const std::string &from, size_t line, const std::string &name, int depth,
               std::string &error);
  void AddArea(LISTEDAREA &area, const std::string &path, const LISTLINE &line,
               const std::string &warning);

  AREALIST &list_;
  std::vector<OPENFILE> chain_;  // the files being read, the list first
};

bool ListReader::ReadLines(const std::string &path, std::vector<LISTLINE> &lines,
                           std::string &error) {
  FILE *file = OpenInput(path.c_str());
  if (file == nullptr) {
    error = path + ": " + SystemReason(errno);
    return false;
  }
  // The file by its path: an input stream has no descriptor to ask. A file
  // put in its place meanwhile can only hide a loop, which the depth limit
  // still ends.
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    for (const OPENFILE &open : chain_) {
      if (open.dev == st.st_dev && open.ino == st.st_ino) {
        std::fclose(file);
        error = path + ": included again while it is being read (an include loop)";
        return false;
      }
    }
    chain_.push_back({st.st_dev, st.st_ino});
  } else {
    chain_.push_back({0, 0});
  }
  list_.files.push_back(path);
  PieceReader reader(file);
  char piece[PIECE_SIZE];
  while (reader.Next(piece)) {
    std::string_view text(piece, reader.length());
    if (!lines.empty() && lines.back().number == reader.line()) {
      // The rest of a line longer than a piece: only its start is kept.
      lines.back().damage = "line longer than " + std::to_string(AREALIST_MAX_LINE) + " characters";
      continue;
    }
    LISTLINE line{{}, reader.line(), {}};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    if (text.find('\0') != std::string_view::npos) {
      line.damage = "line holds a NUL byte";
      text = text.substr(0, text.find('\0'));
    }
    line.text = text;
    lines.push_back(std::move(line));
  }
  int err = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (err != 0) {
    chain_.pop_back();
    error = path + ": " + SystemReason(err);
    return false;
  }
  return true;
}

bool ListReader::Include(const std::string &from, size_t line, const std::string &name, int depth,
                         std::string &error) {
  if (depth >= AREALIST_MAX_INCLUDE_DEPTH) {
    error = Place(from, line) + ": include " + Quoted(name) + " nests more than " +
            std::to_string(AREALIST_MAX_INCLUDE_DEPTH) + " files deep";
    return false;
  }
  std::string path = name;
  const bool absolute = name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':');
  size_t slash = from.find_last_of("/\\");
  if (!absolute && slash != std::string::npos) path = from.substr(0, slash + 1) + name;
  std::string inner;
  if (Read(path, depth + 1, true, inner)) return true;
  error = Place(from, line) + ": include " + Quoted(name) + ": " + inner;
  return false;
}

void ListReader::AddArea(LISTEDAREA &area, const std::string &path, const LISTLINE &line,
                         const std::string &warning) {
  if (area.tag.empty()) {
    std::string fault = !line.damage.empty() ? line.damage : warning;
    if (!fault.empty()) list_.warnings.push_back(Place(path, line.number) + ": " + fault);
    return;
  }
  if (!line.damage.empty())
    Refuse(area, LOOKUP_DAMAGED_LINE, Quoted(area.tag) + ": " + line.damage);
  area.file = path;
  area.line = line.number;
  list_.areas.push_back(std::move(area));
}

bool ListReader::Read(const std::string &path, int depth, bool tosser, std::string &error) {
  std::vector<LISTLINE> lines;
  if (!ReadLines(path, lines, error)) return false;
  // Lines that are not tosser lines wait until the file's form is known.
  std::vector<const LISTLINE *> others;
  bool ok = true;
  for (const LISTLINE &line : lines) {
    if (line.text.empty() || line.text[0] == ';') continue;
    LISTEDAREA area;
    std::string include_path, warning;
    LINEFORM form = ParseTosserLine(line.text, area, include_path, warning);
    if (form == LINE_OTHER) {
      others.push_back(&line);
      continue;
    }
    tosser = true;
    if (form == LINE_TOSSER_AREA) {
      AddArea(area, path, line, warning);
      continue;
    }
    // An include that cannot be followed as written leaves part of the
    // list unread.
    if (form == LINE_BROKEN_INCLUDE || !line.damage.empty()) {
      error = Place(path, line.number) + ": " + (line.damage.empty() ? warning : line.damage);
      ok = false;
      break;
    }
    if (!warning.empty()) {
      list_.warnings.push_back(Place(path, line.number) + ": " + warning);
    } else if (!Include(path, line.number, include_path, depth, error)) {
      ok = false;
      break;
    }
  }
  if (ok && !tosser) {
    // An AREAS.BBS list; its first line is the system's own.
    for (size_t i = 1; i < others.size(); ++i) {
      LISTEDAREA area;
      std::string warning;
      if (!ParseBbsLine(others[i]->text, area)) warning = "area line without a tag";
      AddArea(area, path, *others[i], warning);
    }
  }
  chain_.pop_back();
  return ok;
}

std::string JoinFiles(const std::vector<std::string> &files) {
  std::string out;
  for (const std::string &f : files) out += (out.empty() ? "" : ", ") + f;
  return out;
}

}  // namespace

bool ReadAreaList(const std::string &path, AREALIST &list, std::string &error) {
  ListReader reader(list);
  return reader.Read(path, 0, false, error);
}

ECHOTAGLOOKUP LookUpEchoTag(std::string_view tag, const std::vector<std::string> &lists) {
  ECHOTAGLOOKUP result;
  for (const std::string &path : lists) {
    AREALIST list;
    std::string error;
    bool read = ReadAreaList(path, list, error);
    result.searched.insert(result.searched.end(), list.files.begin(), list.files.end());
    result.warnings.insert(result.warnings.end(), list.warnings.begin(), list.warnings.end());
    if (!read) {
      result.status = LOOKUP_LIST_ERROR;
      result.reason = error;
      return result;
    }
    for (LISTEDAREA &area : list.areas) {
      if (tag.empty() || !EqualsNoCase(area.tag, tag)) continue;
      result.status = area.status;
      if (area.status != LOOKUP_FOUND)
        result.reason = Place(area.file, area.line) + ": " + area.fault;
      result.area = std::move(area);
      return result;
    }
  }
  result.status = LOOKUP_NOT_FOUND;
  result.reason = "no area " + Quoted(tag) + " in " +
                  (result.searched.empty() ? std::string("any area list (none given)")
                                           : JoinFiles(result.searched));
  return result;
}
