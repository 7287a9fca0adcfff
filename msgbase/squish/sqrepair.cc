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
//
// A deletion writes the base header first (one less message, the victim's
// frame the free chain's tail), then the index closing the gap in ascending
// order, the message chain's links over the victim, the victim's free links
// and last the old free tail's link to it. Until that last write the free
// chain's tail is torn in a way no sound base shows: its next link is not 0
// (it still has the message links), its prev link names the message chain's
// last frame, a frame whose next link is not the tail, or nothing while the
// chain's head is another frame. Such a deletion is finished: the steps are
// the deletion's own, each done only where it is not done yet, so a repair
// that stops part way leaves the same kind of state again.
//
// A new message placed into a free frame leaves a mark in the index first;
// sqreuse.cc holds its write order and its repair, which is looked for
// before the others.
#include <cstdio>
#include <vector>

#include "msgbase/os/oscalls.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/squish/squish.h"
#include "msgbase/structrw/squishrec.h"

namespace {

// The free chain's tail as an interrupted deletion leaves it.
bool FreeTailTorn(MSGAREA *area, const SQHDR &tail) {
  SQAREADATA *sd = SqData(area);
  if (tail.next_offset != 0) return true;
  if (tail.prev_offset == 0) return sd->firstFreeFrame != sd->lastFreeFrame;
  if (tail.prev_offset == sd->lastMessageFrame) return true;
  SQHDR before;
  return SquishReadFrameHeader(area, tail.prev_offset, &before) == 0 &&
         before.next_offset != sd->lastFreeFrame;
}

// The frame before the victim in the free chain as the deletion found it:
// the frame the walk from the head ends at (0 for an empty chain), or -1
// when the chain does not walk as a sound one up to there.
int64_t OldFreeTail(MSGAREA *area, uint32_t victim) {
  SQAREADATA *sd = SqData(area);
  if (sd->firstFreeFrame == victim) return 0;
  const uint64_t maxSteps = (sd->endOffset - SQBASE_SIZE) / SQHDR_SIZE + 1;
  uint32_t from = 0;
  uint32_t at = sd->firstFreeFrame;
  for (uint64_t steps = 0; at != 0 && at != victim && steps < maxSteps; ++steps) {
    SQHDR h;
    if (SquishReadFrameHeader(area, at, &h) != 0 || h.prev_offset != from) return -1;
    if (h.next_offset == 0) return at;
    from = at;
    at = h.next_offset;
  }
  return -1;
}

// The index records of the messages that stay, from the index as a
// deletion stopped part way left it: the records behind the victim were
// being moved down one position in ascending order, so position p + 1
// still holds the record of the frame that p takes unless it was already
// moved, and then p holds it whole. frames: the messages' frames in chain
// order. 0, or -1 when the records do not fit that picture.
int RecordsThatStay(MSGAREA *area, const std::vector<uint32_t> &frames,
                    std::vector<SQINDEX> *records, std::vector<SQINDEX> *stored) {
  SQAREADATA *sd = SqData(area);
  const uint32_t count = static_cast<uint32_t>(frames.size());
  off_t length = SquishFileLength(sd->indexFd);
  if (length < 0 || static_cast<uint64_t>(length) / SQINDEX_SIZE < count + 1ULL) return -1;
  stored->assign(count + 1, SQINDEX{});
  if (oscalls.lseek(sd->indexFd, 0, SEEK_SET) != 0 ||
      !read_sqindex_records(sd->indexFd, stored->data(), count + 1)) {
    return -1;
  }
  records->clear();
  uint32_t previousUid = 0;
  for (uint32_t p = 0; p < count; ++p) {
    const SQINDEX &next = (*stored)[p + 1];
    const SQINDEX &pick = next.frame_offset == frames[p] ? next : (*stored)[p];
    if (pick.frame_offset != frames[p] || pick.message_uid <= previousUid ||
        pick.message_uid >= sd->nextUid) {
      return -1;
    }
    previousUid = pick.message_uid;
    records->push_back(pick);
  }
  return 0;
}

// Finishes an interrupted deletion whose header names the victim as the
// free chain's tail. 1 when it did, 0 when the base is not in such a state
// (nothing written), -1 with MBERR_WRITEFAIL when a write failed.
int FinishDeletion(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  const uint32_t victim = sd->lastFreeFrame;
  SQHDR v;
  if (victim == 0 || SquishReadFrameHeader(area, victim, &v) != 0 || !FreeTailTorn(area, v)) {
    return 0;
  }
  const int64_t found = OldFreeTail(area, victim);
  if (found < 0) return 0;
  const uint32_t tail = static_cast<uint32_t>(found);
  // The victim's own header still holds its message links until step 4.
  const bool freeLinked = v.prev_offset == tail && v.next_offset == 0;
  const uint32_t p = freeLinked ? 0 : v.prev_offset;
  const uint32_t s = freeLinked ? 0 : v.next_offset;
  SQHDR h;
  if (!freeLinked &&
      ((p == 0 && sd->firstMessageFrame != s) || (s == 0 && sd->lastMessageFrame != p) ||
       (p != 0 && (SquishReadFrameHeader(area, p, &h) != 0 ||
                   (h.next_offset != victim && h.next_offset != s))) ||
       (s != 0 && (SquishReadFrameHeader(area, s, &h) != 0 ||
                   (h.prev_offset != victim && h.prev_offset != p))))) {
    return 0;
  }

  // The messages that stay, by the chain, stepping over the victim.
  // At most as many steps as frames fit below end_offset: a damaged chain
  // that loops, or a wild count, ends the walk instead of hanging it.
  const uint64_t maxSteps = (sd->endOffset - SQBASE_SIZE) / SQHDR_SIZE + 1;
  std::vector<uint32_t> frames;
  uint32_t at = sd->firstMessageFrame;
  for (uint64_t steps = 0; at != 0 && frames.size() <= area->msgCount; ++steps) {
    if (steps > maxSteps) return 0;
    if (at == victim) {
      if (freeLinked) return 0;
      at = s;
      continue;
    }
    if (SquishReadFrameHeader(area, at, &h) != 0) return 0;
    frames.push_back(at);
    at = h.next_offset;
  }
  if (frames.size() != area->msgCount ||
      (!frames.empty() && frames.back() != sd->lastMessageFrame)) {
    return 0;
  }
  std::vector<SQINDEX> records;
  std::vector<SQINDEX> stored;
  if (RecordsThatStay(area, frames, &records, &stored) != 0) return 0;

  // 2. The index, from the first record that differs.
  records.push_back(SQINDEX{});
  uint32_t first = 0;
  auto same = [](const SQINDEX &a, const SQINDEX &b) {
    return a.frame_offset == b.frame_offset && a.message_uid == b.message_uid &&
           a.name_hash == b.name_hash;
  };
  while (first < records.size() && same(records[first], stored[first])) ++first;
  SQHDR scratch;
  bool ok = first == records.size() ||
            SquishWriteIndexRecords(area, records.data() + first, first,
                                    static_cast<uint32_t>(records.size()) - first) == 0;
  // 3. The message chain over the victim, 4. its free links, 5. the link
  // to it from the old tail.
  if (!freeLinked) {
    ok = ok && SquishSetNextLink(area, p, &scratch, s) == 0 &&
         SquishSetPrevLink(area, s, &scratch, p) == 0;
    v.prev_offset = tail;
    v.next_offset = 0;
    v.frame_kind = SQFRAME_FREE;
    ok = ok && SquishWriteFrameHeader(area, victim, &v) == 0;
  }
  ok = ok && SquishSetNextLink(area, tail, &scratch, victim) == 0;
  if (!ok) {
    ferrolerr = MBERR_WRITEFAIL;
    return -1;
  }
  std::snprintf(sd->repairNote, sizeof sd->repairNote,
                "finished an interrupted deletion: the frame at %u joined the free chain", victim);
  return 1;
}

}  // namespace

