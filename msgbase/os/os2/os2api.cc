// The emulated OS/2 services: locks are fcntl record locks taken through
// oscalls and polled until the time-out runs out, searches and path queries
// go to the shared DOS-family listing, the clock and the sleep are the clock
// table's (osclock.h).
#include "msgbase/os/os2/os2api.h"

#include <fcntl.h>

#include <cerrno>
#include <ctime>
#include <new>

#include "msgbase/os/emul/emulfind.h"
#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"
#include "msgbase/os/osclock.h"

struct OS2FIND {
  EMULFIND *listing;
};

namespace {

static_assert(ERROR_FILE_NOT_FOUND == EMUL_FILE_NOT_FOUND &&
                  ERROR_PATH_NOT_FOUND == EMUL_PATH_NOT_FOUND &&
                  ERROR_NOT_ENOUGH_MEMORY == EMUL_NO_MEMORY &&
                  ERROR_NO_MORE_FILES == EMUL_NO_MORE_FILES &&
                  ERROR_FILENAME_EXCED_RANGE == EMUL_NAME_TOO_LONG,
              "the listing's error numbers are the system's");

// How often a lock held elsewhere is asked for again while a time-out runs.
constexpr uint32_t kPollMs = 10;

APIRET Request(int file, short kind, const FILELOCK &range) {
  struct flock request = {};
  request.l_type = kind;
  request.l_whence = SEEK_SET;
  request.l_start = static_cast<off_t>(range.offset);
  request.l_len = static_cast<off_t>(range.range);
  if (oscalls.lock(file, F_SETLK, &request) == 0) return NO_ERROR;
  switch (errno) {
    case EAGAIN:
    case EACCES:
      return ERROR_LOCK_VIOLATION;
    case EBADF:  // the handle is open (checked first) but not for this kind of lock
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

// The system's error number for a failed file call.
APIRET Os2Error(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
      return ERROR_PATH_NOT_FOUND;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

void CopyEntry(const EMULENTRY &entry, FILEFINDBUF *found) {
  found->attrFile = entry.attributes;
  found->ftimeLastWrite = entry.time;
  found->fdateLastWrite = entry.date;
  found->cbFile = entry.size;
  static_assert(sizeof found->achName == sizeof entry.name);
  for (size_t i = 0; i < sizeof found->achName; ++i) {
    found->achName[i] = entry.name[i];
    if (entry.name[i] == '\0') break;
  }
}

}  // namespace

APIRET DosSetFileLocks(int file, const FILELOCK *unlock, const FILELOCK *lock, uint32_t timeout,
                       uint32_t flags) {
  if (fcntl(file, F_GETFD) == -1) return ERROR_INVALID_HANDLE;
  if (unlock != nullptr && unlock->range != 0) {
    APIRET rc = Request(file, F_UNLCK, *unlock);
    if (rc != NO_ERROR) return rc;
  }
  if (lock == nullptr || lock->range == 0) return NO_ERROR;
  const short kind = (flags & LOCK_SHARED) ? F_RDLCK : F_WRLCK;
  for (uint32_t waited = 0;;) {
    APIRET rc = Request(file, kind, *lock);
    if (rc != ERROR_LOCK_VIOLATION || waited >= timeout) return rc;
    const uint32_t step = timeout - waited < kPollMs ? timeout - waited : kPollMs;
    osclock.sleepMs(step);
    waited += step;
  }
}

APIRET DosFindFirst(const char *pathPattern, HDIR *dir, uint32_t attributes, FILEFINDBUF *found,
                    uint32_t *count) {
  if (dir == nullptr || found == nullptr || count == nullptr || *count == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  *dir = nullptr;
  *count = 0;
  EMULENTRY entry;
  unsigned error;
  EMULFIND *listing = EmulFindFirst(pathPattern, attributes, &entry, &error);
  if (listing == nullptr) return error;
  OS2FIND *handle = new (std::nothrow) OS2FIND{listing};
  if (handle == nullptr) {
    EmulFindClose(listing);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  CopyEntry(entry, found);
  *count = 1;
  *dir = handle;
  return NO_ERROR;
}

APIRET DosFindNext(HDIR dir, FILEFINDBUF *found, uint32_t *count) {
  if (dir == nullptr) return ERROR_INVALID_HANDLE;
  if (found == nullptr || count == nullptr || *count == 0) return ERROR_INVALID_PARAMETER;
  *count = 0;
  EMULENTRY entry;
  APIRET rc = EmulFindNext(dir->listing, &entry);
  if (rc != NO_ERROR) return rc;
  CopyEntry(entry, found);
  *count = 1;
  return NO_ERROR;
}

APIRET DosFindClose(HDIR dir) {
  if (dir == nullptr) return ERROR_INVALID_HANDLE;
  EmulFindClose(dir->listing);
  delete dir;
  return NO_ERROR;
}

APIRET DosQueryPathInfo(const char *path, uint32_t level, FILESTATUS *info) {
  if (level != FIL_STANDARD || info == nullptr) return ERROR_INVALID_PARAMETER;
  EMULENTRY entry;
  APIRET rc = EmulQueryPath(path, &entry);
  if (rc != NO_ERROR) return rc;
  info->attrFile = entry.attributes;
  info->ftimeLastWrite = entry.time;
  info->fdateLastWrite = entry.date;
  info->cbFile = entry.size;
  return NO_ERROR;
}

APIRET DosMove(const char *from, const char *to) {
  // The emulation gives the new name with link(), which refuses an existing
  // name as the system does, and then drops the old one.
  if (oscalls.link(from, to) != 0) return Os2Error(errno);
  oscalls.unlink(from);
  return NO_ERROR;
}

APIRET DosDelete(const char *path) {
  return oscalls.unlink(path) == 0 ? NO_ERROR : Os2Error(errno);
}

APIRET DosSleep(uint32_t ms) {
  osclock.sleepMs(ms);
  return NO_ERROR;
}

APIRET DosGetDateTime(DATETIME *now) {
  if (now == nullptr) return ERROR_INVALID_PARAMETER;
  time_t seconds;
  unsigned hundredths = 0;
  struct timespec ts;
  if (OsClockIsSystem() && clock_gettime(CLOCK_REALTIME, &ts) == 0) {
    // One reading for both, so the hundredths belong to that second.
    seconds = ts.tv_sec;
    hundredths = static_cast<unsigned>(ts.tv_nsec / 10000000);
  } else {
    seconds = osclock.now();
  }
  struct tm t;
  if (localtime_r(&seconds, &t) == nullptr) {
    t = {};
    t.tm_year = 80;
    t.tm_mday = 1;
    t.tm_wday = 2;  // 1 January 1980 was a Tuesday
    hundredths = 0;
  }
  now->hours = static_cast<uint8_t>(t.tm_hour);
  now->minutes = static_cast<uint8_t>(t.tm_min);
  now->seconds = static_cast<uint8_t>(t.tm_sec);
  now->hundredths = static_cast<uint8_t>(hundredths);
  now->day = static_cast<uint8_t>(t.tm_mday);
  now->month = static_cast<uint8_t>(t.tm_mon + 1);
  now->year = static_cast<uint16_t>(t.tm_year + 1900);
  now->weekday = static_cast<uint8_t>(t.tm_wday);
  return NO_ERROR;
}

int Os2SharingOpen(const char *path, int flags, int share, int permissions) {
  if (share != OS2_DENYNONE) {
    errno = EINVAL;
    return -1;
  }
  return OpenRegularFile(path, flags, permissions);
}
