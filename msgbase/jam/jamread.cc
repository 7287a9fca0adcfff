// Reading a JAM base: opening an existing message (by number or relative to
// the current one) with every offset and length checked against the files,
// its header, control information and text, and the number and uid lookups
// (a JAM message's number is its uid).
#include <cstdlib>
#include <cstring>

#include "msgbase/dates.h"
#include "msgbase/jam/jam.h"
#include "msgbase/jam/jamdriver.h"
#include "msgbase/os/oscalls.h"

namespace {

// 1 when message number has an index record that names a message that is
// not deleted.
bool Present(MSGAREA *area, uint32_t number) {
  JAMINDEX index;
  return JamReadIndex(area, number, &index) == 0 && JamNamesMessage(area, index);
}

// The first present number at or after from (UID_NEXT) or at or before it
// (UID_PREVIOUS); 0 when there is none. The walk stays inside the index.
uint32_t Nearest(MSGAREA *area, uint32_t from, bool forward) {
  JAMAREADATA *jd = JamData(area);
  if (jd->indexRecords == 0) return 0;
  const uint32_t first = jd->base.base_msg_num;
  const uint32_t last = first + static_cast<uint32_t>(jd->indexRecords - 1);
  if (forward) {
    for (uint32_t n = from < first ? first : from; n <= last && n != 0; ++n) {
      if (Present(area, n)) return n;
    }
  } else {
    for (uint32_t n = from > last ? last : from; n >= first && n != 0; --n) {
      if (Present(area, n)) return n;
    }
  }
  return 0;
}

uint32_t TextLengthOf(const JAMMSGHANDLE *h) {
  if (h->openMode == MSGMODE_CREATE) return h->totalLength;
  return h->hdr.txt_len + h->trailerLength;
}

// The fixed part of a header at offset, checked to lie inside a header file
// of hdrLength bytes, into buf. A read-only area takes it from its window.
// 0, or -1 with MBERR_BADFILE.
int ReadFixedPart(MSGAREA *area, uint32_t offset, int64_t hdrLength, uint8_t *buf) {
  JAMAREADATA *jd = JamData(area);
  if (offset < JAMBASE_SIZE ||
      static_cast<int64_t>(offset) + static_cast<int64_t>(JAMHDR_SIZE) > hdrLength) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  if (jd->readOnly) {
    const uint8_t *bytes = JamWindowHeader(area, offset, JAMHDR_SIZE);
    if (bytes == nullptr) return -1;
    std::memcpy(buf, bytes, JAMHDR_SIZE);
    return 0;
  }
  if (!JamReadAt(jd->hdrFd, buf, JAMHDR_SIZE, offset)) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  return 0;
}

}  // namespace

bool JamNamesMessage(MSGAREA *area, const JAMINDEX &index) {
  if (index.header_offset == JAMINDEX_DELETED) return false;
  JAMAREADATA *jd = JamData(area);
  const uint16_t code = ferrolerr;  // a header that cannot be read is no failure here
  const int64_t hdrLength = jd->readOnly ? jd->hdrLength : JamFileLength(jd->hdrFd);
  uint8_t buf[JAMHDR_SIZE];
  JAMHDR hdr;
  const bool deleted = ReadFixedPart(area, index.header_offset, hdrLength, buf) == 0 &&
                       read_jamhdr(buf, sizeof buf, &hdr) != nullptr &&
                       hdr.signature == JAM_SIGNATURE && (hdr.attribute & JAMATTR_DELETED) != 0;
  ferrolerr = code;
  return !deleted;
}