off_t SquishTrimIndex(MSGAREA *area, off_t length) {
  SQAREADATA *sd = SqData(area);
  if (length < 0) length = SquishFileLength(sd->indexFd);
  off_t whole = length - length % static_cast<off_t>(SQINDEX_SIZE);
  if (length > 0 && whole != length &&
      static_cast<uint64_t>(whole) >= static_cast<uint64_t>(area->msgCount) * SQINDEX_SIZE &&
      oscalls.ftruncate(sd->indexFd, whole) == 0) {
    std::snprintf(sd->repairNote, sizeof sd->repairNote,
                  "cut a partial index record of an interrupted posting");
    return whole;
  }
  return length;
}

int SquishRepairTorn(MSGAREA *area, off_t indexLength) {
  SQAREADATA *sd = SqData(area);
  indexLength = SquishTrimIndex(area, indexLength);
  const uint16_t before = ferrolerr;
  const int placed = SquishRepairPlacing(area, indexLength);
  if (placed < 0) return -1;
  ferrolerr = before;
  if (placed > 0) {
    return sd->indexBuffer != nullptr && SquishLoadIndex(area) != 0 ? -1 : 0;
  }
  const int finished = FinishDeletion(area);
  if (finished < 0) return -1;
  ferrolerr = before;  // a state that is not an interrupted deletion is no failure here
  if (finished > 0 && sd->indexBuffer != nullptr && SquishLoadIndex(area) != 0) return -1;
  if (sd->lastMessageFrame == 0) return 0;
  SQHDR last;
  const uint16_t code = ferrolerr;
  if (SquishReadFrameHeader(area, sd->lastMessageFrame, &last) != 0) {
    ferrolerr = code;  // damage, not a torn posting: the callers refuse it
    return 0;
  }
  if (last.next_offset == 0) {
    // Under the area lock the next posting links to this frame, and no
    // other process writes it meanwhile: it is read once.
    if (area->locked) {
      sd->cachedFrameAt = sd->lastMessageFrame;
      sd->cachedFrame = last;
    }
    return 0;
  }
  if (last.next_offset < sd->endOffset) return 0;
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

int SquishRepairArea(MSGAREA *area) {
  ferrolerr = MBERR_NONE;
  if (area->ops->LockArea(area) != 0) return -1;
  return area->ops->UnlockArea(area);
}
