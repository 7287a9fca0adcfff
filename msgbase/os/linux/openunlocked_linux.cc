// Linux: the open without a sharing lock is the plain open, which takes none;
// like every open here it never waits and refuses anything but a regular file.
#include "msgbase/os/os.h"

int OpenUnlocked(const char *path, int flags, int permissions) {
  return OpenRegularFile(path, flags, permissions);
}
