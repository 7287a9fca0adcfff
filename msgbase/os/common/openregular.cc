// The open under every build's sharing open: it never waits for a writer or
// a device, and it hands out only regular files, so that a FIFO or a device
// put where an area file, a message or a settings file belongs is refused at
// once instead of stalling the run.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"

int OpenRegularFileSized(const char *path, int flags, int permissions, long long *length) {
  *length = -1;
  // O_NONBLOCK keeps the open of a FIFO without a writer (or a device that
  // waits for a carrier) from blocking. On a regular file it changes nothing
  // that follows: reads and writes of regular files never block, so it is
  // left set rather than cleared with one more call.
  int fd = oscalls.open(path, flags | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(permissions));
  if (fd < 0) return -1;
  // An exclusive create that succeeded made the file itself, a new regular
  // file (it refuses every name that exists, a symbolic link too): there is
  // nothing to ask.
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) return fd;
  struct stat st;
  if (oscalls.fstat(fd, &st) != 0) {
    int saved = errno;
    oscalls.close(fd);
    errno = saved;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    oscalls.close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    return -1;
  }
  *length = static_cast<long long>(st.st_size);
  return fd;
}

int OpenRegularFile(const char *path, int flags, int permissions) {
  long long length;
  return OpenRegularFileSized(path, flags, permissions, &length);
}
