// Test helper: puts a recording wait in place of the DOS build's real
// one-second waits for one scope, so lock retries take no time. An optional
// action runs on every wait, with the count of waits so far.
#ifndef VANTO_TESTS_DOS_DELAY_RECORDER_H
#define VANTO_TESTS_DOS_DELAY_RECORDER_H

#include <cstdlib>
#include <functional>
#include <utility>

#include "msgbase/os/dos/dosapi.h"

class DelayRecorder {
 public:
  DelayRecorder() {
    if (State().active) std::abort();  // one at a time
    State() = Record{};
    State().active = true;
    saved_ = dosDelay;
    dosDelay = Delay;
  }
  ~DelayRecorder() {
    dosDelay = saved_;
    State() = Record{};
  }
  DelayRecorder(const DelayRecorder &) = delete;
  DelayRecorder &operator=(const DelayRecorder &) = delete;

  void OnDelay(std::function<void(int)> action) { State().action = std::move(action); }
  unsigned seconds() const { return State().seconds; }
  int count() const { return State().count; }

 private:
  struct Record {
    bool active = false;
    unsigned seconds = 0;
    int count = 0;
    std::function<void(int)> action;
  };
  static Record &State() {
    static Record record;
    return record;
  }
  static void Delay(unsigned seconds) {
    State().seconds += seconds;
    ++State().count;
    if (State().action) State().action(State().count);
  }

  void (*saved_)(unsigned) = nullptr;
};

#endif  // VANTO_TESTS_DOS_DELAY_RECORDER_H
