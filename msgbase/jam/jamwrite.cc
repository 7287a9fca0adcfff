// Posting into a JAM base and deleting from it: the handle of a new message,
// which gathers header, control information and text, the one change that
// stores it (text, header, index record, base header, in that order, under
// the byte lock), and the deletion.
#include <cstdlib>
#include <cstring>
#include <new>

#include "msgbase/dates.h"
#include "msgbase/jam/jamdriver.h"
#include "msgbase/os/oscalls.h"

namespace {

// The highest number a new message may take: the three above it are the
// relative numbers.
constexpr uint32_t kLastNumber = MSGNUM_NEXT - 1;

// Gives a file back the length it had before a change that failed: bytes a
// failed append left behind would only ever be unreferenced, but an index
// that is not a whole number of records is damage.
void CutBack(int fd, int64_t length) { oscalls.ftruncate(fd, static_cast<off_t>(length)); }

// The appends of one message, under the byte, after the base header was read
// again: at the ends of the files as the change found them. 0, or -1 with
// ferrolerr and every file as long as it was.
int AppendMessage(MSGAREA *area, JAMMSGHANDLE *h, const uint8_t *fields, uint32_t fieldsLength,
                  uint32_t textLength, uint32_t msgidCrc, uint32_t replyCrc) {
  JAMAREADATA *jd = JamData(area);
  const int64_t txtEnd = jd->txtLength;
  const int64_t hdrEnd = jd->hdrLength;
  const int64_t idxEnd = static_cast<int64_t>(jd->indexRecords * JAMINDEX_SIZE);
  if (txtEnd < 0 || hdrEnd < static_cast<int64_t>(JAMBASE_SIZE)) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  // Offsets are 32 bits: a base that would grow past them is full.
  const uint64_t headerSize = JAMHDR_SIZE + static_cast<uint64_t>(fieldsLength);
  const uint64_t number = jd->base.base_msg_num + jd->indexRecords;
  if (static_cast<uint64_t>(txtEnd) + textLength > 0xFFFFFFFFull ||
      static_cast<uint64_t>(hdrEnd) + headerSize > 0xFFFFFFFFull || number > kLastNumber) {
    ferrolerr = MBERR_WRITEFAIL;
    return -1;
  }

  JAMHDR hdr{};
  hdr.signature = JAM_SIGNATURE;
  hdr.revision = JAMHDR_REVISION;
  hdr.subfield_len = fieldsLength;
  hdr.msgid_crc = msgidCrc;
  hdr.reply_crc = replyCrc;
  hdr.reply_to = h->xmsg.replyTo;
  hdr.reply_1st = h->xmsg.replies[0];
  hdr.date_written = JamStampSeconds(&h->xmsg.dateWritten);
  hdr.date_processed = JamLocalSeconds(static_cast<int64_t>(MbClockNow()));
  hdr.message_number = static_cast<uint32_t>(number);
  // Posted here: LOCAL and not SENT, so that a tosser exports it, and the
  // one type bit of the area.
  hdr.attribute =
      (JamAttrFromXmsg(h->xmsg.attributes) & ~JAMATTR_SENT) | JAMATTR_LOCAL | jd->typeBit;
  hdr.txt_offset = static_cast<uint32_t>(txtEnd);
  hdr.txt_len = textLength;
  hdr.password_crc = JAM_NO_CRC;

  uint8_t *record = static_cast<uint8_t *>(std::malloc(headerSize));
  if (record == nullptr) {
    ferrolerr = MBERR_NOMEM;
    return -1;
  }
  uint8_t *end = write_jamhdr(record, &hdr);
  if (fieldsLength != 0) std::memcpy(end, fields, fieldsLength);

  const size_t toLength = strnlen(h->xmsg.toName, XMSG_NAME_SIZE);
  JAMINDEX index{JamNameCrc(h->xmsg.toName, toLength), static_cast<uint32_t>(hdrEnd)};
  uint8_t indexBytes[JAMINDEX_SIZE];
  write_jamindex(indexBytes, &index);
  const JAMBASE before = jd->base;

  int step = 0;  // how many of the four writes went through
  if (textLength == 0 ||
      JamWriteAt(jd->txtFd, h->text, textLength, static_cast<uint64_t>(txtEnd))) {
    ++step;
    if (JamWriteAt(jd->hdrFd, record, headerSize, static_cast<uint64_t>(hdrEnd))) {
      ++step;
      if (JamWriteAt(jd->idxFd, indexBytes, sizeof indexBytes, static_cast<uint64_t>(idxEnd))) {
        ++step;
        jd->base.active_msgs += 1;
        jd->base.mod_counter += 1;
        jd->idxLength = idxEnd + static_cast<int64_t>(JAMINDEX_SIZE);
        if (JamWriteBase(area) == 0) ++step;
      }
    }
  }
  std::free(record);
  if (step == 4) {
    jd->txtLength = txtEnd + textLength;
    jd->hdrLength = hdrEnd + static_cast<int64_t>(headerSize);
    jd->indexRecords += 1;
    area->msgCount = jd->base.active_msgs;
    area->highestMsg = static_cast<uint32_t>(number);
    h->number = static_cast<uint32_t>(number);
    return 0;
  }
  // Undo in the reverse order: the base header first (a part-written one
  // is put back whole), so that nothing ever counts or names what is cut.
  if (step == 3) {
    jd->base = before;
    jd->idxLength = idxEnd;
    JamWriteBase(area);
  }
  CutBack(jd->idxFd, idxEnd);
  CutBack(jd->hdrFd, hdrEnd);
  CutBack(jd->txtFd, txtEnd);
  jd->base = before;
  // The files are as they were if every cut went through; the next change
  // looks at them rather than rely on it.
  jd->baseLeft = 0;
  ferrolerr = MBERR_WRITEFAIL;
  return -1;
}

// Stores the new message of h as one change. The text is what was written
// up to its first NUL; an echomail's SEEN-BY and PATH lines go into
// subfields.
int StoreMessage(MSGAREA *area, JAMMSGHANDLE *h) {
  const JAMAREADATA *jd = JamData(area);
  const char *text = h->text != nullptr ? h->text : "";
  const size_t length = strnlen(text, h->head.bytesWritten);
  const size_t trailerStart =
      jd->typeBit == JAMATTR_TYPEECHO ? JamTrailerStart(text, length) : length;
  uint32_t fieldsLength = 0, msgidCrc = 0, replyCrc = 0;
  const JAMNEWFIELDS kind{jd->typeBit, jd->origDomain, jd->destDomain};
  uint8_t *fields = JamBuildSubfields(&h->xmsg, kind, h->control, text, trailerStart, length,
                                      &fieldsLength, &msgidCrc, &replyCrc);
  if (fields == nullptr) return -1;
  int rc = JamBeginChange(area);
  if (rc == 0) {
    rc = JamPrepareChange(area);
    if (rc == 0) {
      rc = AppendMessage(area, h, fields, fieldsLength, static_cast<uint32_t>(trailerStart),
                         msgidCrc, replyCrc);
    }
    JamEndChange(area);
  }
  std::free(fields);
  if (rc == 0) h->stored = 1;
  // A failure was reported to the caller: a later call never stores the
  // message after all.
  if (rc != 0) h->failed = 1;
  return rc;
}

// Appends n bytes to the handle's text, growing its buffer. 0, or -1.
int AppendText(JAMMSGHANDLE *h, const char *text, uint32_t n) {
  uint64_t need = static_cast<uint64_t>(h->head.bytesWritten) + n;
  if (need > 0xFFFFFFFFull) {
    ferrolerr = MBERR_WRITEFAIL;
    return -1;
  }
  if (need > h->textCapacity) {
    uint64_t want = need > h->totalLength ? need : h->totalLength;
    void *grown = std::realloc(h->text, static_cast<size_t>(want));
    if (grown == nullptr) {
      ferrolerr = MBERR_NOMEM;
      return -1;
    }
    h->text = static_cast<char *>(grown);
    h->textCapacity = static_cast<uint32_t>(want);
  }
  std::memcpy(h->text + h->head.bytesWritten, text, n);
  h->head.bytesWritten = static_cast<uint32_t>(need);
  return 0;
}

}  // namespace

