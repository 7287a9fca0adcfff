// The posting loop: the text posted once, or once per entry of the names
// list, split into parts of whole lines under the configured size.
#include "front/posting.h"

#include <cstdio>
#include <cstring>

#include "front/config.h"
#include "front/console.h"
#include "front/header.h"
#include "front/msgid.h"
#include "front/textfile.h"
#include "msgbase/os/os.h"

namespace {

constexpr size_t kKilobyte = 1024;
constexpr size_t kCeiling = 16000;
constexpr size_t kReserve = 250;

// A failed library call ends the posting; ferrolerr holds its code.
int PostingFailed() { return POST_WRITE_FAILED; }

}  // namespace

size_t CountParts(const POSTCONFIG &pc, size_t size) {
  size_t parts = 1, running = 0;
  for (size_t i = 0; i < pc.line_count; ++i) {
    size_t len = std::strlen(pc.lines[i]);
    running += len;
    if (running > size) {
      ++parts;
      running = len;
    }
  }
  return parts;
}

bool PackPart(POSTCONFIG &pc, size_t size) {
  if (pc.line_count == 0) {
    pc.part_buffer[0] = '\0';
    pc.part_length = 1;
    return true;
  }
  if (pc.next_line >= pc.line_count) return false;
  size_t length = 0;
  while (pc.next_line < pc.line_count) {
    size_t len = std::strlen(pc.lines[pc.next_line]);
    // The first line of a part is always taken, however long.
    if (length > 0 && length + len > size) break;
    std::memcpy(pc.part_buffer + length, pc.lines[pc.next_line], len);
    length += len;
    ++pc.next_line;
  }
  pc.part_buffer[length] = '\0';
  pc.part_length = length + 1;
  return true;
}

int PostText(POSTCONFIG &pc, MSGAREA *area) {
  StartPosting(pc);
  pc.next_line = 0;

  char trailer[TRAILER_MAX + 1];
  BuildTrailer(pc, trailer);
  size_t trailer_len = std::strlen(trailer);
  bool with_trailer = pc.msg_kind == ECHOMAIL || pc.msg_kind == LOCAL;

  size_t size = pc.split_kb == 0 ? kCeiling : static_cast<size_t>(pc.split_kb) * kKilobyte;
  if (size > kCeiling) size = kCeiling;
  if (with_trailer) size -= trailer_len;
  size -= kReserve;

  size_t parts = 1;
  if (pc.split_kb != 0 && size < pc.text_total) {
    parts = CountParts(pc, size);
    size = pc.text_total / parts;
    while (CountParts(pc, size) > parts) ++size;
  }

  std::printf("Writing %s  01/%02u ", OsShowPath(pc.area_path), static_cast<unsigned>(parts));
  for (size_t i = 0; i < parts; ++i) {
    std::printf("\b\b\b\b\b\b%02u/%02u ", static_cast<unsigned>(i + 1),
                static_cast<unsigned>(parts));
    std::fflush(stdout);
    if (!PackPart(pc, size)) break;
    if (with_trailer) {
      std::memcpy(pc.part_buffer + pc.part_length - 1, trailer, trailer_len + 1);
      pc.part_length += trailer_len;
    }
    if (i > 0) pc.attr &= ~static_cast<uint32_t>(A_FILE);

    XMSG header;
    FillHeader(pc, &header, static_cast<int>(i + 1), static_cast<int>(parts));
    // The control information first: its MSGID serial waits for the next
    // clock second, and that wait must not hold a message open in the area.
    char control[CONTROL_MAX + 1];
    uint32_t control_len = 0;
    BuildControlInfo(pc, control, &control_len, static_cast<int>(i + 1), static_cast<int>(parts));
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
    if (msg == nullptr) return PostingFailed();
    uint32_t total = static_cast<uint32_t>(pc.part_length);
    bool written =
        area->ops->WriteMsg(msg, 0, &header, nullptr, 0, total, control_len, control) == 0 &&
        area->ops->WriteMsg(msg, 1, nullptr, pc.part_buffer, total, total, 0, nullptr) == 0;
    uint16_t code = ferrolerr;
    bool closed = area->ops->CloseMsg(msg) == 0;
    if (!written) ferrolerr = code;
    if (!written || !closed) return PostingFailed();
  }
  std::printf("\n");
  return EXIT_DONE;
}

int PostNamesList(POSTCONFIG &pc, MSGAREA *area) {
  if (!pc.list_mode) return PostText(pc, area);
  int result = 0;
  FILE *list = OpenNamesList(pc, result);
  if (list == nullptr) return result;
  int base_kind = pc.msg_kind;
  int counter = 0;
  PieceReader reader(list);
  char line[PIECE_SIZE];
  int status = EXIT_DONE;
  while (status == EXIT_DONE && reader.Next(line)) {
    if (!ApplyNamesListLine(pc, line, base_kind)) continue;
    ++counter;
    std::printf("List message %3d to: %s\n", counter, pc.to_name);
    status = PostText(pc, area);
  }
  std::fclose(list);
  return status;
}
