// OS/2 directory search and existence tests: DosFindFirst, DosFindNext and
// DosFindClose, names compared without regard to case, the entry's size
// handed on so a scan can pass over files too short to be messages, and
// DosQueryPathInfo for directories.
#include <cstring>
#include <new>
#include <string>

#include "msgbase/os/dirfind.h"
#include "msgbase/os/emul/dospath.h"
#include "msgbase/os/os2/os2api.h"

struct DIRFIND {
  char name[DIRFIND_NAMELEN + 1];  // current match, cut to DIRFIND_NAMELEN
  uint8_t attributes;
  uint16_t time;
  uint16_t date;
  uint32_t size;
  HDIR dir;            // null once the search has ended
  uint8_t which;       // the pattern being searched for: 0 the first, 1 the second
  uint32_t searched;   // the attributes asked for
  std::string second;  // the pattern searched for next; "" when none
};

namespace {

void Take(DIRFIND *find, const FILEFINDBUF &found) {
  size_t n = strnlen(found.achName, DIRFIND_NAMELEN);
  std::memcpy(find->name, found.achName, n);
  find->name[n] = '\0';
  find->attributes = found.attrFile;
  find->time = found.ftimeLastWrite;
  find->date = found.fdateLastWrite;
  find->size = found.cbFile;
}

// Starts the search for pattern on find: true positioned on its first
// match, false (nothing left open) when nothing matches.
bool Start(DIRFIND *find, const char *pattern) {
  find->dir = nullptr;
  FILEFINDBUF found;
  uint32_t count = 1;
  if (DosFindFirst(pattern, &find->dir, find->searched, &found, &count) != NO_ERROR || count == 0) {
    if (find->dir != nullptr) DosFindClose(find->dir);
    find->dir = nullptr;
    return false;
  }
  Take(find, found);
  return true;
}

// Moves on to the second pattern, if there is one still to search for.
bool StartSecond(DIRFIND *find) {
  if (find->which != 0 || find->second.empty()) return false;
  find->which = 1;
  return Start(find, find->second.c_str());
}

}  // namespace

DIRFIND *DirFindFirst(const char *pattern, int attributes) {
  return DirFindFirstOf(pattern, nullptr, attributes);
}

DIRFIND *DirFindFirstOf(const char *pattern, const char *second, int attributes) {
  if (pattern == nullptr) return nullptr;
  DIRFIND *find = new (std::nothrow) DIRFIND;
  if (find == nullptr) return nullptr;
  find->which = 0;
  find->searched = static_cast<uint32_t>(attributes);
  if (second != nullptr) find->second = second;
  if (!Start(find, pattern) && !StartSecond(find)) {
    delete find;
    return nullptr;
  }
  return find;
}

int DirFindNext(DIRFIND *find) {
  if (find == nullptr || find->dir == nullptr) return -1;
  FILEFINDBUF found;
  uint32_t count = 1;
  if (DosFindNext(find->dir, &found, &count) != NO_ERROR || count == 0) {
    DosFindClose(find->dir);
    find->dir = nullptr;
    return StartSecond(find) ? 0 : -1;
  }
  Take(find, found);
  return 0;
}

int DirFindWhich(const DIRFIND *find) { return find == nullptr ? -1 : find->which; }

void DirFindClose(DIRFIND *find) {
  if (find == nullptr) return;
  if (find->dir != nullptr) DosFindClose(find->dir);
  delete find;
}

const char *DirFindName(const DIRFIND *find) { return find == nullptr ? nullptr : find->name; }

int64_t DirFindSize(const DIRFIND *find) {
  return find == nullptr ? -1 : static_cast<int64_t>(find->size);
}

// The search's attributes tell a directory from a file, not a regular file
// from a device; every opener asks the file itself.
int DirFindRegular(const DIRFIND * /*find*/) { return 0; }

// Files are opened by path here.
int OpenDirectory(const char * /*path*/) { return -1; }
void CloseDirectory(int /*dir*/) {}

// Every 128th listed number the scan yields the processor for a moment, so
// that listing a large area does not hold it for the whole scan.
void OsScanPause(uint32_t listed) {
  if (listed % 128 == 127) DosSleep(1);
}

int DirFileExists(const char *path) {
  DIRFIND *find = DirFindFirst(path, FILE_NORMAL);
  if (find == nullptr) return 0;
  DirFindClose(find);
  return 1;
}

int PathExists(const char *path) {
  if (path == nullptr) return 0;
  if (IsDriveRoot(path)) return 1;
  FILESTATUS info;
  return DosQueryPathInfo(path, FIL_STANDARD, &info) == NO_ERROR &&
                 (info.attrFile & FILE_DIRECTORY) != 0
             ? 1
             : 0;
}
