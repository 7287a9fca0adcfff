// The scripted clock behind FakeClock. The clock table's clock is a plain
// function pointer, so the script lives here; one FakeClock at a time.
#include "tests/support/fake_clock.h"

#include <cstdlib>
#include <utility>

#include "msgbase/os/osclock.h"

namespace {

std::vector<time_t> script;
size_t next = 0;
int readCount = 0;
time_t (*saved)() = nullptr;
bool installed = false;

time_t ScriptedClock() {
  ++readCount;
  const time_t t = script[next];
  if (next + 1 < script.size()) ++next;
  return t;
}

}  // namespace

FakeClock::FakeClock(std::vector<time_t> times) {
  if (installed || times.empty()) std::abort();  // a test set-up fault
  installed = true;
  saved = osclock.now;
  Set(std::move(times));
  osclock.now = ScriptedClock;
}

FakeClock::~FakeClock() {
  osclock.now = saved;
  installed = false;
  script.clear();
}

void FakeClock::Set(std::vector<time_t> times) {
  if (times.empty()) std::abort();
  script = std::move(times);
  next = 0;
  readCount = 0;
}

int FakeClock::reads() const { return readCount; }

time_t LocalTime(int year, int month, int day, int hours, int minutes, int seconds) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hours;
  t.tm_min = minutes;
  t.tm_sec = seconds;
  t.tm_isdst = -1;
  return mktime(&t);
}