void JamFreeHandle(JAMMSGHANDLE *h) {
  std::free(h->control);
  std::free(h->text);
  std::free(h->readControl);
  std::free(h->trailer);
  std::free(h->fields);
  h->head.id = 0;
  delete h;
}

MSGHANDLE *JamOpenMsg(MSGAREA *area, uint16_t mode, uint32_t number) {
  if (CheckAreaHandle(area)) return nullptr;
  JAMAREADATA *jd = JamData(area);
  // A JAM message is never rewritten in place, so a new message always
  // takes the next number.
  if (mode == MSGMODE_CREATE && (number != 0 || JamRefusedReadOnly(area))) {
    ferrolerr = MBERR_WRITEFAIL;
    return nullptr;
  }
  JAMMSGHANDLE *h = new (std::nothrow) JAMMSGHANDLE{};
  if (h == nullptr) {
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  h->head.area = area;
  h->head.id = MSGHANDLE_ID;
  h->openMode = mode;
  if (mode != MSGMODE_CREATE && JamOpenExisting(area, number, h) != 0) {
    JamFreeHandle(h);
    return nullptr;
  }
  ++jd->openMsgCount;
  return &h->head;
}

int JamCloseMsg(MSGHANDLE *msg) {
  if (CheckMsgHandle(msg)) return -1;
  JAMMSGHANDLE *h = AsJam(msg);
  MSGAREA *area = msg->area;
  int rc = 0;
  if (h->openMode == MSGMODE_CREATE && h->headerGiven && !h->stored && !h->failed) {
    rc = StoreMessage(area, h);
  }
  --JamData(area)->openMsgCount;
  JamFreeHandle(h);
  return rc;
}

int JamWriteMsg(MSGHANDLE *msg, uint16_t append, const XMSG *xmsg, const char *text,
                uint32_t textLength, uint32_t totalLength, uint32_t controlLength,
                const char *control) {
  if (CheckMsgHandle(msg)) return -1;
  JAMMSGHANDLE *h = AsJam(msg);
  MSGAREA *area = msg->area;
  if (JamRefusedReadOnly(area)) return -1;
  if (h->openMode != MSGMODE_CREATE || h->stored || h->failed ||
      (!h->headerGiven && xmsg == nullptr)) {
    ferrolerr = MBERR_WRITEFAIL;
    return -1;
  }
  if (xmsg != nullptr) h->xmsg = *xmsg;
  // The first write gives the header, whatever its append flag says.
  if (!append || !h->headerGiven) {
    h->headerGiven = 1;
    h->totalLength = totalLength;
    h->head.bytesWritten = 0;
    std::free(h->control);
    h->control = nullptr;
    if (control != nullptr && controlLength != 0) {
      size_t n = strnlen(control, controlLength);
      h->control = static_cast<char *>(std::malloc(n + 1));
      if (h->control == nullptr) {
        ferrolerr = MBERR_NOMEM;
        return -1;
      }
      std::memcpy(h->control, control, n);
      h->control[n] = '\0';
    }
  }
  if (text != nullptr && textLength != 0 && AppendText(h, text, textLength) != 0) return -1;
  // Whole: stored now, so that a failure shows at this write.
  if (h->totalLength != 0 && h->head.bytesWritten >= h->totalLength) return StoreMessage(area, h);
  return 0;
}

int JamKillMsg(MSGAREA *area, uint32_t number) {
  if (CheckAreaHandle(area)) return -1;
  if (JamRefusedReadOnly(area)) return -1;
  JAMAREADATA *jd = JamData(area);
  if (JamBeginChange(area) != 0) return -1;
  int rc = -1;
  JAMINDEX index;
  if (JamReadBase(area) == 0 && JamRepairCount(area) == 0 &&
      JamReadIndex(area, number, &index) == 0) {
    uint8_t buf[JAMHDR_SIZE];
    JAMHDR hdr;
    const int64_t hdrLength = jd->hdrLength;
    if (index.header_offset == JAMINDEX_DELETED) {
      ferrolerr = MBERR_NOTFOUND;
    } else if (index.header_offset < JAMBASE_SIZE ||
               static_cast<int64_t>(index.header_offset) + static_cast<int64_t>(JAMHDR_SIZE) >
                   hdrLength ||
               !JamReadAt(jd->hdrFd, buf, sizeof buf, index.header_offset) ||
               read_jamhdr(buf, sizeof buf, &hdr) == nullptr || hdr.signature != JAM_SIGNATURE ||
               hdr.message_number != number) {
      ferrolerr = MBERR_BADFILE;
    } else if (hdr.attribute & JAMATTR_DELETED) {
      ferrolerr = MBERR_NOTFOUND;  // another program deleted it and kept its record
    } else {
      // The header's mark first, then the index record, then the count: a
      // stop in between leaves a message marked deleted that readers skip.
      hdr.attribute |= JAMATTR_DELETED;
      write_jamhdr(buf, &hdr);
      JAMINDEX gone{JAMINDEX_DELETED, JAMINDEX_DELETED};
      uint8_t indexBytes[JAMINDEX_SIZE];
      write_jamindex(indexBytes, &gone);
      const uint64_t at = static_cast<uint64_t>(number - jd->base.base_msg_num) * JAMINDEX_SIZE;
      if (JamWriteAt(jd->hdrFd, buf, sizeof buf, index.header_offset) &&
          JamWriteAt(jd->idxFd, indexBytes, sizeof indexBytes, at)) {
        if (jd->base.active_msgs != 0) jd->base.active_msgs -= 1;
        jd->base.mod_counter += 1;
        rc = JamWriteBase(area);
        area->msgCount = jd->base.active_msgs;
      } else {
        jd->baseLeft = 0;
        ferrolerr = MBERR_WRITEFAIL;
      }
    }
  }
  JamEndChange(area);
  return rc;
}
