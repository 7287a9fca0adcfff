// MSGID serials unique across processes.
//
// A serial is the calendar second a part was written (or the run's serial
// clock on other builds), and each process makes its own serials strictly
// increasing. Two processes started in the same second would still hand out
// the same serial, and a tosser that checks duplicates by MSGID drops one of
// the two messages. So every serial is claimed before use: the claim is an
// exclusive lock on the byte at offset <serial> of one lock file per machine.
// A serial whose byte another process holds is skipped for the next one.
// Claims stay locked until the process ends (the file is never closed, since
// closing it would drop every claim), and the process does not end before
// the serial clock has passed the largest serial it claimed: a process that
// started later can then never be handed one of them, because its serials
// come from a clock that is already beyond them. The file holds no data;
// only the locks on it matter, so it never grows.
#include "front/msgid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "front/header.h"
#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"

namespace {

// Bounds the skipping when the claims are blocked en masse (a foreign
// process locking the whole file): the serial is then used unguarded.
constexpr uint32_t kMaxSkips = 4096;

std::string claimPath = "/var/lock/vanto-msgid.lck";
int claimFd = -1;
bool claimTried = false;
bool claimedAny = false;
uint32_t highestClaimed = 0;

int OpenClaimFile() {
  if (claimTried) return claimFd;
  claimTried = true;
  if (claimPath.empty()) return -1;
  // No link is followed: the file lives in a directory every user can write.
  int fd = oscalls.open(claimPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // Other users' runs must be able to lock it too, whatever our umask.
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0666) != 0666) {
    fchmod(fd, 0666);
  }
  claimFd = fd;
  return claimFd;
}

}  // namespace

void SetSerialClaimFile(const char *path) {
  if (claimFd >= 0) oscalls.close(claimFd);
  claimFd = -1;
  claimTried = false;
  claimedAny = false;
  highestClaimed = 0;
  claimPath = path ? path : "";
}

uint32_t ClaimSerial(uint32_t candidate) {
  uint32_t serial = candidate;
  int fd = OpenClaimFile();
  if (fd >= 0) {
    for (uint32_t skips = 0; skips < kMaxSkips; ++skips, ++serial) {
      if (LockRange(fd, serial, 1) == 0) break;
    }
    // All skips refused: fall back to the clock's own value.
    if (serial - candidate >= kMaxSkips) serial = candidate;
  }
  if (!claimedAny || serial > highestClaimed) highestClaimed = serial;
  claimedAny = true;
  return serial;
}

void WaitClaimsPassed() {
  if (!claimedAny) return;
  while (SerialClockNow() <= highestClaimed) WaitNextSecond();
}
