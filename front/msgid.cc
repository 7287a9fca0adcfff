// MSGID serials unique across processes.
//
// A serial is the serial clock's value when a part was written (calendar
// seconds on most builds), and each process keeps its own serials strictly
// increasing. Two processes started in the same second would still hand out
// the same serial, and a tosser that checks duplicates by MSGID drops one of
// the two messages. So every serial is claimed before use: the claim is a
// machine-wide name, "<space>/<serial in hex>", held by this process (see
// ClaimName). A serial another process holds is skipped for the next one.
//
// A claim may end once the serial clock has passed its serial: every process
// that starts later draws its serials from a clock already beyond it, so it
// can never be handed that serial again. Claims are therefore dropped as the
// clock passes them (a run keeps only the few that lie ahead of the clock),
// and a run does not end before the clock has passed the largest serial it
// claimed. A run alone never skips, and waits at most one second at its end.
//
// A clock that goes back (the OS/2 serial clock does at every midnight, any
// clock may be set back) can no longer keep serials apart in time, and would
// keep a run waiting for hours: once a run has seen it go back, it does not
// wait for its claims.
#include "front/msgid.h"

#include <cstdio>
#include <string>
#include <vector>

#include "msgbase/os/os.h"

namespace {

// Bounds the skipping when claims are blocked en masse: the serial is then
// used unguarded, as it would be without the guard.
constexpr uint32_t kMaxSkips = 4096;

struct Claim {
  uint32_t serial;
  int handle;
};

std::string claimSpace = "vanto-msgid";
std::vector<Claim> claims;
bool claimedAny = false;
uint32_t highestClaimed = 0;
uint32_t lastNow = 0;  // the latest clock reading seen
bool clockWentBack = false;

void ReleasePassed(uint32_t now) {
  size_t kept = 0;
  for (const Claim &c : claims) {
    if (c.serial < now) {
      ReleaseName(c.handle);
    } else {
      claims[kept++] = c;
    }
  }
  claims.resize(kept);
}

int TryClaim(uint32_t serial) {
  char name[96];
  std::snprintf(name, sizeof name, "%.80s/%08lx", claimSpace.c_str(),
                static_cast<unsigned long>(serial));
  return ClaimName(name);
}

}  // namespace

uint32_t SerialClockNow() { return OsSerialClock(); }

uint32_t WaitNextSecond() {
  const uint32_t start = SerialClockNow();
  uint32_t now;
  do {
    OsSleepSerialTick();
    now = SerialClockNow();
  } while (now == start);
  return now;
}

void SetSerialClaimSpace(const char *space) {
  ReleasePassed(0xFFFFFFFFu);
  for (const Claim &c : claims) ReleaseName(c.handle);
  claims.clear();
  claimedAny = false;
  highestClaimed = 0;
  lastNow = 0;
  clockWentBack = false;
  claimSpace = space ? space : "";
}

uint32_t ClaimSerial(uint32_t candidate, uint32_t now) {
  if (claimedAny && now < lastNow) clockWentBack = true;
  lastNow = now;
  uint32_t serial = candidate;
  if (!claimSpace.empty()) {
    ReleasePassed(now);
    uint32_t skips = 0;
    for (; skips < kMaxSkips; ++skips, ++serial) {
      int handle = TryClaim(serial);
      if (handle >= 0) {
        claims.push_back({serial, handle});
        break;
      }
    }
    if (skips == kMaxSkips) serial = candidate;
  }
  if (!claimedAny || serial > highestClaimed) highestClaimed = serial;
  claimedAny = true;
  return serial;
}

void WaitClaimsPassed() {
  if (!claimedAny) return;
  // Sleeps a tick of the serial clock at a time, a second at the most
  // while the clock goes forward.
  uint32_t now = SerialClockNow();
  while (!clockWentBack && now >= lastNow && now <= highestClaimed) {
    OsSleepSerialTick();
    lastNow = now;
    now = SerialClockNow();
  }
  ReleasePassed(0xFFFFFFFFu);
}
