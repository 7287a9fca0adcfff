// Directory listing of the emulated DOS-family file system, shared by the
// OS/2 and DOS builds' find services: entries matched by a wildcard without
// regard to case, with their attribute byte, write time and date and size.
#ifndef FERROL_EMUL_EMULFIND_H
#define FERROL_EMUL_EMULFIND_H

#include <cstdint>

// Attribute bits of an entry. Regular files carry ARCHIVE, and READONLY when
// their owner may not write them; directories carry DIRECTORY. Other kinds
// of file (devices, pipes, sockets, dangling links) are not listed.
enum : uint8_t {
  EMUL_READONLY = 0x01,
  EMUL_HIDDEN = 0x02,
  EMUL_SYSTEM = 0x04,
  EMUL_DIRECTORY = 0x10,
  EMUL_ARCHIVE = 0x20,
};

// Error numbers, shared by the DOS and OS/2 families.
constexpr unsigned EMUL_OK = 0;
constexpr unsigned EMUL_FILE_NOT_FOUND = 2;
constexpr unsigned EMUL_PATH_NOT_FOUND = 3;
constexpr unsigned EMUL_NO_MEMORY = 8;
constexpr unsigned EMUL_NO_MORE_FILES = 18;
constexpr unsigned EMUL_NAME_TOO_LONG = 206;

struct EMULENTRY {
  char name[256];
  uint8_t attributes;
  uint16_t time;  // of the last write, DOS-packed: hours, minutes, 2-second units
  uint16_t date;  // DOS-packed: years since 1980, month, day; 1980-01-01 before then
  uint32_t size;  // bytes; 0xFFFFFFFF for a file larger than that
};

struct EMULFIND;

// Starts a listing of pathPattern: a directory path (mapped as dospath.h says) and
// a last component that may hold "*" and "?", matched without regard to
// case. Entries with HIDDEN, SYSTEM or DIRECTORY are listed only when the
// bit is in attributes. The handle, with the first match in entry, or null
// with *error: EMUL_NO_MORE_FILES (nothing matches), EMUL_PATH_NOT_FOUND (no
// such directory), EMUL_NO_MEMORY, EMUL_NAME_TOO_LONG.
EMULFIND *EmulFindFirst(const char *pathPattern, unsigned attributes, EMULENTRY *entry,
                        unsigned *error);

// The next match into entry: EMUL_OK, or EMUL_NO_MORE_FILES at the end.
unsigned EmulFindNext(EMULFIND *find, EMULENTRY *entry);

// Ends a listing; null is accepted.
void EmulFindClose(EMULFIND *find);

// What path names (links followed): EMUL_OK with entry filled, or
// EMUL_FILE_NOT_FOUND, EMUL_PATH_NOT_FOUND, EMUL_NAME_TOO_LONG.
unsigned EmulQueryPath(const char *path, EMULENTRY *entry);

#endif  // FERROL_EMUL_EMULFIND_H
