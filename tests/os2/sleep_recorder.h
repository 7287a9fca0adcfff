// Test helper: puts a recording sleep in place of the OS/2 build's real one
// for one scope, so that lock time-outs and scan pauses take no time. An
// optional action runs on every sleep, with the count of sleeps so far.
#ifndef VANTO_TESTS_OS2_SLEEP_RECORDER_H
#define VANTO_TESTS_OS2_SLEEP_RECORDER_H

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>

#include "msgbase/os/os2/os2api.h"

class SleepRecorder {
 public:
  SleepRecorder() {
    if (State().active) std::abort();  // one at a time
    State() = Record{};
    State().active = true;
    saved_ = os2Sleep;
    os2Sleep = Sleep;
  }
  ~SleepRecorder() {
    os2Sleep = saved_;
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
  static void Sleep(uint32_t ms) {
    State().total += ms;
    ++State().count;
    if (State().action) State().action(State().count);
  }

  void (*saved_)(uint32_t) = nullptr;
};

#endif  // VANTO_TESTS_OS2_SLEEP_RECORDER_H
