// The file system calls of the OS/2 and DOS builds: the system's own, with
// every path first mapped onto this machine (dospath.h), so that the front
// end's files and both drivers' files follow the DOS-family naming rules.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "msgbase/os/emul/dospath.h"
#include "msgbase/os/oscalls.h"

namespace {

int MappedOpen(const char *path, int flags, mode_t mode) {
  char mapped[DOSPATH_MAX];
  if (DosMapPath(path, mapped, sizeof mapped) != 0) return -1;
  return ::open(mapped, flags, mode);
}

int MappedUnlink(const char *path) {
  char mapped[DOSPATH_MAX];
  if (DosMapPath(path, mapped, sizeof mapped) != 0) return -1;
  return ::unlink(mapped);
}

int MappedMkdir(const char *path, mode_t mode) {
  char mapped[DOSPATH_MAX];
  if (DosMapPath(path, mapped, sizeof mapped) != 0) return -1;
  return ::mkdir(mapped, mode);
}

int MappedStat(const char *path, struct stat *st) {
  char mapped[DOSPATH_MAX];
  if (DosMapPath(path, mapped, sizeof mapped) != 0) return -1;
  return ::stat(mapped, st);
}

// A call on two paths, both mapped.
template <int (*call)(const char *, const char *)>
int MappedPair(const char *from, const char *to) {
  char mappedFrom[DOSPATH_MAX];
  char mappedTo[DOSPATH_MAX];
  if (DosMapPath(from, mappedFrom, sizeof mappedFrom) != 0) return -1;
  if (DosMapPath(to, mappedTo, sizeof mappedTo) != 0) return -1;
  return call(mappedFrom, mappedTo);
}

// These builds hold no directory open (OpenDirectory gives -1), so no name
// is ever opened relative to one.
int NoOpenat(int, const char *, int, mode_t) {
  errno = ENOSYS;
  return -1;
}

// Nor is a file linked through its descriptor: the driver puts it in place
// by its temporary name.
int NoLinkOpen(int, const char *) {
  errno = ENOSYS;
  return -1;
}

int MappedIdentify(const char *path, struct stat *st) {
  char mapped[DOSPATH_MAX];
  if (DosMapPath(path, mapped, sizeof mapped) != 0) return -1;
  return IdentifyPath(mapped, st);
}

int SysFstat(int fd, struct stat *st) { return ::fstat(fd, st); }

int SysLock(int fd, int cmd, struct flock *request) { return ::fcntl(fd, cmd, request); }

}  // namespace

constexpr OSCALLS kSystemCalls = {
    MappedOpen,            // open
    NoOpenat,              // openat
    ::close,               // close
    ::read,                // read
    WriteWhole,            // write
    ::lseek,               // lseek
    SysLock,               // lock
    MappedUnlink,          // unlink
    MappedMkdir,           // mkdir
    ::ftruncate,           // ftruncate
    PwriteWhole,           // pwrite
    ::pread,               // pread
    SysFstat,              // fstat
    MappedStat,            // stat
    MappedPair<::link>,    // link
    NoLinkOpen,            // linkOpen
    MappedPair<::rename>,  // rename
    MappedIdentify,        // identify
};

OSCALLS oscalls = kSystemCalls;
