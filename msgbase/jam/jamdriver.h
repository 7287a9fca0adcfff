// Inside the JAM driver: the private area record, the message handle, and
// the services that the area layer (jamarea.cc), the posting (jamwrite.cc),
// the reading (jamread.cc) and the mapping of a message onto subfields
// (jammap.cc) share. Nothing outside msgbase/jam includes it except the
// driver's own tests and its checker.
#ifndef FERROL_JAM_JAMDRIVER_H
#define FERROL_JAM_JAMDRIVER_H

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "msgbase/msgbase.h"
#include "msgbase/structrw/jamrec.h"

// Longest base path a base accepts; a longer one is refused, never cut.
constexpr size_t JAM_MAX_PATH = 79;

// The most bytes of subfields this driver reads or writes for one message:
// a header claiming more is damage, not a message.
constexpr uint32_t JAM_MAX_SUBFIELDS = 1u << 20;

// A read-only area reads base.jdx and base.jhr in windows of these sizes
// (index records, and bytes): a reader going through the base in order
// makes one read per window rather than several per message.
constexpr uint32_t JAM_INDEX_WINDOW = 32768;
constexpr uint32_t JAM_HEADER_WINDOW = 256 * 1024;
// The first read into each window is this small (index records, and
// bytes): a reader of one message (ferrol show) reads little more than it
// needs, whatever the size of the base.
constexpr uint32_t JAM_FIRST_INDEX_READ = 512;
constexpr uint32_t JAM_FIRST_HEADER_READ = 4096;
// base.jdt is read in windows of this many bytes once a read-only area has
// opened more than one message: a reader of one message (ferrol show)
// reads its text alone, a reader going through the base (ferrol check) a
// window at a time.
constexpr uint32_t JAM_TEXT_WINDOW = 1024 * 1024;

// Longest domain an address subfield carries, with its NUL; a longer one is
// cut.
constexpr size_t JAM_DOMAIN_SIZE = 64;

// The driver's record of one open base, pointed to by MSGAREA::driverData.
struct JAMAREADATA {
  int hdrFd;  // base.jhr: the base header, then the message headers
  int txtFd;  // base.jdt: the texts
  int idxFd;  // base.jdx: the index
  char basePath[JAM_MAX_PATH + 1];
  JAMBASE base;           // the base header as last read under the lock or at open
  uint64_t indexRecords;  // records in base.jdx when the header was last read
  // The three files' lengths and the modification times of base.jhr and
  // base.jdx, as a change under the byte found them (jamlock.cc) and its own
  // writes left them, or as a read-only open found them. Used only while the
  // byte is held, or by a read-only area, which reads the base as it was.
  int64_t hdrLength;
  int64_t txtLength;
  int64_t idxLength;
  struct timespec hdrTime;
  struct timespec idxTime;
  // base.jdx as this area has it open (which file it is), once looked at.
  uint64_t idxDev;
  uint64_t idxIno;
  uint8_t idxKnown;
  // The base header this area wrote last, and the index's length then:
  // while the file holds them still, no other change came in between.
  uint8_t baseLeft;
  uint8_t lengthsTrusted;  // this change found the base as it was left
  uint8_t stampOwed;       // a batch's change left base.jhr unstamped
  uint8_t batchWritten;    // the batch (LockArea) has made a change
  int64_t leftIdxLength;
  uint8_t baseImage[JAMBASE_SIZE];
  uint32_t typeBit;  // JAMATTR_TYPEECHO, TYPENET or TYPELOCAL of new messages
  // The domains of the origin and destination addresses of new messages
  // (MbSetDomains), empty when none.
  char origDomain[JAM_DOMAIN_SIZE];
  char destDomain[JAM_DOMAIN_SIZE];
  uint16_t openMsgCount;
  uint8_t readOnly;  // opened with AREAMODE_READONLY: every change is refused
  uint8_t lockHeld;  // byte 0 of base.jhr is ours (during one change only)
  uint8_t baseRead;  // a read-only area has read its base header (once)
  // What a change repaired (JamRepairCount), for MbAreaRepairNote; empty
  // when nothing was.
  char repairNote[160];
  // A read-only area's windows (jamwindow.cc), allocated at their first use:
  // index records [indexWindowFirst, +indexWindowCount) and the bytes of
  // base.jhr [hdrWindowAt, +hdrWindowLength), each only what was read.
  uint8_t *indexWindow;
  uint64_t indexWindowFirst;
  uint32_t indexWindowCount;
  uint8_t *hdrWindow;
  uint64_t hdrWindowAt;
  uint32_t hdrWindowLength;
  // The bytes of base.jdt [txtWindowAt, +txtWindowLength), and the messages
  // a read-only area has opened (counted up to 2).
  uint8_t *txtWindow;
  uint64_t txtWindowAt;
  uint32_t txtWindowLength;
  uint8_t messagesOpened;
};

