// Squish frame headers: reading and writing them at their offsets, the link
// setters, fetching message n's frame, and the check that a frame is the
// message both the chain and the index say it is.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "msgbase/areahead.h"
#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/structrw/squishrec.h"
#include "msgbase/structrw/structrw.h"

namespace {

// A whole frame with a body of bodySize bytes at offset lies inside the frames.
bool FrameFits(const SQAREADATA *sd, uint32_t offset, uint64_t bodySize) {
  return offset >= SQBASE_SIZE &&
         static_cast<uint64_t>(offset) + SQHDR_SIZE + bodySize <= sd->endOffset;
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame headers.

int SquishRefusedReadOnly(MSGAREA *area) {
  return AreaRefusesChange(SqData(area)->readOnly || SqData(area)->placingTorn) ? 1 : 0;
}

int SquishSeekData(MSGAREA *area, uint32_t pos) {
  SQAREADATA *sd = SqData(area);
  if (sd->dataPos == static_cast<int64_t>(pos)) return 0;
  if (oscalls.lseek(sd->dataFd, pos, SEEK_SET) != static_cast<off_t>(pos)) {
    sd->dataPos = -1;
    return -1;
  }
  sd->dataPos = pos;
  return 0;
}

void SquishAdvanceData(MSGAREA *area, bool ok, uint32_t n) {
  SQAREADATA *sd = SqData(area);
  sd->dataPos = ok && sd->dataPos >= 0 ? sd->dataPos + n : -1;
}

int SquishReadFrameHeader(MSGAREA *area, uint32_t offset, SQHDR *out) {
  if (offset == 0) return 0;
  SQAREADATA *sd = SqData(area);
  if (area->locked && offset == sd->cachedFrameAt) {
    *out = sd->cachedFrame;
    return 0;
  }
  // At its offset, so the descriptor's position (and dataPos) stays.
  uint8_t buf[SQHDR_SIZE];
  SQHDR header{};
  bool read = FrameFits(sd, offset, 0) && oscalls.pread(sd->dataFd, buf, SQHDR_SIZE, offset) ==
                                              static_cast<ssize_t>(SQHDR_SIZE);
  if (read) unpack_sqhdr(buf, &header);
  if (!read || header.frame_id != SQHDR_FRAME_ID || !FrameFits(sd, offset, header.frame_size)) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  *out = header;
  return 0;
}

int SquishReadMessageHead(MSGAREA *area, uint32_t offset, SQHDR *out, SQMSGHANDLE *handle) {
  SQAREADATA *sd = SqData(area);
  handle->haveMessageHead = 0;
  sd->readAheadAt = 0;
  SQHDR header{};
  // A writer's area reads no further than the message header: its own
  // writes would leave a read-ahead behind.
  const size_t want =
      sd->readOnly && sd->bodyWanted ? sizeof sd->readAhead : SQHDR_SIZE + XMSG_SIZE;
  ssize_t got = -1;
  if (FrameFits(sd, offset, 0) && sd->readOnly) {
    // A reader going through the base in order reads it in windows.
    const uint8_t *bytes = nullptr;
    const int64_t have = SquishWindowData(area, offset, static_cast<uint32_t>(want), &bytes);
    if (have > 0) std::memcpy(sd->readAhead, bytes, static_cast<size_t>(have));
    got = static_cast<ssize_t>(have);
  } else if (FrameFits(sd, offset, 0)) {
    got = oscalls.pread(sd->dataFd, sd->readAhead, want, offset);
  }
  const bool read = got >= static_cast<ssize_t>(SQHDR_SIZE);
  if (read) unpack_sqhdr(sd->readAhead, &header);
  if (!read || header.frame_id != SQHDR_FRAME_ID || !FrameFits(sd, offset, header.frame_size)) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  // Only the frame's own bytes count: what follows belongs to the next one.
  const uint32_t length =
      std::min(static_cast<uint32_t>(got) - static_cast<uint32_t>(SQHDR_SIZE), header.frame_size);
  if (length >= XMSG_SIZE) {
    unpack_xmsg(sd->readAhead + SQHDR_SIZE, &handle->messageHead);
    handle->haveMessageHead = 1;
  }
  sd->readAheadAt = offset;
  sd->readAheadLength = length;
  *out = header;
  return 0;
}

int SquishWriteFrameHeader(MSGAREA *area, uint32_t offset, SQHDR *header) {
  if (offset == 0) return 0;
  SQAREADATA *sd = SqData(area);
  header->frame_id = SQHDR_FRAME_ID;
  uint8_t buf[SQHDR_SIZE];
  pack_sqhdr(buf, header);
  bool wrote =
      FrameFits(sd, offset, header->frame_size) &&
      oscalls.pwrite(sd->dataFd, buf, SQHDR_SIZE, offset) == static_cast<ssize_t>(SQHDR_SIZE);
  if (offset == sd->cachedFrameAt) {
    if (wrote) {
      sd->cachedFrame = *header;
    } else {
      sd->cachedFrameAt = 0;
    }
  }
  if (!wrote) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  return 0;
}

int SquishSetNextLink(MSGAREA *area, uint32_t offset, SQHDR *scratch, uint32_t value) {
  if (offset == 0) return 0;
  if (SquishReadFrameHeader(area, offset, scratch) != 0) return -1;
  scratch->next_offset = value;
  return SquishWriteFrameHeader(area, offset, scratch);
}

int SquishSetPrevLink(MSGAREA *area, uint32_t offset, SQHDR *scratch, uint32_t value) {
  if (offset == 0) return 0;
  if (SquishReadFrameHeader(area, offset, scratch) != 0) return -1;
  scratch->prev_offset = value;
  return SquishWriteFrameHeader(area, offset, scratch);
}

SQHDR *SquishFetchFrame(MSGAREA *area, uint32_t n, uint32_t *offset, SQINDEX *record,
                        int makeCurrent) {
  if (n == 0) {
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  SQINDEX found;
  if (SquishGetIndex(area, n - 1, &found) != 0) return nullptr;
  if (offset != nullptr) *offset = found.frame_offset;
  if (record != nullptr) *record = found;
  SQHDR *header = new (std::nothrow) SQHDR{};
  if (header == nullptr) {
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  if (SquishReadFrameHeader(area, found.frame_offset, header) != 0) {
    delete header;
    return nullptr;
  }
  if (makeCurrent) {
    SQAREADATA *sd = SqData(area);
    area->currentMsg = n;
    sd->cursorFrame = found.frame_offset;
    sd->cursorNext = header->next_offset;
    sd->cursorPrev = header->prev_offset;
  }
  return header;
}

int SquishCheckMessage(MSGAREA *area, uint32_t n, uint32_t offset, const SQHDR *hdr) {
  SQAREADATA *sd = SqData(area);
  SQHDR neighbour;
  SQINDEX before;
  // frame_kind is not looked at: other programs store other values there,
  // and the links say what the frame is.
  bool sound = n != 0;
  if (sound && hdr->prev_offset == 0) {
    sound = sd->firstMessageFrame == offset && n == 1;
  } else if (sound) {
    sound = n > 1 && SquishReadFrameHeader(area, hdr->prev_offset, &neighbour) == 0 &&
            neighbour.next_offset == offset && SquishGetIndex(area, n - 2, &before) == 0 &&
            before.frame_offset == hdr->prev_offset;
  }
  if (sound && hdr->next_offset == 0) {
    sound = sd->lastMessageFrame == offset;
  } else if (sound) {
    sound = SquishReadFrameHeader(area, hdr->next_offset, &neighbour) == 0 &&
            neighbour.prev_offset == offset;
  }
  if (!sound) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  return 0;
}

int SquishCheckReadMessage(MSGAREA *area, uint32_t n, uint32_t offset, const SQHDR *hdr) {
  SQAREADATA *sd = SqData(area);
  SQINDEX neighbour;
  bool sound = n != 0;
  if (sound && hdr->prev_offset == 0) {
    sound = sd->firstMessageFrame == offset && n == 1;
  } else if (sound) {
    sound = n > 1 && SquishGetIndexNear(area, n - 2, &neighbour) == 0 &&
            neighbour.frame_offset == hdr->prev_offset;
  }
  if (sound && hdr->next_offset == 0) {
    sound = sd->lastMessageFrame == offset;
  } else if (sound && n < area->msgCount) {
    // The last message of this open's count may have gained a successor
    // since: another program's posting, which has no index record here.
    sound =
        SquishGetIndexNear(area, n, &neighbour) == 0 && neighbour.frame_offset == hdr->next_offset;
  }
  if (!sound) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  return 0;
}
