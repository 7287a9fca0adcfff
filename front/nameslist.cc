// The names list: its opening and line rules, and the reading of the list
// ahead of the posting with the checks of its entries.
#include "front/nameslist.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "front/config.h"
#include "front/console.h"
#include "front/diag.h"
#include "front/settingvalues.h"
#include "front/strings.h"
#include "msgbase/os/os.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The address text of an entry: after its first comma, up to the line end,
// without blanks at either end.
std::string_view EntryAddress(std::string_view line) {
  line = line.substr(0, line.find_first_of("\r\n"));
  line.remove_prefix(line.find(',') + 1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

const char *KindName(int kind) { return kind == CONFERENCE ? "conference mail" : "echomail"; }

}  // namespace

FILE *OpenNamesList(POSTCONFIG &pc, int &result) {
  if (pc.list_path_too_long) {
    result = LIST_PATH_TOO_LONG;
    return nullptr;
  }
  std::printf("Reading %s\n", OsShowPath(pc.list_path));
  FILE *file = OpenInput(pc.list_path);
  result = file != nullptr ? LIST_OPENED : LIST_NOT_FOUND;
  return file;
}

bool IsNamesListComment(const char *line) {
  while (IsBlank(*line)) ++line;
  return *line == ';' || *line == '%';
}

bool ApplyNamesListLine(POSTCONFIG &pc, const char *line, int base_kind) {
  if (IsNamesListComment(line)) return false;
  std::string_view text(line);
  text = text.substr(0, text.find_first_of("\r\n"));
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  std::string_view name = text;
  size_t comma = text.find(',');
  if (comma != std::string_view::npos) {
    ParseAddress(pc, TrimTrailingBlanks(text.substr(comma + 1)), pc.dest_addr);
    pc.msg_kind = MATRIX;
    name = text.substr(0, comma);
  } else {
    pc.msg_kind = base_kind;
  }
  name = TrimTrailingBlanks(name);
  if (name.empty()) return false;
  CopyField(pc.to_name, name);
  return true;
}

int ReadNamesList(const POSTCONFIG &pc, NAMESLIST &list) {
  if (pc.list_path_too_long) return LIST_PATH_TOO_LONG;
  FILE *file = OpenInput(pc.list_path);
  if (file == nullptr) return LIST_NOT_FOUND;
  PieceReader reader(file);
  char piece[PIECE_SIZE];
  while (reader.Next(piece)) {
    list.lines.emplace_back(piece);
    list.line_numbers.push_back(reader.line());
  }
  int err = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (err != 0) {
    errno = err;
    return LIST_NOT_FOUND;
  }
  return LIST_OPENED;
}

int CheckNamesList(const POSTCONFIG &pc, const NAMESLIST &list, bool &netmail_entries) {
  netmail_entries = false;
  const int base_kind = pc.msg_kind;
  const bool echo = base_kind == ECHOMAIL || base_kind == CONFERENCE;
  bool bad_address = false;
  bool misplaced = false;
  POSTCONFIG entry = pc;  // the entries' changes stay in this copy
  for (size_t i = 0; i < list.lines.size(); ++i) {
    const std::string &line = list.lines[i];
    if (!ApplyNamesListLine(entry, line.c_str(), base_kind)) continue;
    if (line.find(',') == std::string::npos) continue;
    netmail_entries = true;
    SETTINGSOURCE source = {pc.list_path, list.line_numbers[i]};
    std::string_view address = EntryAddress(line);
    std::string shown = EscapeBytes(address);
    std::string name = EscapeBytes(entry.to_name);
    if (!AddressTextValid(address)) {
      DiagnoseAt(source, "address \"%s\" of %s does not parse", shown.c_str(), name.c_str());
      bad_address = true;
    } else if (echo) {
      DiagnoseAt(source,
                 "%s, %s is netmail, but this posting is %s: post the list into a netmail area "
                 "(MSGTYPE: MATRIX and its AREA:)",
                 name.c_str(), shown.c_str(), KindName(base_kind));
      misplaced = true;
    }
  }
  if (!bad_address && !misplaced) return 0;
  char shown[PATH_SIZE];
  CopyField(shown, pc.list_path);
  std::printf("Reading %s\n", OsShowPath(shown));
  if (bad_address) {
    PrintError("Names list address not valid");
    return EXIT_BADDEST;
  }
  PrintError("Names list holds netmail entries; use a netmail area");
  return EXIT_NOLIST;
}
