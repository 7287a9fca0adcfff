// Test helper: puts a recording sleep in place of the clock table's real one
// (msgbase/os/osclock.h) for one scope, so that lock retries and time-outs,
// scan pauses and waits for a busy area take no time. An optional action
// runs on every sleep, with the count of sleeps so far.
#ifndef VANTO_TESTS_SLEEP_RECORDER_H
#define VANTO_TESTS_SLEEP_RECORDER_H

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>

#include "msgbase/os/osclock.h"

class SleepRecorder {
 public:
  SleepRecorder() {
    if (State().active) std::abort();  // one at a time
    State() = Record{};
    State().active = true;
    saved_ = osclock.sleepMs;
    osclock.sleepMs = Sleep;
  }
  ~SleepRecorder() {
    osclock.sleepMs = saved_;
    State() = Record{};
  }
  SleepRecorder(const SleepRecorder &) = delete;
  SleepRecorder &operator=(const SleepRecorder &) = delete;

  // Runs action(count of sleeps so far) on every sleep.
  void OnSleep(std::function<void(int)> action) { State().action = std::move(action); }
  void Clear() {
    State().total = 0;
    State().count = 0;
  }
  uint64_t total() const { return State().total; }  // milliseconds
  int count() const { return State().count; }

 private:
  struct Record {
    bool active = false;
    uint64_t total = 0;
    int count = 0;
    std::function<void(int)> action;
  };
  static Record &State() {
    static Record record;
    return record;
  }
  static void Sleep(unsigned ms) {
    State().total += ms;
    ++State().count;
    if (State().action) State().action(State().count);
  }

  void (*saved_)(unsigned) = nullptr;
};

#endif  // VANTO_TESTS_SLEEP_RECORDER_H
