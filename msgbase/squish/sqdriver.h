// Inside the Squish driver: the private area record, the message handle, and
// the services that the area layer (sqarea.cc), the message handle's open
// and close (sqmsg.cc), message creation and writing (sqwrite.cc), deletion
// (sqkill.cc) and reading (sqread.cc) share. Nothing outside msgbase/squish
// includes it except the driver's own tests.
#ifndef FERROL_SQUISH_SQDRIVER_H
#define FERROL_SQUISH_SQDRIVER_H

#include <sys/types.h>

#include <cstdint>

#include "msgbase/msgbase.h"
#include "msgbase/structrw/squishrec.h"

// Longest base path a base accepts: it must fit basePath and the header's
// base_path with its NUL. A longer path is refused, never cut.
constexpr size_t SQ_MAX_PATH = SQBASE_PATH_SIZE - 1;

// The index cache grows by at least this many bytes (16 records) at a time;
// a large one by an eighth of its size.
constexpr uint32_t SQ_INDEX_GROWTH = 192;

// A message opened for reading comes with this much of its frame's body,
// read with its frame header: most messages whole.
constexpr uint32_t SQ_READ_AHEAD = 2048;

// A read-only area read in order reads its index this many records at a
// time (1 MB), and its data file this many bytes.
constexpr uint32_t SQ_INDEX_WINDOW = (1u << 20) / 12;
constexpr uint32_t SQ_DATA_WINDOW = 1u << 20;

// The driver's record of one open base, pointed to by MSGAREA::driverData.
struct SQAREADATA {
  int dataFd;                       // the .sqd file
  int indexFd;                      // the .sqi file
  char basePath[SQBASE_PATH_SIZE];  // as the caller gave it; every reopen uses it
  // The header's base_path as the merge leaves it: another program's
  // spelling stays in the header, but never redirects this process's files.
  char headerPath[SQBASE_PATH_SIZE];
  uint32_t firstMessageFrame;  // working copies of the header's fields
  uint32_t lastMessageFrame;
  uint32_t firstFreeFrame;
  uint32_t lastFreeFrame;
  uint32_t endOffset;
  uint32_t cursorNext;   // reading position: frame after the current one
  uint32_t cursorPrev;   //   frame before it
  uint32_t cursorFrame;  //   the current message's frame, 0 = none
  uint32_t nextUid;
  uint32_t messageLimit;
  uint32_t protectedCount;
  uint16_t auxLimit;
  uint16_t frameHeaderSize;
  uint16_t baseHeaderLength;
  // The index cache of a locked area holds the index's end: the records
  // from byte indexBase to indexUsed of the file (positions in the file,
  // whole records). A posting reads and writes only there; what lies below
  // indexBase is as the file holds it and is read from the file, or taken
  // into the cache when a change reaches it (a deletion, a new message's
  // record below the file's end).
  uint32_t indexBase;
  uint32_t indexCapacity;  // bytes allocated for indexBuffer
  uint32_t indexUsed;      // the end of the cached records in the file
  uint32_t dirtyEnd;       // [dirtyStart, dirtyEnd) goes back to the file
  uint32_t dirtyStart;
  SQBASE lastHeader;  // the header as last read or written: base of the merge
  uint16_t openMsgCount;
  SQINDEX *indexBuffer;  // the index cache; null while not loaded

  // A read-only area's window on the index: records windowFirst to
  // windowFirst + windowCount - 1 as read in this open, so that a reader
  // going through the base in order makes one read per SQ_INDEX_WINDOW
  // messages.
  // indexRecords is the index file's length in records at the open: the
  // window never reaches past it. window is null until the first record.
  SQINDEX *window;
  uint32_t windowFirst;
  uint32_t windowCount;
  uint32_t indexRecords;

  // A read-only area's window on the data file: bytes dataWindowAt to
  // dataWindowAt + dataWindowLength as read in this open; dataWindowShort
  // when that read stopped at the file's end. Null until the first read.
  uint8_t *dataWindow;
  uint32_t dataWindowAt;
  uint32_t dataWindowLength;
  uint8_t dataWindowShort;

