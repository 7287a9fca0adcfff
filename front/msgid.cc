// MSGID serials unique across processes and across runs.
//
// A serial is never below the serial clock's value when its part was written
// (calendar seconds on most builds), and each process keeps its own serials
// strictly increasing. Runs started in the same second would still hand out
// the same serial, and a tosser that checks duplicates by MSGID drops one of
// the messages. So the last serial given is kept in the serial file
// (serialfile.h), shared by every run that posts with the same settings: a
// part takes the larger of its candidate and the file's last serial + 1
// under the file's lock, held only for that. No run waits for another's
// serials, and the file outlives the run and the machine's restarts. A dry
// run only reads the file and shows the serials it would give.
//
// With no serial file (SERIALFILE: NONE) every serial is claimed before use
// instead: the claim is a machine-wide name, "<space>/<serial in hex>", held
// by this process (see ClaimName). A serial another process holds is
// skipped for the next one. A claim may end once the serial clock has
// passed its serial, since a process that reads the clock later can never
// be handed it again; a claim taken after the clock passed its serial is
// therefore worthless (its holder may have come and gone) and is tried
// again from the clock. Claims are dropped as the clock passes them, and a
// run does not end before the clock has passed the largest serial it
// claimed.
//
// A clock that goes back (the OS/2 serial clock does at every midnight, any
// clock may be set back) can no longer keep claims apart in time, and would
// keep a run waiting for hours: once a run has seen it go back, it does not
// wait for its claims. The serial file does not depend on the clock.
#include "front/msgid.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "front/serialfile.h"
#include "msgbase/os/os.h"

namespace {

// Bounds the skipping when claims are held en masse (by anyone: the names
// are open to every user): the run then ends rather than use a serial
// unguarded or drift far ahead of the clock.
constexpr uint32_t kMaxSkips = 64;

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

int serialFd = -1;  // the serial file, when one is in use
std::string serialPath;
std::string failure;

// A dry run's serials: taken from the clock and, when a serial file was
// read, above its last serial, without anything being written.
bool previewing = false;
bool previewHasLast = false;
uint32_t previewLast = 0;

void CloseSerialFile() {
  if (serialFd >= 0) close(serialFd);
  serialFd = -1;
}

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

std::string DefaultSerialFile(const char *config_path) {
  std::string path(config_path);
  size_t cut = path.find_last_of(std::string("/") + OsPathSeparator());
  return (cut == std::string::npos ? std::string() : path.substr(0, cut + 1)) + "Vanto.Ser";
}

bool UseSerialFile(const char *path) {
  SetSerialClaimSpace("");
  const char *reason = "";
  serialFd = OpenSerialFile(path, &reason);
  serialPath = path;
  if (serialFd < 0) failure = serialPath + ": " + reason;
  return serialFd >= 0;
}

bool PreviewSerials(const char *path) {
  SetSerialClaimSpace("");
  previewing = true;
  if (path == nullptr) return true;
  const char *reason = "";
  bool empty = true;
  serialPath = path;
  if (!PeekSerialFile(path, &previewLast, &empty, &reason)) {
    failure = serialPath + ": " + reason;
    return false;
  }
  previewHasLast = !empty;
  return true;
}

void SetSerialClaimSpace(const char *space) {
  CloseSerialFile();
  previewing = false;
  previewHasLast = false;
  for (const Claim &c : claims) ReleaseName(c.handle);
  claims.clear();
  claimedAny = false;
  highestClaimed = 0;
  lastNow = 0;
  clockWentBack = false;
  claimSpace = space ? space : "";
}

bool TakeSerial(uint32_t candidate, uint32_t now, uint32_t *serial) {
  if (previewing) {
    if (previewHasLast && previewLast == 0xFFFFFFFFu) {
      failure = serialPath + ": no serial is left above its last";
      return false;
    }
    *serial = previewHasLast && previewLast + 1 > candidate ? previewLast + 1 : candidate;
    previewLast = *serial;
    previewHasLast = true;
    return true;
  }
  if (serialFd >= 0) {
    const char *reason = "";
    if (TakeFileSerial(serialFd, candidate, serial, &reason)) return true;
    failure = serialPath + ": " + reason;
    return false;
  }
  if (ClaimSerial(candidate, now, serial)) return true;
  failure = "MSGID serial claims: the next " + std::to_string(kMaxSkips) +
            " serials are all held by other processes";
  return false;
}

std::string SerialFailure() { return failure; }

bool ClaimSerial(uint32_t candidate, uint32_t now, uint32_t *out) {
  if (claimedAny && now < lastNow) clockWentBack = true;
  lastNow = now;
  uint32_t serial = candidate;
  if (!claimSpace.empty()) {
    ReleasePassed(now);
    uint32_t skips = 0;
    for (; skips < kMaxSkips; ++skips, ++serial) {
      int handle = TryClaim(serial);
      if (handle < 0) continue;
      const uint32_t after = SerialClockNow();
      if (after > serial && after >= now) {
        // Claimed too late to count: whoever used this serial may have
        // ended already. Go on from the clock.
        ReleaseName(handle);
        serial = after - 1;
        continue;
      }
      claims.push_back({serial, handle});
      break;
    }
    if (skips == kMaxSkips) return false;
  }
  if (!claimedAny || serial > highestClaimed) highestClaimed = serial;
  claimedAny = true;
  *out = serial;
  return true;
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
