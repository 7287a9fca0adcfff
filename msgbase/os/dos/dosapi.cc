// The emulated DOS services: the region lock is an fcntl record lock taken
// through oscalls, the search is the shared DOS-family listing cut to 8.3
// name lengths, the open is a mapped open.
#include "msgbase/os/dos/dosapi.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "msgbase/os/emul/emulfind.h"
#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"
#include "msgbase/os/osclock.h"

namespace {

static_assert(DOSERR_FILE_NOT_FOUND == EMUL_FILE_NOT_FOUND &&
                  DOSERR_PATH_NOT_FOUND == EMUL_PATH_NOT_FOUND &&
                  DOSERR_NO_MEMORY == EMUL_NO_MEMORY && DOSERR_NO_MORE_FILES == EMUL_NO_MORE_FILES,
              "the listing's error numbers are the system's");

void Take(DOSFINDDATA *found, const EMULENTRY &entry) {
  found->attrib = entry.attributes;
  found->wrTime = entry.time;
  found->wrDate = entry.date;
  found->size = entry.size;
  size_t n = strnlen(entry.name, sizeof found->name - 1);
  std::memcpy(found->name, entry.name, n);
  found->name[n] = '\0';
}

// The system's error number for a failed file call.
unsigned DosError(int error) {
  switch (error) {
    case ENOENT:
      return DOSERR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
      return DOSERR_PATH_NOT_FOUND;
    default:
      return DOSERR_ACCESS_DENIED;
  }
}

}  // namespace

unsigned DosRegionLock(int handle, unsigned subfunction, uint32_t offset, uint32_t length) {
  if (subfunction != DOS_REGION_LOCK && subfunction != DOS_REGION_UNLOCK) {
    return DOSERR_INVALID_FUNCTION;
  }
  if (fcntl(handle, F_GETFD) == -1) return DOSERR_INVALID_HANDLE;
  if (length == 0) return DOSERR_NONE;
  struct flock request = {};
  request.l_type = subfunction == DOS_REGION_LOCK ? F_WRLCK : F_UNLCK;
  request.l_whence = SEEK_SET;
  request.l_start = static_cast<off_t>(offset);
  request.l_len = static_cast<off_t>(length);
  if (oscalls.lock(handle, F_SETLK, &request) == 0) return DOSERR_NONE;
  return errno == EAGAIN || errno == EACCES ? DOSERR_LOCK_VIOLATION : DOSERR_ACCESS_DENIED;
}

unsigned DosFindFirstFile(const char *pathPattern, unsigned attributes, DOSFINDDATA *found) {
  found->search = nullptr;
  EMULENTRY entry;
  unsigned error;
  EMULFIND *search = EmulFindFirst(pathPattern, attributes, &entry, &error);
  if (search == nullptr) return error == EMUL_NAME_TOO_LONG ? DOSERR_PATH_NOT_FOUND : error;
  found->search = search;
  Take(found, entry);
  return DOSERR_NONE;
}

unsigned DosFindNextFile(DOSFINDDATA *found) {
  if (found->search == nullptr) return DOSERR_NO_MORE_FILES;
  EMULENTRY entry;
  if (EmulFindNext(found->search, &entry) != EMUL_OK) {
    DosFindDone(found);
    return DOSERR_NO_MORE_FILES;
  }
  Take(found, entry);
  return DOSERR_NONE;
}

void DosFindDone(DOSFINDDATA *found) {
  EmulFindClose(found->search);
  found->search = nullptr;
}

int DosOpenFile(const char *path, int flags, int permissions) {
  return OpenRegularFile(path, flags, permissions);
}

unsigned DosRenameFile(const char *from, const char *to) {
  // The emulation gives the new name with link(), which refuses an existing
  // name as the system does, and then drops the old one.
  if (oscalls.link(from, to) != 0) return DosError(errno);
  oscalls.unlink(from);
  return DOSERR_NONE;
}

unsigned DosDeleteFile(const char *path) {
  return oscalls.unlink(path) == 0 ? DOSERR_NONE : DosError(errno);
}

void DosDelaySeconds(unsigned seconds) { osclock.sleepMs(seconds * 1000u); }