  // The start of the frame at readAheadAt (0 = none) as the last message
  // opened for reading read it: its header and readAheadLength bytes of its
  // body. A read-only area copies control information and text from here as
  // far as they reach; this process never writes to its frames.
  uint32_t readAheadAt;
  uint32_t readAheadLength;
  uint8_t readAhead[SQHDR_SIZE + SQ_READ_AHEAD];
  // The reader asked for control information or text of the message before:
  // only then does the next open read ahead into the body (a listing reads
  // headers alone).
  uint8_t bodyWanted;

  // Who holds the byte-0 lock of the data file, so that each layer releases
  // only what it took (see the per-call lock in sqlock.cc).
  uint8_t areaFileLock;  // taken by SquishLockArea
  uint8_t callLock;      // taken by the change in progress on an unlocked area

  // Opened with AREAMODE_READONLY: both files are open for reading only, the
  // header is only ever read, and every change is refused.
  uint8_t readOnly;

  // The index could not be written back: the header, which would count
  // messages the index lacks, is never written again from this handle.
  uint8_t indexLost;

  // Where dataFd stands, -1 when not known: every move of the descriptor
  // goes through SquishSeekData and SquishAdvanceData (or forgets it), so a
  // transfer that follows the one before needs no seek and no position
  // query. Frame headers and message bodies go by pread/pwrite at their
  // offsets and leave the descriptor where it is.
  int64_t dataPos;

  // While locked, the header of the last message frame as this process last
  // wrote it: the next posting links to that frame, and no other process
  // writes the base meanwhile. 0 = none.
  uint32_t cachedFrameAt;
  SQHDR cachedFrame;

  // An end_offset the data file was found to reach (SquishEndOffsetFits) or
  // made to reach by this process's own posting at the end; 0 = none.
  uint32_t fittedEnd;

  // What the last repair of a torn posting did, for the caller to report;
  // empty when nothing was repaired.
  char repairNote[160];

  // The frame of a new message whose link waits for its text; 0 = none. One
  // at a time: a second placing meanwhile is refused.
  uint32_t pendingFrame;

  // A placing into a free frame failed part way and could not be taken
  // back: every further change from this handle is refused, so that none
  // covers what the next locked open needs to repair it (sqreuse.cc).
  uint8_t placingTorn;
};

// The Squish message handle; MSGHANDLE first, so either pointer is the other.
struct SQMSGHANDLE {
  MSGHANDLE head;
  uint32_t textLength;     // text length of an opened existing message
  uint32_t controlLength;  // control bytes stored by the first write
  uint32_t msgNumber;      // 0 until the first write places the message
  uint32_t totalLength;    // total text length declared by the first write
  SQHDR *frameCopy;        // frame header of an opened existing message
  uint32_t frameOffset;    // 0 until the first write
  uint16_t openMode;
  uint32_t uid;  // the message's uid once placed or opened: finds it again
  // A message opened for reading only: its header as read together with the
  // frame header, when the file held it all (haveMessageHead).
  XMSG messageHead;
  uint8_t haveMessageHead;

  // A new message appended at the end is linked into the base only once its
  // text is whole (see sqwrite.cc): until then these hold what linking it
  // needs and what undoing its placement restores.
  uint8_t linkPending;
  uint32_t undoLast;    // lastMessageFrame before the placing
  uint32_t undoFirst;   // firstMessageFrame before it
  uint32_t undoCursor;  // cursorNext before it
  uint32_t undoEnd;     // endOffset before it
  SQINDEX record;       // the index record it gets
  SQHDR placed;         // its frame header as written

  // A new message placed in a frame from the free chain waits in memory
  // until its text is whole (see sqreuse.cc): placed then holds the free
  // frame's header with the merged size and the free links around it.
  uint8_t reusePending;
  uint8_t *reuseBody;      // XMSG, control information and text; reuseNeed bytes
  uint32_t reuseNeed;      // used size of the frame
  uint32_t reuseAbsorbed;  // the last neighbour the frame took in, 0 = none
};

