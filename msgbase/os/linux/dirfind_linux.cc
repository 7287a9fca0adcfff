// Linux directory search and existence tests: the find-first/find-next shape
// of the other builds, built on directory streams and WildMatch, with names
// compared byte for byte.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <new>

#include "msgbase/os/dirfind.h"
#include "msgbase/os/oscalls.h"

struct DIRFIND {
  char name[DIRFIND_NAMELEN + 1];  // current match, cut to DIRFIND_NAMELEN
  unsigned char type;              // its entry type (DT_REG, DT_LNK, DT_UNKNOWN, ...)
  DIR *stream;                     // null once the directory has ended
  char directory[1024];
  char namePattern[1024];
};

namespace {

// Reads on to the next matching entry: 0, or -1 (and the stream closed) at
// the end of the directory.
int NextMatch(DIRFIND *find) {
  if (find->stream == nullptr) return -1;
  while (const dirent *entry = readdir(find->stream)) {
    if (WildMatch(entry->d_name, find->namePattern)) {
      size_t n = strnlen(entry->d_name, DIRFIND_NAMELEN);
      std::memcpy(find->name, entry->d_name, n);
      find->name[n] = '\0';
      find->type = entry->d_type;
      return 0;
    }
  }
  closedir(find->stream);
  find->stream = nullptr;
  return -1;
}

}  // namespace

DIRFIND *DirFindFirst(const char *pattern, int /*attributes*/) {
  if (pattern == nullptr) return nullptr;
  DIRFIND *find = new (std::nothrow) DIRFIND;
  if (find == nullptr) return nullptr;

  const char *slash = std::strrchr(pattern, '/');
  const char *dir = ".";
  size_t dirLen = 1;
  const char *namePattern = pattern;
  if (slash != nullptr) {
    // "/name" is a name in the root directory, not in a directory named "".
    dir = slash == pattern ? "/" : pattern;
    dirLen = slash == pattern ? 1 : static_cast<size_t>(slash - pattern);
    namePattern = slash + 1;
  }
  size_t nameLen = std::strlen(namePattern);
  if (dirLen >= sizeof find->directory || nameLen >= sizeof find->namePattern) {
    delete find;
    return nullptr;
  }
  std::memcpy(find->directory, dir, dirLen);
  find->directory[dirLen] = '\0';
  std::memcpy(find->namePattern, namePattern, nameLen + 1);
  find->name[0] = '\0';
  find->type = DT_UNKNOWN;

  find->stream = opendir(find->directory);
  if (find->stream == nullptr || NextMatch(find) != 0) {
    DirFindClose(find);
    return nullptr;
  }
  return find;
}

int DirFindNext(DIRFIND *find) { return find == nullptr ? -1 : NextMatch(find); }

void DirFindClose(DIRFIND *find) {
  if (find == nullptr) return;
  if (find->stream != nullptr) closedir(find->stream);
  delete find;
}

const char *DirFindName(const DIRFIND *find) { return find == nullptr ? nullptr : find->name; }

int DirFileExists(const char *path) {
  if (path == nullptr) return 0;
  const char *slash = std::strrchr(path, '/');
  const char *last = slash == nullptr ? path : slash + 1;
  if (*last == '\0') return 0;  // no entry has an empty name
  if (std::strpbrk(last, "*?") == nullptr) {
    // One lstat of the exact name, so the cost does not grow with the
    // directory. lstat, not stat: a listing shows a dangling link too.
    struct stat st;
    return lstat(path, &st) == 0 ? 1 : 0;
  }
  DIRFIND *find = DirFindFirst(path, 0);
  if (find == nullptr) return 0;
  DirFindClose(find);
  return 1;
}

int PathExists(const char *path) {
  if (path == nullptr) return 0;
  // Non-blocking and without taking a terminal, so a FIFO or a device named
  // as an area answers at once instead of stalling the run.
  int fd = oscalls.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return 0;
  oscalls.close(fd);
  return 1;
}

int64_t DirFindSize(const DIRFIND * /*find*/) { return -1; }

int OpenDirectory(const char *path) {
  return oscalls.open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
}

void CloseDirectory(int dir) {
  if (dir >= 0) oscalls.close(dir);
}

// A file system that leaves the type out (DT_UNKNOWN) gets no answer here:
// the caller then asks the file itself.
int DirFindRegular(const DIRFIND *find) { return find != nullptr && find->type == DT_REG ? 1 : 0; }

void OsScanPause(uint32_t /*listed*/) {}
