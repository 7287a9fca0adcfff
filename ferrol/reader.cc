// Opening areas read-only through the library and reading messages whole.
// When the library refuses an area, the files are looked at directly so that
// the report names the file and says what is wrong with it.
#include "ferrol/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Longest *.MSG directory path the driver takes (room for the separator and
// the NUL in 80 bytes) and longest Squish base path (79 and the NUL).
constexpr size_t kMaxDirPath = 78;
constexpr size_t kMaxBasePath = 79;

// Text is read in pieces of this size, so that a damaged length field never
// asks for more memory than the file can deliver.
constexpr uint32_t kTextChunk = 64 * 1024;

// Control information beyond this is not read: no real message carries that
// much, and a damaged length must not make ferrol allocate gigabytes.
constexpr uint32_t kControlMax = 1024 * 1024;

std::string SysError(const std::string &file, int error) {
  return file + ": " + std::strerror(error);
}

}  // namespace

std::string DiagnoseFile(const std::string &file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return SysError(file, errno);
  if (!S_ISREG(st.st_mode)) return file + ": not a regular file";
  // Without blocking: the file may have been swapped for a FIFO since the
  // stat.
  int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return SysError(file, errno);
  struct flock probe = {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  std::string problem;
  if (fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
    problem = file + ": held locked by another program (process " +
              std::to_string(static_cast<long>(probe.l_pid)) + ")";
  }
  close(fd);
  return problem;
}

std::string HeldLocked(const std::string &file) {
  std::string problem = DiagnoseFile(file);
  if (problem.rfind(file + ": held locked by another program", 0) == 0) return problem;
  return file + ": held locked by another program";
}

bool LockRefused(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

namespace {

std::string DiagnoseDir(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return SysError(path, errno);
  if (!S_ISDIR(st.st_mode)) {
    return path + ": not a directory (a *.MSG area is a directory; name a Squish base as $base)";
  }
  if (access(path.c_str(), R_OK | X_OK) != 0) return SysError(path, errno);
  return "";
}

}  // namespace

AREANAME ParseAreaName(const std::string &given) {
  AREANAME name;
  name.given = given;
  name.squish = !given.empty() && given[0] == '$';
  name.jam = !given.empty() && given[0] == '!';
  name.path = name.squish || name.jam ? given.substr(1) : given;
  if (name.squish || name.jam || given.empty()) return name;
  struct stat st;
  if (stat((given + ".jhr").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    name.jam = true;
  } else if (given.find('\0') == std::string::npos && MbBaseBeside(given.c_str()) == AREA_SQUISH) {
    name.squish = true;
  }
  name.inferred = name.squish || name.jam;
  return name;
}

std::string AreaFileName(const AREANAME &name) {
  if (name.squish) return name.path + ".sqd";
  if (name.jam) return name.path + ".jhr";
  return name.path;
}

const char *MbErrorText(uint16_t code) {
  switch (code) {
    case MBERR_NONE:
      return "no error";
    case MBERR_BADHANDLE:
      return "bad handle";
    case MBERR_BADFILE:
      return "file unreadable or damaged";
    case MBERR_NOMEM:
      return "out of memory";
    case MBERR_WRITEFAIL:
      return "write failed or refused";
    case MBERR_NOTFOUND:
      return "not found";
    case MBERR_BADLINK:
      return "broken message link";
    case MBERR_MSGSOPEN:
      return "messages still open";
    default:
      return "unknown error";
  }
}

ReadArea::~ReadArea() { Close(); }

void ReadArea::Close() {
  if (area_ != nullptr) area_->ops->CloseArea(area_);
  area_ = nullptr;
}

bool ReadArea::Open(const AREANAME &name, std::string *error) {
  Close();
  name_ = name;
  unopenable_ = false;
  if (name.path.empty()) {
    *error = name.squish ? "$: no base path after the $"
             : name.jam  ? "!: no base path after the !"
                         : "no area given";
    return false;
  }
  if (name.path.find('\0') != std::string::npos) {
    *error = "area name holds a NUL byte";
    return false;
  }
  const std::string file = AreaFileName(name);
  if (!name.squish && !name.jam) {
    // The driver would take a readable plain file for an empty area.
    std::string problem = DiagnoseDir(name.path);
    if (!problem.empty()) {
      *error = problem;
      return false;
    }
    std::string bare = name.path;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    if (bare.size() > kMaxDirPath) {
      *error = name.path + ": path too long (at most 78 characters)";
      return false;
    }
  } else if (name.path.size() > kMaxBasePath) {
    *error = name.given + ": base path too long (at most 79 characters)";
    return false;
  }

  const uint16_t type = name.squish ? AREA_SQUISH : name.jam ? AREA_JAM : AREA_MSGDIR;
  errno = 0;
  area_ = MbOpenArea(name.path.c_str(), AREAMODE_READONLY, type);
  const int err = errno;
  if (area_ != nullptr) {
    struct stat st;
    indexRecords_ = name.squish && stat((name.path + ".sqi").c_str(), &st) == 0
                        ? static_cast<uint64_t>(st.st_size) / 12
                        : 0;
    return true;
  }

  const uint16_t code = ferrolerr;
  std::string problem;
  if (name.squish) {
    problem = DiagnoseFile(name.path + ".sqd");
    if (problem.empty()) problem = DiagnoseFile(name.path + ".sqi");
  } else if (name.jam) {
    for (const char *ext : {".jhr", ".jdt", ".jdx"}) {
      if (problem.empty()) problem = DiagnoseFile(name.path + ext);
    }
  } else {
    problem = DiagnoseDir(name.path);
  }
  // A lock refused at the open is the reason even when the program that
  // held it has let go by the time the files are looked at.
  unopenable_ = !problem.empty() || (code == MBERR_NOTFOUND && LockRefused(err));
  if (problem.empty() && unopenable_) problem = name.given + ": held locked by another program";
  if (problem.empty()) {
    problem = file + ": cannot be opened (" + MbErrorText(code) + ", library error " +
              std::to_string(code) + ")";
  }
  *error = problem;
  return false;
}

std::vector<uint32_t> ReadArea::Numbers() const {
  std::vector<uint32_t> numbers;
  if (area_ == nullptr) return numbers;
  if (name_.squish) {
    // A Squish base numbers its messages 1 to msgCount without gaps.
    const uint32_t reachable = Reachable();
    numbers.reserve(reachable);
    for (uint32_t n = 1; n <= reachable; ++n) numbers.push_back(n);
    return numbers;
  }
  // A *.MSG or JAM message's uid is its number; the lookup steps over gaps
  // (deleted JAM messages) and over numbers listed twice.
  for (uint32_t n = 0;;) {
    if (n == UINT32_MAX) break;
    uint32_t next = area_->ops->UidToNum(area_, n + 1, UID_NEXT);
    if (next == 0 || next <= n) break;
    numbers.push_back(next);
    n = next;
  }
  return numbers;
}

uint32_t ReadArea::Reachable() const {
  if (area_ == nullptr || !name_.squish) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(area_->msgCount, indexRecords_));
}

uint32_t ReadArea::Unindexed() const {
  if (area_ == nullptr || !name_.squish) return 0;
  return area_->msgCount - Reachable();
}

bool ReadMessage(MSGAREA *area, uint32_t number, bool body, MSGVIEW *view, std::string *error) {
  *view = MSGVIEW{};
  view->number = number;
  errno = 0;
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, number);
  if (msg == nullptr) {
    view->locked = LockRefused(errno);
    *error = std::string("cannot be opened (") + MbErrorText(ferrolerr) + ")";
    return false;
  }
  struct Closer {
    MSGHANDLE *msg;
    ~Closer() { msg->area->ops->CloseMsg(msg); }
  } closer{msg};

  view->uid = area->ops->NumToUid(area, number);
  if (area->ops->ReadMsg(msg, &view->header, 0, 0, nullptr, 0, nullptr) < 0) {
    *error = std::string("header unreadable (") + MbErrorText(ferrolerr) + ")";
    return false;
  }
  view->textLength = area->ops->GetTextLength(msg);
  if (!body) return true;

  const uint32_t controlLength = std::min(area->ops->GetControlLength(msg), kControlMax);
  if (controlLength > 0) {
    std::unique_ptr<char[]> buffer(new char[controlLength + 1]());
    if (area->ops->ReadMsg(msg, nullptr, 0, 0, nullptr, controlLength + 1, buffer.get()) < 0) {
      *error = std::string("control information unreadable (") + MbErrorText(ferrolerr) + ")";
      return false;
    }
    view->control.assign(buffer.get(), strnlen(buffer.get(), controlLength + 1));
  }

  std::unique_ptr<char[]> chunk(new char[kTextChunk]);
  for (uint32_t offset = 0; offset < view->textLength;) {
    const uint32_t want = std::min(kTextChunk, view->textLength - offset);
    int32_t got = area->ops->ReadMsg(msg, nullptr, offset, want, chunk.get(), 0, nullptr);
    if (got < 0) {
      *error = std::string("text unreadable (") + MbErrorText(ferrolerr) + ")";
      return false;
    }
    const uint32_t n = std::min(static_cast<uint32_t>(got), want);
    view->text.append(chunk.get(), n);
    offset += n;
    if (n < want) break;
  }
  return true;
}
