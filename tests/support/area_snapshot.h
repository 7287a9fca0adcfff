// Every file under a directory with its bytes and modification time, to show
// that a reader left an area exactly as it found it.
#ifndef VANTO_TESTS_AREA_SNAPSHOT_H
#define VANTO_TESTS_AREA_SNAPSHOT_H

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

struct FileState {
  std::string bytes;
  long long mtimeNs = 0;
  bool operator==(const FileState &) const = default;
};

// Path (relative to dir) -> state, the directory itself and subdirectories
// included (their bytes empty), so that an added or removed file shows too.
inline std::map<std::string, FileState> SnapshotFiles(const std::string &dir) {
  std::map<std::string, FileState> files;
  auto add = [&](const std::filesystem::path &p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return;
    FileState state;
    state.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(p, std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      state.bytes = s.str();
    }
    files[std::filesystem::relative(p, dir).string()] = state;
  };
  add(dir);
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) add(entry.path());
  return files;
}

#endif  // VANTO_TESTS_AREA_SNAPSHOT_H