// The JAM message handle; MSGHANDLE first, so either pointer is the other.
struct JAMMSGHANDLE {
  MSGHANDLE head;
  uint16_t openMode;
  uint32_t number;  // the message's number (= its uid); 0 until stored
  // A new message: what the writes gave, stored as one change once the text
  // is whole (or at CloseMsg).
  uint8_t headerGiven;  // the first write's header and control are held
  uint8_t stored;       // the message is in the base; no more writes
  uint8_t failed;       // storing it failed: it is given up, never tried again
  XMSG xmsg;
  char *control;  // the control information given (NUL-terminated), or null
  char *text;     // the text written so far
  uint32_t textCapacity;
  uint32_t totalLength;  // declared by the first write
  // An existing message, read back.
  JAMHDR hdr;
  uint8_t *fields;  // a copy of its subfields, which the two parts are made from
  uint32_t fieldsLength;
  uint8_t partsBuilt;          // readControl and trailer are made (JamBuildParts)
  char *readControl;           // rebuilt from the subfields, NUL-terminated
  uint32_t readControlLength;  // with its NUL; 0 when there is none
  char *trailer;               // SEEN-BY and PATH lines rebuilt, behind the text
  uint32_t trailerLength;
};

inline JAMAREADATA *JamData(const MSGAREA *area) {
  return static_cast<JAMAREADATA *>(area->driverData);
}

inline JAMMSGHANDLE *AsJam(MSGHANDLE *msg) { return reinterpret_cast<JAMMSGHANDLE *>(msg); }

// Room for the longest accepted base path and an extension.
constexpr size_t JAM_FILE_PATH_SIZE = JAM_MAX_PATH + 8;

// The name of one of the base's files: basePath with extension ("jhr",
// "jdt", "jdx" or "jlr") into out, which holds JAM_FILE_PATH_SIZE bytes.
inline void JamFilePath(char *out, const char *basePath, const char *extension) {
  std::snprintf(out, JAM_FILE_PATH_SIZE, "%s.%s", basePath, extension);
}

// ---------------------------------------------------------------------------
// Operation table entries.

MSGAREA *JamOpenArea(const char *path, uint16_t mode, uint16_t type);
// Opens the base read-only to read message number alone
// (MbOpenAreaForOne).
MSGAREA *JamOpenForOne(const char *path, uint16_t type, uint32_t number);
int JamCloseArea(MSGAREA *area);
MSGHANDLE *JamOpenMsg(MSGAREA *area, uint16_t mode, uint32_t number);
int JamCloseMsg(MSGHANDLE *msg);
int32_t JamReadMsg(MSGHANDLE *msg, XMSG *xmsg, uint32_t offset, uint32_t textBytes, char *text,
                   uint32_t controlBytes, char *control);
int JamWriteMsg(MSGHANDLE *msg, uint16_t append, const XMSG *xmsg, const char *text,
                uint32_t textLength, uint32_t totalLength, uint32_t controlLength,
                const char *control);
