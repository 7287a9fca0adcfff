// The OS/2 system services the OS/2 build calls, emulated on this machine:
// range locks with a time-out, the directory search, the path query, the
// sleep, the date and time, and the run-time library's sharing open. Only
// what this program asks of them is there; paths follow emul/dospath.h.
#ifndef FERROL_OS2_OS2API_H
#define FERROL_OS2_OS2API_H

#include <cstdint>

using APIRET = uint32_t;

enum : APIRET {
  NO_ERROR = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_NO_MORE_FILES = 18,
  ERROR_LOCK_VIOLATION = 33,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_FILENAME_EXCED_RANGE = 206,
};

// File attributes; FILE_NORMAL (0) asks a search for plain files only.
enum : uint32_t {
  FILE_NORMAL = 0x00,
  FILE_READONLY = 0x01,
  FILE_HIDDEN = 0x02,
  FILE_SYSTEM = 0x04,
  FILE_DIRECTORY = 0x10,
  FILE_ARCHIVED = 0x20,
};

constexpr uint32_t FIL_STANDARD = 1;  // the one DosQueryPathInfo level there is

// A byte range of a file; a range of 0 asks for nothing.
struct FILELOCK {
  uint32_t offset;
  uint32_t range;
};

constexpr uint32_t LOCK_SHARED = 0x01;  // DosSetFileLocks flag: a shared lock

struct FILEFINDBUF {
  uint8_t attrFile;
  uint16_t ftimeLastWrite;
  uint16_t fdateLastWrite;
  uint32_t cbFile;
  char achName[256];
};

struct FILESTATUS {
  uint8_t attrFile;
  uint16_t ftimeLastWrite;
  uint16_t fdateLastWrite;
  uint32_t cbFile;
};

struct DATETIME {
  uint8_t hours;
  uint8_t minutes;
  uint8_t seconds;
  uint8_t hundredths;
  uint8_t day;
  uint8_t month;
  uint16_t year;
  uint8_t weekday;  // 0 Sunday
};

struct OS2FIND;
using HDIR = OS2FIND *;

// Releases the unlock range, then takes the lock range (exclusive unless
// flags has LOCK_SHARED), waiting up to timeout milliseconds while another
// process holds it. NO_ERROR; ERROR_LOCK_VIOLATION when the time-out ran out
// or the release was refused; ERROR_INVALID_HANDLE for a handle that is not
// an open file; ERROR_INVALID_PARAMETER for a range the system cannot take.
// Either range may be null.
APIRET DosSetFileLocks(int file, const FILELOCK *unlock, const FILELOCK *lock, uint32_t timeout,
                       uint32_t flags);

// A search of pathPattern (wildcards in the last component, case ignored) for
// entries of the given attributes. *count asks for entries and tells how
// many came; this emulation hands out one at a time. The handle goes to
// *dir. ERROR_NO_MORE_FILES when nothing matches, ERROR_PATH_NOT_FOUND,
// ERROR_NOT_ENOUGH_MEMORY, ERROR_FILENAME_EXCED_RANGE, ERROR_INVALID_PARAMETER.
APIRET DosFindFirst(const char *pathPattern, HDIR *dir, uint32_t attributes, FILEFINDBUF *found,
                    uint32_t *count);
APIRET DosFindNext(HDIR dir, FILEFINDBUF *found, uint32_t *count);
APIRET DosFindClose(HDIR dir);

// The attributes, write time and date and size of what path names (level
// FIL_STANDARD). ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_FILENAME_EXCED_RANGE, ERROR_INVALID_PARAMETER for another level.
APIRET DosQueryPathInfo(const char *path, uint32_t level, FILESTATUS *info);

// Moves the file from the name to. NO_ERROR; ERROR_ACCESS_DENIED when to
// exists (the system never replaces a file this way) or the directory
// refuses; ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND.
APIRET DosMove(const char *from, const char *to);

// Deletes a file. NO_ERROR, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_ACCESS_DENIED.
APIRET DosDelete(const char *path);

// Gives up the processor for ms milliseconds, through the clock table's
// sleep (osclock.h), as the lock time-outs do; tests put a recording one in
// place so that nothing really waits.
APIRET DosSleep(uint32_t ms);

// The local date and time of the clock table's clock (osclock.h).
// Hundredths come from the system's real-time clock while the table holds
// the system's clock, and are 0 under any other clock (tests script whole
// seconds).
APIRET DosGetDateTime(DATETIME *now);

// Sharing modes of the run-time library's sharing open. The emulation knows
// deny-none only: a file opened so is open to every other program.
constexpr int OS2_DENYNONE = 0x40;

// The run-time library's sharing open, in binary mode (the only mode here),
// of regular files only and without waiting (OpenRegularFile):
// the handle, or -1 (errno EINVAL for a sharing mode other than deny-none).
int Os2SharingOpen(const char *path, int flags, int share, int permissions);

#endif  // FERROL_OS2_OS2API_H
