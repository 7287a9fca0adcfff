// The *.MSG driver: an area is a directory holding one N.msg file per
// message. Its private area and message records, its operations (reached
// through the area's AREAOPS copy) and the directory scan that lists an
// area's message numbers.
#ifndef FERROL_MSGDIR_MSGDIR_H
#define FERROL_MSGDIR_MSGDIR_H

#include <cstddef>
#include <cstdint>

#include "msgbase/driver.h"
#include "msgbase/msgbase.h"

// The *.MSG row: a name without a mark is a directory of N.msg files.
extern const MBDRIVER kMsgDirDriver;

// Room for a directory path of 78 characters, the separator and the NUL.
constexpr size_t MSGDIR_PATH_SIZE = 80;

// Highest number a message file can carry.
constexpr uint32_t MSGDIR_MAX_NUMBER = 65535;

// The number list starts with this many entries and doubles when full.
constexpr uint32_t MSGDIR_LIST_STEP = 256;

// The driver's private area record (MSGAREA::driverData).
struct MSGDIRDATA {
  char dirPath[MSGDIR_PATH_SIZE];  // directory, ending in the separator
  int dirHandle;                   // OpenDirectory's handle on it, or -1
  uint32_t *numbers;               // message numbers, ascending
  uint32_t capacity;               // entries allocated for numbers
  uint8_t *listedRegular;          // bit n set: the scan found n.msg itself a regular
                                   // file; null when it found none
  uint16_t highWaterChanged;       // CloseArea writes the mark to 1.msg
  uint16_t openMsgCount;           // message handles open on the area
  uint8_t readOnly;                // opened with AREAMODE_READONLY
  const char *failureNote;         // why the last create failed when the system
                                   // gave no reason (MsgDirFailureNote); or null
};

// The driver's message handle; the library's head comes first so that a
// MSGHANDLE pointer is a MSGDIRMSG pointer.
struct MSGDIRMSG {
  MSGHANDLE head;
  int32_t controlLength;                 // control information read from the body, with
                                         // its NUL; 0 when there is none, -1 while not read
  char *control;                         // that control information; null while not read
  int32_t textLength;                    // 0 in create mode, -1 (not computed) otherwise
  uint32_t textOffset;                   // length of the kludge lines ahead of the text
  uint16_t addrLineBytes;                // address lines written behind the header
  uint8_t created;                       // opened in create mode: a new or replaced file
  uint8_t replaces;                      // created under a given number, replacing its file
  uint8_t failed;                        // a write failed: CloseMsg discards the message
  uint32_t number;                       // the message's number (a new one may move on
                                         // at CloseMsg when another program took it)
  char tempName[MSGDIR_PATH_SIZE + 16];  // a created message's file until
                                         // CloseMsg puts it in place
  int fd;                                // the open message file
  int64_t filePos;                       // where fd stands; -1 when not known
  int64_t fileEnd;                       // the file's length as last seen; -1 when not known
  uint8_t *held;                         // a new file's first bytes (header, address and
                                         // kludge lines), not yet written: they go out
                                         // with the text, or at the next other use
  uint32_t heldLength;                   // how many bytes held holds
};

// Area operations.
MSGAREA *MsgDirOpenArea(const char *path, uint16_t mode, uint16_t type);
// Opens the area read-only to read message number alone (MbOpenAreaForOne).
MSGAREA *MsgDirOpenForOne(const char *path, uint16_t type, uint32_t number);
int MsgDirCloseArea(MSGAREA *area);
int MsgDirLockArea(MSGAREA *area);
int MsgDirUnlockArea(MSGAREA *area);
int MsgDirKillMsg(MSGAREA *area, uint32_t number);
uint16_t MsgDirValidateArea(const char *path);
// Why the last new message of the area could not be made when no system
// call failed (every message number is taken), for MbAreaFailureNote; null
// otherwise and for the areas of other drivers.
const char *MsgDirFailureNote(MSGAREA *area);

// Message operations.
MSGHANDLE *MsgDirOpenMsg(MSGAREA *area, uint16_t mode, uint32_t number);
int MsgDirCloseMsg(MSGHANDLE *msg);
int32_t MsgDirReadMsg(MSGHANDLE *msg, XMSG *xmsg, uint32_t offset, uint32_t textBytes, char *text,
                      uint32_t controlBytes, char *control);
int MsgDirWriteMsg(MSGHANDLE *msg, uint16_t append, const XMSG *xmsg, const char *text,
                   uint32_t textLength, uint32_t totalLength, uint32_t controlLength,
                   const char *control);
uint32_t MsgDirGetTextLength(MSGHANDLE *msg);
uint32_t MsgDirGetControlLength(MSGHANDLE *msg);

// What a scan for a writer found besides the messages: the names of the
// temporary files that runs may have left (MsgDirRemoveLeftovers), as many
// as fit; more is set when there were more.
struct MSGDIRLEFTOVERS {
  static constexpr uint32_t kKept = 8;
  char names[kKept][16];
  uint32_t count = 0;
  bool more = false;
};

// Rebuilds the area's number list, msgCount and highestMsg (which a scan
// only raises) from the *.msg names in its directory, and notes which
// numbers' files the search saw as regular files (MsgDirListedRegular).
// With leftovers, the same search gathers the temporary files' names into
// it. A directory that cannot be listed is an empty area. 1, or 0 with
// ferrolerr MBERR_NOMEM (the old list and notes then stay in place).
int MsgDirScan(MSGAREA *area, MSGDIRLEFTOVERS *leftovers = nullptr);

// true when the last scan saw the file named for number ("N.msg", not
// "0N.msg") as a regular file of its own: a reader may then open it without
// asking its type again (ShareOpenListed).
bool MsgDirListedRegular(const MSGDIRDATA *data, uint32_t number);

// Makes room in a number list for more entries: the capacity doubles (by at
// least MSGDIR_LIST_STEP), so filling a list of n entries copies it O(n)
// times in all. false when memory is refused or the capacity is at its end.
bool MsgDirGrowList(uint32_t **list, uint32_t *capacity);

// Sorts count entries ascending; equal entries stay.
void SortNumbers(uint32_t *list, uint32_t count);

#endif  // FERROL_MSGDIR_MSGDIR_H