int JamKillMsg(MSGAREA *area, uint32_t number);
int JamLockArea(MSGAREA *area);
int JamUnlockArea(MSGAREA *area);
uint32_t JamNumToUid(MSGAREA *area, uint32_t number);
uint32_t JamUidToNum(MSGAREA *area, uint32_t uid, uint16_t kind);
uint32_t JamGetHighWaterMark(MSGAREA *area);
int JamSetHighWaterMark(MSGAREA *area, uint32_t mark);
uint32_t JamGetTextLength(MSGHANDLE *msg);
uint32_t JamGetControlLength(MSGHANDLE *msg);

// ---------------------------------------------------------------------------
// Area services (jamarea.cc).

// Takes byte 0 of base.jhr for one change, waiting for it as jam.h says,
// follows files put in place of the base's, and takes the index's length
// for the change. 0 with the byte held (or sharing off); -1 with
// MBERR_WRITEFAIL when it never came free, MBERR_BADFILE when a file cannot
// be looked at.
int JamBeginChange(MSGAREA *area);
void JamEndChange(MSGAREA *area);

// Takes byte 0 of base.jhr as JamBeginChange does, for files this open has
// just made itself (O_EXCL): there is nothing in their place to follow yet.
// 0, or -1 with MBERR_WRITEFAIL.
int JamTakeFreshByte(MSGAREA *area);

// Takes the lengths of base.jhr and base.jdt and the time of base.jhr from
// the open files, and base.jdx's too withIndex. 0, or -1 with MBERR_BADFILE.
int JamTakeLengths(MSGAREA *area, bool withIndex);

// Reads the base header again and the length of the index, and takes the
// counts into the area. Under the byte the index's length is the one the
// change took, and the lengths and times of the files are taken unless the
// base is as this area left it (jamlock.cc); a read-only area reads the
// header once and keeps to the base as it was then. 0, or -1 with
// MBERR_BADFILE when the header is short or not a JAM header or the index is
// not a whole number of records.
int JamReadBase(MSGAREA *area);

// A change that stopped after its index record and before its base header
// (a killed run) leaves ActiveMsgs short of what the index names, and
// base.jdx written no earlier than base.jhr, which every complete change of
// this driver writes last and stamps later (JamWriteBase). Under the byte,
// when base.jdx is not the older file, the messages the index names that
// are not deleted (JamNamesMessage) are counted and ActiveMsgs is set to
// the count (ModCounter raised, the repair noted in
// repairNote). 0, or -1 with ferrolerr when the index cannot be read or the
// header written. Costs nothing more when there is nothing to repair (the
// times are those JamReadBase took); after another program's change (which
// may write both files within one tick of the file clock) the count is made
// once. Nothing is looked at when the change found the base as this area
// left it.
int JamRepairCount(MSGAREA *area);

// What every change does first under the byte, before it writes: the base
// header read again, a count a stopped change left repaired (JamRepairCount),
// and, unless the base is as this area left it, the last message checked
// (JamCheckLastMessage). 0, or -1 with ferrolerr.
int JamPrepareChange(MSGAREA *area);

// Writes jd->base back over the base header as JamWriteBase does, without
// the stamp. 0, or -1 with MBERR_WRITEFAIL.
int JamPutBase(MSGAREA *area);

// Writes jd->base back over the base header, and stamps base.jhr later than
// base.jdx (a batch's changes that find the base as they left it owe the
// stamp to JamSettleBatch). 0, or -1 with MBERR_WRITEFAIL.
int JamWriteBase(MSGAREA *area);

// At the end of a batch (UnlockArea, CloseArea): stamps base.jhr as its
// last change did not, under the byte when it is free at once and only
// when the base is still as the batch left it. Never fails; ferrolerr kept.
void JamSettleBatch(MSGAREA *area);

// The length of an open file, or -1.
int64_t JamFileLength(int fd);

// Whole positional transfers through oscalls: 1 when all count bytes moved.
int JamReadAt(int fd, void *buf, size_t count, uint64_t offset);