inline SQAREADATA *SqData(const MSGAREA *area) {
  return static_cast<SQAREADATA *>(area->driverData);
}

inline SQMSGHANDLE *AsSquish(MSGHANDLE *msg) { return reinterpret_cast<SQMSGHANDLE *>(msg); }

// ---------------------------------------------------------------------------
// Operation table entries.

MSGAREA *SquishOpenArea(const char *path, uint16_t mode, uint16_t type);
// Opens the base read-only to read message number alone
// (MbOpenAreaForOne).
MSGAREA *SquishOpenForOne(const char *path, uint16_t type, uint32_t number);
int SquishCloseArea(MSGAREA *area);
MSGHANDLE *SquishOpenMsg(MSGAREA *area, uint16_t mode, uint32_t number);
int SquishCloseMsg(MSGHANDLE *msg);
int32_t SquishReadMsg(MSGHANDLE *msg, XMSG *xmsg, uint32_t offset, uint32_t textBytes, char *text,
                      uint32_t controlBytes, char *control);
int SquishWriteMsg(MSGHANDLE *msg, uint16_t append, const XMSG *xmsg, const char *text,
                   uint32_t textLength, uint32_t totalLength, uint32_t controlLength,
                   const char *control);
int SquishKillMsg(MSGAREA *area, uint32_t number);
int SquishLockArea(MSGAREA *area);
int SquishUnlockArea(MSGAREA *area);
uint32_t SquishNumToUid(MSGAREA *area, uint32_t number);
uint32_t SquishUidToNum(MSGAREA *area, uint32_t uid, uint16_t kind);
uint32_t SquishGetHighWaterMark(MSGAREA *area);
int SquishSetHighWaterMark(MSGAREA *area, uint32_t mark);
uint32_t SquishGetTextLength(MSGHANDLE *msg);
uint32_t SquishGetControlLength(MSGHANDLE *msg);

// ---------------------------------------------------------------------------
// Area services.

// Length of an open file (its end), or -1.
off_t SquishFileLength(int fd);

// Copies a path into an 80-byte field, zero-filling the rest. The caller has
// checked that it fits.
void SquishCopyPath(char *field, const char *path);

// Opens (or creates) the two files of the base at basePath by *mode, as
// SquishOpenFiles does, into *dataFd and *indexFd. 1, or 0 with ferrolerr
// and nothing left open; errno tells the cause of the last failed open.
int SquishOpenBaseFiles(const char *basePath, uint16_t *mode, int *dataFd, int *indexFd);

// 1 when the index file holds a whole number of records, at least one per
// message.
int SquishIndexFileFits(MSGAREA *area);

// 1 when end_offset lies within the data file, or the file stops short of it
// only by the unwritten text of the last frame (see sqarea.cc).
int SquishEndOffsetFits(MSGAREA *area);

// SquishEndOffsetFits at the area lock, where the header just merged was
// found byte for byte as this process last read or wrote it (unchanged):
// no writer has been at the base since, and a file that reached end_offset
// then reaches it now; the file's length is asked only otherwise.
int SquishEndOffsetStillFits(MSGAREA *area, bool unchanged);

// Whether two header images are the same field by field.
bool SquishSameHeader(const SQBASE &a, const SQBASE &b);

// Opens both files of sd->basePath by *mode; may turn AREAMODE_OPEN_OR_CREATE
// into AREAMODE_CREATE to tell that a new base was made. 1, or 0 with ferrolerr.
int SquishOpenFiles(MSGAREA *area, uint16_t *mode);

// State to header image and back; loading applies the limit rule.
void SquishBuildHeader(const MSGAREA *area, SQBASE *image);
void SquishLoadHeader(const SQBASE *image, MSGAREA *area);

