// DOS: the open without a sharing lock is the plain binary open, which takes
// none and, as every open here, never waits and refuses anything but a
// regular file.
#include "msgbase/os/dos/dosapi.h"
#include "msgbase/os/os.h"

int OpenUnlocked(const char *path, int flags, int permissions) {
  return DosOpenFile(path, flags, permissions);
}
