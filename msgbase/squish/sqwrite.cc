// Creating and writing Squish messages: the placing of a new message (or of
// one that replaces message n) in a frame, the writing of its header,
// control information and text, and its finishing when its handle is closed.
// The choice of the frame is in sqalloc.cc; the handle itself in sqmsg.cc.
#include <cstring>
#include <new>

#include "msgbase/os/oscalls.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/structrw/squishrec.h"
#include "msgbase/structrw/structrw.h"

namespace {

// Ends a write that failed: the code (if any) into ferrolerr, the per-call
// lock released.
int Fail(MSGAREA *area, uint16_t code) {
  if (code != MBERR_NONE) ferrolerr = code;
  SquishEndChange(area);
  return -1;
}

// Room for a frame's head sent in one write: frame header, XMSG and control
// information of the size postings carry.
constexpr size_t kHeadRoom = 1024;

// Bodies and headers go at their offsets: no seek before the write, and the
// descriptor's own position stays as the area layer knows it.
int WriteBytesAt(MSGAREA *area, uint32_t pos, const void *data, size_t length) {
  return oscalls.pwrite(SqData(area)->dataFd, data, length, pos) == static_cast<ssize_t>(length)
             ? 0
             : -1;
}

int WriteHeaderAt(MSGAREA *area, uint32_t pos, const XMSG *xmsg) {
  uint8_t buf[XMSG_SIZE];
  pack_xmsg(buf, xmsg);
  return WriteBytesAt(area, pos, buf, XMSG_SIZE);
}

// Finds the handle's message again before a write into its frame: by its
// number when nothing moved it, else by its uid. On an unlocked base another
// process may have deleted it meanwhile (its message limit, say) and given
// the frame to a message of its own; writing there would overwrite that one.
// 0 with msgNumber brought up to date, or -1 with MBERR_NOTFOUND.
int LocateOwnMessage(SQMSGHANDLE *h) {
  MSGAREA *area = h->head.area;
  SQINDEX record;
  if (h->msgNumber != 0 && h->msgNumber <= area->msgCount &&
      SquishGetIndex(area, h->msgNumber - 1, &record) == 0 &&
      record.frame_offset == h->frameOffset && record.message_uid == h->uid) {
    return 0;
  }
  uint32_t n = SquishUidToNum(area, h->uid, UID_EXACT);
  if (n != 0 && SquishGetIndex(area, n - 1, &record) == 0 &&
      record.frame_offset == h->frameOffset) {
    h->msgNumber = n;
    return 0;
  }
  ferrolerr = MBERR_NOTFOUND;
  return -1;
}

// Brackets a write into an already placed message: on an unlocked base the
// per-call lock (sqlock.cc) and the check that the frame is still this
// message's. 0 to go on, -1 with ferrolerr and nothing held.
int BeginWriteInPlace(SQMSGHANDLE *h) {
  MSGAREA *area = h->head.area;
  if (!area->locked && !SqData(area)->callLock && SquishBeginChange(area) != 0) return -1;
  if (LocateOwnMessage(h) != 0) {
    SquishEndChange(area);
    return -1;
  }
  return 0;
}

// A header written after the message was placed may name another addressee
// or change A_READ: the index record follows it, as long as the record at
// the message's number is still this message's.
void FollowHeaderInIndex(SQMSGHANDLE *h, const XMSG *xmsg) {
  MSGAREA *area = h->head.area;
  SQINDEX current;
  if (h->msgNumber == 0 || SquishGetIndex(area, h->msgNumber - 1, &current) != 0 ||
      current.frame_offset != h->frameOffset) {
    return;
  }
  SQINDEX updated = SquishIndexRecord(h->frameOffset, current.message_uid, xmsg);
  if (updated.name_hash != current.name_hash) SquishPutIndex(area, &updated, h->msgNumber - 1);
}

// Takes back the placing of a new message whose link was still pending:
// the state is as before it (its uid stays used), and the handle has no
// frame any more. Nothing on disk names the frame yet.
void UndoPlacing(SQMSGHANDLE *h) {
  MSGAREA *area = h->head.area;
  SQAREADATA *sd = SqData(area);
  sd->lastMessageFrame = h->undoLast;
  sd->firstMessageFrame = h->undoFirst;
  sd->cursorNext = h->undoCursor;
  sd->endOffset = h->undoEnd;
  if (area->msgCount == h->msgNumber) {
    --area->msgCount;
    --area->highestMsg;
    uint32_t used = area->msgCount * SQINDEX_SIZE;
    // Below the cache the file's records are no new message's.
    if (used < sd->indexBase) used = sd->indexBase;
    if (sd->indexBuffer != nullptr && sd->indexUsed > used) {
      sd->indexUsed = used;
      if (sd->dirtyEnd > used) sd->dirtyEnd = used;
      if (sd->dirtyStart > sd->dirtyEnd) sd->dirtyStart = sd->dirtyEnd;
    }
  }
  h->linkPending = 0;
  sd->pendingFrame = 0;
  h->frameOffset = 0;
  h->msgNumber = 0;
}

// Links a new message whose frame and text are whole into the base: its
// index record into the index file, the previous last frame's next link,
// then the base header, which makes it count (the order sqrepair.cc relies
// on). A failure takes the link back where it can and undoes the placing;
// what a kill leaves, the next locked open rolls back.
int LinkPlaced(SQMSGHANDLE *h) {
  MSGAREA *area = h->head.area;
  SQAREADATA *sd = SqData(area);
  SQHDR scratch;
  bool ok = (!area->locked || SquishWriteIndexRecord(area, &h->record, h->msgNumber - 1) == 0) &&
            SquishSetNextLink(area, h->undoLast, &scratch, h->frameOffset) == 0;
  if (ok && SquishStoreHeader(area) == 0) {
    h->linkPending = 0;
    sd->pendingFrame = 0;
    // The frame's text is whole or its last byte padded: the file reaches
    // the end_offset just stored.
    sd->fittedEnd = sd->endOffset;
    if (area->locked) {
      sd->cachedFrameAt = h->frameOffset;
      sd->cachedFrame = h->placed;
    }
    return 0;
  }
  // A header write that failed may have stored part of the new header: the
  // one before goes back first, and only then the link, so that the header
  // never counts a frame the chain does not reach.
  bool restored = true;
  if (ok) {
    restored = pwrite_sqbase(sd->dataFd, &sd->lastHeader, 0);
  }
  if (restored) SquishSetNextLink(area, h->undoLast, &scratch, 0);
  UndoPlacing(h);
  SquishTrimIndex(area, -1);
  ferrolerr = MBERR_WRITEFAIL;
  return -1;
}

// Steps of every write after the first: the header, when given, in place;
// text behind what was written before, cut at the declared total.
int WriteParts(SQMSGHANDLE *h, const XMSG *xmsg, const char *text, uint32_t textLength) {
  if (h->reusePending) return SquishReuseWrite(h, xmsg, text, textLength);
  MSGAREA *area = h->head.area;
  SQAREADATA *sd = SqData(area);
  if (BeginWriteInPlace(h) != 0) return -1;
  uint32_t pos = h->frameOffset + sd->frameHeaderSize;
  if (xmsg != nullptr) {
    if (WriteHeaderAt(area, pos, xmsg) != 0) {
      if (h->linkPending) UndoPlacing(h);
      return Fail(area, MBERR_WRITEFAIL);
    }
    if (h->linkPending) {
      h->record = SquishIndexRecord(h->frameOffset, h->uid, xmsg);
      SquishPutIndex(area, &h->record, h->msgNumber - 1);
    } else {
      FollowHeaderInIndex(h, xmsg);
    }
  }
  pos += XMSG_SIZE + h->controlLength;
  if (text != nullptr) {
    pos += h->head.bytesWritten;
    uint32_t room = h->totalLength - h->head.bytesWritten;
    uint32_t n = textLength < room ? textLength : room;
    if (n != 0 && WriteBytesAt(area, pos, text, n) != 0) {
      if (h->linkPending) UndoPlacing(h);
      return Fail(area, MBERR_WRITEFAIL);
    }
    h->head.bytesWritten += n;
  }
  if (h->linkPending && h->head.bytesWritten >= h->totalLength && LinkPlaced(h) != 0) {
    return Fail(area, MBERR_NONE);
  }
  // A pending link keeps the per-call lock of an unlocked base: nobody may
  // append at end_offset over the frame before it counts.
  if (!h->linkPending) SquishEndChange(area);
  return 0;
}

// The body of a message being placed: header, control information, any
// text of the first write, and on an unlocked base the frame's last byte.
// A new frame at the end comes with its frame header (frameHeader), which
// goes out in the same write as the XMSG and the control information; a
// free frame taken by a replacing message keeps its old header until the
// caller relinks it.
// MBERR_NONE, or the code of the failure.
uint16_t WriteBody(SQMSGHANDLE *h, uint32_t at, uint32_t need, const SQHDR *frameHeader,
                   const XMSG *xmsg, const char *text, uint32_t textLength, uint32_t totalLength,
                   uint32_t controlLength, const char *control) {
  MSGAREA *area = h->head.area;
  SQAREADATA *sd = SqData(area);
  if (control == nullptr) controlLength = 0;
  uint8_t head[kHeadRoom];
  uint8_t *p = head;
  const uint32_t body = at + sd->frameHeaderSize;
  if (frameHeader != nullptr) p = pack_sqhdr(p, frameHeader);
  p = pack_xmsg(p, xmsg);
  // Control information too large for the buffer follows in a write of its
  // own, straight from the caller's buffer.
  const bool together = controlLength <= static_cast<size_t>(head + sizeof head - p);
  if (together && controlLength != 0) {
    std::memcpy(p, control, controlLength);
    p += controlLength;
  }
  uint32_t pos = frameHeader != nullptr ? at : body;
  if (WriteBytesAt(area, pos, head, static_cast<size_t>(p - head)) != 0) return MBERR_WRITEFAIL;
  pos = body + XMSG_SIZE;
  if (!together && WriteBytesAt(area, pos, control, controlLength) != 0) return MBERR_WRITEFAIL;
  h->controlLength = controlLength;
  pos += controlLength;
  h->head.bytesWritten = 0;
  if (text != nullptr) {
    uint32_t n = textLength < totalLength ? textLength : totalLength;
    if (n != 0 && WriteBytesAt(area, pos, text, n) != 0) return MBERR_WRITEFAIL;
    h->head.bytesWritten = n;
  }
  // On an unlocked base a new frame at the end reaches its full length now,
  // before end_offset moves past it: the text follows in later calls, and
  // meanwhile other processes must find the file as long as end_offset
  // says. Under the area lock nobody else looks before CloseMsg pads it.
  if (frameHeader != nullptr && !area->locked && h->head.bytesWritten < totalLength) {
    static const char zero = 0;
    if (WriteBytesAt(area, body + need - 1, &zero, 1) != 0) return MBERR_WRITEFAIL;
  }
  return MBERR_NONE;
}

// The first write of a created handle: chooses the frame, writes the body,
// then makes the frame part of the message chain and the index.
//
// A new message at the end goes into a frame that nothing points at yet
// (past end_offset), and each link is written only after what it points at
// is in place: a failure before the links leaves the base as it was, one
// after them is rolled back at the next locked open. A new message in a
// free frame is handed to sqreuse.cc, which writes it whole once its text
// is complete. A message that replaces message n in a free frame keeps the
// frame's old header and links until the body is in.
int PlaceMessage(SQMSGHANDLE *h, const XMSG *xmsg, const char *text, uint32_t textLength,
                 uint32_t totalLength, uint32_t controlLength, const char *control) {
  MSGAREA *area = h->head.area;
  SQAREADATA *sd = SqData(area);
  // The index record is made from the header; no message is made without one.
  if (xmsg == nullptr) return Fail(area, MBERR_BADFILE);
  uint64_t need64 = static_cast<uint64_t>(totalLength) + controlLength + XMSG_SIZE;
  if (need64 > UINT32_MAX) return Fail(area, MBERR_WRITEFAIL);
  uint32_t need = static_cast<uint32_t>(need64);
  h->totalLength = totalLength;

  if (sd->pendingFrame != 0) return Fail(area, MBERR_MSGSOPEN);
  uint32_t at = 0;
  uint32_t absorbed = 0;
  SQHDR chosen;
  if (SquishAllocFrame(area, need, controlLength, h, &at, &chosen, &absorbed) != 0) {
    return Fail(area, MBERR_NONE);
  }
  const uint32_t endBefore = sd->endOffset;
  uint32_t number = h->msgNumber == 0 ? area->msgCount + 1 : h->msgNumber;
  const bool isNew = number == area->msgCount + 1;
  if (number > area->msgCount + 1) return Fail(area, MBERR_NOTFOUND);

  // Everything the placing follows is checked before anything is written.
  SQHDR probe;
  SQHDR old{};
  uint32_t oldOffset = 0;
  SQINDEX oldRecord{};
  if (isNew) {
    if (sd->lastMessageFrame != 0 &&
        (SquishReadFrameHeader(area, sd->lastMessageFrame, &probe) != 0 ||
         probe.next_offset != 0)) {
      return Fail(area, MBERR_BADFILE);
    }
  } else {
    SQHDR *fetched = SquishFetchFrame(area, number, &oldOffset, &oldRecord, 0);
    if (fetched == nullptr) return Fail(area, MBERR_BADFILE);
    old = *fetched;
    delete fetched;
    if (SquishCheckMessage(area, number, oldOffset, &old) != 0) return Fail(area, MBERR_NONE);
  }
  const bool fromFree = at != sd->endOffset;
  if (fromFree) {
    if (chosen.prev_offset != 0 &&
        (SquishReadFrameHeader(area, chosen.prev_offset, &probe) != 0 || probe.next_offset != at)) {
      return Fail(area, MBERR_BADFILE);
    }
    if (chosen.next_offset != 0 && (SquishReadFrameHeader(area, chosen.next_offset, &probe) != 0 ||
                                    probe.prev_offset != (absorbed != 0 ? absorbed : at))) {
      return Fail(area, MBERR_BADFILE);
    }
    // A new message in a free frame is written whole or not at all, once
    // its text is complete (sqreuse.cc).
    if (isNew) {
      return SquishBeginReuse(h, at, &chosen, absorbed, need, xmsg, text, textLength, totalLength,
                              controlLength, control);
    }
  }

  // The frame header to be written, linked at the chain's end or in the
  // replaced message's place.
  SQHDR fresh{};
  if (isNew) {
    fresh.prev_offset = sd->lastMessageFrame;
  } else {
    fresh.prev_offset = old.prev_offset;
    fresh.next_offset = old.next_offset;
  }
  fresh.frame_size = fromFree ? chosen.frame_size : need;
  fresh.used_size = need;
  fresh.control_size = control == nullptr ? 0 : controlLength;
  fresh.frame_kind = SQFRAME_MESSAGE;
  fresh.frame_reserved = 0;

  // A new frame at the end gets its header in the same write as the body;
  // nothing points at it before end_offset and the links move. A free frame
  // keeps its old header, which the free chain still relies on, until the
  // body is in.
  if (!fromFree) fresh.frame_id = SQHDR_FRAME_ID;
  uint16_t bodyFailed = WriteBody(h, at, need, fromFree ? nullptr : &fresh, xmsg, text, textLength,
                                  totalLength, controlLength, control);
  if (bodyFailed != MBERR_NONE) return Fail(area, bodyFailed);
  if (!fromFree) sd->endOffset = at + sd->frameHeaderSize + need;

  // Out of the free chain, into the message chain.
  SQHDR scratch;
  if (fromFree) {
    if (SquishSetNextLink(area, chosen.prev_offset, &scratch, chosen.next_offset) != 0 ||
        SquishSetPrevLink(area, chosen.next_offset, &scratch, chosen.prev_offset) != 0) {
      return Fail(area, MBERR_NONE);
    }
    if (sd->firstFreeFrame == at) sd->firstFreeFrame = chosen.next_offset;
    if (sd->lastFreeFrame == at || (absorbed != 0 && sd->lastFreeFrame == absorbed)) {
      sd->lastFreeFrame = chosen.prev_offset;
    }
    if (SquishWriteFrameHeader(area, at, &fresh) != 0) return Fail(area, MBERR_NONE);
  }
  // A new message at the end is linked once its text is whole (LinkPlaced).
  const bool deferLink = isNew && !fromFree;
  if (deferLink) {
    h->linkPending = 1;
    sd->pendingFrame = at;
    h->undoLast = sd->lastMessageFrame;
    h->undoFirst = sd->firstMessageFrame;
    h->undoCursor = sd->cursorNext;
    h->undoEnd = endBefore;
    h->placed = fresh;
  } else if (SquishSetNextLink(area, fresh.prev_offset, &scratch, at) != 0 ||
             (!isNew && SquishSetPrevLink(area, fresh.next_offset, &scratch, at) != 0)) {
    return Fail(area, MBERR_NONE);
  }
  if (isNew) {
    sd->lastMessageFrame = at;
  } else {
    if (sd->firstMessageFrame == oldOffset) sd->firstMessageFrame = at;
    if (sd->lastMessageFrame == oldOffset) sd->lastMessageFrame = at;
    if (sd->cursorFrame == oldOffset) sd->cursorFrame = at;
    if (sd->cursorNext == oldOffset) sd->cursorNext = at;
    if (sd->cursorPrev == oldOffset) sd->cursorPrev = at;
  }
  if (sd->firstMessageFrame == 0) sd->firstMessageFrame = at;
  if (sd->cursorNext == 0) sd->cursorNext = at;
  h->frameOffset = at;
  h->msgNumber = number;
  if (area->locked && isNew && !deferLink) {
    sd->cachedFrameAt = at;
    sd->cachedFrame = fresh;
  }

  // The index record, the counters, and the replaced message's frame.
  if (isNew) {
    h->uid = sd->nextUid++;
    SQINDEX record = SquishIndexRecord(at, h->uid, xmsg);
    h->record = record;
    if (SquishPutIndex(area, &record, area->msgCount) != 0) {
      if (deferLink) {
        ++area->msgCount;  // UndoPlacing takes the count back
        ++area->highestMsg;
        UndoPlacing(h);
      }
      return Fail(area, MBERR_NONE);
    }
    ++area->msgCount;
    ++area->highestMsg;
  } else {
    h->uid = oldRecord.message_uid;
    SQINDEX record = SquishIndexRecord(at, h->uid, xmsg);
    if (SquishPutIndex(area, &record, number - 1) != 0) return Fail(area, MBERR_NONE);
    if (SquishFreeFrame(area, oldOffset, &old) != 0) return Fail(area, MBERR_NONE);
  }
  if (deferLink) {
    if (h->head.bytesWritten < totalLength) return 0;  // the text follows
    return LinkPlaced(h) == 0 ? (SquishEndChange(area), 0) : Fail(area, MBERR_NONE);
  }
  // A frame taken from the free chain is linked at once: the header follows
  // now, under the area lock too, so the base never stays torn for a batch.
  if (area->locked && isNew &&
      (SquishWriteIndexRecord(area, &h->record, number - 1) != 0 || SquishStoreHeader(area) != 0)) {
    return Fail(area, MBERR_NONE);
  }
  SquishUpdateHeader(area, 0);
  SquishEndChange(area);
  return 0;
}

}  // namespace

