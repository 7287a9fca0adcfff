// A scripted clock for tests: while a FakeClock lives, the clock table's
// clock (osclock.now) gives the times it was handed, in order, repeating the
// last one; the clock in place before it comes back when it goes.
#ifndef VANTO_TESTS_FAKE_CLOCK_H
#define VANTO_TESTS_FAKE_CLOCK_H

#include <ctime>
#include <vector>

class FakeClock {
 public:
  explicit FakeClock(time_t fixed) : FakeClock(std::vector<time_t>{fixed}) {}
  explicit FakeClock(std::vector<time_t> script);
  ~FakeClock();
  FakeClock(const FakeClock &) = delete;
  FakeClock &operator=(const FakeClock &) = delete;

  // Replaces the script; the next reading is its first entry.
  void Set(std::vector<time_t> script);
  // How often the clock has been read since the script was set.
  int reads() const;
};

// The time_t of a local date and time (month 1-12), through mktime.
time_t LocalTime(int year, int month, int day, int hours, int minutes, int seconds);

#endif  // VANTO_TESTS_FAKE_CLOCK_H
