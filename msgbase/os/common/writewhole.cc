// The write calls of every build's table: a transfer the system cuts short
// is carried on, so that a short count always comes with the reason why.
#include <unistd.h>

#include <cerrno>

#include "msgbase/os/oscalls.h"

namespace {

// The bytes done, or -1 when the first transfer failed; errno tells why a
// count falls short (EFBIG at the file-size limit, ENOSPC on a full disk).
template <typename Transfer>
ssize_t Whole(size_t count, Transfer transfer) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = transfer(done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done == 0 ? -1 : static_cast<ssize_t>(done);
    if (n == 0) {
      errno = ENOSPC;  // a transfer that moves nothing and says nothing
      return static_cast<ssize_t>(done);
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

ssize_t WriteWhole(int fd, const void *buf, size_t count) {
  const char *bytes = static_cast<const char *>(buf);
  return Whole(count, [&](size_t done) { return ::write(fd, bytes + done, count - done); });
}

ssize_t PwriteWhole(int fd, const void *buf, size_t count, off_t offset) {
  const char *bytes = static_cast<const char *>(buf);
  return Whole(count, [&](size_t done) {
    return ::pwrite(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
  });
}
