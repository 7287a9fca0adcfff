// Choosing the frame of a new Squish message: the re-synchronisation of an
// unlocked base, room under the message limit, then the first fit in the
// free chain (merging neighbours in memory only) or a new frame at the end.
#include "msgbase/squish/sqdriver.h"

int SquishAllocFrame(MSGAREA *area, uint32_t need, uint32_t controlLength, SQMSGHANDLE *handle,
                     uint32_t *at, SQHDR *chosen, uint32_t *absorbed) {
  SQAREADATA *sd = SqData(area);
  *absorbed = 0;
  // A1: a change to an unlocked base starts from what the files hold now.
  if (!area->locked && !sd->callLock && SquishBeginChange(area) != 0) return -1;

  // A2: the walk starts at the free chain's head as it is before A3, so a
  // frame freed by A3 into an empty chain waits for a later message.
  uint32_t walk = sd->firstFreeFrame;

  // A3: room under the message limit.
  if (sd->messageLimit != 0 && handle->msgNumber == 0) {
    bool temporary = false;
    int rc = 0;
    while (static_cast<uint64_t>(area->msgCount) + 1 > sd->messageLimit) {
      if (!area->locked && !temporary && SquishTakeTemporaryLock(area) == 0) temporary = true;
      if (SquishKillMsg(area, sd->protectedCount + 1) != 0) {
        rc = -1;
        break;
      }
    }
    if (temporary) SquishReleaseTemporaryLock(area);
    if (rc != 0) return -1;
  }

  // A4: first fit. The free chain is outside input: the walk takes at most
  // as many steps as frames fit below endOffset, and each frame's back link
  // must name the frame the walk came from, so a loop or a stray link ends
  // it with MBERR_BADFILE instead of a hang or a write into a live frame.
  // A data file that stops short of end_offset (a writer stopped before the
  // text of the frame that ends there) must be filled up to it first, or
  // the frame that ends there would no longer be the last message and the
  // base would not open again: the new message goes to the end, whose
  // writing fills the gap.
  if (walk != 0) {
    const off_t length = SquishFileLength(sd->dataFd);
    sd->dataPos = -1;
    if (length < 0 || static_cast<uint64_t>(length) < sd->endOffset) walk = 0;
  }
  const uint64_t maxSteps = (sd->endOffset - SQBASE_SIZE) / SQHDR_SIZE + 1;
  uint64_t steps = 0;
  uint32_t cameFrom = 0;
  while (walk != 0) {
    if (++steps > maxSteps || SquishReadFrameHeader(area, walk, chosen) != 0 ||
        chosen->prev_offset != cameFrom) {
      ferrolerr = MBERR_BADFILE;
      return -1;
    }
    if (chosen->frame_size >= need) {
      *at = walk;
      return 0;
    }
    uint32_t took = 0;
    while (static_cast<uint64_t>(chosen->next_offset) ==
               static_cast<uint64_t>(walk) + sd->frameHeaderSize + chosen->frame_size &&
           chosen->frame_size < need) {
      SQHDR next;
      if (++steps > maxSteps || SquishReadFrameHeader(area, chosen->next_offset, &next) != 0 ||
          next.prev_offset != (took != 0 ? took : walk)) {
        break;
      }
      chosen->frame_size += sd->frameHeaderSize + next.frame_size;
      took = chosen->next_offset;
      chosen->next_offset = next.next_offset;
    }
    if (chosen->frame_size >= need) {
      *at = walk;
      *absorbed = took;
      return 0;
    }
    cameFrom = took != 0 ? took : walk;
    walk = chosen->next_offset;
  }

  // A5: a new frame at the end of the file.
  if (static_cast<uint64_t>(sd->endOffset) + sd->frameHeaderSize + need > UINT32_MAX) {
    ferrolerr = MBERR_WRITEFAIL;
    return -1;
  }
  *at = sd->endOffset;
  *chosen = SQHDR{};
  chosen->control_size = controlLength;
  return 0;
}
