// What every area shares, whatever its format (areahead.h): the area record
// made and freed, the read position, and the refusals every driver makes
// alike.
#include "msgbase/areahead.h"

#include <new>

MSGAREA *NewAreaHead(uint16_t type) {
  MSGAREA *area = new (std::nothrow) MSGAREA{};
  AREAOPS *ops = area == nullptr ? nullptr : new (std::nothrow) AREAOPS{};
  if (ops == nullptr) {
    delete area;
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  area->id = MSGAREA_ID;
  area->recordSize = sizeof(MSGAREA);
  area->isEcho = (type & AREA_ECHO) ? 1 : 0;
  area->ops = ops;
  return area;
}

void FreeAreaHead(MSGAREA *area) {
  if (area == nullptr) return;
  delete area->ops;
  area->id = 0;
  delete area;
}

int AreaSetMsgPos(MSGHANDLE *msg, uint32_t position) {
  if (CheckMsgHandle(msg)) return -1;
  msg->position = position;
  ferrolerr = MBERR_NONE;
  return 0;
}

uint32_t AreaGetMsgPos(MSGHANDLE *msg) {
  if (CheckMsgHandle(msg)) return 0xFFFFFFFFu;
  ferrolerr = MBERR_NONE;
  return msg->position;
}

bool AreaRefusesChange(bool readOnly) {
  if (!readOnly) return false;
  ferrolerr = MBERR_WRITEFAIL;
  return true;
}

bool AreaRefusesClose(uint32_t openMsgs) {
  if (openMsgs == 0) return false;
  ferrolerr = MBERR_MSGSOPEN;
  return true;
}
