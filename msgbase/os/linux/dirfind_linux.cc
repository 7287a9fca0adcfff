// Linux directory search and existence tests: the find-first/find-next shape
// of the other builds, built on large directory reads (getdents64) and
// WildMatch, with names compared byte for byte. The entries' types come with
// the listing, so no entry is asked about on its own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "msgbase/os/dirfind.h"
#include "msgbase/os/oscalls.h"

namespace {

// Bytes of directory entries one read fetches: a directory of 60,000
// message files comes in a handful of reads.
constexpr size_t kListingRead = 256 * 1024;

// One entry as getdents64 stores it.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

}  // namespace

struct DIRFIND {
  char name[DIRFIND_NAMELEN + 1];  // current match, cut to DIRFIND_NAMELEN
  unsigned char type;              // its entry type (DT_REG, DT_LNK, DT_UNKNOWN, ...)
  int fd;                          // the directory; -1 once it has ended
  size_t filled;                   // bytes of entries in buffer
  size_t at;                       // the next entry's offset in buffer
  char *buffer;                    // kListingRead bytes
  unsigned char which;             // the pattern the current match matched
  char directory[1024];
  char namePattern[1024];
  char secondPattern[1024];  // "" when the search has one pattern
};

namespace {

void EndListing(DIRFIND *find) {
  if (find->fd >= 0) close(find->fd);
  find->fd = -1;
  std::free(find->buffer);
  find->buffer = nullptr;
}

// Reads on to the next matching entry: 0, or -1 (and the directory closed)
// at the end of the directory or when it cannot be read further.
int NextMatch(DIRFIND *find) {
  while (find->fd >= 0) {
    if (find->at >= find->filled) {
      const long got = syscall(SYS_getdents64, find->fd, find->buffer, kListingRead);
      if (got <= 0) break;
      find->filled = static_cast<size_t>(got);
      find->at = 0;
    }
    const auto *entry = reinterpret_cast<const LinuxDirent64 *>(find->buffer + find->at);
    if (entry->d_reclen == 0) break;  // never from a sound system: no endless loop
    find->at += entry->d_reclen;
    const char *entryName =
        find->buffer + (find->at - entry->d_reclen) + offsetof(LinuxDirent64, d_name);
    const bool first = WildMatch(entryName, find->namePattern) != 0;
    if (first || (find->secondPattern[0] != '\0' && WildMatch(entryName, find->secondPattern))) {
      find->which = first ? 0 : 1;
      size_t n = strnlen(entryName, DIRFIND_NAMELEN);
      std::memcpy(find->name, entryName, n);
      find->name[n] = '\0';
      find->type = entry->d_type;
      return 0;
    }
  }
  EndListing(find);
  return -1;
}

}  // namespace

DIRFIND *DirFindFirst(const char *pattern, int attributes) {
  return DirFindFirstOf(pattern, nullptr, attributes);
}

DIRFIND *DirFindFirstOf(const char *pattern, const char *second, int /*attributes*/) {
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
  find->secondPattern[0] = '\0';
  if (second != nullptr) {
    // The second pattern's name part; its directory is the first's.
    const char *secondSlash = std::strrchr(second, '/');
    const char *secondName = secondSlash == nullptr ? second : secondSlash + 1;
    const size_t secondLen = std::strlen(secondName);
    if (secondLen == 0 || secondLen >= sizeof find->secondPattern) {
      delete find;
      return nullptr;
    }
    std::memcpy(find->secondPattern, secondName, secondLen + 1);
  }
  find->which = 0;
  find->name[0] = '\0';
  find->type = DT_UNKNOWN;
  find->filled = 0;
  find->at = 0;
  find->buffer = static_cast<char *>(std::malloc(kListingRead));
  find->fd = find->buffer == nullptr
                 ? -1
                 : open(find->directory, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (find->fd < 0 || NextMatch(find) != 0) {
    DirFindClose(find);
    return nullptr;
  }
  return find;
}

int DirFindNext(DIRFIND *find) { return find == nullptr ? -1 : NextMatch(find); }

int DirFindWhich(const DIRFIND *find) { return find == nullptr ? -1 : find->which; }

void DirFindClose(DIRFIND *find) {
  if (find == nullptr) return;
  EndListing(find);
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
