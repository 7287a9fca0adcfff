// Reading a read-only Squish base in order: the data file's window, from
// which the opening of a message takes its frame header and message header,
// and the listing that takes each message's summary straight from the index
// and data windows, with no message handle.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "msgbase/os/oscalls.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/structrw/squishrec.h"
#include "msgbase/structrw/structrw.h"

// ---------------------------------------------------------------------------
// The data window.

void SquishReleaseDataWindow(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  std::free(sd->dataWindow);
  sd->dataWindow = nullptr;
  sd->dataWindowAt = sd->dataWindowLength = 0;
  sd->dataWindowShort = 0;
}

// A reader that asks for bytes at or behind the window's start, no further
// than SQ_DATA_WINDOW past its end, goes through the base in file order and
// gets SQ_DATA_WINDOW bytes; any other read (a single message, a frame out of
// order) gets only what it asks for.
int64_t SquishWindowData(MSGAREA *area, uint32_t offset, uint32_t length, const uint8_t **out) {
  SQAREADATA *sd = SqData(area);
  const uint64_t end = static_cast<uint64_t>(offset) + length;
  const uint64_t windowEnd = static_cast<uint64_t>(sd->dataWindowAt) + sd->dataWindowLength;
  if (sd->dataWindow != nullptr && offset >= sd->dataWindowAt &&
      (end <= windowEnd || (sd->dataWindowShort && offset <= windowEnd))) {
    *out = sd->dataWindow + (offset - sd->dataWindowAt);
    return static_cast<int64_t>(std::min(end, windowEnd) - offset);
  }
  if (length > SQ_DATA_WINDOW) return -1;
  if (sd->dataWindow == nullptr) {
    sd->dataWindow = static_cast<uint8_t *>(std::malloc(SQ_DATA_WINDOW));
    if (sd->dataWindow == nullptr) {
      ferrolerr = MBERR_NOMEM;
      return -1;
    }
  }
  const bool onward = sd->dataWindowLength != 0 && offset >= sd->dataWindowAt &&
                      offset <= windowEnd + SQ_DATA_WINDOW;
  const uint32_t want = onward ? SQ_DATA_WINDOW : length;
  sd->dataWindowLength = 0;
  const ssize_t got = oscalls.pread(sd->dataFd, sd->dataWindow, want, offset);
  if (got < 0) return -1;
  sd->dataWindowAt = offset;
  sd->dataWindowLength = static_cast<uint32_t>(got);
  sd->dataWindowShort = static_cast<uint32_t>(got) < want ? 1 : 0;
  *out = sd->dataWindow;
  return std::min<int64_t>(got, length);
}

// ---------------------------------------------------------------------------
// The listing.

