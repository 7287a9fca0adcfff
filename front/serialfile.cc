// The MSGID serial file: one line, the last serial given, rewritten in place
// under a lock on its first byte.
#include "front/serialfile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "msgbase/os/lockbytes.h"
#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The last serial of the file's text; false when the text is not one.
bool ParseSerial(const char *text, ssize_t n, uint32_t *last) {
  if (n != SERIAL_TEXT_SIZE || text[SERIAL_TEXT_SIZE - 1] != '\n') return false;
  uint32_t v = 0;
  for (int i = 0; i < SERIAL_TEXT_SIZE - 1; ++i) {
    int d = HexDigit(text[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *last = v;
  return true;
}

// Reads the last serial. A file is made whole with its first serial, so an
// empty one was cut short by something else, and the serials given before
// are unknown: one taken now could repeat one of them.
bool ReadLast(int fd, uint32_t *last, const char **reason) {
  char text[SERIAL_TEXT_SIZE + 8];
  ssize_t n = pread(fd, text, sizeof text, 0);
  if (n < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (n == 0) {
    *reason = "it is empty, so the last serial given is unknown (damaged)";
    return false;
  }
  if (!ParseSerial(text, n, last)) {
    *reason = "it holds no serial (damaged)";
    return false;
  }
  return true;
}

bool Lock(int fd, const char **reason) {
  if (LockByteWithin(fd, SERIAL_LOCK_BYTE, SERIAL_LOCK_WAIT_MS) == 0) return true;
  *reason = "another process held it locked for over 2 seconds";
  return false;
}

// Reads the last serial and writes the next; the lock is held.
bool Advance(int fd, uint32_t candidate, uint32_t *serial, const char **reason) {
  uint32_t next = candidate, last = 0;
  if (!ReadLast(fd, &last, reason)) return false;
  if (last == 0xFFFFFFFFu) {
    *reason = "no serial is left above its last";
    return false;
  }
  if (last + 1 > next) next = last + 1;
  char text[SERIAL_TEXT_SIZE + 8];
  std::snprintf(text, sizeof text, "%08lx\n", static_cast<unsigned long>(next));
  if (PwriteWhole(fd, text, SERIAL_TEXT_SIZE, 0) != SERIAL_TEXT_SIZE || fdatasync(fd) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  *serial = next;
  return true;
}

}  // namespace

int OpenSerialFile(const char *path, const char **reason) {
  // A new file starts below every serial, so its first is the clock's.
  int fd = OsOpenStateFile(path, "00000000\n", reason);
  if (fd < 0) return -1;
  uint32_t last;
  bool sound = Lock(fd, reason) && ReadLast(fd, &last, reason);
  UnlockByte(fd, SERIAL_LOCK_BYTE);
  if (!sound) {
    close(fd);
    return -1;
  }
  return fd;
}

bool TakeFileSerial(int fd, uint32_t candidate, uint32_t *serial, const char **reason) {
  if (!Lock(fd, reason)) return false;
  bool taken = Advance(fd, candidate, serial, reason);
  UnlockByte(fd, SERIAL_LOCK_BYTE);
  return taken;
}

bool PeekSerialFile(const char *path, uint32_t *last, bool *empty, const char **reason) {
  int fd = OsOpenStateFileToRead(path, reason);
  if (fd < 0 && *reason == nullptr) {
    *empty = true;
    return true;
  }
  if (fd < 0) return false;
  *empty = false;
  bool read = ReadLast(fd, last, reason);
  close(fd);
  return read;
}
