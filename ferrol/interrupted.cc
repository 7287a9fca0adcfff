// Whether the problems a check found in a base are what an
// interrupted change leaves, which the next writer repairs by design. The
// writer's own repair decides it, not a second rule: the base's files are
// copied (with their modification times, which a repair may look at) into
// a temporary directory, the copy is taken as the next change would take it
// (MbRepairArea), and the copy is checked again. The area itself is only
// read; the copy is removed.
#include "ferrol/interrupted.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ferrol/areacheck.h"
#include "msgbase/msgbase.h"

namespace {

// Copies from to to with from's modification time; false on any failure.
bool CopyFile(const std::string &from, const std::string &to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return false;
  struct stat st;
  bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
  const int out = ok ? ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) : -1;
  ok = out >= 0;
  char buf[65536];
  for (ssize_t n; ok && (n = ::read(in, buf, sizeof buf)) != 0;) {
    ok = n > 0 && ::write(out, buf, static_cast<size_t>(n)) == n;
  }
  if (ok) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ::futimens(out, times) == 0;
  }
  if (out >= 0 && ::close(out) != 0) ok = false;
  ::close(in);
  return ok;
}

// A temporary directory, removed with what is in it.
class Scratch {
 public:
  Scratch() {
    const char *tmp = std::getenv("TMPDIR");
    // The copy's base path must fit the formats' 79 characters.
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' && std::string(tmp).size() < 48 ? tmp
                                                                                     : "/tmp") +
        "/ferrol-check.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) != nullptr) dir_ = buf.data();
  }
  ~Scratch() {
    for (const std::string &f : files_) ::unlink(f.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;

  const std::string &dir() const { return dir_; }
  void Holds(const std::string &file) { files_.push_back(file); }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

}  // namespace

bool RepairedByNextWriter(const AREANAME &name, std::string *note) {
  if (!name.base() || name.driver->RepairArea == nullptr || name.driver->files == nullptr) {
    return false;
  }
  Scratch scratch;
  if (scratch.dir().empty()) return false;
  const std::string base = scratch.dir() + "/b";
  for (const char *const *ext = name.driver->files; *ext != nullptr; ++ext) {
    scratch.Holds(base + *ext);
    if (!CopyFile(name.path + *ext, base + *ext)) return false;
  }
  MSGAREA *area = MbOpenArea(base.c_str(), AREAMODE_EXISTING, name.type);
  if (area == nullptr) return false;
  const bool taken = MbRepairArea(area) == 0;
  const char *repaired = MbAreaRepairNote(area);
  *note = repaired != nullptr ? repaired : "";
  area->ops->CloseArea(area);
  if (!taken || repaired == nullptr) return false;

  AREANAME copy = name;
  copy.given = copy.path = base;
  ProblemList problems;
  std::string error;
  return CheckArea(copy, &problems, &error) && problems.empty();
}