SQINDEX SquishIndexRecord(uint32_t frameOffset, uint32_t uid, const XMSG *header) {
  // The field need not hold its NUL; the hash stops at the field's end.
  char name[XMSG_NAME_SIZE + 1];
  std::memcpy(name, header->toName, XMSG_NAME_SIZE);
  name[XMSG_NAME_SIZE] = '\0';
  SQINDEX record;
  record.frame_offset = frameOffset;
  record.message_uid = uid;
  record.name_hash = SquishNameHash(name);
  if (header->attributes & A_READ) record.name_hash |= SQINDEX_READ_BIT;
  return record;
}

int SquishWriteMsg(MSGHANDLE *msg, uint16_t append, const XMSG *xmsg, const char *text,
                   uint32_t textLength, uint32_t totalLength, uint32_t controlLength,
                   const char *control) {
  if (CheckMsgHandle(msg)) return -1;
  SQMSGHANDLE *h = AsSquish(msg);
  if (control == nullptr) controlLength = 0;
  if (controlLength == 0) control = nullptr;
  if (text == nullptr) textLength = 0;
  if (textLength == 0) text = nullptr;

  if (h->openMode != MSGMODE_CREATE) {
    if (h->openMode == MSGMODE_READ) {
      ferrolerr = MBERR_BADHANDLE;
      return -1;
    }
    msg->bytesWritten = 0;
    append = 1;
  } else if (!append && h->frameOffset != 0) {
    // Placed already: a second first write starts the text over in place,
    // as on an existing message, rather than storing the message twice.
    msg->bytesWritten = 0;
    append = 1;
  }
  if (control != nullptr) {
    // Bounded by controlLength: the buffer need not hold a NUL within it.
    size_t length = strnlen(control, controlLength);
    if (controlLength > length) controlLength = static_cast<uint32_t>(length) + 1;
  }
  if (append) {
    // Without a frame there is nowhere to write.
    if (h->frameOffset == 0) {
      ferrolerr = MBERR_NOTFOUND;
      return -1;
    }
    return WriteParts(h, xmsg, text, textLength);
  }
  return PlaceMessage(h, xmsg, text, textLength, totalLength, controlLength, control);
}

