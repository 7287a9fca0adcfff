// DOS directory search and existence tests: the run-time library's
// find-first/find-next, names compared without regard to case, the entry's
// size handed on so a scan can pass over files too short to be messages.
#include <cstring>
#include <new>
#include <string>

#include "msgbase/os/dirfind.h"
#include "msgbase/os/dos/dosapi.h"
#include "msgbase/os/emul/dospath.h"
#include "msgbase/os/os.h"

struct DIRFIND {
  char name[DIRFIND_NAMELEN + 1];
  DOSFINDDATA data;    // the search, with the current entry's attributes and size
  uint8_t which;       // the pattern being searched for: 0 the first, 1 the second
  unsigned searched;   // the attributes asked for
  std::string second;  // the pattern searched for next; "" when none
};

namespace {

void TakeName(DIRFIND *find) {
  size_t n = strnlen(find->data.name, DIRFIND_NAMELEN);
  std::memcpy(find->name, find->data.name, n);
  find->name[n] = '\0';
}

// Starts the search for pattern on find: true positioned on its first
// match, false (the search ended) when nothing matches.
bool Start(DIRFIND *find, const char *pattern) {
  if (DosFindFirstFile(pattern, find->searched, &find->data) != DOSERR_NONE) {
    DosFindDone(&find->data);
    return false;
  }
  TakeName(find);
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
  find->searched = static_cast<unsigned>(attributes);
  if (second != nullptr) find->second = second;
  if (!Start(find, pattern) && !StartSecond(find)) {
    delete find;
    return nullptr;
  }
  return find;
}

int DirFindNext(DIRFIND *find) {
  if (find == nullptr) return -1;
  if (DosFindNextFile(&find->data) != DOSERR_NONE) {
    if (find->which != 0 || find->second.empty()) return -1;
    DosFindDone(&find->data);
    return StartSecond(find) ? 0 : -1;
  }
  TakeName(find);
  return 0;
}

int DirFindWhich(const DIRFIND *find) { return find == nullptr ? -1 : find->which; }

void DirFindClose(DIRFIND *find) {
  if (find == nullptr) return;
  DosFindDone(&find->data);
  delete find;
}

const char *DirFindName(const DIRFIND *find) { return find == nullptr ? nullptr : find->name; }

int64_t DirFindSize(const DIRFIND *find) {
  return find == nullptr ? -1 : static_cast<int64_t>(find->data.size);
}

// The search's attributes tell a directory from a file, not a regular file
// from a device; every opener asks the file itself.
int DirFindRegular(const DIRFIND * /*find*/) { return 0; }

// Files are opened by path here.
int OpenDirectory(const char * /*path*/) { return -1; }
void CloseDirectory(int /*dir*/) {}

void OsScanPause(uint32_t /*listed*/) {}

int DirFileExists(const char *path) {
  DIRFIND *find = DirFindFirst(path, DOSATTR_NORMAL);
  if (find == nullptr) return 0;
  DirFindClose(find);
  return 1;
}

// A directory is found by searching for its own name with the directory
// attribute, so a trailing backslash (which would ask for its contents) is
// taken off first.
int PathExists(const char *path) {
  if (path == nullptr) return 0;
  if (IsDriveRoot(path) || std::strcmp(path, "\\") == 0) return 1;
  char name[DOSPATH_MAX];
  size_t n = std::strlen(path);
  if (n >= sizeof name) return 0;
  std::memcpy(name, path, n + 1);
  RemoveTrailingChar(name, '\\');
  // Names that differ only in case are one name here, but this file system
  // may hold a file and a directory of it: any directory among them counts.
  DOSFINDDATA found;
  unsigned rc = DosFindFirstFile(name, DOSATTR_SUBDIR, &found);
  bool directory = false;
  for (; rc == DOSERR_NONE && !directory; rc = DosFindNextFile(&found)) {
    directory = (found.attrib & DOSATTR_SUBDIR) != 0;
  }
  DosFindDone(&found);
  return directory ? 1 : 0;
}
