// Quiet runs (-Q): standard output is held back in memory and shown only
// when the run fails, so that a scheduled job prints nothing when all went
// well and everything, as usual, when it did not.
#ifndef VANTO_QUIET_H
#define VANTO_QUIET_H

#include <cstddef>
#include <cstdio>

class QuietOutput {
 public:
  // When on, standard output goes to memory from here.
  explicit QuietOutput(bool on);
  ~QuietOutput() { End(true); }
  QuietOutput(const QuietOutput &) = delete;
  QuietOutput &operator=(const QuietOutput &) = delete;

  // Gives standard output back; what was held is written to it when show
  // is set, else dropped. Later calls do nothing.
  void End(bool show);

 private:
  FILE *real_ = nullptr;
  FILE *held_ = nullptr;
  char *buffer_ = nullptr;
  size_t size_ = 0;
};

#endif  // VANTO_QUIET_H