int SquishFinishNew(SQMSGHANDLE *h) {
  MSGHANDLE *msg = &h->head;
  MSGAREA *area = msg->area;
  SQAREADATA *sd = SqData(area);
  int rc = 0;
  if (h->reusePending) {
    // The text not written stays zeros, as a padded frame's would.
    rc = SquishCommitReuse(h);
  } else if (h->openMode == MSGMODE_CREATE && h->frameOffset != 0 &&
             (msg->bytesWritten < h->totalLength || h->linkPending)) {
    if (BeginWriteInPlace(h) == 0) {
      uint64_t last = static_cast<uint64_t>(h->frameOffset) + sd->frameHeaderSize + XMSG_SIZE +
                      h->controlLength + h->totalLength - 1;
      static const char zero = 0;
      bool padded =
          msg->bytesWritten >= h->totalLength ||
          (last <= UINT32_MAX && WriteBytesAt(area, static_cast<uint32_t>(last), &zero, 1) == 0);
      if (h->linkPending) {
        if (!padded) {
          UndoPlacing(h);
          ferrolerr = MBERR_WRITEFAIL;
          rc = -1;
        } else if (LinkPlaced(h) != 0) {
          rc = -1;
        }
      }
      SquishEndChange(area);
    } else if (h->linkPending) {
      UndoPlacing(h);
      SquishEndChange(area);
      rc = -1;
    }
  }
  return rc;
}
