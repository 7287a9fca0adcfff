// The driver table: each format's driver exposes one MBDRIVER, the row that
// says everything the code above the drivers asks of a format (its mark in
// an area name, its name in messages, its files, its check, its repairs).
// The entry points pick a row by area type, by area name or by area kind.
#ifndef FERROL_DRIVER_H
#define FERROL_DRIVER_H

#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/problems.h"

// What a check asks of its caller: the caller reads messages as its own
// readers do and looks at files as it opens them, so that an area the check
// finds sound is also one those readers can read, and every problem is said
// in the caller's words.
struct MBCHECKREADER {
  virtual ~MBCHECKREADER() = default;
  // The area open read-only in this process, or null when the library
  // refused to open it (the check then reads the files on its own).
  virtual MSGAREA *Area() = 0;
  // The open area's message numbers, ascending, each once.
  virtual std::vector<uint32_t> Numbers() = 0;
  // Reads message number of the open area, with its control information
  // and text when body is set: "" when it reads, else why not (without a
  // file name). *held tells whether a lock of another program refused it.
  virtual std::string ReadMsg(uint32_t number, bool body, bool *held) = 0;
  // What is wrong with file as the caller opens files ("FILE: problem"),
  // or "" when nothing is.
  virtual std::string DiagnoseFile(const std::string &file) = 0;
  // "FILE: held locked by another program", with the holder when known.
  virtual std::string HeldLocked(const std::string &file) = 0;
};

enum : uint16_t {
  // The path after the mark must name a base inside a directory: "$" or
  // "$dir/" names none, and an open would make hidden files.
  MBDRIVER_NAMES_FILE = 0x01,
  // A name without the mark is read (by ferrol) as this base whenever its
  // base file is there, even beside a directory of that name.
  MBDRIVER_BARE_NAME = 0x02,
  // Messages are numbered 1 to msgCount without gaps, each found through
  // one record of the index file; other areas number by uid, with gaps.
  MBDRIVER_DENSE_NUMBERS = 0x04,
};

struct MBDRIVER {
  const char *name = nullptr;  // the driver's own short name
  // Opens or creates an area; a new MSGAREA with ops filled in (and kind
  // set to type below), or null with ferrolerr set.
  MSGAREA *(*OpenArea)(const char *path, uint16_t mode, uint16_t type) = nullptr;
  // Nonzero when the area exists.
  uint16_t (*ValidateArea)(const char *path) = nullptr;

  // --- How the format is named.
  uint16_t type = 0;                  // its area type bit (AREA_*)
  char prefix = '\0';                 // the mark that leads an area name; '\0' for none
  const char *displayName = nullptr;  // the format's name in messages
  uint16_t flags = 0;                 // MBDRIVER_* above
  // The area type bits beside type that the driver takes from the posting
  // (AREA_ECHO, AREA_LOCAL); the others are never passed to it.
  uint16_t kindBits = 0;

  // --- Its files, each the path followed by the extension given. An area
  // with no baseFile is a directory holding one file per message.
  // The longest path the driver takes (without the mark); 0: no limit.
  uint16_t maxPath = 0;
  // The file a report about the area names.
  const char *baseFile = nullptr;
  // A directory area's message files: the number, then this.
  const char *messageFile = nullptr;
  // The sysop's origin line: in the directory, or behind the base path.
  const char *originFile = nullptr;
  // DENSE_NUMBERS: the index file, indexRecordSize bytes a message.
  const char *indexFile = nullptr;
  uint32_t indexRecordSize = 0;
  // The files an open needs, and every file of a base (each null-ended).
  const char *const *openFiles = nullptr;
  const char *const *files = nullptr;

