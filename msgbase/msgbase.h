// Ferrol, the message base library: the process-wide records, the error codes,
// the area and message handles with their operation table, the message header
// record and every constant that the core and the drivers share.
#ifndef FERROL_MSGBASE_H
#define FERROL_MSGBASE_H

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Process-wide initialisation record and last error.

struct MBINIT {
  uint16_t reserved;     // copied, never read
  uint16_t defaultZone;  // zone of this system; fills zones a *.MSG file lacks
  uint16_t sharing;      // nonzero: drivers take byte-range locks
};

extern MBINIT mi;
extern uint16_t ferrolerr;

// What a driver found damaged when it last refused to change a base
// (MBERR_BADFILE): one line without a newline naming the file and the
// structure, or null when the refusal said nothing more. A change that
// relies on a damaged structure is refused before anything is written; the
// library never prints, the caller names the damage. MbNoteDamage sets it
// (printf form), MbClearDamage forgets it; MbOpenArea starts without one.
void MbNoteDamage(const char *format, ...) __attribute__((format(printf, 1, 2)));
void MbClearDamage();
const char *MbDamageNote();

enum : uint16_t {
  MBERR_NONE = 0,
  MBERR_BADHANDLE = 1,
  MBERR_BADFILE = 2,
  MBERR_NOMEM = 3,
  MBERR_WRITEFAIL = 4,
  MBERR_NOTFOUND = 5,
  MBERR_BADLINK = 6,
  MBERR_MSGSOPEN = 7,
};

// ---------------------------------------------------------------------------
// Area types, open modes, relative numbers and lookup kinds.

enum : uint16_t {
  AREA_MSGDIR = 0x01,
  AREA_SQUISH = 0x02,
  AREA_JAM = 0x08,
  // A local-mail area: the JAM driver marks its messages TYPELOCAL, where an
  // area with neither this bit nor AREA_ECHO holds netmail. The other
  // drivers do not look at it.
  AREA_LOCAL = 0x40,
  AREA_ECHO = 0x80,
};

enum : uint16_t {
  AREAMODE_EXISTING = 0,
  AREAMODE_CREATE = 1,
  AREAMODE_OPEN_OR_CREATE = 2,
  // Open an existing area for reading only: nothing is created, and the
  // driver writes to none of the area's files, not even when it is closed.
  // Every operation that would write fails with MBERR_WRITEFAIL.
  AREAMODE_READONLY = 3,
};

enum : uint16_t {
  MSGMODE_CREATE = 0,
  MSGMODE_READ = 1,
  MSGMODE_WRITE = 2,
  MSGMODE_READWRITE = 3,
};

constexpr uint32_t MSGNUM_CURRENT = 0xFFFFFFFFu;
constexpr uint32_t MSGNUM_PREVIOUS = 0xFFFFFFFEu;
constexpr uint32_t MSGNUM_NEXT = 0xFFFFFFFDu;

enum : uint16_t {
  UID_EXACT = 0,
  UID_NEXT = 1,
  UID_PREVIOUS = 2,
};

constexpr uint32_t MSGAREA_ID = 0x0201414Du;
constexpr uint32_t MSGHANDLE_ID = 0x0302484Du;

// ---------------------------------------------------------------------------
// The message header record. Its in-memory layout is free; the stored form
// (238 bytes, little-endian, no padding) is fixed by read_xmsg/write_xmsg.

struct FIDOADDR {
  uint16_t zone;
  uint16_t net;
  uint16_t node;
  uint16_t point;
};

// DOS-packed local date and time. date: day 0-4, month 5-8, years since
// 1980 9-15. time: seconds/2 0-4, minutes 5-10, hours 11-15.
struct DOSSTAMP {
  uint16_t date;
  uint16_t time;
};

enum : uint32_t {
  A_PRIVATE = 0x0001,
  A_CRASH = 0x0002,
  A_READ = 0x0004,
  A_SENT = 0x0008,
  A_FILE = 0x0010,
  A_FWD = 0x0020,
  A_ORPHAN = 0x0040,
  A_KILL = 0x0080,
  A_LOCAL = 0x0100,
  A_HOLD = 0x0200,
  A_DIRECT = 0x0400,
  A_FRQ = 0x0800,
  A_RRQ = 0x1000,
  A_CPT = 0x2000,
  A_ARQ = 0x4000,
  A_URQ = 0x8000,
};

