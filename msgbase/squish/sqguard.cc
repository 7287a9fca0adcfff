// What a change to a Squish base relies on, looked at under the byte lock
// after the repair of an interrupted change: a base damaged there is refused
// before anything is written, so a posting never makes damage worse.
//
// A new message takes the header's next uid, links from the last message's
// frame, gets the index record behind the last one and goes at end_offset or
// into a frame of the free chain. So the header's uid counter must leave a
// uid above every stored one without wrapping; the last message's frame must
// be whole, end the chain (no next link, a prev link that names the frame
// before it and is named back) and agree with the last index record; and the
// free chain must walk from head to tail with matching back links, every
// frame ending where another frame or end_offset begins. Damage elsewhere
// (a message in the middle) is left to the readers, which report it.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "msgbase/os/oscalls.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/structrw/squishrec.h"
#include "msgbase/structrw/structrw.h"

namespace {

// Names the damage on the file it is in and refuses the change.
int Refuse(MSGAREA *area, const char *extension, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int Refuse(MSGAREA *area, const char *extension, const char *format, ...) {
  char what[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  MbNoteDamage("%s.%s: %s", SqData(area)->basePath, extension, what);
  ferrolerr = MBERR_BADFILE;
  return -1;
}

// The frame that follows the one at offset with frame_size bytes of body is
// at end_offset or carries a frame id: the size stays inside its own frame.
bool EndsAtAFrame(MSGAREA *area, uint32_t offset, uint32_t frameSize) {
  SQAREADATA *sd = SqData(area);
  const uint64_t next = static_cast<uint64_t>(offset) + SQHDR_SIZE + frameSize;
  if (next == sd->endOffset) return true;
  if (next + SQHDR_SIZE > sd->endOffset) return false;
  uint8_t buf[SQHDR_SIZE];
  if (oscalls.pread(sd->dataFd, buf, SQHDR_SIZE, static_cast<off_t>(next)) !=
      static_cast<ssize_t>(SQHDR_SIZE)) {
    return false;
  }
  SQHDR h;
  unpack_sqhdr(buf, &h);
  return h.frame_id == SQHDR_FRAME_ID;
}

int LastMessageSound(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  const uint32_t last = sd->lastMessageFrame;
  if ((area->msgCount == 0) != (last == 0) || (last == 0) != (sd->firstMessageFrame == 0)) {
    return Refuse(area, "sqd", "message_count %u disagrees with the message chain's ends %u and %u",
                  area->msgCount, sd->firstMessageFrame, last);
  }
  if (last == 0) return 0;
  SQHDR h;
  if (SquishReadFrameHeader(area, last, &h) != 0) {
    return Refuse(area, "sqd",
                  "the last message's frame at %u is not a whole frame before end_offset %u", last,
                  sd->endOffset);
  }
  if (h.next_offset != 0 || h.prev_offset == last) {
    return Refuse(area, "sqd", "the last message's frame at %u links next to %u and back to %u",
                  last, h.next_offset, h.prev_offset);
  }
  if (h.used_size > h.frame_size ||
      static_cast<uint64_t>(h.used_size) < XMSG_SIZE + static_cast<uint64_t>(h.control_size) ||
      !EndsAtAFrame(area, last, h.frame_size)) {
    return Refuse(area, "sqd", "the last message's frame at %u has frame_size %u and used_size %u",
                  last, h.frame_size, h.used_size);
  }
  SQHDR before;
  if (h.prev_offset == 0 ? sd->firstMessageFrame != last
                         : SquishReadFrameHeader(area, h.prev_offset, &before) != 0 ||
                               before.next_offset != last) {
    return Refuse(area, "sqd",
                  "the last message's frame at %u links back to %u, which does not link to it",
                  last, h.prev_offset);
  }
  // The index record of the last message names its frame, and its uid
  // lies below the counter the new message takes its uid from. Under the
  // area lock the two records come into the cache in one read; where that
  // fails, each is read on its own and judged below.
  if (area->locked && sd->indexBuffer != nullptr && area->msgCount >= 2) {
    const uint16_t code = ferrolerr;
    SquishCacheIndexFrom(area, area->msgCount - 2);
    ferrolerr = code;
  }
  SQINDEX record{};
  if (SquishGetIndex(area, area->msgCount - 1, &record) != 0 || record.frame_offset != last ||
      record.message_uid >= sd->nextUid) {
    return Refuse(area, "sqi",
                  "index record %u (frame %u, uid %u) is not the last message at %u below next_uid "
                  "%u",
                  area->msgCount - 1, record.frame_offset, record.message_uid, last, sd->nextUid);
  }
  if (h.prev_offset != 0 && area->msgCount >= 2 &&
      (SquishGetIndex(area, area->msgCount - 2, &record) != 0 ||
       record.frame_offset != h.prev_offset)) {
    return Refuse(area, "sqi",
                  "index record %u names frame %u, but the last message links back to %u",
                  area->msgCount - 2, record.frame_offset, h.prev_offset);
  }
  return 0;
}

int FreeChainSound(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  if ((sd->firstFreeFrame == 0) != (sd->lastFreeFrame == 0)) {
    return Refuse(area, "sqd", "the free chain's ends %u and %u disagree", sd->firstFreeFrame,
                  sd->lastFreeFrame);
  }
  const uint64_t maxSteps = (sd->endOffset - SQBASE_SIZE) / SQHDR_SIZE + 1;
  uint64_t steps = 0;
  uint32_t from = 0;
  for (uint32_t at = sd->firstFreeFrame; at != 0;) {
    SQHDR h;
    if (++steps > maxSteps || at == sd->lastMessageFrame ||
        SquishReadFrameHeader(area, at, &h) != 0 || h.prev_offset != from ||
        !EndsAtAFrame(area, at, h.frame_size)) {
      return Refuse(area, "sqd", "the free chain is broken at %u (reached from %u)", at, from);
    }
    from = at;
    at = h.next_offset;
  }
  if (from != sd->lastFreeFrame) {
    return Refuse(area, "sqd", "the free chain ends at %u, the header says %u", from,
                  sd->lastFreeFrame);
  }
  return 0;
}

}  // namespace

int SquishChangeSound(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  const uint16_t code = ferrolerr;
  // 0xFFFFFFFF would be given out and the counter wrap to 0, below every
  // stored uid: the uids after it would repeat.
  if (sd->nextUid == 0 || sd->nextUid == UINT32_MAX) {
    return Refuse(area, "sqd", "next_uid %u leaves no unused uid for a new message", sd->nextUid);
  }
  if (LastMessageSound(area) != 0 || FreeChainSound(area) != 0) return -1;
  ferrolerr = code;
  return 0;
}
