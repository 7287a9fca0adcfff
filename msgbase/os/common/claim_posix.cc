// Machine-wide claims on names, for values that no two running processes may
// share. A claim is a Unix socket bound to an abstract name: the kernel lets
// one socket at a time hold a name, frees it when the holder closes it or
// ends, and keeps nothing on disk.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "msgbase/os/os.h"

int ClaimName(const char *name) {
  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  size_t len = std::strlen(name);
  if (len == 0 || len + 1 > sizeof addr.sun_path) return -1;
  // A leading NUL puts the name in the abstract namespace.
  std::memcpy(addr.sun_path + 1, name, len);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), size) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void ReleaseName(int claim) {
  if (claim >= 0) close(claim);
}
