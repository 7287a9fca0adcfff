// Feeds arbitrary path text to the OS/2 and DOS builds' file system: the
// path mapping into buffers of every size (the result must fit and end in
// its NUL, or be refused), the drive-root test, the directory search and the
// path query. Linked with the OS/2 build; the code is the DOS build's too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "msgbase/os/emul/dospath.h"
#include "msgbase/os/emul/emulfind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t room = 1 + data[0] % 64;  // a small buffer now and then
  const std::string path(reinterpret_cast<const char *>(data + 1), size - 1);
  const char *text = path.c_str();  // up to the first NUL

  char out[DOSPATH_MAX + 1];
  std::memset(out, 0x7f, sizeof out);
  const size_t limit = data[0] & 0x80 ? room : DOSPATH_MAX;
  if (DosMapPath(text, out, limit) == 0) {
    const void *end = std::memchr(out, '\0', limit);
    if (end == nullptr) __builtin_trap();
    // Never longer than what it maps: a drive goes, separators do not grow.
    if (std::strlen(out) > std::strlen(text) + 1) __builtin_trap();
  }
  if (out[limit] != 0x7f) __builtin_trap();  // nothing written past the buffer

  IsDriveRoot(text);
  EMULENTRY entry;
  unsigned error;
  if (EMULFIND *find = EmulFindFirst(text, 0x16, &entry, &error)) {
    for (int i = 0; i < 8 && EmulFindNext(find, &entry) == EMUL_OK; ++i) {
      if (std::memchr(entry.name, '\0', sizeof entry.name) == nullptr) __builtin_trap();
    }
    EmulFindClose(find);
  }
  EmulQueryPath(text, &entry);
  return 0;
}
