// OS/2 sharing and locking: files are opened through the run-time library's
// sharing open in deny-none mode; the range locks are DosSetFileLocks, the
// waiting one repeated with a one-minute time-out until it is granted. Also
// the build's identity and its MSGID serial clock.
#include <fcntl.h>

#include <cstdint>

#include "msgbase/os/os.h"
#include "msgbase/os/os2/os2api.h"

namespace {

constexpr uint32_t kWaitMs = 60000;

}  // namespace

int ShareOpen(const char *path, int flags, int /*exclusive*/, int permissions) {
  return Os2SharingOpen(path, flags, OS2_DENYNONE, permissions);
}

// The length is not asked for: the file is read until a read finds its end.
int ShareOpenToRead(const char *path, long long *length) {
  *length = -1;
  return ShareOpen(path, O_RDONLY, 0, 0);
}

// Every open here asks the file itself what it is.
int ShareOpenListed(int /*dir*/, const char * /*name*/, const char *path) {
  return ShareOpen(path, O_RDONLY, 0, 0);
}

int LockRange(int fd, uint32_t start, uint32_t length) {
  const FILELOCK range = {start, length};
  return DosSetFileLocks(fd, nullptr, &range, 0, 0) == NO_ERROR ? 0 : -1;
}

// Repeats while the range is held elsewhere. Any other refusal (a handle that
// is not an open file, a range the system cannot take) would be refused for
// ever, so it ends the wait as a failure instead of hanging the run.
int LockRangeWait(int fd, uint32_t start, uint32_t length) {
  const FILELOCK range = {start, length};
  for (;;) {
    APIRET rc = DosSetFileLocks(fd, nullptr, &range, kWaitMs, 0);
    if (rc == NO_ERROR) return 0;
    if (rc != ERROR_LOCK_VIOLATION) return -1;
  }
}

int LockRangeWithin(int fd, uint32_t start, uint32_t length, uint32_t ms) {
  const FILELOCK range = {start, length};
  return DosSetFileLocks(fd, nullptr, &range, ms, 0) == NO_ERROR ? 0 : -1;
}

int UnlockRange(int fd, uint32_t start, uint32_t length) {
  const FILELOCK range = {start, length};
  return DosSetFileLocks(fd, &range, nullptr, 0, 0) == NO_ERROR ? 0 : -1;
}

// The sharing open takes no lock that could be lost.
int ShareKeep(int, uint32_t, uint32_t) { return 0; }

int UnlockRangeKeepShared(int fd, uint32_t start, uint32_t length) {
  return UnlockRange(fd, start, length);
}

char OsPathSeparator() { return '\\'; }
const char *OsPlatformTag() { return "2"; }
uint16_t OsSharing() { return 1; }

char *OsShowPath(char *path) { return TitleCasePath(path); }

// Hundredths of the day, plus a day count weighted by 144000 hundredths.
uint32_t OsSerialClock() {
  DATETIME now;
  DosGetDateTime(&now);
  const uint32_t day = now.day + (now.month * 3057u - 3007u) / 100u;
  return now.hours * 360000u + now.minutes * 6000u + now.seconds * 100u + now.hundredths +
         day * 144000u;
}

// The clock shows hundredths, so a hundredth is what a tick sleeps.
void OsSleepSerialTick() { DosSleep(10); }
