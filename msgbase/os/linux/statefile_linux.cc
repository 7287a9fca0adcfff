// The Linux open of a state file that every run on the machine shares (the
// MSGID serial file): created for the users who share it, and refused when
// another user could have put something else in its place.
//
// A file this user made is opened by its path; any other through a handle
// on its directory, so the checks and the open see the same directory. Both
// without following a symbolic link, and without blocking, so that a pipe or
// device in its place cannot hold the run up before it is refused.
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

// Makes the file name of directory dirFd whole with text: written into a
// temporary file beside it, given its mode and put on the disk, then put in
// place under name, so that no run ever finds it empty. A name that another
// run made meanwhile is left as that run made it. 0, or -1 with errno.
int MakeWhole(int dirFd, const std::string &dirPath, const std::string &name, const char *text) {
  const std::string temp = name + "." + std::to_string(OsProcessId()) + ".new";
  // A leftover of an earlier process with this number: it has ended.
  unlinkat(dirFd, temp.c_str(), 0);
  int fd = openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0660);
  if (fd < 0) return -1;
  const size_t length = std::strlen(text);
  bool written = fchmod(fd, 0660) == 0 &&
                 write(fd, text, length) == static_cast<ssize_t>(length) && fsync(fd) == 0;
  int error = errno;
  close(fd);
  if (written && PublishFile((dirPath + temp).c_str(), (dirPath + name).c_str(), 0) != 0) {
    error = errno;
    written = error == EEXIST;
  }
  unlinkat(dirFd, temp.c_str(), 0);
  errno = error;
  return written ? 0 : -1;
}

// The open of a file this user made, as it is found most runs: by its path,
// with no handle on its directory, since the directory only matters for a
// file of another user. -1 when that is not what path names (missing, not a
// regular file, writable by any user, another user's), and then the open
// through the directory decides and says why.
int OpenOwn(const char *path, int flags) {
  int fd = open(path, kOpenFlags | flags);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWOTH) == 0 &&
      st.st_uid == geteuid()) {
    return fd;
  }
  close(fd);
  return -1;
}

// Opens path with the access mode in flags, making it first with the text
// initial when it is missing and initial is not null.
int OpenState(const char *path, int flags, const char *initial, const char **reason) {
  if (int fd = OpenOwn(path, flags); fd >= 0) return fd;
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
  if (fd < 0 && errno == ENOENT && initial == nullptr) {
    *reason = nullptr;
    close(dirFd);
    return -1;
  }
  if (fd < 0 && errno == ENOENT) {
    // Made for the users who share it: readable and writable by the owner
    // and the group (a directory with the set-group-ID bit hands its group
    // on), whatever the creator's umask; other users get nothing, so they
    // can neither change it nor hold its lock.
    const std::string prefix = slash == std::string::npos ? std::string() : dirPath;
    if (MakeWhole(dirFd, prefix, name, initial) == 0) {
      fd = openat(dirFd, name.c_str(), kOpenFlags | flags);
    }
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

int OsOpenStateFile(const char *path, const char *initial, const char **reason) {
  return OpenState(path, O_RDWR, initial, reason);
}

int OsOpenStateFileToRead(const char *path, const char **reason) {
  return OpenState(path, O_RDONLY, nullptr, reason);
}
