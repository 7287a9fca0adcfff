// Deleting a Squish message: its frame leaves the message chain for the tail
// of the free chain, its index record goes and the records behind it move
// down one number. Everything the deletion will follow is checked before the
// first byte changes, so a damaged base refuses the deletion untouched. The
// base header is written first and the links after it (order in
// KillUnderLock), so that a deletion stopped at any write is finished by the
// next locked open (sqrepair.cc).
#include <cstring>

#include "msgbase/squish/sqdriver.h"
#include "msgbase/structrw/squishrec.h"

namespace {

int Fail(uint16_t code) {
  ferrolerr = code;
  return -1;
}

// The state a deletion changes before its header write, to put back when
// that write fails.
struct SavedEnds {
  uint32_t firstMessage, lastMessage, firstFree, lastFree, count, highest;
  SQBASE header;
};

SavedEnds SaveEnds(const MSGAREA *area) {
  const SQAREADATA *sd = SqData(area);
  return {sd->firstMessageFrame, sd->lastMessageFrame, sd->firstFreeFrame, sd->lastFreeFrame,
          area->msgCount,        area->highestMsg,     sd->lastHeader};
}

// A header write that failed may have stored part of the new header: the
// one before goes back.
void RestoreEnds(MSGAREA *area, const SavedEnds &saved) {
  SQAREADATA *sd = SqData(area);
  sd->firstMessageFrame = saved.firstMessage;
  sd->lastMessageFrame = saved.lastMessage;
  sd->firstFreeFrame = saved.firstFree;
  sd->lastFreeFrame = saved.lastFree;
  area->msgCount = saved.count;
  area->highestMsg = saved.highest;
  bool restored = SquishSeekData(area, 0) == 0 && write_sqbase(sd->dataFd, &saved.header);
  SquishAdvanceData(area, restored, SQBASE_SIZE);
  if (restored) sd->lastHeader = saved.header;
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
  // The records that move: the victim's and every one behind it.
  if (SquishCacheIndexFrom(area, n - 1) != 0) {
    if (loaded) SquishReleaseIndex(area);
    return -1;
  }
  // The record that goes must be the victim's, whichever way it was found.
  if (sd->indexBuffer == nullptr || static_cast<uint64_t>(n) * SQINDEX_SIZE > sd->indexUsed ||
      SquishCachedRecord(sd, n - 1).frame_offset != victim) {
    if (loaded) SquishReleaseIndex(area);
    return Fail(MBERR_BADFILE);
  }

  // 1. The base header: the victim leaves the message chain's count and
  //    ends and becomes the free chain's tail. This one write is the
  //    deletion; every state after it is one that the next locked open
  //    finishes (sqrepair.cc), every state before it the old base.
  const uint32_t p = header.prev_offset;
  const uint32_t s = header.next_offset;
  const uint32_t tail = sd->lastFreeFrame;
  const SavedEnds saved = SaveEnds(area);
  if (sd->firstMessageFrame == victim) sd->firstMessageFrame = s;
  if (sd->lastMessageFrame == victim) sd->lastMessageFrame = p;
  if (tail == 0) sd->firstFreeFrame = victim;
  sd->lastFreeFrame = victim;
  --area->msgCount;
  --area->highestMsg;
  if (SquishStoreHeader(area) != 0) {
    RestoreEnds(area, saved);
    if (loaded) SquishReleaseIndex(area);
    return Fail(MBERR_WRITEFAIL);
  }
  if (sd->cursorNext == victim) sd->cursorNext = s;
  if (sd->cursorPrev == victim) sd->cursorPrev = p;
  if (sd->cursorFrame == victim) sd->cursorFrame = s;

  // 2. The index closes the gap, written in ascending order so that every
  //    record behind the victim is whole somewhere at any moment; the last
  //    record position is cleared and the file keeps its length.
  uint32_t records = sd->indexUsed / SQINDEX_SIZE;
  SQINDEX *victimRecord = &SquishCachedRecord(sd, n - 1);
  std::memmove(victimRecord, victimRecord + 1, (records - n) * sizeof(SQINDEX));
  SquishCachedRecord(sd, records - 1) = SQINDEX{};
  bool ok = SquishWriteIndexRecords(area, victimRecord, n - 1, records - n + 1) == 0;
  sd->indexUsed -= SQINDEX_SIZE;
  // Records still to go back at unlock have moved down one position: the
  // whole cache goes back.
  if (sd->dirtyEnd > sd->dirtyStart) sd->dirtyStart = sd->indexBase;
  if (loaded) SquishReleaseIndex(area);

  // 3. The message chain closes over the victim, 4. the victim's frame
  //    header takes its free links, 5. the old tail of the free chain links
  //    to it.
  SQHDR scratch;
  ok = ok && SquishSetNextLink(area, p, &scratch, s) == 0 &&
       SquishSetPrevLink(area, s, &scratch, p) == 0;
  header.prev_offset = tail;
  header.next_offset = 0;
  header.frame_kind = SQFRAME_FREE;
  ok = ok && SquishWriteFrameHeader(area, victim, &header) == 0 &&
       SquishSetNextLink(area, tail, &scratch, victim) == 0;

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

  return ok ? 0 : Fail(MBERR_WRITEFAIL);
}

}  // namespace

int SquishKillMsg(MSGAREA *area, uint32_t number) {
  if (CheckAreaHandle(area)) return -1;
  if (SquishRefusedReadOnly(area)) return -1;
  SQAREADATA *sd = SqData(area);
  // A deletion on an unlocked base is a change like any other: it works on
  // what the files hold now and under the byte lock (sqlock.cc).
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