// 1 when a header read from a file can be worked with: the record sizes this
// driver transfers, end_offset past the base header, chain ends inside the
// frames and paired (both 0 or neither).
int SquishHeaderSane(const SQBASE *image);

int SquishWriteNewHeader(MSGAREA *area);

// Stores the state's header now: under the area lock as it is (this process
// holds the byte, so the file's header is its own), otherwise through the
// merge. 0, or -1 with ferrolerr.
int SquishStoreHeader(MSGAREA *area);

// Writes index record k to the index file itself, whether or not the index
// is cached. 0, or -1 with MBERR_WRITEFAIL.
int SquishWriteIndexRecord(MSGAREA *area, const SQINDEX *record, uint32_t k);

// Writes count records from position k on, in ascending order, in as few
// writes as the batched transfer makes. 0, or -1 with MBERR_WRITEFAIL.
int SquishWriteIndexRecords(MSGAREA *area, const SQINDEX *records, uint32_t k, uint32_t count);

// Looks, under the byte lock, for what an interrupted change of this driver
// leaves and repairs it: a deletion whose header was written but not all of
// its index and links is finished; an append whose link to the last
// message was written but not the header (the last message's next link
// names a frame at or past end_offset) is rolled back; a placing into a
// free frame that left its mark in the index is completed or taken back
// (SquishRepairPlacing). 0 when there is none
// or it was repaired (the note is kept for SquishRepairNote; a cached index
// is read again), -1 with ferrolerr when the repair could not be written.
// indexLength is the index file's length as the caller found it under the
// byte (SquishLoadIndex), or -1 to have it asked.
int SquishRepairTorn(MSGAREA *area, off_t indexLength);

// After SquishRepairTorn, under the byte lock: the structures a change
// relies on (the uid counter, the last message's frame and index record, the
// free chain) as sqguard.cc lists them. 0 when they are sound; -1 with
// MBERR_BADFILE and the damage named (MbDamageNote) when not, before
// anything is written.
int SquishChangeSound(MSGAREA *area);

// Cuts a partial record off the end of the index file, which a write of a
// new message's record that was cut short leaves behind the counted ones.
// length is the file's length when known (else -1: it is asked); gives the
// length after, or -1 when it cannot be had.
off_t SquishTrimIndex(MSGAREA *area, off_t length);

// The three-way merge of the state with the file's header. Deferred (0) while
// locked unless forced. -1 when the file's header cannot be read or is not
// sane (MBERR_BADFILE) or cannot be written.
// force SQ_MERGE_ONLY (the area lock's) merges into the state and writes
// nothing: the unlock's merge stores what differs.
constexpr int SQ_MERGE_ONLY = 2;
int SquishUpdateHeader(MSGAREA *area, int force);

// The index cache. SquishLoadIndex starts it empty at the index file's end
// (whole records) and reads nothing; SquishCacheIndexFrom takes records
// from k on into it (0, or -1 with ferrolerr). fileLength, when not null,
// receives the index file's length as found.
int SquishLoadIndex(MSGAREA *area, off_t *fileLength = nullptr);
int SquishCacheIndexFrom(MSGAREA *area, uint32_t k);
// The cached record k; k must lie in [indexBase, indexUsed).
SQINDEX &SquishCachedRecord(SQAREADATA *sd, uint32_t k);
int SquishFlushIndex(MSGAREA *area);
void SquishReleaseIndex(MSGAREA *area);
// Frees a read-only area's index window.
void SquishReleaseWindow(MSGAREA *area);

// Bytes [offset, offset + length) of a read-only area's data file through
// its window (sqlist.cc): *out points at them, and the result is how many
// the file holds there (fewer at its end), or -1 with ferrolerr when they
// cannot be read. Valid until the next call.
int64_t SquishWindowData(MSGAREA *area, uint32_t offset, uint32_t length, const uint8_t **out);
void SquishReleaseDataWindow(MSGAREA *area);

