// OS/2: the open without a sharing lock is the deny-none sharing open, which
// takes no lock and, as every open here, never waits and refuses anything but
// a regular file.
#include "msgbase/os/os.h"
#include "msgbase/os/os2/os2api.h"

int OpenUnlocked(const char *path, int flags, int permissions) {
  return Os2SharingOpen(path, flags, OS2_DENYNONE, permissions);
}
