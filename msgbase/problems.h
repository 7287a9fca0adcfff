// What a consistency check found: every problem counted, only the first
// PROBLEMS_KEPT of them kept as lines, so that a check of a badly damaged
// area (millions of index records naming nothing) stays within a bounded
// amount of memory whatever its input.
#ifndef FERROL_PROBLEMS_H
#define FERROL_PROBLEMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr size_t PROBLEMS_KEPT = 100;

// What a check of an area found: its files could not be read at all, it has
// problems, or it is sound; BUSY: a file held locked by another program
// stopped it, which is no problem of the area.
enum MBCHECKRESULT {
  MBCHECK_BUSY = -2,
  MBCHECK_UNREADABLE = -1,
  MBCHECK_PROBLEMS = 0,
  MBCHECK_SOUND = 1,
};

class ProblemList {
 public:
  void push_back(std::string line) {
    if (lines_.size() < PROBLEMS_KEPT) lines_.push_back(std::move(line));
    ++count_;
  }
  template <typename... Args>
  void emplace_back(Args &&...args) {
    if (lines_.size() < PROBLEMS_KEPT) lines_.emplace_back(std::forward<Args>(args)...);
    ++count_;
  }

  // Counts n more problems without keeping a line for them: those another
  // list dropped, when its lines are copied into this one.
  void CountDropped(uint64_t n) { count_ += n; }

  // Every problem found, kept or not.
  uint64_t count() const { return count_; }
  // Those found but not kept.
  uint64_t dropped() const { return count_ - lines_.size(); }

  // The kept lines, in the order found.
  const std::vector<std::string> &lines() const { return lines_; }
  bool empty() const { return count_ == 0; }
  size_t size() const { return lines_.size(); }
  const std::string &operator[](size_t i) const { return lines_[i]; }
  std::vector<std::string>::const_iterator begin() const { return lines_.begin(); }
  std::vector<std::string>::const_iterator end() const { return lines_.end(); }

 private:
  std::vector<std::string> lines_;
  uint64_t count_ = 0;
};

#endif  // FERROL_PROBLEMS_H
