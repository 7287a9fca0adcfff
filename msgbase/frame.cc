// The library frame: the process-wide records, the open and close of the
// library, and the identity checks every operation starts with.
#include "msgbase/msgbase.h"
#include "msgbase/os/os.h"

MBINIT mi;
uint16_t ferrolerr;

// Only the first two words are the caller's; the sharing word is the build's.
int MbOpenLibrary(const MBINIT *init) {
  mi.reserved = init->reserved;
  mi.defaultZone = init->defaultZone;
  mi.sharing = OsSharing();
  return 0;
}

int MbCloseLibrary() { return 0; }

int CheckAreaHandle(const MSGAREA *area) {
  if (area != nullptr && area->id == MSGAREA_ID) return 0;
  ferrolerr = MBERR_BADHANDLE;
  return 1;
}

int CheckMsgHandle(const MSGHANDLE *msg) {
  if (msg != nullptr && msg->id == MSGHANDLE_ID && CheckAreaHandle(msg->area) == 0) return 0;
  ferrolerr = MBERR_BADHANDLE;
  return 1;
}
