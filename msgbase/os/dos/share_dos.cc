// DOS sharing and locking: a plain binary open with no sharing mode, and the
// region lock of function 5Ch, the waiting one retried once a second. The
// build runs with sharing off, so the drivers never ask for a lock; the
// primitives are here for any caller that does. Also the build's identity
// and its MSGID serial clock.
#include <fcntl.h>

#include <cstdint>

#include "msgbase/os/dos/dosapi.h"
#include "msgbase/os/os.h"
#include "msgbase/os/osclock.h"

int ShareOpen(const char *path, int flags, int /*exclusive*/, int permissions) {
  return DosOpenFile(path, flags, permissions);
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
  return DosRegionLock(fd, DOS_REGION_LOCK, start, length) == DOSERR_NONE ? 0 : -1;
}

// Retries while the region is held elsewhere. Any other refusal would come
// back on every try, so it ends the wait as a failure instead of hanging.
int LockRangeWait(int fd, uint32_t start, uint32_t length) {
  for (;;) {
    unsigned rc = DosRegionLock(fd, DOS_REGION_LOCK, start, length);
    if (rc == DOSERR_NONE) return 0;
    if (rc != DOSERR_LOCK_VIOLATION) return -1;
    DosDelaySeconds(1);
  }
}

// One try, then one more a second for each second of ms.
int LockRangeWithin(int fd, uint32_t start, uint32_t length, uint32_t ms) {
  for (uint32_t waited = 0;; waited += 1000) {
    unsigned rc = DosRegionLock(fd, DOS_REGION_LOCK, start, length);
    if (rc == DOSERR_NONE) return 0;
    if (rc != DOSERR_LOCK_VIOLATION || waited >= ms) return -1;
    DosDelaySeconds(1);
  }
}

int UnlockRange(int fd, uint32_t start, uint32_t length) {
  return DosRegionLock(fd, DOS_REGION_UNLOCK, start, length) == DOSERR_NONE ? 0 : -1;
}

// The sharing open takes no lock that could be lost.
int ShareKeep(int, uint32_t, uint32_t) { return 0; }

int UnlockRangeKeepShared(int fd, uint32_t start, uint32_t length) {
  return UnlockRange(fd, start, length);
}

char OsPathSeparator() { return '\\'; }
const char *OsPlatformTag() { return "386"; }
uint16_t OsSharing() { return 0; }

char *OsShowPath(char *path) { return TitleCasePath(path); }

uint32_t OsSerialClock() { return static_cast<uint32_t>(osclock.now()); }

void OsSleepSerialTick() { OsSleepNextSecond(); }
