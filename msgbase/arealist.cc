// MbListMsgs: the summaries a listing shows, many messages at a time. A
// driver with a listing of its own (a read-only JAM base) gives them; every
// other area is read message by message through its operation table, as a
// reader of one message would read it.
#include <cstring>

#include "msgbase/driver.h"
#include "msgbase/msgbase.h"

namespace {

// The next message number at or after from; 0 when there is none.
uint32_t NextNumber(MSGAREA *area, const MBDRIVER *driver, uint32_t from) {
  if (from == 0) from = 1;
  if (driver != nullptr && (driver->flags & MBDRIVER_DENSE_NUMBERS) != 0) {
    return from <= area->msgCount ? from : 0;
  }
  const uint32_t next = area->ops->UidToNum(area, from, UID_NEXT);
  return next >= from ? next : 0;
}

void Summarize(MSGAREA *area, uint32_t number, MSGSUMMARY *s) {
  std::memset(s, 0, sizeof *s);
  s->number = number;
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, number);
  if (msg == nullptr) {
    s->error = ferrolerr != MBERR_NONE ? ferrolerr : uint16_t{MBERR_NOTFOUND};
    return;
  }
  s->uid = area->ops->NumToUid(area, number);
  XMSG header;
  if (area->ops->ReadMsg(msg, &header, 0, 0, nullptr, 0, nullptr) < 0) {
    s->error = ferrolerr != MBERR_NONE ? ferrolerr : uint16_t{MBERR_BADFILE};
    s->headerFailed = 1;
  } else {
    s->dateWritten = header.dateWritten;
    s->textLength = area->ops->GetTextLength(msg);
    std::memcpy(s->fromName, header.fromName, sizeof s->fromName);
    std::memcpy(s->toName, header.toName, sizeof s->toName);
    std::memcpy(s->subject, header.subject, sizeof s->subject);
  }
  area->ops->CloseMsg(msg);
}

}  // namespace

uint32_t MbListMsgs(MSGAREA *area, uint32_t from, MSGSUMMARY *list, uint32_t max) {
  if (CheckAreaHandle(area)) return 0;
  if (max == 0) return 0;
  uint32_t count = 0;
  const MBDRIVER *driver = MbDriverForArea(area);
  if (driver != nullptr && driver->ListMsgs != nullptr &&
      driver->ListMsgs(area, from, list, max, &count)) {
    return count;
  }
  const uint32_t current = area->currentMsg;
  for (uint32_t number = NextNumber(area, driver, from); number != 0 && count < max;) {
    Summarize(area, number, &list[count++]);
    if (number == UINT32_MAX) break;
    number = NextNumber(area, driver, number + 1);
  }
  area->currentMsg = current;
  return count;
}