// Reads count bytes at offset into buf as far as the file has them: the
// bytes read, or -1 when a read fails.
int64_t JamReadUpTo(int fd, uint8_t *buf, size_t count, uint64_t offset);
int JamWriteAt(int fd, const void *buf, size_t count, uint64_t offset);

// The index record of message number; 0, or -1 with MBERR_NOTFOUND when the
// number is outside the index, MBERR_BADFILE when it cannot be read.
int JamReadIndex(MSGAREA *area, uint32_t number, JAMINDEX *record);

// The last message the index names (the one whose header and text end the
// files, as every writer appends) lies whole inside base.jhr and base.jdt of
// hdrLength and txtLength bytes: a message that runs past a file's end
// would take in the bytes of the next message appended. A header marked
// DELETED needs only its fixed part inside. 0, or -1 with MBERR_BADFILE.
int JamCheckLastMessage(MSGAREA *area, int64_t hdrLength, int64_t txtLength);

// 1 (with MBERR_WRITEFAIL) when the area refuses every change.
int JamRefusedReadOnly(MSGAREA *area);

// ---------------------------------------------------------------------------
// A read-only area's windows (jamwindow.cc).

// Index record k (0 for BaseMsgNum) from the index window, which is read
// again around k when k is outside it. 0, or -1 with MBERR_BADFILE when the
// record cannot be read.
int JamWindowIndex(MSGAREA *area, uint64_t k, JAMINDEX *record);

// The length bytes of base.jhr at offset, from the header window, which is
// read again around them when they are outside it. Valid until the next
// call; null with MBERR_BADFILE when they cannot be read whole. length is
// at most JAM_HEADER_WINDOW.
const uint8_t *JamWindowHeader(MSGAREA *area, uint64_t offset, uint32_t length);

// count bytes of base.jdt at offset into buf: once a read-only area has
// opened more than one message, from the text window, which is read again
// from offset when they are outside it; else (and for more than a window)
// read on their own. 1 when all count bytes were read.
int JamReadText(MSGAREA *area, void *buf, uint32_t count, uint64_t offset);

// Whether base.jdt holds the count bytes at offset, read through the text
// window of a read-only area: true when JamReadText would read them whole;
// false when it may not (also for more than a window, or when the area is
// not read-only).
bool JamTextHeld(MSGAREA *area, uint64_t offset, uint32_t count);

// Frees the windows.
void JamFreeWindows(JAMAREADATA *jd);

// ---------------------------------------------------------------------------
// Message services.

// Opens existing message n (a number or MSGNUM_CURRENT/PREVIOUS/NEXT) into a
// handle the caller has allocated: its header checked against the index and
// the files, its subfields read. 0, or -1 with ferrolerr.
int JamOpenExisting(MSGAREA *area, uint32_t n, JAMMSGHANDLE *handle);

// A message is deleted when its index record is 0xFFFFFFFF or the header it
// names is marked DELETED (other programs delete either way). 1 when the
// record names a message that is not deleted: also when its header cannot
// be read or has no signature, so that reading the message reports the
// damage. A read-only area reads the header from its window.
bool JamNamesMessage(MSGAREA *area, const JAMINDEX &index);

// The header of message number, checked as every reader of it checks it:
// its index record names it, its fixed part lies inside base.jhr and has
// the signature, revision and number, its subfields lie inside base.jhr and
// within JAM_MAX_SUBFIELDS, its text inside base.jdt, and it is not marked
// deleted (a read-only area: the files as they were at the open). 0 with
// *header and the header's *offset in base.jhr, or -1 with MBERR_NOTFOUND
// or MBERR_BADFILE.
int JamCheckedHeader(MSGAREA *area, uint32_t number, JAMHDR *header, uint32_t *offset);
// The same for a number whose index record the caller has read; *named
// (when given) tells what JamNamesMessage would of that record: 1 it names
// a message, 0 it does not, -1 not known (a file's length could not be had).
int JamCheckedHeaderAt(MSGAREA *area, uint32_t number, const JAMINDEX &index, JAMHDR *header,
                       uint32_t *offset, int *named = nullptr);

