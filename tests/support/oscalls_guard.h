// Test helper: puts a modified system-call table in force for one scope and
// restores the system's own calls afterwards, with ready-made faults (a short
// write, a refused lock, a failed open) that fire on the nth call of a kind.
#ifndef VANTO_TESTS_OSCALLS_GUARD_H
#define VANTO_TESTS_OSCALLS_GUARD_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "msgbase/os/oscalls.h"

// Usage:
//   OsCallsGuard guard;
//   guard.ShortWriteOn(2);                // second write transfers half
//   guard.table().unlink = MyUnlink;      // or any slot by hand
// Counts start at 0 when the guard is made; faults count calls of their own
// kind only. One guard at a time.
class OsCallsGuard {
 public:
  OsCallsGuard() {
    if (State().active) std::abort();  // nested guards would restore too early
    State() = Faults{};
    State().active = true;
    oscalls = kSystemCalls;
    oscalls.open = CountedOpen;
    oscalls.write = CountedWrite;
    oscalls.pwrite = CountedPwrite;
    oscalls.lock = CountedLock;
    oscalls.ftruncate = FrozenTruncate;
  }
  ~OsCallsGuard() {
    oscalls = kSystemCalls;
    State() = Faults{};
  }
  OsCallsGuard(const OsCallsGuard &) = delete;
  OsCallsGuard &operator=(const OsCallsGuard &) = delete;

  // The table in force, for slots a test replaces itself.
  OSCALLS &table() { return oscalls; }

  // The nth write transfers only half of what it was asked (rounded down, so
  // a one-byte write transfers nothing); the bytes it does transfer are real.
  // Writes at an offset (pwrite) count as writes, in one sequence with the
  // others.
  OsCallsGuard &ShortWriteOn(int nth) {
    State().shortWriteOn = nth;
    return *this;
  }

  // From the nth write on (pwrite included), every write fails with err and
  // transfers nothing: the files stay as they were after write n - 1, as
  // when the process is killed there. With ShortWriteOn(n - 1), killed in
  // the middle of that write.
  OsCallsGuard &FailWritesFrom(int nth, int err = EIO) {
    State().failWritesFrom = nth;
    State().writeErr = err;
    return *this;
  }

  // From the nth request that takes a lock (shared or exclusive, waiting or
  // not) on, every such request is refused with err, as when another program
  // holds the range. Releases and lock queries still reach the system.
  OsCallsGuard &RefuseLocksFrom(int nth, int err = EAGAIN) {
    State().refuseLockFrom = nth;
    State().lockErr = err;
    return *this;
  }

  // Only the nth request that takes a lock is refused with err, as when
  // another program held the range at that moment; the others are granted.
  OsCallsGuard &RefuseLockOn(int nth, int err = EAGAIN) {
    State().refuseLockOn = nth;
    State().lockErr = err;
    return *this;
  }

  // The nth open fails with err and opens nothing.
  OsCallsGuard &FailOpenOn(int nth, int err = EACCES) {
    State().failOpenOn = nth;
    State().openErr = err;
    return *this;
  }

  // Calls seen so far through the counted slots.
  int opens() const { return State().opens; }
  int writes() const { return State().writes; }
  int locks() const { return State().locks; }

 private:
  struct Faults {
    bool active = false;
    int opens = 0, writes = 0, locks = 0;
    int shortWriteOn = 0;
    int failWritesFrom = 0, writeErr = 0;
    int refuseLockFrom = 0, refuseLockOn = 0, lockErr = 0;
    int failOpenOn = 0, openErr = 0;
  };
  static Faults &State() {
    static Faults faults;
    return faults;
  }

  static int CountedOpen(const char *path, int flags, mode_t mode) {
    if (++State().opens == State().failOpenOn) {
      errno = State().openErr;
      return -1;
    }
    return kSystemCalls.open(path, flags, mode);
  }

  static bool WriteFails() {
    if (State().failWritesFrom == 0 || State().writes < State().failWritesFrom) return false;
    errno = State().writeErr;
    return true;
  }

  static ssize_t CountedWrite(int fd, const void *buf, size_t count) {
    if (++State().writes == State().shortWriteOn) count /= 2;
    if (WriteFails()) return -1;
    return kSystemCalls.write(fd, buf, count);
  }

  static ssize_t CountedPwrite(int fd, const void *buf, size_t count, off_t offset) {
    if (++State().writes == State().shortWriteOn) count /= 2;
    if (WriteFails()) return -1;
    return kSystemCalls.pwrite(fd, buf, count, offset);
  }

  // A cut of a file changes it like a write: refused once writes fail.
  static int FrozenTruncate(int fd, off_t length) {
    if (State().failWritesFrom != 0 && State().writes >= State().failWritesFrom) {
      errno = State().writeErr;
      return -1;
    }
    return kSystemCalls.ftruncate(fd, length);
  }

  // Counts lock-taking requests only, so a test can aim at "the second lock"
  // without reckoning the releases in between.
  static int CountedLock(int fd, int cmd, struct flock *request) {
    bool takes = (cmd == F_SETLK || cmd == F_SETLKW) && request->l_type != F_UNLCK;
    if (takes) ++State().locks;
    if (takes && ((State().locks >= State().refuseLockFrom && State().refuseLockFrom > 0) ||
                  State().locks == State().refuseLockOn)) {
      errno = State().lockErr;
      return -1;
    }
    return kSystemCalls.lock(fd, cmd, request);
  }
};

#endif  // VANTO_TESTS_OSCALLS_GUARD_H
