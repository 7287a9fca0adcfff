// Deleting a Squish message: its frame leaves the message chain for the tail
// of the free chain, its index record goes and the records behind it move
// down one number. Everything the deletion will follow is checked before the
// first byte changes, so a damaged base refuses the deletion untouched.
#include <cstring>

#include "msgbase/squish/sqdriver.h"

namespace {

int Fail(uint16_t code) {
  ferrolerr = code;
  return -1;
}

int KillUnderLock(MSGAREA *area, uint32_t n) {
  SQAREADATA *sd = SqData(area);
  if (n == 0 || n > area->msgCount) return Fail(MBERR_BADFILE);

  uint32_t victim = sd->firstMessageFrame;
  if (n != 1) {
    SQINDEX record;
    if (SquishGetIndex(area, n - 1, &record) != 0) return Fail(MBERR_BADFILE);
    victim = record.frame_offset;
  }
  SQHDR header;
  if (victim == 0 || SquishReadFrameHeader(area, victim, &header) != 0) {
    return Fail(MBERR_BADFILE);
  }
  if (SquishCheckMessage(area, n, victim, &header) != 0) return -1;
  if (sd->lastFreeFrame != 0) {
    SQHDR tail;
    if (SquishReadFrameHeader(area, sd->lastFreeFrame, &tail) != 0 || tail.next_offset != 0) {
      return Fail(MBERR_BADFILE);
    }
  }

  bool loaded = false;
  if (!area->locked) {
    if (SquishLoadIndex(area) != 0) return -1;
    loaded = true;
  }
  // The record that goes must be the victim's, whichever way it was found.
  if (sd->indexBuffer == nullptr || static_cast<uint64_t>(n) * SQINDEX_SIZE > sd->indexUsed ||
      sd->indexBuffer[n - 1].frame_offset != victim) {
    if (loaded) SquishReleaseIndex(area);
    return Fail(MBERR_BADFILE);
  }

  SQHDR scratch;
  if (SquishSetNextLink(area, header.prev_offset, &scratch, header.next_offset) != 0 ||
      SquishSetPrevLink(area, header.next_offset, &scratch, header.prev_offset) != 0) {
    if (loaded) SquishReleaseIndex(area);
    return -1;
  }
  if (sd->firstMessageFrame == victim) sd->firstMessageFrame = header.next_offset;
  if (sd->lastMessageFrame == victim) sd->lastMessageFrame = header.prev_offset;
  if (sd->cursorNext == victim) sd->cursorNext = header.next_offset;
  if (sd->cursorPrev == victim) sd->cursorPrev = header.prev_offset;
  if (sd->cursorFrame == victim) sd->cursorFrame = header.next_offset;

  if (SquishFreeFrame(area, victim, &header) != 0) {
    if (loaded) SquishReleaseIndex(area);
    return -1;
  }

  uint32_t records = sd->indexUsed / SQINDEX_SIZE;
  SQINDEX *index = sd->indexBuffer;
  std::memmove(index + (n - 1), index + n, (records - n) * sizeof(SQINDEX));
  index[records - 1] = SQINDEX{};
  sd->indexUsed -= SQINDEX_SIZE;
  sd->dirtyStart = 0;
  if (loaded && SquishFlushIndex(area) != 0) return -1;

  --area->msgCount;
  --area->highestMsg;

  if (area->currentMsg == n) {
    area->currentMsg = n - 1;
    SQHDR *current = n > 1 ? SquishFetchFrame(area, n - 1, nullptr, nullptr, 1) : nullptr;
    if (current == nullptr) {
      sd->cursorFrame = sd->cursorPrev = 0;
      sd->cursorNext = sd->firstMessageFrame;
    }
    delete current;
  } else if (n < area->currentMsg) {
    --area->currentMsg;
  }

  SquishUpdateHeader(area, 0);
  return 0;
}

}  // namespace

int SquishKillMsg(MSGAREA *area, uint32_t number) {
  if (CheckAreaHandle(area)) return -1;
  SQAREADATA *sd = SqData(area);
  // A deletion on an unlocked base is a change like any other: it works on
  // what the files hold now and under the byte lock (sqarea.cc).
  bool began = false;
  if (!area->locked && !sd->callLock) {
    if (SquishBeginChange(area) != 0) return -1;
    began = true;
  }
  int rc = KillUnderLock(area, number);
  if (began) SquishEndChange(area);
  return rc;
}

int SquishFreeFrame(MSGAREA *area, uint32_t offset, SQHDR *header) {
  SQAREADATA *sd = SqData(area);
  if (sd->firstFreeFrame != 0 && sd->lastFreeFrame != 0) {
    header->next_offset = 0;
    header->prev_offset = sd->lastFreeFrame;
    SQHDR tail;
    if (SquishReadFrameHeader(area, sd->lastFreeFrame, &tail) != 0) return Fail(MBERR_BADFILE);
    tail.next_offset = offset;
    if (SquishWriteFrameHeader(area, sd->lastFreeFrame, &tail) != 0) return Fail(MBERR_BADFILE);
    sd->lastFreeFrame = offset;
  } else {
    sd->firstFreeFrame = sd->lastFreeFrame = offset;
    header->next_offset = header->prev_offset = 0;
  }
  header->frame_kind = SQFRAME_FREE;
  if (SquishWriteFrameHeader(area, offset, header) != 0) return -1;
  SquishUpdateHeader(area, 0);
  return 0;
}
