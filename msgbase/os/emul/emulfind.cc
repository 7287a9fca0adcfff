// The listing behind both emulated find services: a directory stream of the
// mapped directory, names folded to lower case and matched with WildMatch,
// and each match's status turned into a DOS-family entry.
#include "msgbase/os/emul/emulfind.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "msgbase/os/dirfind.h"
#include "msgbase/os/emul/dospath.h"

struct EMULFIND {
  DIR *stream;
  unsigned attributes;
  char pattern[256];  // folded to lower case
};

namespace {

constexpr unsigned kSelective = EMUL_HIDDEN | EMUL_SYSTEM | EMUL_DIRECTORY;

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void FoldInto(char *to, const char *from) {
  while ((*to++ = Fold(*from++)) != '\0') {
  }
}

// Packs a write time; dates outside what the words hold are brought to the
// nearest end.
void PackTime(time_t when, EMULENTRY *entry) {
  struct tm t;
  if (localtime_r(&when, &t) == nullptr || t.tm_year < 80) {
    entry->date = (1 << 5) | 1;
    entry->time = 0;
    return;
  }
  if (t.tm_year > 80 + 127) {
    entry->date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    entry->time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  entry->date = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  entry->time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

// false for the kinds of file the DOS family does not know.
bool FillEntry(const struct stat &st, const char *name, EMULENTRY *entry) {
  if (S_ISDIR(st.st_mode)) {
    entry->attributes = EMUL_DIRECTORY;
    entry->size = 0;
  } else if (S_ISREG(st.st_mode)) {
    entry->attributes = EMUL_ARCHIVE | ((st.st_mode & S_IWUSR) ? 0 : EMUL_READONLY);
    entry->size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  } else {
    return false;
  }
  PackTime(st.st_mtime, entry);
  size_t n = strnlen(name, sizeof entry->name - 1);
  std::memcpy(entry->name, name, n);
  entry->name[n] = '\0';
  return true;
}

}  // namespace

unsigned EmulFindNext(EMULFIND *find, EMULENTRY *entry) {
  if (find == nullptr || find->stream == nullptr) return EMUL_NO_MORE_FILES;
  while (const dirent *d = readdir(find->stream)) {
    char folded[256];
    if (std::strlen(d->d_name) >= sizeof folded) continue;
    FoldInto(folded, d->d_name);
    if (!WildMatch(folded, find->pattern)) continue;
    struct stat st;
    if (fstatat(dirfd(find->stream), d->d_name, &st, 0) != 0) continue;
    if (!FillEntry(st, d->d_name, entry)) continue;
    if ((entry->attributes & kSelective & ~find->attributes) != 0) continue;
    return EMUL_OK;
  }
  closedir(find->stream);
  find->stream = nullptr;
  return EMUL_NO_MORE_FILES;
}

EMULFIND *EmulFindFirst(const char *pathPattern, unsigned attributes, EMULENTRY *entry,
                        unsigned *error) {
  *error = EMUL_PATH_NOT_FOUND;
  if (pathPattern == nullptr) return nullptr;
  // The directory is everything up to the last separator, or the drive.
  const char *name = pathPattern;
  for (const char *p = pathPattern; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  if (name == pathPattern && pathPattern[0] != '\0' && pathPattern[1] == ':')
    name = pathPattern + 2;
  char dir[DOSPATH_MAX];
  size_t dirLength = static_cast<size_t>(name - pathPattern);
  size_t nameLength = std::strlen(name);
  if (dirLength >= sizeof dir || nameLength >= sizeof EMULFIND::pattern) {
    *error = EMUL_NAME_TOO_LONG;
    return nullptr;
  }
  std::memcpy(dir, pathPattern, dirLength);
  dir[dirLength] = '\0';
  char mapped[DOSPATH_MAX];
  if (dirLength == 0) {
    std::strcpy(mapped, ".");
  } else if (DosMapPath(dir, mapped, sizeof mapped) != 0) {
    *error = EMUL_NAME_TOO_LONG;
    return nullptr;
  }

  EMULFIND *find = new (std::nothrow) EMULFIND;
  if (find == nullptr) {
    *error = EMUL_NO_MEMORY;
    return nullptr;
  }
  find->attributes = attributes;
  FoldInto(find->pattern, name);
  find->stream = opendir(mapped);
  if (find->stream == nullptr) {
    delete find;
    return nullptr;
  }
  if (EmulFindNext(find, entry) != EMUL_OK) {
    EmulFindClose(find);
    *error = EMUL_NO_MORE_FILES;
    return nullptr;
  }
  *error = EMUL_OK;
  return find;
}

void EmulFindClose(EMULFIND *find) {
  if (find == nullptr) return;
  if (find->stream != nullptr) closedir(find->stream);
  delete find;
}

unsigned EmulQueryPath(const char *path, EMULENTRY *entry) {
  char mapped[DOSPATH_MAX];
  if (path == nullptr) return EMUL_FILE_NOT_FOUND;
  if (DosMapPath(path, mapped, sizeof mapped) != 0) return EMUL_NAME_TOO_LONG;
  struct stat st;
  if (stat(mapped, &st) != 0) return errno == ENOTDIR ? EMUL_PATH_NOT_FOUND : EMUL_FILE_NOT_FOUND;
  const char *name = std::strrchr(mapped, '/');
  if (!FillEntry(st, name == nullptr ? mapped : name + 1, entry)) return EMUL_FILE_NOT_FOUND;
  return EMUL_OK;
}
