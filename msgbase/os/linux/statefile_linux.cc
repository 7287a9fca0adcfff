// The Linux open of a state file that every run on the machine shares (the
// MSGID serial file): created for the users who share it, and refused when
// another user could have put something else in its place.
//
// The file is opened through a handle on its directory, so the checks and
// the open see the same directory; without following a symbolic link; and
// without blocking, so that a pipe or device in its place cannot hold the
// run up before it is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "msgbase/os/os.h"

namespace {

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Whether the file behind fd may be trusted to hold what this program wrote.
const char *Untrusted(int fd, const struct stat &dir) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if ((st.st_mode & S_IWOTH) != 0) return "any user may write it";
  // In a directory any user may write (like /tmp), a file that neither this
  // user nor the directory's owner made may have been planted by anyone.
  if ((dir.st_mode & S_IWOTH) != 0 && st.st_uid != geteuid() && st.st_uid != dir.st_uid) {
    return "owned by another user in a directory any user may write";
  }
  return nullptr;
}

// Opens path with the access mode in flags, making it first when create.
int OpenState(const char *path, int flags, bool create, const char **reason) {
  std::string text(path);
  size_t slash = text.rfind('/');
  std::string dirPath = slash == std::string::npos ? "." : text.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (name.empty()) {
    *reason = "names a directory, not a file";
    return -1;
  }
  int dirFd = open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat dir;
  if (dirFd < 0 || fstat(dirFd, &dir) != 0) {
    *reason = std::strerror(errno);
    if (dirFd >= 0) close(dirFd);
    return -1;
  }
  int fd = openat(dirFd, name.c_str(), kOpenFlags | flags);
  if (fd < 0 && errno == ENOENT && !create) {
    *reason = nullptr;
    close(dirFd);
    return -1;
  }
  if (fd < 0 && errno == ENOENT) {
    // Made for the users who share it: readable and writable by the owner
    // and the group (a directory with the set-group-ID bit hands its group
    // on), whatever the creator's umask; other users get nothing, so they
    // can neither change it nor hold its lock.
    fd = openat(dirFd, name.c_str(), kOpenFlags | flags | O_CREAT | O_EXCL, 0660);
    if (fd >= 0 && fchmod(fd, 0660) != 0) {
      close(fd);
      fd = -1;
    }
    if (fd < 0 && errno == EEXIST) fd = openat(dirFd, name.c_str(), kOpenFlags | flags);
  }
  if (fd < 0) {
    *reason = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
    close(dirFd);
    return -1;
  }
  const char *untrusted = Untrusted(fd, dir);
  close(dirFd);
  if (untrusted != nullptr) {
    *reason = untrusted;
    close(fd);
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
