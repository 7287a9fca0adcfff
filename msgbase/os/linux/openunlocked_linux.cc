// Linux: the open without a sharing lock, and the test that a path still
// names an open file. O_NONBLOCK keeps a FIFO put in a
// base file's place from stopping the run; a regular file ignores the flag.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"

int OpenUnlocked(const char *path, int flags, int permissions) {
  int fd = oscalls.open(path, flags | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(permissions));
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
  struct stat open, named;
  if (::fstat(fd, &open) != 0 || ::stat(path, &named) != 0) return 0;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino ? 1 : 0;
}
