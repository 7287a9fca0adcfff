// The Squish message handle: opening one (a new message, one replacing
// message n, or an existing message for reading or writing) and closing it.
// Reading an existing message is sqread.cc's; a new message's placing,
// writing and finishing at close are sqwrite.cc's.
#include <new>

#include "msgbase/squish/sqdriver.h"

MSGHANDLE *SquishOpenMsg(MSGAREA *area, uint16_t mode, uint32_t number) {
  if (CheckAreaHandle(area)) return nullptr;
  if (mode != MSGMODE_READ && SquishRefusedReadOnly(area)) return nullptr;
  if (mode == MSGMODE_CREATE) {
    if (static_cast<int32_t>(number) < 0 || number > area->msgCount) {
      ferrolerr = MBERR_NOTFOUND;
      return nullptr;
    }
  } else if (number == 0 || mode > MSGMODE_READWRITE) {
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  SQMSGHANDLE *h = new (std::nothrow) SQMSGHANDLE{};
  if (h == nullptr) {
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  h->head.area = area;
  if (mode == MSGMODE_CREATE) {
    h->msgNumber = number;
  } else if (SquishOpenExisting(area, mode, number, h) != 0) {
    delete h;
    return nullptr;
  }
  h->openMode = mode;
  h->head.id = MSGHANDLE_ID;
  ++SqData(area)->openMsgCount;
  return &h->head;
}

int SquishCloseMsg(MSGHANDLE *msg) {
  if (CheckMsgHandle(msg)) return -1;
  SQMSGHANDLE *h = AsSquish(msg);
  SQAREADATA *sd = SqData(msg->area);
  // Only a message this handle created has anything left to finish; a
  // message opened for reading is only let go.
  const int rc = h->openMode == MSGMODE_CREATE || h->reusePending ? SquishFinishNew(h) : 0;
  --sd->openMsgCount;
  delete h->frameCopy;
  h->frameCopy = nullptr;
  msg->id = 0;
  delete h;
  return rc;
}