const uint8_t *JamFieldBytes(MSGAREA *area, uint64_t offset, uint32_t length, uint8_t **owned) {
  JAMAREADATA *jd = JamData(area);
  *owned = nullptr;
  if (jd->readOnly && length <= JAM_HEADER_WINDOW) return JamWindowHeader(area, offset, length);
  uint8_t *fields = static_cast<uint8_t *>(std::malloc(length + 1));
  if (fields == nullptr) {
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  if (!JamReadAt(jd->hdrFd, fields, length, offset)) {
    std::free(fields);
    ferrolerr = MBERR_BADFILE;
    return nullptr;
  }
  *owned = fields;
  return fields;
}

int JamCheckedHeader(MSGAREA *area, uint32_t number, JAMHDR *header, uint32_t *offset) {
  JAMINDEX index;
  if (JamReadIndex(area, number, &index) != 0) return -1;
  return JamCheckedHeaderAt(area, number, index, header, offset);
}

int JamCheckedHeaderAt(MSGAREA *area, uint32_t number, const JAMINDEX &index, JAMHDR *header,
                       uint32_t *offset, int *named) {
  JAMAREADATA *jd = JamData(area);
  int unused;
  if (named == nullptr) named = &unused;
  *named = 1;
  if (index.header_offset == JAMINDEX_DELETED) {
    *named = 0;
    ferrolerr = MBERR_NOTFOUND;
    return -1;
  }
  const int64_t hdrLength = jd->readOnly ? jd->hdrLength : JamFileLength(jd->hdrFd);
  const int64_t txtLength = jd->readOnly ? jd->txtLength : JamFileLength(jd->txtFd);
  uint8_t buf[JAMHDR_SIZE];
  JAMHDR hdr;
  if (hdrLength < 0 || txtLength < 0) {
    *named = -1;
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  if (ReadFixedPart(area, index.header_offset, hdrLength, buf) != 0) return -1;
  if (read_jamhdr(buf, sizeof buf, &hdr) == nullptr || hdr.signature != JAM_SIGNATURE) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  // A message another program deleted keeps its header (and its index
  // record, with some programs) until the base is packed; what it says of
  // its subfields and text no longer matters.
  if (hdr.attribute & JAMATTR_DELETED) {
    *named = 0;
    ferrolerr = MBERR_NOTFOUND;
    return -1;
  }
  if (hdr.revision != JAMHDR_REVISION || hdr.message_number != number ||
      hdr.subfield_len > JAM_MAX_SUBFIELDS ||
      static_cast<int64_t>(index.header_offset) + static_cast<int64_t>(JAMHDR_SIZE) +
              hdr.subfield_len >
          hdrLength ||
      static_cast<int64_t>(hdr.txt_offset) + hdr.txt_len > txtLength) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  *header = hdr;
  *offset = index.header_offset;
  return 0;
}

namespace {

// Reads the header of message number into h: its checked header
// (JamCheckedHeader) and its subfields.
int LoadMessage(MSGAREA *area, uint32_t number, JAMMSGHANDLE *h) {
  JAMHDR hdr;
  uint32_t offset;
  if (JamCheckedHeader(area, number, &hdr, &offset) != 0) return -1;
  uint8_t *owned = nullptr;
  const uint8_t *fields =
      JamFieldBytes(area, static_cast<uint64_t>(offset) + JAMHDR_SIZE, hdr.subfield_len, &owned);
  const int rc = fields != nullptr ? JamReadSubfields(fields, hdr.subfield_len, h) : -1;
  std::free(owned);
  if (rc != 0) return -1;

  XMSG &x = h->xmsg;
  x.attributes = XmsgAttrFromJam(hdr.attribute);
  x.dateWritten = JamSecondsToStamp(hdr.date_written);
  x.dateArrived = hdr.date_received != 0 ? JamSecondsToStamp(hdr.date_received) : x.dateWritten;
  x.replyTo = hdr.reply_to;
  x.replies[0] = hdr.reply_1st;
  StampToDateText(&x.dateWritten, x.dateText);
  h->hdr = hdr;
  h->number = number;
  return 0;
}

}  // namespace

int JamOpenExisting(MSGAREA *area, uint32_t n, JAMMSGHANDLE *handle) {
  if (JamReadBase(area) != 0) return -1;
  uint32_t target = n;
  if (n == MSGNUM_CURRENT) {
    target = area->currentMsg;
  } else if (n == MSGNUM_NEXT) {
    target = area->currentMsg == 0xFFFFFFFFu ? 0 : Nearest(area, area->currentMsg + 1, true);
  } else if (n == MSGNUM_PREVIOUS) {
    target = area->currentMsg == 0 ? 0 : Nearest(area, area->currentMsg - 1, false);
  }
  if (target == 0) {
    ferrolerr = MBERR_NOTFOUND;
    return -1;
  }
  if (LoadMessage(area, target, handle) != 0) return -1;
  JAMAREADATA *jd = JamData(area);
  if (jd->readOnly && jd->messagesOpened < 2) ++jd->messagesOpened;
  area->currentMsg = target;
  return 0;
}

int32_t JamReadMsg(MSGHANDLE *msg, XMSG *xmsg, uint32_t offset, uint32_t textBytes, char *text,
                   uint32_t controlBytes, char *control) {
  if (CheckMsgHandle(msg)) return -1;
  JAMMSGHANDLE *h = AsJam(msg);
  if (h->openMode == MSGMODE_CREATE) {
    ferrolerr = MBERR_NOTFOUND;
    return -1;
  }
  if (xmsg != nullptr) *xmsg = h->xmsg;
  const bool wantsParts = (control != nullptr && controlBytes != 0) ||
                          (text != nullptr && textBytes != 0 && h->trailerLength != 0);
  if (wantsParts && JamBuildParts(h) != 0) return -1;
  if (control != nullptr && controlBytes != 0) {
    uint32_t n = controlBytes < h->readControlLength ? controlBytes : h->readControlLength;
    if (n != 0) std::memcpy(control, h->readControl, n);
  }
  int32_t got = 0;
  if (text != nullptr && textBytes != 0) {
    const uint32_t length = TextLengthOf(h);
    if (offset > length) offset = length;
    uint32_t n = length - offset < textBytes ? length - offset : textBytes;
    if (n > INT32_MAX) n = INT32_MAX;
    // The stored text first, then the SEEN-BY and PATH lines behind it.
    uint32_t fromFile = 0;
    if (offset < h->hdr.txt_len) {
      fromFile = h->hdr.txt_len - offset < n ? h->hdr.txt_len - offset : n;
      if (!JamReadText(msg->area, text, fromFile,
                       static_cast<uint64_t>(h->hdr.txt_offset) + offset)) {
        ferrolerr = MBERR_BADFILE;
        return -1;
      }
    }
    if (n > fromFile) {
      std::memcpy(text + fromFile, h->trailer + (offset + fromFile - h->hdr.txt_len), n - fromFile);
    }
    got = static_cast<int32_t>(n);
    msg->position = offset + n;
  }
  return got;
}

uint32_t JamNumToUid(MSGAREA *area, uint32_t number) {
  if (CheckAreaHandle(area)) return 0xFFFFFFFFu;
  if (JamReadBase(area) != 0) return 0;
  return Present(area, number) ? number : 0;
}

uint32_t JamUidToNum(MSGAREA *area, uint32_t uid, uint16_t kind) {
  if (CheckAreaHandle(area)) return 0;
  if (JamReadBase(area) != 0) return 0;
  switch (kind) {
    case UID_EXACT:
      return Present(area, uid) ? uid : 0;
    case UID_NEXT:
      return Nearest(area, uid, true);
    case UID_PREVIOUS:
      return Nearest(area, uid, false);
    default:
      return 0;
  }
}

uint32_t JamGetHighWaterMark(MSGAREA *area) {
  CheckAreaHandle(area);
  return 0;
}

int JamSetHighWaterMark(MSGAREA *area, uint32_t /*mark*/) {
  if (CheckAreaHandle(area)) return -1;
  if (JamRefusedReadOnly(area)) return -1;
  return 0;
}

uint32_t JamGetTextLength(MSGHANDLE *msg) {
  if (CheckMsgHandle(msg)) return 0;
  return TextLengthOf(AsJam(msg));
}

uint32_t JamGetControlLength(MSGHANDLE *msg) {
  if (CheckMsgHandle(msg)) return 0;
  JAMMSGHANDLE *h = AsJam(msg);
  return h->openMode == MSGMODE_CREATE ? 0 : h->readControlLength;
}

bool JamMsgDeleted(MSGAREA *area, uint32_t number) {
  if (CheckAreaHandle(area) || area->ops == nullptr || area->ops->CloseArea != JamCloseArea) {
    return false;
  }
  const uint16_t code = ferrolerr;
  JAMINDEX index;
  const bool deleted = JamReadBase(area) == 0 && JamReadIndex(area, number, &index) == 0 &&
                       !JamNamesMessage(area, index);
  ferrolerr = code;
  return deleted;
}
