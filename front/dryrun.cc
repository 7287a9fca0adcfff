// The dry run's stand-in area: what a message would hold is gathered by
// WriteMsg and shown by CloseMsg.
#include "front/dryrun.h"

#include <cstdio>
#include <new>
#include <string>

#include "msgbase/areahead.h"
#include "render/render.h"

namespace {

struct DRYAREA {
  std::string name;
  unsigned shown = 0;
};

struct DRYMSG {
  MSGHANDLE head;  // first, so the library's view of the handle is this
  XMSG header;
  std::string control;
  std::string text;
};

DRYAREA *Dry(MSGAREA *area) { return static_cast<DRYAREA *>(area->driverData); }

int DryCloseArea(MSGAREA *area) {
  if (CheckAreaHandle(area)) return -1;
  delete Dry(area);
  FreeAreaHead(area);
  return 0;
}

MSGHANDLE *DryOpenMsg(MSGAREA *area, uint16_t, uint32_t) {
  if (CheckAreaHandle(area)) return nullptr;
  DRYMSG *msg = new (std::nothrow) DRYMSG{};
  if (msg == nullptr) {
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  msg->head.area = area;
  msg->head.id = MSGHANDLE_ID;
  return &msg->head;
}

int DryWriteMsg(MSGHANDLE *handle, uint16_t append, const XMSG *xmsg, const char *text,
                uint32_t textLength, uint32_t, uint32_t controlLength, const char *control) {
  if (CheckMsgHandle(handle)) return -1;
  DRYMSG *msg = reinterpret_cast<DRYMSG *>(handle);
  if (xmsg != nullptr) msg->header = *xmsg;
  if (control != nullptr && controlLength > 0) {
    msg->control.assign(control, controlLength - 1);  // without its NUL
  }
  if (text != nullptr) {
    if (append == 0) msg->text.clear();
    msg->text.append(text, textLength);
  }
  return 0;
}

int DryCloseMsg(MSGHANDLE *handle) {
  if (CheckMsgHandle(handle)) return -1;
  DRYMSG *msg = reinterpret_cast<DRYMSG *>(handle);
  DRYAREA *area = Dry(handle->area);
  std::string text = msg->text.substr(0, msg->text.find('\0'));
  std::string shown =
      "\nMessage " + std::to_string(++area->shown) + " for " + area->name +
      " (dry run, not written)\n" +
      RenderMessage(msg->header, static_cast<uint32_t>(msg->text.size()), msg->control, text);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  handle->id = 0;
  delete msg;
  return 0;
}

int DryAreaNoOp(MSGAREA *area) { return CheckAreaHandle(area) ? -1 : 0; }

}  // namespace

MSGAREA *OpenDryRunArea(const char *area_path) {
  MSGAREA *area = NewAreaHead(0);
  if (area == nullptr) return nullptr;  // MBERR_NOMEM
  DRYAREA *dry = new (std::nothrow) DRYAREA{};
  if (dry == nullptr) {
    FreeAreaHead(area);
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  dry->name = area_path;
  AREAOPS *ops = area->ops;
  ops->CloseArea = DryCloseArea;
  ops->OpenMsg = DryOpenMsg;
  ops->CloseMsg = DryCloseMsg;
  ops->WriteMsg = DryWriteMsg;
  ops->LockArea = DryAreaNoOp;
  ops->UnlockArea = DryAreaNoOp;
  ops->SetMsgPos = AreaSetMsgPos;
  ops->GetMsgPos = AreaGetMsgPos;
  area->driverData = dry;
  return area;
}
