// The OS/2 and DOS open of a state file that every run on the machine shares
// (the MSGID serial file). Those systems know no owners, so what is checked
// is that the name opens a regular file: not a device or a directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"

namespace {

// Opens path with the access mode in flags, making it first when create.
int OpenState(const char *path, int flags, bool create, const char **reason) {
  flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = oscalls.open(path, flags, 0);
  if (fd < 0 && errno == ENOENT && !create) {
    *reason = nullptr;
    return -1;
  }
  if (fd < 0 && errno == ENOENT) fd = oscalls.open(path, flags | O_CREAT | O_EXCL, 0660);
  if (fd < 0 && errno == EEXIST) fd = oscalls.open(path, flags, 0);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = "not a regular file";
    oscalls.close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int OsOpenStateFile(const char *path, const char **reason) {
  return OpenState(path, O_RDWR, true, reason);
}

int OsOpenStateFileToRead(const char *path, const char **reason) {
  return OpenState(path, O_RDONLY, false, reason);
}
