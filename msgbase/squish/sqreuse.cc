// A new Squish message in a frame taken from the free chain, and the repair
// of such a placing that a killed run or a failed write left part way.
//
// The frame lies below end_offset, inside the frames other processes walk,
// so nothing is written before the whole message is known: the body
// (XMSG, control information, text) waits in memory until the text is
// complete or the handle is closed. Then, in this order:
//   1. the new message's index record at position message_count, past the
//      counted ones: the mark of a placing in progress (its uid is the
//      header's next uid, its frame below end_offset);
//   2. the free chain closes over the frame and the neighbours it took in:
//      the free frame before it, then the one after it;
//   3. the body behind the frame header, in one write;
//   4. the frame header: message kind, the merged size, the previous last
//      message as its prev link;
//   5. the previous last message's next link to it;
//   6. the base header (counts, last frame, free chain ends, next uid),
//      which makes the message count and turns the mark into its record.
// The next locked open finds the mark and either rolls the placing forward,
// when step 4 is whole (step 3 is then whole too), or back. Either way the
// free chain is built again from what the message chain leaves free: every
// run of space between message frames becomes one free frame, in ascending
// order. Only the mark and the message chain are trusted; the repair writes
// nothing unless the message chain walks soundly and the frames tile the
// file up to end_offset, and it does the same work again when it is itself
// stopped, until its last write (the base header going forward, clearing
// the mark going back).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "msgbase/os/oscalls.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/structrw/squishrec.h"
#include "msgbase/structrw/structrw.h"

namespace {

// Ends the placing on this handle: the body goes, the frame is no longer
// held, the per-call lock of an unlocked base is released.
void EndReuse(SQMSGHANDLE *h) {
  MSGAREA *area = h->head.area;
  delete[] h->reuseBody;
  h->reuseBody = nullptr;
  h->reusePending = 0;
  SqData(area)->pendingFrame = 0;
  SquishEndChange(area);
}

// A message frame of the chain, as far as the rebuilt free chain needs it.
struct Extent {
  uint32_t at, end;
};

// The runs of space between the message frames, from the first frame
// offset to end_offset. 0, or -1 when the frames overlap, leave a run too
// small for a frame header or run past end_offset.
int FreeRuns(MSGAREA *area, std::vector<Extent> used, std::vector<Extent> *runs) {
  SQAREADATA *sd = SqData(area);
  std::sort(used.begin(), used.end(), [](const Extent &a, const Extent &b) { return a.at < b.at; });
  runs->clear();
  uint64_t from = SQBASE_SIZE;
  used.push_back({sd->endOffset, sd->endOffset});
  for (const Extent &e : used) {
    if (e.at < from || e.end > sd->endOffset) return -1;
    if (e.at > from) {
      if (e.at - from < sd->frameHeaderSize) return -1;
      runs->push_back({static_cast<uint32_t>(from), e.at});
    }
    from = e.end;
  }
  return 0;
}

// Writes the free chain of runs: each run one free frame, linked in
// ascending order; a header that is already as it should be is left.
int WriteFreeChain(MSGAREA *area, const std::vector<Extent> &runs) {
  SQAREADATA *sd = SqData(area);
  for (size_t i = 0; i < runs.size(); ++i) {
    SQHDR want{};
    want.frame_id = SQHDR_FRAME_ID;
    want.next_offset = i + 1 < runs.size() ? runs[i + 1].at : 0;
    want.prev_offset = i > 0 ? runs[i - 1].at : 0;
    want.frame_size = runs[i].end - runs[i].at - sd->frameHeaderSize;
    want.frame_kind = SQFRAME_FREE;
    SQHDR have;
    const uint16_t code = ferrolerr;
    if (SquishReadFrameHeader(area, runs[i].at, &have) == 0 &&
        have.next_offset == want.next_offset && have.prev_offset == want.prev_offset &&
        have.frame_size == want.frame_size && have.used_size == 0 && have.control_size == 0 &&
        have.frame_kind == SQFRAME_FREE) {
      continue;
    }
    ferrolerr = code;
    if (SquishWriteFrameHeader(area, runs[i].at, &want) != 0) return -1;
  }
  sd->firstFreeFrame = runs.empty() ? 0 : runs.front().at;
  sd->lastFreeFrame = runs.empty() ? 0 : runs.back().at;
  return 0;
}

}  // namespace

int SquishBeginReuse(SQMSGHANDLE *h, uint32_t at, const SQHDR *chosen, uint32_t absorbed,
                     uint32_t need, const XMSG *xmsg, const char *text, uint32_t textLength,
                     uint32_t totalLength, uint32_t controlLength, const char *control) {
  MSGAREA *area = h->head.area;
  SQAREADATA *sd = SqData(area);
  h->reuseBody = new (std::nothrow) uint8_t[need]();
  if (h->reuseBody == nullptr) {
    ferrolerr = MBERR_NOMEM;
    SquishEndChange(area);
    return -1;
  }
  h->reusePending = 1;
  sd->pendingFrame = at;
  h->placed = *chosen;
  h->reuseAbsorbed = absorbed;
  h->reuseNeed = need;
  h->totalLength = totalLength;
  h->controlLength = control == nullptr ? 0 : controlLength;
  h->frameOffset = at;
  h->msgNumber = area->msgCount + 1;
  pack_xmsg(h->reuseBody, xmsg);
  if (h->controlLength != 0) std::memcpy(h->reuseBody + XMSG_SIZE, control, h->controlLength);
  h->record = SquishIndexRecord(at, 0, xmsg);
  h->head.bytesWritten = 0;
  return SquishReuseWrite(h, nullptr, text, textLength);
}