  // --- Hooks; a null hook is a format without the feature.
  // Checks the area at path by the rules of the format, appending one line
  // per problem led by the file it is in. BUSY with *error naming the file
  // when a file is held locked by another program.
  MBCHECKRESULT(*Check)
  (const char *path, MBCHECKREADER *reader, ProblemList *problems, std::string *error) = nullptr;
  // What the driver repaired since the area was opened (MbAreaRepairNote).
  const char *(*RepairNote)(MSGAREA *area) = nullptr;
  // Takes the area as the next change would (MbRepairArea).
  int (*RepairArea)(MSGAREA *area) = nullptr;
  // Why the last operation failed for the area's own reason
  // (MbAreaFailureNote).
  const char *(*FailureNote)(MSGAREA *area) = nullptr;
  // Keeps the domains of the messages stored from now on (MbSetDomains).
  bool (*SetDomains)(MSGAREA *area, const char *origDomain, const char *destDomain) = nullptr;
  // Many summaries at a time (MbListMsgs); false when this area is not one
  // the driver lists on its own.
  bool (*ListMsgs)(MSGAREA *area, uint32_t from, MSGSUMMARY *list, uint32_t max,
                   uint32_t *count) = nullptr;
  // A check's read of every message (MbCheckEveryMessage), many at a time:
  // from number from on, up to max of the numbers a reader of the area
  // reaches (ascending, those MbListMsgs lists), each in numbers with its
  // whole set when opening it for reading and reading its header, control
  // information and text cannot fail, clear when they may (the caller then
  // reads that message on its own to tell why). false when this area is
  // not one the driver reads so.
  bool (*CheckMsgs)(MSGAREA *area, uint32_t from, uint32_t *numbers, uint8_t *whole, uint32_t max,
                    uint32_t *count) = nullptr;
  // Whether message number has its place in the index but is deleted
  // (MbMsgDeleted).
  bool (*MsgDeleted)(MSGAREA *area, uint32_t number) = nullptr;
  // Opens the area read-only to read message number alone, without
  // listing the rest (MbOpenAreaForOne): the way a reader of one message
  // finds it, whatever the format. Message number opens in that area
  // exactly when the area opened whole holds it (a deleted message, a
  // number past the end or a gap opens in neither). A driver without it is
  // opened whole, read-only.
  MSGAREA *(*OpenForOne)(const char *path, uint16_t type, uint32_t number) = nullptr;
};

// A slot of the driver table. The first three hold the built-in drivers;
// MbRegisterDriver fills the others.
enum MBDRIVERSLOT : int {
  MBDRIVER_NONE = -1,
  MBDRIVER_MSGDIR = 0,
  MBDRIVER_SQUISH = 1,
  MBDRIVER_JAM = 2,
};
constexpr int MBDRIVER_SLOTS = 8;

// The slot that serves an area type: the first slot after MBDRIVER_MSGDIR
// whose area type bit is in type, else MBDRIVER_MSGDIR.
MBDRIVERSLOT MbDriverSlotForType(uint16_t type);

// The driver in a slot, or null (an empty slot, or a slot out of range).
const MBDRIVER *MbDriverAt(int slot);

// The driver that serves an area type, and the one whose area it is (by
// its kind); null when that slot is empty.
const MBDRIVER *MbDriverForType(uint16_t type);
const MBDRIVER *MbDriverForArea(const MSGAREA *area);

// Replaces the driver in a slot and gives back the one it held; the slot
// keeps serving its area type. Tests put a fake driver in place; a null
// slot has no driver and fails every open.
const MBDRIVER *MbSetDriver(MBDRIVERSLOT slot, const MBDRIVER *driver);

// Adds a driver of a format of its own to the table: its slot, or
// MBDRIVER_NONE when the table is full or the driver has no prefix or type
// bit, or one another driver already has. MbUnregisterDriver empties a
// registered slot again (never a built-in one).
MBDRIVERSLOT MbRegisterDriver(const MBDRIVER *driver);
void MbUnregisterDriver(MBDRIVERSLOT slot);

// An area name as the table reads it: a name led by a driver's prefix is an
// area of that driver ("$" Squish, "!" JAM), anything else a *.MSG
// directory.
struct MBAREAKIND {
  MBDRIVERSLOT slot;
  const MBDRIVER *driver;  // the driver in that slot; null when it is empty
  uint16_t type;           // the slot's area type bit
  const char *path;        // the name without its prefix (inside the name)
};
MBAREAKIND MbAreaKind(const char *name);

// 1 when message number of the area has its place in the index but is
// deleted (a JAM message another program deleted); 0 otherwise and for a
// format without such places. ferrolerr is left as it was.
bool MbMsgDeleted(MSGAREA *area, uint32_t number);

// Opens the area read-only to read message number alone, at a cost that
// does not grow with the area where its driver has such an open (every
// built-in one does): it lists that number only, whether or not the message
// is there (opening it tells), so its count, highest number and listing say
// nothing about the rest of the area. A driver without it opens the area
// whole, read-only. Null with ferrolerr set when the area cannot be opened,
// and (MBERR_NOTFOUND) for number 0 or an empty slot.
MSGAREA *MbOpenAreaForOne(const char *path, uint16_t type, uint32_t number);

// A check's last step on an area it found sound: every message of the
// reader's open area must read whole, each that does not one problem led
// by "file: message N: ".
void MbCheckEveryMessage(MBCHECKREADER *reader, const std::string &file, ProblemList *problems);

#endif  // FERROL_DRIVER_H
