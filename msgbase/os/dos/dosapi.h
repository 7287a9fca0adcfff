// The DOS services the DOS build reaches through its 32-bit run-time
// library, emulated on this machine: the region lock (function 5Ch), the
// find-first/find-next search with entry sizes, the binary open and the
// one-second wait. Paths follow emul/dospath.h.
#ifndef FERROL_DOS_DOSAPI_H
#define FERROL_DOS_DOSAPI_H

#include <cstdint>

struct EMULFIND;

// DOS error numbers.
enum : unsigned {
  DOSERR_NONE = 0,
  DOSERR_INVALID_FUNCTION = 1,
  DOSERR_FILE_NOT_FOUND = 2,
  DOSERR_PATH_NOT_FOUND = 3,
  DOSERR_ACCESS_DENIED = 5,
  DOSERR_INVALID_HANDLE = 6,
  DOSERR_NO_MEMORY = 8,
  DOSERR_NO_MORE_FILES = 18,
  DOSERR_LOCK_VIOLATION = 33,
};

// Entry attributes; DOSATTR_NORMAL (0) asks a search for plain files only.
enum : unsigned {
  DOSATTR_NORMAL = 0x00,
  DOSATTR_READONLY = 0x01,
  DOSATTR_HIDDEN = 0x02,
  DOSATTR_SYSTEM = 0x04,
  DOSATTR_SUBDIR = 0x10,
  DOSATTR_ARCHIVE = 0x20,
};

// Subfunctions of the region lock.
enum : unsigned {
  DOS_REGION_LOCK = 0,
  DOS_REGION_UNLOCK = 1,
};

// A search's state and its current entry. name holds at most 12 characters,
// as an 8.3 name does; longer names of this file system are cut.
struct DOSFINDDATA {
  uint8_t attrib;
  uint16_t wrTime;  // DOS-packed time and date of the last write
  uint16_t wrDate;
  uint32_t size;
  char name[13];
  EMULFIND *search;  // the emulation's listing; null once it has ended
};

// Function 5Ch: locks (subfunction 0) or unlocks (1) length bytes of the
// open file handle from offset, without waiting. DOSERR_NONE;
// DOSERR_LOCK_VIOLATION when another process holds a part of the region;
// DOSERR_INVALID_HANDLE; DOSERR_INVALID_FUNCTION for another subfunction;
// DOSERR_ACCESS_DENIED for a region the system cannot take. A length of 0
// asks for nothing.
unsigned DosRegionLock(int handle, unsigned subfunction, uint32_t offset, uint32_t length);

// Find-first: the first entry matching pathPattern (wildcards in the last component,
// case ignored) with the given attributes, into found. DOSERR_NONE, or
// DOSERR_NO_MORE_FILES, DOSERR_PATH_NOT_FOUND, DOSERR_NO_MEMORY. After
// DOSERR_NONE the search holds a listing until it ends or DosFindDone.
unsigned DosFindFirstFile(const char *pathPattern, unsigned attributes, DOSFINDDATA *found);

// Find-next: DOSERR_NONE with the next entry, or DOSERR_NO_MORE_FILES.
unsigned DosFindNextFile(DOSFINDDATA *found);

// Gives up what a search still holds.
void DosFindDone(DOSFINDDATA *found);

// Opens in binary mode, the only mode this file system has; no sharing mode.
// Only a regular file opens, without waiting (OpenRegularFile).
int DosOpenFile(const char *path, int flags, int permissions);

// Function 56h: gives the file from the name to. DOSERR_NONE;
// DOSERR_ACCESS_DENIED when to exists (the system never replaces a file this
// way) or the directory refuses; DOSERR_FILE_NOT_FOUND, DOSERR_PATH_NOT_FOUND.
unsigned DosRenameFile(const char *from, const char *to);

// Function 41h: deletes a file. DOSERR_NONE, DOSERR_FILE_NOT_FOUND,
// DOSERR_PATH_NOT_FOUND, DOSERR_ACCESS_DENIED.
unsigned DosDeleteFile(const char *path);

// Waits whole seconds, through the clock table's sleep (osclock.h), which
// tests replace with a recording one.
void DosDelaySeconds(unsigned seconds);

#endif  // FERROL_DOS_DOSAPI_H