int SquishReuseWrite(SQMSGHANDLE *h, const XMSG *xmsg, const char *text, uint32_t textLength) {
  if (xmsg != nullptr) {
    pack_xmsg(h->reuseBody, xmsg);
    h->record = SquishIndexRecord(h->frameOffset, 0, xmsg);
  }
  if (text != nullptr) {
    uint32_t room = h->totalLength - h->head.bytesWritten;
    uint32_t n = textLength < room ? textLength : room;
    std::memcpy(h->reuseBody + XMSG_SIZE + h->controlLength + h->head.bytesWritten, text, n);
    h->head.bytesWritten += n;
  }
  if (h->head.bytesWritten < h->totalLength) return 0;  // the text follows
  return SquishCommitReuse(h);
}

int SquishCommitReuse(SQMSGHANDLE *h) {
  MSGAREA *area = h->head.area;
  SQAREADATA *sd = SqData(area);
  const uint32_t at = h->frameOffset;
  const SQHDR chosen = h->placed;
  h->record.message_uid = sd->nextUid;
  SQHDR fresh{};
  fresh.frame_id = SQHDR_FRAME_ID;
  fresh.prev_offset = sd->lastMessageFrame;
  fresh.frame_size = chosen.frame_size;
  fresh.used_size = h->reuseNeed;
  fresh.control_size = h->controlLength;
  fresh.frame_kind = SQFRAME_MESSAGE;
  SQHDR scratch;
  // What the links follow is checked again first: a change made through
  // this handle's area while the text came in fails the placing, with
  // nothing written.
  SQHDR probe;
  const uint32_t lastTaken = h->reuseAbsorbed != 0 ? h->reuseAbsorbed : at;
  if ((chosen.prev_offset != 0 &&
       (SquishReadFrameHeader(area, chosen.prev_offset, &probe) != 0 || probe.next_offset != at)) ||
      (chosen.next_offset != 0 && (SquishReadFrameHeader(area, chosen.next_offset, &probe) != 0 ||
                                   probe.prev_offset != lastTaken)) ||
      (sd->lastMessageFrame != 0 &&
       (SquishReadFrameHeader(area, sd->lastMessageFrame, &probe) != 0 ||
        probe.next_offset != 0))) {
    h->frameOffset = 0;
    h->msgNumber = 0;
    EndReuse(h);
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  bool ok = SquishWriteIndexRecord(area, &h->record, area->msgCount) == 0 &&
            SquishSetNextLink(area, chosen.prev_offset, &scratch, chosen.next_offset) == 0 &&
            SquishSetPrevLink(area, chosen.next_offset, &scratch, chosen.prev_offset) == 0 &&
            oscalls.pwrite(sd->dataFd, h->reuseBody, h->reuseNeed, at + sd->frameHeaderSize) ==
                static_cast<ssize_t>(h->reuseNeed) &&
            SquishWriteFrameHeader(area, at, &fresh) == 0 &&
            SquishSetNextLink(area, sd->lastMessageFrame, &scratch, at) == 0;

  // The base header makes it count. A header write that fails puts the one
  // before back where it can.
  const uint32_t saved[] = {sd->firstFreeFrame, sd->lastFreeFrame, sd->lastMessageFrame,
                            sd->firstMessageFrame, sd->nextUid};
  const SQBASE header = sd->lastHeader;
  if (ok) {
    if (sd->firstFreeFrame == at) sd->firstFreeFrame = chosen.next_offset;
    if (sd->lastFreeFrame == at ||
        (h->reuseAbsorbed != 0 && sd->lastFreeFrame == h->reuseAbsorbed)) {
      sd->lastFreeFrame = chosen.prev_offset;
    }
    sd->lastMessageFrame = at;
    if (sd->firstMessageFrame == 0) sd->firstMessageFrame = at;
    ++sd->nextUid;
    ++area->msgCount;
    ++area->highestMsg;
    if (SquishStoreHeader(area) != 0) {
      ok = false;
      sd->firstFreeFrame = saved[0];
      sd->lastFreeFrame = saved[1];
      sd->lastMessageFrame = saved[2];
      sd->firstMessageFrame = saved[3];
      sd->nextUid = saved[4];
      --area->msgCount;
      --area->highestMsg;
      bool restored = SquishSeekData(area, 0) == 0 && write_sqbase(sd->dataFd, &header);
      SquishAdvanceData(area, restored, SQBASE_SIZE);
    }
  }
  if (!ok) {
    // What reached the files is a placing the next locked open completes
    // or takes back; until then this handle changes nothing more, so that
    // no later write covers the mark.
    sd->placingTorn = 1;
    h->frameOffset = 0;
    h->msgNumber = 0;
    EndReuse(h);
    ferrolerr = MBERR_WRITEFAIL;
    return -1;
  }
  if (sd->cursorNext == 0) sd->cursorNext = at;
  h->uid = h->record.message_uid;
  if (area->locked) {
    sd->cachedFrameAt = at;
    sd->cachedFrame = fresh;
    if (sd->indexBuffer != nullptr) SquishPutIndex(area, &h->record, area->msgCount - 1);
  }
  EndReuse(h);
  return 0;
}

int SquishRepairPlacing(MSGAREA *area, off_t indexLength) {
  SQAREADATA *sd = SqData(area);
  // The mark: a record at position message_count with the next uid and a
  // frame below end_offset.
  const uint32_t count = area->msgCount;
  const off_t length = indexLength;
  const off_t pos = static_cast<off_t>(count) * static_cast<off_t>(SQINDEX_SIZE);
  SQINDEX mark;
  if (length < pos + static_cast<off_t>(SQINDEX_SIZE) ||
      oscalls.lseek(sd->indexFd, pos, SEEK_SET) != pos ||
      !read_sqindex_records(sd->indexFd, &mark, 1)) {
    return 0;
  }
  const uint32_t f = mark.frame_offset;
  if (mark.message_uid != sd->nextUid || f < SQBASE_SIZE || f >= sd->endOffset) return 0;

  // The message chain, walked soundly from its head to its tail.
  const uint64_t maxSteps = (sd->endOffset - SQBASE_SIZE) / SQHDR_SIZE + 1;
  std::vector<Extent> used;
  SQHDR h;
  SQHDR last{};
  uint32_t from = 0;
  uint32_t at = sd->firstMessageFrame;
  for (uint64_t steps = 0; at != 0; ++steps) {
    if (steps > maxSteps || used.size() >= count || at == f ||
        SquishReadFrameHeader(area, at, &h) != 0 || h.prev_offset != from) {
      return 0;
    }
    used.push_back({at, static_cast<uint32_t>(at + sd->frameHeaderSize + h.frame_size)});
    from = at;
    last = h;
    at = used.size() == count ? 0 : h.next_offset;
  }
  if (used.size() != count || from != sd->lastMessageFrame) return 0;

  // Forward when the frame header of step 4 is whole: its kind is the last
  // field it sets, and the body went before it.
  SQHDR placed;
  const bool forward = SquishReadFrameHeader(area, f, &placed) == 0 &&
                       placed.frame_kind == SQFRAME_MESSAGE &&
                       placed.prev_offset == sd->lastMessageFrame && placed.next_offset == 0 &&
                       placed.used_size <= placed.frame_size && placed.used_size >= XMSG_SIZE &&
                       placed.control_size <= placed.used_size - XMSG_SIZE;
  if (last.next_offset != 0 && (!forward || last.next_offset != f)) return 0;
  if (forward)
    used.push_back({f, static_cast<uint32_t>(f + sd->frameHeaderSize + placed.frame_size)});
  std::vector<Extent> runs;
  if (FreeRuns(area, used, &runs) != 0) return 0;

  SQHDR scratch;
  const uint32_t saved[] = {sd->firstFreeFrame,   sd->lastFreeFrame, sd->firstMessageFrame,
                            sd->lastMessageFrame, sd->nextUid,       area->msgCount,
                            area->highestMsg};
  bool ok = WriteFreeChain(area, runs) == 0;
  if (forward) {
    ok = ok && SquishSetNextLink(area, sd->lastMessageFrame, &scratch, f) == 0;
    if (ok) {
      sd->lastMessageFrame = f;
      if (sd->firstMessageFrame == 0) sd->firstMessageFrame = f;
      ++sd->nextUid;
      ++area->msgCount;
      ++area->highestMsg;
    }
    ok = ok && SquishStoreHeader(area) == 0;
  } else {
    static const SQINDEX cleared{};
    ok = ok && SquishStoreHeader(area) == 0 && SquishWriteIndexRecord(area, &cleared, count) == 0;
  }
  if (!ok) {
    sd->firstFreeFrame = saved[0];
    sd->lastFreeFrame = saved[1];
    sd->firstMessageFrame = saved[2];
    sd->lastMessageFrame = saved[3];
    sd->nextUid = saved[4];
    area->msgCount = saved[5];
    area->highestMsg = saved[6];
    ferrolerr = MBERR_WRITEFAIL;
    return -1;
  }
  if (forward) {
    std::snprintf(sd->repairNote, sizeof sd->repairNote,
                  "completed an interrupted posting into a free frame: message %u at %u",
                  area->msgCount, f);
  } else {
    std::snprintf(sd->repairNote, sizeof sd->repairNote,
                  "rolled back an interrupted posting into a free frame: the frame at %u is free "
                  "again",
                  f);
  }
  return 1;
}
