// The repair of a torn posting. A new message is appended in this order: its
// whole frame (header, XMSG, control information, text) past end_offset,
// then its index record past message_count, then the previous last frame's
// next link, then the base header (counts, last frame, end_offset, next uid)
// in one write. A run stopped before the link leaves only bytes that nothing
// names; one stopped between the link and the header leaves the last frame
// linked to a frame at or past end_offset, which the header and the index do
// not count. That state is recognised here and rolled back: the link is set
// to 0 again and the interrupted message is gone, every earlier one intact.
// A record write cut short leaves a partial record past the counted ones,
// which is cut off.
#include <cstdio>

#include "msgbase/os/oscalls.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/squish/squish.h"

void SquishTrimIndex(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  off_t length = SquishFileLength(sd->indexFd);
  off_t whole = length - length % static_cast<off_t>(SQINDEX_SIZE);
  if (length > 0 && whole != length &&
      static_cast<uint64_t>(whole) >= static_cast<uint64_t>(area->msgCount) * SQINDEX_SIZE &&
      oscalls.ftruncate(sd->indexFd, whole) == 0) {
    std::snprintf(sd->repairNote, sizeof sd->repairNote,
                  "cut a partial index record of an interrupted posting");
  }
}

int SquishRepairTorn(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  SquishTrimIndex(area);
  if (sd->lastMessageFrame == 0) return 0;
  SQHDR last;
  const uint16_t code = ferrolerr;
  if (SquishReadFrameHeader(area, sd->lastMessageFrame, &last) != 0) {
    ferrolerr = code;  // damage, not a torn posting: the callers refuse it
    return 0;
  }
  if (last.next_offset == 0 || last.next_offset < sd->endOffset) return 0;
  const uint32_t stray = last.next_offset;
  last.next_offset = 0;
  if (SquishWriteFrameHeader(area, sd->lastMessageFrame, &last) != 0) {
    ferrolerr = MBERR_WRITEFAIL;
    return -1;
  }
  std::snprintf(sd->repairNote, sizeof sd->repairNote,
                "rolled back an interrupted posting: message %u's next link to %u cleared",
                area->msgCount, stray);
  return 0;
}

const char *SquishRepairNote(MSGAREA *area) {
  if (CheckAreaHandle(area) || area->ops == nullptr || area->ops->CloseArea != SquishCloseArea) {
    return nullptr;
  }
  const SQAREADATA *sd = SqData(area);
  return sd->repairNote[0] != '\0' ? sd->repairNote : nullptr;
}
