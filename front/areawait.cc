// The open and lock of the area, tried again while it is busy.
#include "front/areawait.h"

#include <cerrno>
#include <ctime>

#include "front/diag.h"
#include "msgbase/dates.h"
#include "msgbase/os/osclock.h"

namespace {

// A refusal that another program's lock explains, and that may therefore
// end.
bool Busy(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EACCES; }

}  // namespace

MSGAREA *OpenAndLockArea(const POSTCONFIG &pc, const char *path, uint16_t type, int *err,
                         bool *locked) {
  const time_t deadline = MbClockNow() + pc.wait_seconds;
  bool announced = false;
  for (;;) {
    errno = 0;
    MSGAREA *area = MbOpenArea(path, AREAMODE_OPEN_OR_CREATE, type);
    *err = errno;
    const char *what = "the area";
    bool busy = Busy(*err);
    if (area != nullptr) {
      errno = 0;
      ferrolerr = MBERR_NONE;
      MbClearDamage();
      *locked = area->ops->LockArea(area) == 0;
      *err = errno;
      uint16_t code = ferrolerr;
      // A base the lock finds damaged where a posting relies on it (the
      // library names the damage) is refused as at the open: nothing is
      // written into it.
      if (!*locked && code == MBERR_BADFILE && MbDamageNote() != nullptr) {
        area->ops->CloseArea(area);
        ferrolerr = code;
        return nullptr;
      }
      if (*locked || pc.wait_seconds <= 0) return area;
      area->ops->CloseArea(area);
      ferrolerr = code;
      what = "the area lock";
      busy = true;
    }
    if (pc.wait_seconds <= 0 || !busy || MbClockNow() >= deadline) return nullptr;
    if (!announced) {
      Diagnose("%s: %s; waiting up to %d s for %s", pc.area_path,
               SystemReason(*err != 0 ? *err : EAGAIN), pc.wait_seconds, what);
      announced = true;
    }
    osclock.sleepMs(AREA_RETRY_MS);
  }
}
