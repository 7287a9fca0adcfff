// Helpers for the front end's unit tests: an argument vector built from
// strings, a POSTCONFIG that releases what a test loaded into it, and an
// allocator hook that refuses memory after a given number of allocations.
#ifndef VANTO_TESTS_FRONT_FIXTURE_H
#define VANTO_TESTS_FRONT_FIXTURE_H

#include <cstdlib>
#include <string>
#include <vector>

#include "front/cmdline.h"
#include "front/console.h"
#include "front/driver.h"
#include "front/memory.h"
#include "front/postconfig.h"

class Argv {
 public:
  Argv(std::initializer_list<std::string> args) : strings_(args) {
    for (std::string &s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  explicit Argv(const std::vector<std::string> &args) : strings_(args) {
    for (std::string &s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  Argv(const Argv &) = delete;
  Argv &operator=(const Argv &) = delete;
  int argc() const { return static_cast<int>(strings_.size()); }
  char **argv() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char *> pointers_;
};

// A POSTCONFIG with the program-start defaults; its lines and part buffer
// are released at the end of the test.
struct ScopedPostConfig {
  ScopedPostConfig() { InitPostConfig(pc); }
  ~ScopedPostConfig() { FinishRun(pc, EXIT_HELP); }  // not 0: prints nothing
  ScopedPostConfig(const ScopedPostConfig &) = delete;
  ScopedPostConfig &operator=(const ScopedPostConfig &) = delete;
  POSTCONFIG pc;
};

// While alive, front_alloc grants `granted` allocations and refuses the rest.
class RefuseAllocAfter {
 public:
  explicit RefuseAllocAfter(int granted) : saved_(front_alloc) {
    left_ = granted;
    front_alloc = Alloc;
  }
  ~RefuseAllocAfter() { front_alloc = saved_; }
  RefuseAllocAfter(const RefuseAllocAfter &) = delete;
  RefuseAllocAfter &operator=(const RefuseAllocAfter &) = delete;

 private:
  static void *Alloc(size_t size) {
    if (left_ <= 0) return nullptr;
    --left_;
    return std::malloc(size);
  }
  inline static int left_ = 0;
  void *(*saved_)(size_t);
};

#endif  // VANTO_TESTS_FRONT_FIXTURE_H
