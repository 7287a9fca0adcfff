// Path mapping of the emulated DOS-family file system: drive letters and
// backslashes onto POSIX paths, names resolved without regard to case one
// component at a time.
#include "msgbase/os/emul/dospath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(const char *entry, const char *name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (entry[i] == '\0' || Fold(entry[i]) != Fold(name[i])) return false;
  }
  return entry[length] == '\0';
}

// Looks in dir for an entry named name[0, length) without regard to case;
// the least such name in byte order goes to found (256 bytes).
bool FindNoCase(const char *dir, const char *name, size_t length, char *found) {
  if (length == 0 || length > 255) return false;
  DIR *stream = opendir(dir);
  if (stream == nullptr) return false;
  bool any = false;
  while (const dirent *entry = readdir(stream)) {
    if (!SameNoCase(entry->d_name, name, length)) continue;
    if (!any || std::strcmp(entry->d_name, found) < 0) {
      std::memcpy(found, entry->d_name, length + 1);
      any = true;
    }
  }
  closedir(stream);
  return any;
}

}  // namespace

int DosMapPath(const char *path, char *out, size_t size) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  size_t n = 0;
  auto put = [&](const char *text, size_t length) {
    if (n + length >= size) return false;
    std::memcpy(out + n, text, length);
    n += length;
    out[n] = '\0';
    return true;
  };
  if (size == 0 || !put("", 0)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  bool fits = true;

  const char *p = path;
  bool drive = IsLetter(p[0]) && p[1] == ':';
  if (drive) p += 2;
  if (IsSeparator(*p)) {
    fits = put("/", 1);
    while (IsSeparator(*p)) ++p;
  } else if (drive && *p == '\0') {
    fits = put(".", 1);
  }

  bool resolving = true;
  while (fits && *p != '\0') {
    const char *end = p;
    while (*end != '\0' && !IsSeparator(*end)) ++end;
    const size_t length = static_cast<size_t>(end - p);
    const size_t start = n;
    if (!put(p, length)) {
      fits = false;
      break;
    }
    const bool dots = (length == 1 && p[0] == '.') || (length == 2 && p[0] == '.' && p[1] == '.');
    struct stat st;
    if (resolving && !dots && start < DOSPATH_MAX && lstat(out, &st) != 0) {
      // The directory this component lives in, as mapped so far.
      char dir[DOSPATH_MAX];
      if (start == 0) {
        std::strcpy(dir, ".");
      } else if (start == 1) {
        std::strcpy(dir, "/");
      } else {
        std::memcpy(dir, out, start - 1);
        dir[start - 1] = '\0';
      }
      char found[256];
      if (FindNoCase(dir, p, length, found) ||
          (length > 1 && p[length - 1] == '.' && FindNoCase(dir, p, length - 1, found))) {
        n = start;
        put(found, std::strlen(found));  // never longer than the component
      } else {
        resolving = false;
      }
    }
    p = end;
    if (IsSeparator(*p)) {
      fits = put("/", 1);
      while (IsSeparator(*p)) ++p;
    }
  }
  if (!fits) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

int IsDriveRoot(const char *path) {
  if (path == nullptr || !IsLetter(path[0]) || path[1] != ':') return 0;
  return path[2] == '\0' || (path[2] == '\\' && path[3] == '\0') ? 1 : 0;
}