constexpr size_t XMSG_SIZE = 238;
constexpr size_t XMSG_NAME_SIZE = 36;     // 35 characters and a NUL
constexpr size_t XMSG_SUBJECT_SIZE = 72;  // 71 characters and a NUL
constexpr size_t XMSG_DATE_SIZE = 20;     // 19 characters and a NUL
constexpr size_t XMSG_REPLIES = 10;

struct XMSG {
  uint32_t attributes;
  char fromName[XMSG_NAME_SIZE];
  char toName[XMSG_NAME_SIZE];
  char subject[XMSG_SUBJECT_SIZE];
  FIDOADDR origAddr;
  FIDOADDR destAddr;
  DOSSTAMP dateWritten;
  DOSSTAMP dateArrived;
  uint16_t spare;
  uint32_t replyTo;
  uint32_t replies[XMSG_REPLIES];
  char dateText[XMSG_DATE_SIZE];
};

// ---------------------------------------------------------------------------
// Handles and the operation table.

struct AREAOPS;

struct MSGAREA {
  uint32_t id;           // MSGAREA_ID while live, 0 once freed
  uint16_t recordSize;   // sizeof(MSGAREA); informational
  uint16_t kind;         // driver's area type bit; informational
  uint32_t msgCount;     // messages in the area
  uint32_t currentMsg;   // anchor of the relative message numbers
  uint32_t highestMsg;   // highest message number
  uint32_t highWater;    // high-water mark (Squish: a uid)
  uint16_t headerSize;   // stored header size (Squish: XMSG_SIZE)
  uint8_t locked;        // area lock held (Squish)
  uint8_t isEcho;        // opened with AREA_ECHO
  AREAOPS *ops;          // this area's own copy of its driver's table
  void *driverData;      // the driver's private area record
};

// Every driver's message handle begins with these four fields; the driver's
// own record embeds this one as its first member.
struct MSGHANDLE {
  MSGAREA *area;          // owning area; message operations dispatch through it
  uint32_t id;            // MSGHANDLE_ID while live, 0 once freed
  uint32_t bytesWritten;  // text bytes written so far
  uint32_t position;      // read position in the text
};

struct AREAOPS {
  // 0: finish pending work and free the area; 0 or -1.
  int (*CloseArea)(MSGAREA *area);
  // 1: create a message or open an existing one; null on failure.
  MSGHANDLE *(*OpenMsg)(MSGAREA *area, uint16_t mode, uint32_t number);
  // 2: finish and free a message handle; 0 or -1.
  int (*CloseMsg)(MSGHANDLE *msg);
  // 3: read header, control information and text; text bytes read or -1.
  int32_t (*ReadMsg)(MSGHANDLE *msg, XMSG *xmsg, uint32_t offset,
                     uint32_t textBytes, char *text, uint32_t controlBytes,
                     char *control);
  // 4: write header, control information and text; 0 or -1.
  int (*WriteMsg)(MSGHANDLE *msg, uint16_t append, const XMSG *xmsg,
                  const char *text, uint32_t textLength, uint32_t totalLength,
                  uint32_t controlLength, const char *control);
  // 5: delete a message; 0 or -1.
  int (*KillMsg)(MSGAREA *area, uint32_t number);
  // 6: take the area for a batch of writes; 0 or -1.
  int (*LockArea)(MSGAREA *area);
  // 7: give the area back; 0 or -1.
  int (*UnlockArea)(MSGAREA *area);
  // 8: set the read position in the text; 0 (or -1 on a bad handle).
  int (*SetMsgPos)(MSGHANDLE *msg, uint32_t position);
  // 9: the read position; 0xFFFFFFFF on a bad handle.
  uint32_t (*GetMsgPos)(MSGHANDLE *msg);
  // 10: message number to unique id; 0 when none, 0xFFFFFFFF on a bad handle.
  uint32_t (*NumToUid)(MSGAREA *area, uint32_t number);
  // 11: unique id to message number by lookup kind; 0 when none.
  uint32_t (*UidToNum)(MSGAREA *area, uint32_t uid, uint16_t kind);
  // 12: the high-water mark.
  uint32_t (*GetHighWaterMark)(MSGAREA *area);
  // 13: change the high-water mark; 0 or -1 on a bad handle.
  int (*SetHighWaterMark)(MSGAREA *area, uint32_t mark);
  // 14: length of an open message's text.
  uint32_t (*GetTextLength)(MSGHANDLE *msg);
  // 15: length of an open message's control information.
  uint32_t (*GetControlLength)(MSGHANDLE *msg);
};

