// The library frame: the process-wide records, the open and close of the
// library, and the identity checks every operation starts with.
#include <cstdarg>
#include <cstdio>

#include "msgbase/msgbase.h"
#include "msgbase/os/os.h"

MBINIT mi;
uint16_t ferrolerr;

namespace {

char damageNote[200];

}  // namespace

void MbNoteDamage(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(damageNote, sizeof damageNote, format, args);
  va_end(args);
}

void MbClearDamage() { damageNote[0] = '\0'; }

const char *MbDamageNote() { return damageNote[0] != '\0' ? damageNote : nullptr; }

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
