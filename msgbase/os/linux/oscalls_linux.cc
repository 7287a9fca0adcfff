// The table of file system calls, filled with the system's own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "msgbase/os/oscalls.h"

namespace {

int SysOpen(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int SysOpenat(int dir, const char *name, int flags, mode_t mode) {
  return ::openat(dir, name, flags, mode);
}
int SysLock(int fd, int cmd, struct flock *request) { return ::fcntl(fd, cmd, request); }
int SysFstat(int fd, struct stat *st) { return ::fstat(fd, st); }
int SysStat(const char *path, struct stat *st) { return ::stat(path, st); }

// The file reached through the descriptor's entry in /proc, followed: a file
// with no name left is refused there with ENOENT.
int SysLinkOpen(int fd, const char *to) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, self, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}

}  // namespace

constexpr OSCALLS kSystemCalls = {
    SysOpen,       // open
    SysOpenat,     // openat
    ::close,       // close
    ::read,        // read
    WriteWhole,    // write
    ::lseek,       // lseek
    SysLock,       // lock
    ::unlink,      // unlink
    ::mkdir,       // mkdir
    ::ftruncate,   // ftruncate
    PwriteWhole,   // pwrite
    ::pread,       // pread
    SysFstat,      // fstat
    SysStat,       // stat
    ::link,        // link
    SysLinkOpen,   // linkOpen
    ::rename,      // rename
    IdentifyPath,  // identify
};

OSCALLS oscalls = kSystemCalls;