namespace {

void Failed(uint32_t number, uint16_t code, bool headerFailed, MSGSUMMARY *s) {
  std::memset(s, 0, sizeof *s);
  s->number = number;
  s->error = code;
  s->headerFailed = headerFailed ? 1 : 0;
}

// Message number's summary as opening it for reading and reading its header
// give it: the same checks of the frame against the index, the same
// failures. *frame and *used (when given) tell where the frame is and how
// many of its bytes the message uses.
void Summarize(MSGAREA *area, uint32_t number, MSGSUMMARY *s, uint32_t *frame = nullptr,
               uint32_t *used = nullptr) {
  SQAREADATA *sd = SqData(area);
  SQINDEX record;
  if (SquishGetIndexNear(area, number - 1, &record) != 0) {
    return Failed(number, ferrolerr == MBERR_NOMEM ? MBERR_NOMEM : MBERR_BADFILE, false, s);
  }
  const uint32_t offset = record.frame_offset;
  const uint8_t *bytes = nullptr;
  const uint64_t frameEnd = static_cast<uint64_t>(offset) + SQHDR_SIZE;
  const int64_t got = offset >= SQBASE_SIZE && frameEnd <= sd->endOffset
                          ? SquishWindowData(area, offset, SQHDR_SIZE + XMSG_SIZE, &bytes)
                          : -1;
  SQHDR h{};
  if (got >= static_cast<int64_t>(SQHDR_SIZE)) unpack_sqhdr(bytes, &h);
  if (got < static_cast<int64_t>(SQHDR_SIZE) || h.frame_id != SQHDR_FRAME_ID ||
      frameEnd + h.frame_size > sd->endOffset ||
      SquishCheckReadMessage(area, number, offset, &h) != 0 || h.used_size > h.frame_size ||
      static_cast<uint64_t>(h.used_size) < XMSG_SIZE + static_cast<uint64_t>(h.control_size)) {
    return Failed(number, ferrolerr == MBERR_NOMEM ? MBERR_NOMEM : MBERR_BADFILE, false, s);
  }
  // The open's read stops at the frame's end; a header it did not read
  // whole is read again at its place, which finds the file as short.
  if (got < static_cast<int64_t>(SQHDR_SIZE + XMSG_SIZE)) {
    return Failed(number, MBERR_BADFILE, true, s);
  }
  XMSG x;
  unpack_xmsg(bytes + SQHDR_SIZE, &x);
  // Every field set on its own: a summary is made for each message, and
  // clearing the whole first costs more than the rest of it.
  s->number = number;
  s->uid = record.message_uid;
  s->error = MBERR_NONE;
  s->headerFailed = 0;
  s->dateWritten = x.dateWritten;
  s->textLength = h.used_size - XMSG_SIZE - h.control_size;
  if (frame != nullptr) *frame = offset;
  if (used != nullptr) *used = h.used_size;
  std::memcpy(s->fromName, x.fromName, sizeof s->fromName);
  std::memcpy(s->toName, x.toName, sizeof s->toName);
  std::memcpy(s->subject, x.subject, sizeof s->subject);
}

}  // namespace

bool SquishListMsgs(MSGAREA *area, uint32_t from, MSGSUMMARY *list, uint32_t max, uint32_t *count) {
  if (area->ops == nullptr || area->ops->CloseArea != SquishCloseArea || !SqData(area)->readOnly) {
    return false;
  }
  SQAREADATA *sd = SqData(area);
  *count = 0;
  // The numbers a reader reaches: up to the count, no further than the
  // index file reached at the open.
  const uint32_t last = std::min(area->msgCount, sd->indexRecords);
  for (uint32_t number = from == 0 ? 1 : from; number <= last && *count < max; ++number) {
    Summarize(area, number, &list[(*count)++]);
    if (number == UINT32_MAX) break;
  }
  return true;
}

bool SquishCheckMsgs(MSGAREA *area, uint32_t from, uint32_t *numbers, uint8_t *whole, uint32_t max,
                     uint32_t *count) {
  if (area->ops == nullptr || area->ops->CloseArea != SquishCloseArea || !SqData(area)->readOnly) {
    return false;
  }
  SQAREADATA *sd = SqData(area);
  *count = 0;
  // The frame's header as both a read's offsets count it: what the base
  // header gives, and the bytes the opening read takes.
  const uint64_t head = std::max<uint64_t>(sd->frameHeaderSize, SQHDR_SIZE);
  const uint32_t last = std::min(area->msgCount, sd->indexRecords);
  for (uint32_t number = from == 0 ? 1 : from; number <= last && *count < max; ++number) {
    MSGSUMMARY s;
    uint32_t frame = 0, used = 0;
    Summarize(area, number, &s, &frame, &used);
    // Opened and its header read, the message reads whole when every byte
    // it uses is in the file: its control information and text are read
    // from nowhere else. A torn message, a read that fails or a frame larger
    // than a window is read on its own by the caller.
    bool sure = s.error == MBERR_NONE;
    if (sure) {
      const uint64_t extent = head + used;
      const uint8_t *bytes = nullptr;
      sure = extent <= SQ_DATA_WINDOW &&
             SquishWindowData(area, frame, static_cast<uint32_t>(extent), &bytes) ==
                 static_cast<int64_t>(extent);
    }
    numbers[*count] = number;
    whole[(*count)++] = sure ? 1 : 0;
    if (number == UINT32_MAX) break;
  }
  return true;
}
