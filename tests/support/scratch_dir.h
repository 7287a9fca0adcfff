// Test helper: a fresh directory under /tmp for one test, removed with
// everything in it when the test ends, and small file helpers on it.
#ifndef VANTO_TESTS_SCRATCH_DIR_H
#define VANTO_TESTS_SCRATCH_DIR_H

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class ScratchDir {
 public:
  ScratchDir() {
    char templ[] = "/tmp/vanto-XXXXXX";
    if (mkdtemp(templ) == nullptr) std::abort();
    path_ = templ;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::string &path() const { return path_; }

  // The full path of name inside the directory.
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  // Creates (or replaces) the file name holding contents; gives its path.
  std::string Write(const std::string &name, const std::string &contents = "") const {
    std::string full = *this / name;
    std::ofstream(full, std::ios::binary) << contents;
    return full;
  }

 private:
  std::string path_;
};

#endif  // VANTO_TESTS_SCRATCH_DIR_H
