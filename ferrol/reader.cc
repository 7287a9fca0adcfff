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

bool TooLong(const AREANAME &name, const std::string &path) {
  return name.driver != nullptr && name.driver->maxPath != 0 && path.size() > name.driver->maxPath;
}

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

// A base's messages are numbered 1 to its count, each through an index
// record.
bool DenseNumbers(const AREANAME &name) {
  return name.driver != nullptr && (name.driver->flags & MBDRIVER_DENSE_NUMBERS) != 0;
}

// "a *.MSG area is a directory; name a Squish base as $base": the directory
// driver's name, and how the first base with a mark is named.
std::string DirectoryHint(const AREANAME &name) {
  std::string hint = std::string("a ") + name.driver->displayName + " area is a directory";
  for (int slot = 0; slot < MBDRIVER_SLOTS; ++slot) {
    const MBDRIVER *driver = MbDriverAt(slot);
    if (driver == nullptr || driver->prefix == '\0') continue;
    return hint + "; name a " + driver->displayName + " base as " + driver->prefix + "base";
  }
  return hint;
}

std::string DiagnoseDir(const AREANAME &name) {
  const std::string &path = name.path;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return SysError(path, errno);
  if (!S_ISDIR(st.st_mode)) return path + ": not a directory (" + DirectoryHint(name) + ")";
  if (access(path.c_str(), R_OK | X_OK) != 0) return SysError(path, errno);
  return "";
}

}  // namespace

AREANAME ParseAreaName(const std::string &given) {
  AREANAME name;
  name.given = given;
  const MBAREAKIND kind = MbAreaKind(given.c_str());
  name.driver = kind.driver;
  name.type = kind.type;
  const bool marked = kind.path != given.c_str();
  name.path = marked ? given.substr(1) : given;
  if (marked || given.empty()) return name;
  // A driver that reads bare names claims a name whose base file is there;
  // another base claims a name only where no directory stands.
  const MBDRIVER *found = nullptr;
  for (int slot = 0; slot < MBDRIVER_SLOTS && found == nullptr; ++slot) {
    const MBDRIVER *driver = MbDriverAt(slot);
    if (driver == nullptr || driver->prefix == '\0' || driver->baseFile == nullptr ||
        (driver->flags & MBDRIVER_BARE_NAME) == 0) {
      continue;
    }
    struct stat st;
    if (stat((given + driver->baseFile).c_str(), &st) == 0 && S_ISREG(st.st_mode)) found = driver;
  }
  if (found == nullptr && given.find('\0') == std::string::npos) {
    const uint16_t type = MbBaseBeside(given.c_str());
    const MBDRIVER *driver = type != 0 ? MbDriverForType(type) : nullptr;
    if (driver != nullptr && (driver->flags & MBDRIVER_BARE_NAME) == 0) found = driver;
  }
  if (found != nullptr) {
    name.driver = found;
    name.type = found->type;
    name.inferred = true;
  }
  return name;
}

std::string AreaFileName(const AREANAME &name) {
  return name.base() ? name.path + name.driver->baseFile : name.path;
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

bool ReadArea::Open(const AREANAME &name, std::string *error, uint32_t only) {
  Close();
  name_ = name;
  unopenable_ = false;
  if (name.path.empty()) {
    const char mark = name.driver != nullptr ? name.driver->prefix : '\0';
    *error = mark != '\0' ? std::string(1, mark) + ": no base path after the " + mark
                          : std::string("no area given");
    return false;
  }
  if (name.path.find('\0') != std::string::npos) {
    *error = "area name holds a NUL byte";
    return false;
  }
  const std::string file = AreaFileName(name);
  if (!name.base()) {
    // The driver would take a readable plain file for an empty area.
    std::string problem = DiagnoseDir(name);
    if (!problem.empty()) {
      *error = problem;
      return false;
    }
    std::string bare = name.path;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    if (TooLong(name, bare)) {
      const std::string most = std::to_string(name.driver->maxPath);
      *error = name.path + ": path too long (at most " + most + " characters)";
      return false;
    }
  } else if (TooLong(name, name.path)) {
    const std::string most = std::to_string(name.driver->maxPath);
    *error = name.given + ": base path too long (at most " + most + " characters)";
    return false;
  }

  errno = 0;
  area_ = only != 0 ? MbOpenAreaForOne(name.path.c_str(), name.type, only)
                    : MbOpenArea(name.path.c_str(), AREAMODE_READONLY, name.type);
  const int err = errno;
  if (area_ != nullptr) {
    struct stat st;
    const MBDRIVER *driver = name.driver;
    indexRecords_ = DenseNumbers(name) && driver->indexFile != nullptr &&
                            driver->indexRecordSize != 0 &&
                            stat((name.path + driver->indexFile).c_str(), &st) == 0
                        ? static_cast<uint64_t>(st.st_size) / driver->indexRecordSize
                        : 0;
    return true;
  }

  const uint16_t code = ferrolerr;
  std::string problem;
  if (name.base()) {
    for (const char *const *ext = name.driver->openFiles; ext != nullptr && *ext != nullptr;
         ++ext) {
      if (problem.empty()) problem = DiagnoseFile(name.path + *ext);
    }
  } else {
    problem = DiagnoseDir(name);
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
  if (DenseNumbers(name_)) {
    // A base that counts its messages numbers them 1 to msgCount.
    const uint32_t reachable = Reachable();
    numbers.reserve(reachable);
    for (uint32_t n = 1; n <= reachable; ++n) numbers.push_back(n);
    return numbers;
  }
  // Any other message's uid is its number; the lookup steps over gaps
  // (deleted messages) and over numbers listed twice.
  for (uint32_t n = 0;;) {
    if (n == UINT32_MAX) break;
    uint32_t next = area_->ops->UidToNum(area_, n + 1, UID_NEXT);
    if (next == 0 || next <= n) break;
    numbers.push_back(next);
    n = next;
  }
  return numbers;
}

bool ReadArea::Holds(uint32_t number) const {
  if (area_ == nullptr || number == 0) return false;
  if (DenseNumbers(name_)) return number <= Reachable();
  return area_->ops->UidToNum(area_, number, UID_EXACT) == number;
}

uint32_t ReadArea::Reachable() const {
  if (area_ == nullptr || !DenseNumbers(name_)) return 0;
  if (name_.driver->indexFile == nullptr) return area_->msgCount;
  return static_cast<uint32_t>(std::min<uint64_t>(area_->msgCount, indexRecords_));
}

bool ReadArea::DenseLast(uint32_t *last) const {
  if (area_ == nullptr || !DenseNumbers(name_)) return false;
  *last = Reachable();
  return true;
}

uint32_t ReadArea::Unindexed() const {
  if (area_ == nullptr || !DenseNumbers(name_)) return 0;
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