// The length bytes of subfields at offset in base.jhr: a read-only area's
// from its window when they fit it, else read into a new buffer that
// *owned holds and the caller frees (null otherwise). Null with ferrolerr
// when they cannot be read whole.
const uint8_t *JamFieldBytes(MSGAREA *area, uint64_t offset, uint32_t length, uint8_t **owned);

// Frees a handle and every buffer it holds, clearing its identity first.
void JamFreeHandle(JAMMSGHANDLE *handle);

// ---------------------------------------------------------------------------
// The mapping of a message onto the header (jammap.cc).

// The XMSG attribute bits as JAM bits of the same meaning, and back. Bits
// without a counterpart are left out.
uint32_t JamAttrFromXmsg(uint32_t attributes);
uint32_t XmsgAttrFromJam(uint32_t attribute);

// Seconds of the local date and time counted as if it were UTC, the JAM
// form of a date: from the clock's time, and from a DOSSTAMP (0 for a stamp
// whose year field is 0); and back into a DOSSTAMP.
uint32_t JamLocalSeconds(int64_t clock);
uint32_t JamStampSeconds(const DOSSTAMP *stamp);
DOSSTAMP JamSecondsToStamp(uint32_t seconds);

// Where the lines that go into SEENBY2D and PATH2D subfields begin in the
// length bytes of text: the run of whole lines at its end, each ended by a
// CR, of "SEEN-BY: " lines followed by 0x01 "PATH: " lines. length when
// there are none. Only an echomail's text has such lines; another message
// keeps them in its text.
size_t JamTrailerStart(const char *text, size_t length);

// What a new message's subfields are made of besides its XMSG: its type bit
// (DADDRESS only for netmail, JAMATTR_TYPENET), and the domains its
// addresses carry ("zone:net/node.point@domain"; empty or null: none).
struct JAMNEWFIELDS {
  uint32_t typeBit;
  const char *origDomain;
  const char *destDomain;
};

// The subfields of a new message, into a new buffer (malloc) that the caller
// frees, with *length its size and the MSGID and REPLY CRCs. Names, subject
// and addresses from xmsg and kind; the control items into their subfields
// (INTL, FMPT and TOPT left out); the trailer lines of text[trailerStart,
// length). Null with MBERR_NOMEM, or MBERR_WRITEFAIL when the whole would
// not fit in JAM_MAX_SUBFIELDS.
uint8_t *JamBuildSubfields(const XMSG *xmsg, const JAMNEWFIELDS &kind, const char *control,
                           const char *text, size_t trailerStart, size_t length,
                           uint32_t *subfieldLength, uint32_t *msgidCrc, uint32_t *replyCrc);

// Reads the length bytes of subfields into the handle: names, subject and
// addresses into its XMSG, and the lengths of the control information that
// its kludge subfields make and of the trailer that its SEEN-BY and PATH
// subfields make; keeps a copy of the subfields for JamBuildParts. 0, or -1
// with MBERR_BADFILE when a subfield runs past the end, MBERR_NOMEM.
int JamReadSubfields(const uint8_t *fields, uint32_t length, JAMMSGHANDLE *handle);

// What a listing shows of the length bytes of subfields: the names and the
// subject into summary (cut and ended as JamReadSubfields cuts them), and
// in *trailerLength the length of the trailer its SEEN-BY and PATH
// subfields make. 0, or -1 with MBERR_BADFILE when a subfield runs past the
// end.
int JamSummarizeSubfields(const uint8_t *fields, uint32_t length, MSGSUMMARY *summary,
                          uint32_t *trailerLength);

// Makes the handle's control information and trailer from its subfields,
// once, when they are first asked for. 0, or -1 with MBERR_NOMEM.
int JamBuildParts(JAMMSGHANDLE *handle);

#endif  // FERROL_JAM_JAMDRIVER_H
