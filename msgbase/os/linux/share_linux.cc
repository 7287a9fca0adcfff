// Linux sharing and locking. Every file opened through ShareOpen carries a
// whole-file shared lock while it is open; the area locks are exclusive
// fcntl record locks on byte ranges. All requests go through oscalls. Also
// the build's identity and its MSGID serial clock.
//
// POSIX record locks belong to the process, not the descriptor: a process
// never conflicts with itself, and closing any descriptor of a file drops
// every lock the process holds on that file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"
#include "msgbase/os/osclock.h"

namespace {

// The one lock-request record all four primitives fill before each request.
struct flock lockRequest;

int Request(int fd, int cmd, short kind, uint32_t start, uint32_t length) {
  lockRequest.l_type = kind;
  lockRequest.l_whence = SEEK_SET;
  lockRequest.l_start = static_cast<off_t>(start);
  lockRequest.l_len = static_cast<off_t>(length);
  // The system fills l_pid only in its answer to a query; a request that
  // sets or clears a lock is not asked who makes it, so no call finds out.
  lockRequest.l_pid = 0;
  return oscalls.lock(fd, cmd, &lockRequest);
}

// Whole-file sharing check for a new handle: 0 when this process may keep it.
int TakeShareLock(int fd, int access, int exclusive) {
  if (!exclusive && access == O_WRONLY) {
    // A shared lock needs read access. A write-only open holds none but is
    // still refused while another program holds an exclusive lock on the file.
    if (Request(fd, F_GETLK, F_RDLCK, 0, 0) != 0) return -1;
    return lockRequest.l_type == F_UNLCK ? 0 : -1;
  }
  return Request(fd, F_SETLK, exclusive ? F_WRLCK : F_RDLCK, 0, 0);
}

}  // namespace

int ShareOpen(const char *path, int flags, int exclusive, int permissions) {
  // The cut to length 0 waits until the lock is granted: truncating at open
  // would destroy a file that another program holds locked and is writing.
  // An exclusive create makes the file empty itself; whatever is in it by the
  // time the lock is granted another program wrote, and is kept.
  bool truncate = (flags & O_TRUNC) != 0 && (flags & O_EXCL) == 0;
  int fd = OpenRegularFile(path, flags & ~O_TRUNC, permissions);
  if (fd < 0) return -1;
  if (TakeShareLock(fd, flags & O_ACCMODE, exclusive) != 0 ||
      (truncate && oscalls.ftruncate(fd, 0) != 0)) {
    int saved = errno;
    oscalls.close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

namespace {

// A file just opened for reading, with the sharing open's shared hold
// taken: fd, or -1 with it closed and errno from the refusal.
int HeldForReading(int fd) {
  if (TakeShareLock(fd, O_RDONLY, 0) == 0) return fd;
  int saved = errno;
  oscalls.close(fd);
  errno = saved;
  return -1;
}

}  // namespace

int ShareOpenToRead(const char *path, long long *length) {
  int fd = OpenRegularFileSized(path, O_RDONLY, 0, length);
  return fd < 0 ? -1 : HeldForReading(fd);
}

int ShareOpenListed(int dir, const char *name, const char *path) {
  // The search saw a regular file, so only what could have been put in its
  // place since is guarded against, without asking the file's type: a link
  // (refused by O_NOFOLLOW, then opened the checked way) and a FIFO (no
  // wait at the open, and positional reads of it fail). A device node takes
  // privileges no other program sharing the area needs.
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = dir >= 0 ? oscalls.openat(dir, name, kFlags, 0) : oscalls.open(path, kFlags, 0);
  if (fd < 0) return errno == ELOOP ? ShareOpen(path, O_RDONLY, 0, 0) : -1;
  return HeldForReading(fd);
}

int LockRange(int fd, uint32_t start, uint32_t length) {
  return Request(fd, F_SETLK, F_WRLCK, start, length) == 0 ? 0 : -1;
}

// An interrupted wait is a failed wait: a caller that set up a signal to end
// the wait gets -1 rather than being put back to sleep.
int LockRangeWait(int fd, uint32_t start, uint32_t length) {
  return Request(fd, F_SETLKW, F_WRLCK, start, length) == 0 ? 0 : -1;
}

int LockRangeWithin(int fd, uint32_t start, uint32_t length, uint32_t ms) {
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    if (Request(fd, F_SETLK, F_WRLCK, start, length) == 0) return 0;
    if (errno != EACCES && errno != EAGAIN) return -1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline.tv_sec ||
        (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
      return -1;
    }
    struct timespec pause = {0, 5000000};  // 5 ms
    nanosleep(&pause, nullptr);
  }
}

int UnlockRange(int fd, uint32_t start, uint32_t length) {
  return Request(fd, F_SETLK, F_UNLCK, start, length) == 0 ? 0 : -1;
}

int ShareKeep(int fd, uint32_t start, uint32_t length) {
  return Request(fd, F_SETLK, F_RDLCK, start, length) == 0 ? 0 : -1;
}

// A shared request over a range the process holds exclusively replaces
// that lock; no other process holds any lock there to conflict with.
int UnlockRangeKeepShared(int fd, uint32_t start, uint32_t length) {
  return ShareKeep(fd, start, length);
}

char OsPathSeparator() { return '/'; }
const char *OsPlatformTag() { return "UNX"; }
uint16_t OsSharing() { return 1; }

char *OsShowPath(char *path) { return path; }

uint32_t OsSerialClock() { return static_cast<uint32_t>(osclock.now()); }

void OsSleepSerialTick() { OsSleepNextSecond(); }
