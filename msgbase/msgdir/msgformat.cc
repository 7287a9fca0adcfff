// The *.MSG file layout: XMSG <-> OMSG conversion, the address lines behind
// the header and the high-water-mark message. No file I/O here; the driver
// hands the lines and records to the message file.
#include "msgbase/msgdir/msgformat.h"

#include <cstdio>
#include <cstring>

#include "msgbase/dates.h"

namespace {

// Copies the text of src (a field of srcSize bytes, which need not hold a
// NUL) into dst, keeping at most max characters; the rest of dst stays zero.
void CopyCut(char *dst, const char *src, size_t srcSize, size_t max) {
  size_t n = strnlen(src, srcSize);
  if (n > max) n = max;
  std::memcpy(dst, src, n);
}

uint16_t Low16(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFFu); }

}  // namespace

void OmsgFromXmsg(const XMSG *xmsg, OMSG *omsg) {
  *omsg = OMSG{};
  CopyCut(omsg->from_name, xmsg->fromName, sizeof xmsg->fromName, OMSG_NAME_SIZE - 1);
  CopyCut(omsg->to_name, xmsg->toName, sizeof xmsg->toName, OMSG_NAME_SIZE - 1);
  CopyCut(omsg->subject, xmsg->subject, sizeof xmsg->subject, OMSG_SUBJECT_SIZE - 1);

  omsg->orig_net = xmsg->origAddr.net;
  omsg->orig_node = xmsg->origAddr.node;
  omsg->dest_net = xmsg->destAddr.net;
  omsg->dest_node = xmsg->destAddr.node;

  if (xmsg->dateText[0] != '\0') {
    CopyCut(omsg->date_text, xmsg->dateText, sizeof xmsg->dateText, OMSG_DATE_SIZE - 1);
  } else {
    StampToMsgDateText(&xmsg->dateWritten, omsg->date_text);
  }
  omsg->date_written = xmsg->dateWritten;
  omsg->date_arrived = xmsg->dateArrived;

  omsg->reply_to = Low16(xmsg->replyTo);
  omsg->next_reply = Low16(xmsg->replies[0]);
  omsg->attr = Low16(xmsg->attributes);

  // The header has no point field; times_read carries the origin point and
  // cost its complement, so a reader can tell it from a real count.
  if (xmsg->origAddr.point != 0) {
    omsg->times_read = xmsg->origAddr.point;
    omsg->cost = static_cast<uint16_t>(~xmsg->origAddr.point);
  }
}

bool StampPlausible(const DOSSTAMP &stamp) {
  const unsigned day = stamp.date & 0x1Fu;
  const unsigned year = stamp.date >> 9;
  const unsigned minutes = (stamp.time >> 5) & 0x3Fu;
  const unsigned hours = stamp.time >> 11;
  return day != 0 && year <= 50 && hours <= 23 && minutes <= 59;
}

void XmsgFromOmsg(const OMSG *omsg, XMSG *xmsg, uint16_t defaultZone) {
  *xmsg = XMSG{};
  CopyCut(xmsg->fromName, omsg->from_name, OMSG_NAME_SIZE - 1, OMSG_NAME_SIZE - 1);
  CopyCut(xmsg->toName, omsg->to_name, OMSG_NAME_SIZE - 1, OMSG_NAME_SIZE - 1);
  CopyCut(xmsg->subject, omsg->subject, OMSG_SUBJECT_SIZE - 1, OMSG_SUBJECT_SIZE - 1);
  CopyCut(xmsg->dateText, omsg->date_text, OMSG_DATE_SIZE - 1, OMSG_DATE_SIZE - 1);

  xmsg->origAddr = {defaultZone, omsg->orig_net, omsg->orig_node, 0};
  xmsg->destAddr = {defaultZone, omsg->dest_net, omsg->dest_node, 0};
  if (omsg->times_read != 0 && omsg->cost == static_cast<uint16_t>(~omsg->times_read)) {
    xmsg->origAddr.point = omsg->times_read;
  }

  // Each stamp is judged by itself; the parser works on a scratch copy, since
  // it writes the current time into an empty text and dateText must show
  // what the file holds.
  const DOSSTAMP *stored[2] = {&omsg->date_written, &omsg->date_arrived};
  DOSSTAMP *target[2] = {&xmsg->dateWritten, &xmsg->dateArrived};
  for (int i = 0; i < 2; ++i) {
    if (StampPlausible(*stored[i])) {
      *target[i] = *stored[i];
    } else {
      char scratch[OMSG_DATE_SIZE];
      std::memcpy(scratch, xmsg->dateText, sizeof scratch);
      DateTextToStamp(scratch, sizeof scratch, target[i]);
    }
  }

  xmsg->replyTo = omsg->reply_to;
  xmsg->replies[0] = omsg->next_reply;
  xmsg->attributes = omsg->attr;
}

uint32_t MsgDirWriteAddrLines(const XMSG *xmsg, ADDRLINEWRITER writer, void *context,
                              const char *control) {
  if (control == nullptr) control = "";
  char line[64];
  uint32_t total = 0;
  auto emit = [&](int n) {
    if (n <= 0) return;
    total += static_cast<uint32_t>(n);
    writer(line, context);
  };

  const FIDOADDR &dest = xmsg->destAddr;
  const FIDOADDR &orig = xmsg->origAddr;
  if ((dest.zone != mi.defaultZone || dest.zone != orig.zone) &&
      std::strstr(control, "\x01INTL") == nullptr) {
    emit(std::snprintf(line, sizeof line, "\x01INTL %hu:%hu/%hu %hu:%hu/%hu\r", dest.zone, dest.net,
                       dest.node, orig.zone, orig.net, orig.node));
  }
  if (orig.point != 0 && std::strstr(control, "\001FMPT") == nullptr) {
    emit(std::snprintf(line, sizeof line, "\001FMPT %hu\r", orig.point));
  }
  if (dest.point != 0 && std::strstr(control, "\x01TOPT") == nullptr) {
    emit(std::snprintf(line, sizeof line, "\x01TOPT %hu\r", dest.point));
  }
  return total;
}

void MsgDirHwmHeader(uint32_t mark, XMSG *xmsg) {
  *xmsg = XMSG{};
  xmsg->attributes = MSGDIR_HWM_ATTR;
  std::memcpy(xmsg->fromName, kHwmMarkerName, sizeof kHwmMarkerName);
  std::memcpy(xmsg->toName, kHwmMarkerName, sizeof kHwmMarkerName);
  std::memcpy(xmsg->subject, kHwmSubject, sizeof kHwmSubject);
  xmsg->origAddr.zone = mi.defaultZone;
  xmsg->destAddr.zone = mi.defaultZone;
  CurrentStamp(&xmsg->dateArrived);
  CurrentStamp(&xmsg->dateWritten);
  xmsg->replyTo = mark;
}

bool IsHwmMarker(const char *fromName, size_t size) {
  return size > MSGDIR_HWM_NAME_LEN &&
         std::memcmp(fromName, kHwmMarkerName, MSGDIR_HWM_NAME_LEN + 1) == 0;
}
