// A fresh directory under /tmp for one test, removed with everything in it
// when the test ends, with small helpers to write and read files there.
#ifndef VANTO_TESTS_TEMP_DIR_H
#define VANTO_TESTS_TEMP_DIR_H

#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  // The path of a name inside the directory.
  std::string Path(const std::string &name) const { return path_ + "/" + name; }
  // Writes content (any bytes) to the named file; gives its path.
  std::string Write(const std::string &name, const std::string &content) const;
  // The whole content of the named file; empty when it cannot be read.
  std::string Read(const std::string &name) const;
  bool Exists(const std::string &name) const;

 private:
  std::string path_;
};

#endif  // VANTO_TESTS_TEMP_DIR_H
