// Reading a Squish base: opening an existing message (by number or relative
// to the current one), reading its parts, the uid and high-water lookups,
// and the setter of the base's limits.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "msgbase/os/oscalls.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/squish/squish.h"
#include "msgbase/structrw/structrw.h"

namespace {

// An unlocked area holds no lock between calls, so before it answers from
// its counters it takes in what the file's header says now. Nothing of its
// own is pending while unlocked, so this only reads. A read-only area reads
// the header once, at the open: a reader goes through the base as it was
// then, and every frame and index record it reads is still checked as read.
int Refresh(MSGAREA *area) {
  if (area->locked || SqData(area)->callLock || SqData(area)->readOnly) return 0;
  if (SquishUpdateHeader(area, 0) != 0) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  return 0;
}

uint32_t TextLengthOf(const SQMSGHANDLE *h) {
  return h->openMode == MSGMODE_CREATE ? h->totalLength : h->textLength;
}

// The uid of index record k, or 0 when the record cannot be had.
uint32_t UidAt(MSGAREA *area, uint32_t k) {
  SQINDEX record;
  return SquishGetIndex(area, k, &record) == 0 ? record.message_uid : 0;
}

}  // namespace

int SquishOpenExisting(MSGAREA *area, uint16_t mode, uint32_t n, SQMSGHANDLE *handle) {
  SQAREADATA *sd = SqData(area);
  if (Refresh(area) != 0) return -1;
  uint32_t target = n;
  const bool relative = n == MSGNUM_PREVIOUS || n == MSGNUM_NEXT;
  if (n == MSGNUM_CURRENT) {
    target = area->currentMsg;
  } else if (n == MSGNUM_PREVIOUS) {
    target = area->currentMsg - 1;
  } else if (n == MSGNUM_NEXT) {
    target = area->currentMsg + 1;
  }
  if (target == 0 || target > area->msgCount) {
    ferrolerr = MBERR_NOTFOUND;
    return -1;
  }
  uint32_t offset = 0;
  SQINDEX record;
  SQHDR *header;
  const bool reading = mode == MSGMODE_READ;
  if (reading) {
    // A reader takes the frame header and the message header in one read,
    // and checks the frame against the index alone.
    header = SquishGetIndex(area, target - 1, &record) == 0 ? new (std::nothrow) SQHDR{} : nullptr;
    if (header != nullptr) {
      offset = record.frame_offset;
      if (SquishReadMessageHead(area, offset, header, handle) != 0) {
        delete header;
        header = nullptr;
      }
    }
  } else {
    header = SquishFetchFrame(area, target, &offset, &record, 0);
  }
  if (header == nullptr) {
    if (ferrolerr != MBERR_NOMEM) ferrolerr = MBERR_BADFILE;
    return -1;
  }
  // A move that lands on the frame already current went nowhere: the index
  // names one frame twice.
  if (relative && offset == sd->cursorFrame) {
    delete header;
    ferrolerr = MBERR_BADLINK;
    return -1;
  }
  const int linked = reading ? SquishCheckReadMessage(area, target, offset, header)
                             : SquishCheckMessage(area, target, offset, header);
  if (linked != 0 || header->used_size > header->frame_size ||
      static_cast<uint64_t>(header->used_size) <
          XMSG_SIZE + static_cast<uint64_t>(header->control_size)) {
    delete header;
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  area->currentMsg = target;
  sd->cursorFrame = offset;
  sd->cursorNext = header->next_offset;
  sd->cursorPrev = header->prev_offset;

  handle->frameCopy = header;
  handle->frameOffset = offset;
  handle->msgNumber = target;
  handle->controlLength = header->control_size;
  handle->textLength = header->used_size - XMSG_SIZE - header->control_size;
  handle->totalLength = handle->textLength;
  handle->uid = record.message_uid;
  return 0;
}

int32_t SquishReadMsg(MSGHANDLE *msg, XMSG *xmsg, uint32_t offset, uint32_t textBytes, char *text,
                      uint32_t controlBytes, char *control) {
  if (CheckMsgHandle(msg)) return -1;
  SQMSGHANDLE *h = AsSquish(msg);
  MSGAREA *area = msg->area;
  SQAREADATA *sd = SqData(area);
  if (h->frameOffset == 0) {
    ferrolerr = MBERR_NOTFOUND;
    return -1;
  }
  const uint32_t body = h->frameOffset + sd->frameHeaderSize;
  // What the open of a read-only area's message read of its body.
  const bool ahead =
      sd->readOnly && h->openMode == MSGMODE_READ && sd->readAheadAt == h->frameOffset;
  const uint8_t *aheadBody = sd->readAhead + SQHDR_SIZE;
  const uint64_t aheadLength = ahead ? sd->readAheadLength : 0;
  if ((control != nullptr && controlBytes != 0) || (text != nullptr && textBytes != 0)) {
    sd->bodyWanted = 1;
  }
  if (xmsg != nullptr && h->haveMessageHead) {
    *xmsg = h->messageHead;
  } else if (xmsg != nullptr) {
    bool read = SquishSeekData(area, body) == 0 && read_xmsg(sd->dataFd, xmsg);
    SquishAdvanceData(area, read, XMSG_SIZE);
    if (!read) {
      ferrolerr = MBERR_BADFILE;
      return -1;
    }
  }
  if (control != nullptr && controlBytes != 0) {
    uint32_t n = controlBytes < h->controlLength ? controlBytes : h->controlLength;
    uint32_t pos = body + XMSG_SIZE;
    if (n != 0 && static_cast<uint64_t>(XMSG_SIZE) + n <= aheadLength) {
      std::memcpy(control, aheadBody + XMSG_SIZE, n);
    } else if (n != 0) {
      bool read = SquishSeekData(area, pos) == 0 &&
                  oscalls.read(sd->dataFd, control, n) == static_cast<ssize_t>(n);
      SquishAdvanceData(area, read, n);
      if (!read) {
        ferrolerr = MBERR_BADFILE;
        return -1;
      }
    }
  }
  int32_t got = 0;
  if (text != nullptr && textBytes != 0) {
    uint32_t length = TextLengthOf(h);
    if (offset > length) offset = length;
    uint32_t n = length - offset < textBytes ? length - offset : textBytes;
    if (n > INT32_MAX) n = INT32_MAX;
    uint32_t pos = body + XMSG_SIZE + h->controlLength + offset;
    const uint64_t start = static_cast<uint64_t>(XMSG_SIZE) + h->controlLength + offset;
    if (n != 0 && start + n <= aheadLength) {
      std::memcpy(text, aheadBody + start, n);
      got = static_cast<int32_t>(n);
    } else if (n != 0) {
      if (SquishSeekData(area, pos) != 0) {
        ferrolerr = MBERR_BADFILE;
        return -1;
      }
      // A message whose writer stopped early ends where the file ends.
      ssize_t read = oscalls.read(sd->dataFd, text, n);
      SquishAdvanceData(area, read == static_cast<ssize_t>(n), n);
      if (read < 0) {
        ferrolerr = MBERR_BADFILE;
        return -1;
      }
      got = static_cast<int32_t>(read);
    }
    msg->position = offset + static_cast<uint32_t>(got);
  }
  return got;
}

uint32_t SquishNumToUid(MSGAREA *area, uint32_t number) {
  if (CheckAreaHandle(area)) return 0xFFFFFFFFu;
  if (Refresh(area) != 0 || number == 0 || number > area->msgCount) return 0;
  return UidAt(area, number - 1);
}

// Binary search: the index is in strictly ascending uid order.
uint32_t SquishUidToNum(MSGAREA *area, uint32_t uid, uint16_t kind) {
  if (CheckAreaHandle(area)) return 0;
  if (Refresh(area) != 0) return 0;
  uint32_t lo = 0;
  uint32_t hi = area->msgCount;
  while (lo < hi) {  // first record whose uid is at or above uid
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t found = UidAt(area, mid);
    if (found == 0) return 0;
    if (found < uid) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const bool exact = lo < area->msgCount && UidAt(area, lo) == uid;
  switch (kind) {
    case UID_EXACT:
      return exact ? lo + 1 : 0;
    case UID_NEXT:
      return lo < area->msgCount ? lo + 1 : 0;
    case UID_PREVIOUS:
      return exact ? lo + 1 : lo;
    default:
      return 0;
  }
}

uint32_t SquishGetHighWaterMark(MSGAREA *area) {
  if (CheckAreaHandle(area)) return 0;
  if (Refresh(area) != 0 || area->highWater == 0) return 0;
  return SquishUidToNum(area, area->highWater, UID_PREVIOUS);
}

int SquishSetHighWaterMark(MSGAREA *area, uint32_t mark) {
  if (CheckAreaHandle(area)) return -1;
  if (SquishRefusedReadOnly(area)) return -1;
  SQAREADATA *sd = SqData(area);
  bool began = false;
  if (!area->locked && !sd->callLock) {
    if (SquishBeginChange(area) != 0) return -1;
    began = true;
  }
  area->highWater = mark == 0 ? 0 : SquishNumToUid(area, mark);
  int rc = SquishUpdateHeader(area, 0);
  if (began) SquishEndChange(area);
  return rc;
}

uint32_t SquishGetTextLength(MSGHANDLE *msg) {
  if (CheckMsgHandle(msg)) return 0;
  return TextLengthOf(AsSquish(msg));
}

uint32_t SquishGetControlLength(MSGHANDLE *msg) {
  if (CheckMsgHandle(msg)) return 0;
  return AsSquish(msg)->controlLength;
}

int SquishSetLimits(MSGAREA *area, int64_t messageLimit, int64_t protectedCount, int32_t auxLimit) {
  if (CheckAreaHandle(area)) return -1;
  if (area->kind != AREA_SQUISH || area->ops == nullptr ||
      area->ops->CloseArea != SquishCloseArea) {
    ferrolerr = MBERR_BADHANDLE;
    return -1;
  }
  auto fits = [](int64_t value, int64_t max) { return value >= -1 && value <= max; };
  if (!fits(messageLimit, UINT32_MAX) || !fits(protectedCount, UINT32_MAX) ||
      !fits(auxLimit, UINT16_MAX)) {
    ferrolerr = MBERR_NOTFOUND;
    return -1;
  }
  if (SquishRefusedReadOnly(area)) return -1;
  SQAREADATA *sd = SqData(area);
  bool began = false;
  if (!area->locked && !sd->callLock) {
    if (SquishBeginChange(area) != 0) return -1;
    began = true;
  }
  if (messageLimit != -1) sd->messageLimit = static_cast<uint32_t>(messageLimit);
  if (protectedCount != -1) sd->protectedCount = static_cast<uint32_t>(protectedCount);
  if (auxLimit != -1) sd->auxLimit = static_cast<uint16_t>(auxLimit);
  // The limit rule at once, not only at the next header update: a locked
  // area defers that update, and the deletions must never be asked to make
  // room that the protected messages do not leave.
  SQBASE image;
  SquishBuildHeader(area, &image);
  SquishLoadHeader(&image, area);
  int rc = SquishUpdateHeader(area, 0);
  if (began) SquishEndChange(area);
  return rc;
}