// The Squish row's listing of a read-only area (MBDRIVER::ListMsgs).
bool SquishListMsgs(MSGAREA *area, uint32_t from, MSGSUMMARY *list, uint32_t max, uint32_t *count);
// Its read of every message for a check (MBDRIVER::CheckMsgs).
bool SquishCheckMsgs(MSGAREA *area, uint32_t from, uint32_t *numbers, uint8_t *whole, uint32_t max,
                     uint32_t *count);
int SquishGetIndex(MSGAREA *area, uint32_t k, SQINDEX *record);
// SquishGetIndex of a record that a read-only area's window holds, taken
// in place with no call; any other record through SquishGetIndex. A reader
// going through the base asks for each record three times (its own and
// its neighbours' for the links).
inline int SquishGetIndexNear(MSGAREA *area, uint32_t k, SQINDEX *record) {
  const SQAREADATA *sd = SqData(area);
  if (sd->readOnly && !(area->locked && sd->indexBuffer != nullptr) &&
      k - sd->windowFirst < sd->windowCount) {
    *record = sd->window[k - sd->windowFirst];
    return record->frame_offset == 0 ? -1 : 0;
  }
  return SquishGetIndex(area, k, record);
}
int SquishPutIndex(MSGAREA *area, const SQINDEX *record, uint32_t k);

// Byte-0 lock of the data file; 1 when held (or sharing is off), else 0.
int SquishLockFile(MSGAREA *area, int wait);
void SquishUnlockFile(MSGAREA *area);

// Frame headers. Offset 0 stands for "no frame": reading it leaves out as it
// was and writing it does nothing. Any other offset must lie inside the
// frames (at or past the base header, the whole frame before endOffset) and
// the header read must carry SQHDR_FRAME_ID; else MBERR_BADFILE and -1.
int SquishReadFrameHeader(MSGAREA *area, uint32_t offset, SQHDR *out);
int SquishWriteFrameHeader(MSGAREA *area, uint32_t offset, SQHDR *header);
int SquishSetNextLink(MSGAREA *area, uint32_t offset, SQHDR *scratch, uint32_t value);
int SquishSetPrevLink(MSGAREA *area, uint32_t offset, SQHDR *scratch, uint32_t value);

// The frame header of message n (1-based) in a new SQHDR the caller frees
// with delete, or null. Optionally hands out the frame offset and the index
// record, and makes the message current.
SQHDR *SquishFetchFrame(MSGAREA *area, uint32_t n, uint32_t *offset, SQINDEX *record,
                        int makeCurrent);

// Checks that the frame at offset, whose header is hdr, is message n where
// both the chain and the index say so: its neighbours point
// back at it (or it is the chain's end), and its predecessor is the frame of
// index record n - 2. 0, or -1 with MBERR_BADFILE.
int SquishCheckMessage(MSGAREA *area, uint32_t n, uint32_t offset, const SQHDR *hdr);

// The check of a message opened for reading only, which reads no other
// frame: hdr's links must name the frames that index records n - 2 and n
// name (or the chain's ends for the first and last message); the frames
// they name are checked when they are read in turn. 0, or -1 with
// MBERR_BADFILE.
int SquishCheckReadMessage(MSGAREA *area, uint32_t n, uint32_t offset, const SQHDR *hdr);

// The frame header at offset, read and checked as SquishReadFrameHeader
// does, and in the same read up to SQ_READ_AHEAD bytes of the frame's body
// (the area's read-ahead), with the message header unpacked into handle
// when the frame and the file held it all (messageHead, haveMessageHead).
// 0, or -1 with MBERR_BADFILE.
int SquishReadMessageHead(MSGAREA *area, uint32_t offset, SQHDR *out, SQMSGHANDLE *handle);

// 1 (with ferrolerr MBERR_WRITEFAIL) when the area was opened read-only and
// so refuses the change the caller is about to make; else 0.
int SquishRefusedReadOnly(MSGAREA *area);

// Seeks the data file to pos unless it is known to be there; 0 or -1.
int SquishSeekData(MSGAREA *area, uint32_t pos);

