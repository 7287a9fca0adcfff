// DOS: the open without a sharing lock is the plain binary open, which takes
// none; anything but a regular file is refused. Also the test that a path
// still names an open file.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "msgbase/os/dos/dosapi.h"
#include "msgbase/os/emul/dospath.h"
#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"

int OpenUnlocked(const char *path, int flags, int permissions) {
  // The file system under the emulation is this machine's: no waiting on a FIFO.
  int fd = DosOpenFile(path, flags | O_NONBLOCK, permissions);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    oscalls.close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int SameFile(int fd, const char *path) {
  char mapped[DOSPATH_MAX];
  struct stat open, named;
  if (DosMapPath(path, mapped, sizeof mapped) != 0 || ::fstat(fd, &open) != 0 ||
      ::stat(mapped, &named) != 0) {
    return 0;
  }
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino ? 1 : 0;
}
