// Reading the names list ahead of the posting and checking its entries.
#include "front/nameslist.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "front/cmdline.h"
#include "front/config.h"
#include "front/console.h"
#include "front/diag.h"
#include "front/strings.h"
#include "front/textfile.h"
#include "msgbase/os/os.h"

namespace {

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