// After a transfer of n bytes on the data file: the position moves on when
// it succeeded (ok), and is no longer known when it did not.
void SquishAdvanceData(MSGAREA *area, bool ok, uint32_t n);

// The per-call lock of a change to an unlocked base (design in sqlock.cc):
// re-synchronises with both files, takes the byte-0 lock and merges the
// header. 0 with the lock held (or sharing off); -1 with ferrolerr, holding
// nothing, the area still open on its old descriptors when the reopening
// failed. SquishEndChange releases what SquishBeginChange took.
int SquishBeginChange(MSGAREA *area);
void SquishEndChange(MSGAREA *area);

// The temporary area lock of the message limit's deletions, taken in the
// manner of SquishLockArea and released in the manner of SquishUnlockArea,
// except that under a per-call lock the byte is left alone (it is already
// held, and releasing it would release the per-call lock).
int SquishTakeTemporaryLock(MSGAREA *area);
void SquishReleaseTemporaryLock(MSGAREA *area);

// ---------------------------------------------------------------------------
// Message services.

// Chooses the frame for a message needing need bytes: 0 with *at and a copy
// of its header (a cleared one for a frame at the end of the file), or -1.
// On an unlocked area it begins the change (SquishBeginChange) first; for a
// new message it makes room under the message limit. A free frame that took
// in its neighbours in the file comes with the merged size and next link, and
// *absorbed names the last frame it took in (0 for none); the state is not
// touched by the choice, so a write that fails before linking the frame
// leaves the base as it was.
int SquishAllocFrame(MSGAREA *area, uint32_t need, uint32_t controlLength, SQMSGHANDLE *handle,
                     uint32_t *at, SQHDR *chosen, uint32_t *absorbed);

// A new message into the free frame at (chosen: its header with the merged
// size and its free links; absorbed: the last neighbour it took in). The
// body is kept in memory and written with the links once the text is whole,
// by SquishReuseWrite on a later write or by SquishCommitReuse at close; the
// per-call lock of an unlocked base is kept until then. 0, or -1 with
// ferrolerr and the lock released.
int SquishBeginReuse(SQMSGHANDLE *h, uint32_t at, const SQHDR *chosen, uint32_t absorbed,
                     uint32_t need, const XMSG *xmsg, const char *text, uint32_t textLength,
                     uint32_t totalLength, uint32_t controlLength, const char *control);
int SquishReuseWrite(SQMSGHANDLE *h, const XMSG *xmsg, const char *text, uint32_t textLength);
int SquishCommitReuse(SQMSGHANDLE *h);

// Completes or takes back a placing into a free frame that was stopped part
// way, as the next locked open finds it. 1 when it did (the note is kept),
// 0 when the base holds no such placing (nothing written), -1 with
// MBERR_WRITEFAIL when a write failed. indexLength: the index file's length.
int SquishRepairPlacing(MSGAREA *area, off_t indexLength);

// Appends the frame at offset, whose header the caller passes, to the free
// chain. 0 or -1.
int SquishFreeFrame(MSGAREA *area, uint32_t offset, SQHDR *header);

// Opens existing message n (a number or MSGNUM_CURRENT/PREVIOUS/NEXT) into a
// handle the caller has allocated. 0, or -1 with ferrolerr.
int SquishOpenExisting(MSGAREA *area, uint16_t mode, uint32_t n, SQMSGHANDLE *handle);

// Finishes a new message as its handle is closed (SquishCloseMsg): a
// placing into a free frame is committed, and a message appended at the end
// gets the text it was promised but not given padded with zeros and is
// linked into the base; a placing that cannot be finished is taken back.
// 0, or -1 with ferrolerr.
int SquishFinishNew(SQMSGHANDLE *h);

// The index record of a message, from its header.
SQINDEX SquishIndexRecord(uint32_t frameOffset, uint32_t uid, const XMSG *header);

#endif  // FERROL_SQUISH_SQDRIVER_H
