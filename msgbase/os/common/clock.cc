// The system's clock and sleep behind the clock table; the same on every
// build, since the OS/2 and DOS builds run on this machine's clock.
#include <cerrno>
#include <ctime>

#include "msgbase/os/osclock.h"

namespace {

time_t SystemNow() {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return time(nullptr);
  return now.tv_sec;
}

void SystemSleep(unsigned ms) {
  struct timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

constexpr OSCLOCK kSystemClock = {
    SystemNow,    // now
    SystemSleep,  // sleepMs
};

OSCLOCK osclock = kSystemClock;

bool OsClockIsSystem() { return osclock.now == kSystemClock.now; }

void OsSleepNextSecond() {
  if (!OsClockIsSystem()) return;
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return;
  // Woken a little early (the two clocks may drift apart by a few parts per
  // million), the caller finds the same second and sleeps again, briefly.
  struct timespec rest = {0, 1000000000L - now.tv_nsec};
  clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, nullptr);
}
