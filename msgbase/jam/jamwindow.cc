// A read-only JAM area's windows: base.jdx and base.jhr read in large pieces
// and decoded from memory, so that a reader going through the base in order
// (ferrol list) makes a system call per window rather than several per
// message. A window holds only what this open read, bounded by the lengths
// taken at the open; every header taken from it is still checked as one
// read from the file would be (jamread.cc).
#include <cstdlib>
#include <cstring>

#include "msgbase/jam/jamdriver.h"
#include "msgbase/os/oscalls.h"

namespace {

// Where a window of size units that must hold [at, at + need) starts: at
// itself when the reader moves forward, or so that it ends at at + need when
// the reader moves backward (before the window's start), never below floor.
uint64_t WindowStart(uint64_t at, uint64_t need, uint64_t size, uint64_t current, uint64_t floor) {
  if (at >= current) return at;
  uint64_t start = at + need > size ? at + need - size : 0;
  if (start < floor) start = floor;
  return start <= at ? start : at;
}

}  // namespace

int64_t JamReadUpTo(int fd, uint8_t *buf, size_t count, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
  size_t got = 0;
  while (got < count) {
    const ssize_t n = oscalls.pread(fd, buf + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

int JamWindowIndex(MSGAREA *area, uint64_t k, JAMINDEX *record) {
  JAMAREADATA *jd = JamData(area);
  if (k >= jd->indexRecords) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  if (jd->indexWindow == nullptr || k < jd->indexWindowFirst ||
      k - jd->indexWindowFirst >= jd->indexWindowCount) {
    if (jd->indexWindow == nullptr) {
      jd->indexWindow = static_cast<uint8_t *>(std::malloc(JAM_INDEX_WINDOW * JAMINDEX_SIZE));
      if (jd->indexWindow == nullptr) {
        ferrolerr = MBERR_NOMEM;
        return -1;
      }
    }
    const uint64_t first = jd->indexWindowCount == 0
                               ? k
                               : WindowStart(k, 1, JAM_INDEX_WINDOW, jd->indexWindowFirst, 0);
    // The first read takes what a reader of one message needs and little
    // more; the window is filled whole once the reader moves on.
    const uint64_t most = jd->indexWindowCount == 0 ? JAM_FIRST_INDEX_READ : JAM_INDEX_WINDOW;
    uint64_t count = jd->indexRecords - first;
    if (count > most) count = most;
    const int64_t got =
        JamReadUpTo(jd->idxFd, jd->indexWindow, count * JAMINDEX_SIZE, first * JAMINDEX_SIZE);
    // A file cut shorter since the open gives fewer records: only those
    // that were read count.
    jd->indexWindowFirst = first;
    jd->indexWindowCount = got < 0 ? 0 : static_cast<uint32_t>(got / JAMINDEX_SIZE);
    if (k - first >= jd->indexWindowCount) {
      ferrolerr = MBERR_BADFILE;
      return -1;
    }
  }
  read_jamindex(jd->indexWindow + (k - jd->indexWindowFirst) * JAMINDEX_SIZE, JAMINDEX_SIZE,
                record);
  return 0;
}

const uint8_t *JamWindowHeader(MSGAREA *area, uint64_t offset, uint32_t length) {
  JAMAREADATA *jd = JamData(area);
  const uint64_t fileLength = jd->hdrLength < 0 ? 0 : static_cast<uint64_t>(jd->hdrLength);
  if (length > JAM_HEADER_WINDOW || offset > fileLength || length > fileLength - offset) {
    ferrolerr = MBERR_BADFILE;
    return nullptr;
  }
  if (jd->hdrWindow == nullptr || offset < jd->hdrWindowAt ||
      offset + length > jd->hdrWindowAt + jd->hdrWindowLength) {
    if (jd->hdrWindow == nullptr) {
      jd->hdrWindow = static_cast<uint8_t *>(std::malloc(JAM_HEADER_WINDOW));
      if (jd->hdrWindow == nullptr) {
        ferrolerr = MBERR_NOMEM;
        return nullptr;
      }
    }
    const uint64_t at = jd->hdrWindowLength == 0 ? offset
                                                 : WindowStart(offset, length, JAM_HEADER_WINDOW,
                                                               jd->hdrWindowAt, JAMBASE_SIZE);
    uint64_t most = jd->hdrWindowLength == 0 ? JAM_FIRST_HEADER_READ : JAM_HEADER_WINDOW;
    if (most < length) most = length;
    uint64_t count = fileLength - at;
    if (count > most) count = most;
    const int64_t got = JamReadUpTo(jd->hdrFd, jd->hdrWindow, count, at);
    jd->hdrWindowAt = at;
    jd->hdrWindowLength = got < 0 ? 0 : static_cast<uint32_t>(got);
    if (offset + length > at + jd->hdrWindowLength) {
      ferrolerr = MBERR_BADFILE;
      return nullptr;
    }
  }
  return jd->hdrWindow + (offset - jd->hdrWindowAt);
}

namespace {

// The count bytes of base.jdt at offset from the text window, which is read
// again from offset when it does not hold them; null when the file does not
// hold them, or (with *noWindow set) when there is no memory for a window.
const uint8_t *TextWindow(JAMAREADATA *jd, uint64_t offset, uint32_t count, bool *noWindow) {
  *noWindow = false;
  if (jd->txtWindow == nullptr || offset < jd->txtWindowAt ||
      offset - jd->txtWindowAt > jd->txtWindowLength ||
      count > jd->txtWindowLength - (offset - jd->txtWindowAt)) {
    if (jd->txtWindow == nullptr) {
      jd->txtWindow = static_cast<uint8_t *>(std::malloc(JAM_TEXT_WINDOW));
      if (jd->txtWindow == nullptr) {
        *noWindow = true;
        return nullptr;
      }
    }
    // As far as the file's length at the open, and never less than asked.
    const uint64_t fileLength = jd->txtLength < 0 ? 0 : static_cast<uint64_t>(jd->txtLength);
    uint64_t want = offset < fileLength ? fileLength - offset : 0;
    if (want > JAM_TEXT_WINDOW) want = JAM_TEXT_WINDOW;
    if (want < count) want = count;
    const int64_t got = JamReadUpTo(jd->txtFd, jd->txtWindow, want, offset);
    jd->txtWindowAt = offset;
    jd->txtWindowLength = got < 0 ? 0 : static_cast<uint32_t>(got);
    if (count > jd->txtWindowLength) return nullptr;
  }
  return jd->txtWindow + (offset - jd->txtWindowAt);
}

}  // namespace

int JamReadText(MSGAREA *area, void *buf, uint32_t count, uint64_t offset) {
  JAMAREADATA *jd = JamData(area);
  if (!jd->readOnly || jd->messagesOpened < 2 || count > JAM_TEXT_WINDOW) {
    return JamReadAt(jd->txtFd, buf, count, offset);
  }
  bool noWindow = false;
  const uint8_t *bytes = TextWindow(jd, offset, count, &noWindow);
  if (noWindow) return JamReadAt(jd->txtFd, buf, count, offset);
  if (bytes == nullptr) return 0;
  std::memcpy(buf, bytes, count);
  return 1;
}

bool JamTextHeld(MSGAREA *area, uint64_t offset, uint32_t count) {
  JAMAREADATA *jd = JamData(area);
  if (count == 0) return true;
  if (!jd->readOnly || count > JAM_TEXT_WINDOW) return false;
  bool noWindow = false;
  return TextWindow(jd, offset, count, &noWindow) != nullptr;
}

void JamFreeWindows(JAMAREADATA *jd) {
  std::free(jd->indexWindow);
  std::free(jd->hdrWindow);
  std::free(jd->txtWindow);
  jd->indexWindow = jd->hdrWindow = jd->txtWindow = nullptr;
  jd->indexWindowCount = jd->hdrWindowLength = jd->txtWindowLength = 0;
}
