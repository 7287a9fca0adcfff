// The posting loop: the text posted once, or once per entry of the names
// list, split into parts of whole lines under the configured size.
#include "front/posting.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/config.h"
#include "front/console.h"
#include "front/header.h"
#include "front/memory.h"
#include "front/msgid.h"
#include "front/nameslist.h"
#include "front/postlog.h"
#include "front/tosslog.h"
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

bool EnsurePartBuffer(POSTCONFIG &pc, size_t size) {
  size_t have = pc.part_size != 0 ? pc.part_size : PART_BUFFER_SIZE;
  if (pc.part_buffer != nullptr && size <= have) return true;
  char *grown = static_cast<char *>(front_alloc(size));
  if (grown == nullptr) return false;
  std::memset(grown, 0, size);
  if (pc.part_buffer != nullptr) std::memcpy(grown, pc.part_buffer, have);
  std::free(pc.part_buffer);
  pc.part_buffer = grown;
  pc.part_size = size;
  return true;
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

  // Split size 0 means no splitting: the whole text is one message however
  // long, in a part buffer grown to hold it with its trailer and NUL.
  if (pc.split_kb == 0 && pc.text_total > size) {
    size = pc.text_total;
    if (!EnsurePartBuffer(pc, size + trailer_len + 1)) {
      PrintError("Out of memory");
      return POST_OUT_OF_MEMORY;
    }
  }

  size_t parts = 1;
  if (pc.split_kb != 0 && size < pc.text_total) {
    parts = CountParts(pc, size);
    size = pc.text_total / parts;
    while (CountParts(pc, size) > parts) ++size;
  }

  // A dry run shows each message instead of the progress of its writing.
  const bool progress = !pc.dry_run;
  if (progress) {
    std::printf("Writing %s  01/%02u ", OsShowPath(pc.area_path), static_cast<unsigned>(parts));
  }
  for (size_t i = 0; i < parts; ++i) {
    if (progress) {
      std::printf("\b\b\b\b\b\b%02u/%02u ", static_cast<unsigned>(i + 1),
                  static_cast<unsigned>(parts));
    }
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
    // A part that cannot have a serial is not begun.
    char control[CONTROL_MAX + 1];
    uint32_t control_len = 0;
    if (!BuildControlInfo(pc, control, &control_len, static_cast<int>(i + 1),
                          static_cast<int>(parts))) {
      return POST_SERIAL_FAILED;
    }
    MbSetDomains(area, pc.origin_addr.domain, pc.msg_kind == MATRIX ? pc.dest_addr.domain : "");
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
    PostingLogged(pc, control, static_cast<int>(i + 1), static_cast<int>(parts));
    NoteStoredMessage(area->highestMsg);
  }
  if (progress) std::printf("\n");
  return EXIT_DONE;
}

int PostNamesList(POSTCONFIG &pc, MSGAREA *area, const NAMESLIST *preread) {
  if (!pc.list_mode) return PostText(pc, area);
  NAMESLIST read;
  const NAMESLIST *list = preread;
  if (list == nullptr) {
    int result = 0;
    FILE *file = OpenNamesList(pc, result);
    if (file == nullptr) return result;
    PieceReader reader(file);
    char piece[PIECE_SIZE];
    while (reader.Next(piece)) read.lines.emplace_back(piece);
    std::fclose(file);
    list = &read;
  } else {
    std::printf("Reading %s\n", OsShowPath(pc.list_path));
  }
  int base_kind = pc.msg_kind;
  int counter = 0;
  int status = EXIT_DONE;
  for (size_t i = 0; status == EXIT_DONE && i < list->lines.size(); ++i) {
    if (!ApplyNamesListLine(pc, list->lines[i].c_str(), base_kind)) continue;
    ++counter;
    std::printf("List message %3d to: %s\n", counter, pc.to_name);
    status = PostText(pc, area);
  }
  return status;
}
