// TempDir: mkdtemp under /tmp, removed recursively at the end.
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Makes a uniquely named directory on construction and deletes the whole tree on destruction. The
// file helpers resolve names against it and work in binary mode, so bytes pass unchanged.
TempDir::TempDir() {
  char name[] = "/tmp/vanto-test-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name;
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string &name, const std::string &content) const {
  std::string p = Path(name);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::string TempDir::Read(const std::string &name) const {
  std::ifstream f(Path(name), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool TempDir::Exists(const std::string &name) const { return std::filesystem::exists(Path(name)); }
