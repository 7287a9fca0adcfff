// Standard output held in a memory stream for the length of a quiet run.
#include "front/quiet.h"

#include <cstdlib>

QuietOutput::QuietOutput(bool on) {
  if (!on) return;
  std::fflush(stdout);
  held_ = open_memstream(&buffer_, &size_);
  if (held_ == nullptr) return;  // no memory to hold it: the run talks as usual
  real_ = stdout;
  stdout = held_;
}

void QuietOutput::End(bool show) {
  if (held_ == nullptr) return;
  std::fflush(held_);
  stdout = real_;
  if (show && size_ > 0) {
    std::fwrite(buffer_, 1, size_, stdout);
    std::fflush(stdout);
  }
  std::fclose(held_);
  std::free(buffer_);
  held_ = nullptr;
  buffer_ = nullptr;
}