// ---------------------------------------------------------------------------
// Library entry points and identity checks.

int MbOpenLibrary(const MBINIT *init);
int MbCloseLibrary();
MSGAREA *MbOpenArea(const char *path, uint16_t mode, uint16_t type);
uint16_t MbValidateArea(uint16_t type, const char *path);
// For an area path written without the mark of a base ("$" or "!"): the type
// (AREA_SQUISH or AREA_JAM) of the base whose files stand at path when path
// itself does not exist, else 0. A *.MSG area made there would sit beside
// the base, where no program looks for its messages.
uint16_t MbBaseBeside(const char *path);
// What the area's driver repaired in it since it was opened (a posting that
// a killed run left half linked, rolled back or finished): one line of text
// without a newline, or null when nothing was repaired. The library never
// prints; the caller says it.
const char *MbAreaRepairNote(MSGAREA *area);
// Why the area's last failed operation failed, when it failed for a reason
// of the area's own rather than the system's (a *.MSG area whose every
// message number is taken): one line of text without a newline, or null.
// As with ferrolerr, it speaks only of the last operation, and the caller
// says it.
const char *MbAreaFailureNote(MSGAREA *area);

// Takes the area as the next change to it would and gives it back, writing
// nothing but the repair of what an interrupted change left (as
// MbAreaRepairNote then says). 0 when a change could now be made; -1 with
// ferrolerr when it would be refused (MBERR_BADFILE: the base is damaged,
// MbDamageNote says where). An area of a format without such repairs
// (*.MSG) is left as it is: 0.
int MbRepairArea(MSGAREA *area);

// The domains ("fidonet") of the origin and destination addresses of the
// messages the area stores from now on, null or empty for none. Only a
// format that stores domains keeps them (JAM); the others store none.
void MbSetDomains(MSGAREA *area, const char *origDomain, const char *destDomain);

// ---------------------------------------------------------------------------
// Listing: what a listing shows of each message, many at a time.

// One message as opening it and reading its header give it.
struct MSGSUMMARY {
  uint32_t number;        // the message number
  uint32_t uid;           // NumToUid of the number
  uint16_t error;         // MBERR_NONE, or why the message could not be read
  uint8_t headerFailed;   // it opened, but its header could not be read
  DOSSTAMP dateWritten;
  uint32_t textLength;    // GetTextLength
  // As in the XMSG, each ended by a NUL; what follows the NUL is unspecified.
  char fromName[XMSG_NAME_SIZE];
  char toName[XMSG_NAME_SIZE];
  char subject[XMSG_SUBJECT_SIZE];
};

// The summaries of the area's messages numbered from `from` on, in
// ascending order, into list: as many as it gives, at most max; 0 when no
// message is left. A message that cannot be read is given with its error
// and its number only. Numbers run as the area's own do: a Squish base's
// 1 to msgCount, a *.MSG area's and a JAM base's uids with their gaps. A
// read-only JAM area is read in large pieces with no message handle;
// every other area is read message by message through its operations.
// The current message is left where it was.
uint32_t MbListMsgs(MSGAREA *area, uint32_t from, MSGSUMMARY *list, uint32_t max);

// 0 when the handle is live; otherwise ferrolerr = MBERR_BADHANDLE and 1.
int CheckAreaHandle(const MSGAREA *area);
int CheckMsgHandle(const MSGHANDLE *msg);

#endif  // FERROL_MSGBASE_H
