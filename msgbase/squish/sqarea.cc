// The Squish driver's area layer: opening, creating and closing a base, the
// area lock and the per-call lock of changes to an unlocked base, the header
// merge, the index cache and the frame-header services. Ends with the
// operation table every Squish area copies and the driver entry.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "msgbase/os/dirfind.h"
#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/squish/squish.h"
#include "msgbase/structrw/squishrec.h"

namespace {

// Room for the longest accepted base path and an extension.
constexpr size_t kFilePathSize = 120;

// A reopening refused because another writer holds its byte lock is tried
// this many times before the change gives up.
constexpr int kReopenAttempts = 3;

off_t FileLength(int fd) { return oscalls.lseek(fd, 0, SEEK_END); }

// Copies a path into an 80-byte field, zero-filling the rest. The caller has
// checked that it fits.
void CopyPath(char *field, const char *path) {
  std::memset(field, 0, SQBASE_PATH_SIZE);
  std::memcpy(field, path, strnlen(path, SQ_MAX_PATH));
}

void NewBaseImage(SQBASE *image, const char *path) {
  *image = SQBASE{};
  image->base_header_length = SQBASE_SIZE;
  image->next_uid = 1;
  CopyPath(image->base_path, path);
  image->end_offset = SQBASE_SIZE;
  image->frame_header_size = SQHDR_SIZE;
}

bool SameHeader(const SQBASE &a, const SQBASE &b) {
  return a.base_header_length == b.base_header_length && a.reserved_a == b.reserved_a &&
         a.message_count == b.message_count && a.highest_message == b.highest_message &&
         a.protected_count == b.protected_count && a.high_water_uid == b.high_water_uid &&
         a.next_uid == b.next_uid && std::memcmp(a.base_path, b.base_path, SQBASE_PATH_SIZE) == 0 &&
         a.first_message_frame == b.first_message_frame &&
         a.last_message_frame == b.last_message_frame && a.first_free_frame == b.first_free_frame &&
         a.last_free_frame == b.last_free_frame && a.end_offset == b.end_offset &&
         a.message_limit == b.message_limit && a.aux_limit == b.aux_limit &&
         a.frame_header_size == b.frame_header_size &&
         std::memcmp(a.reserved_b, b.reserved_b, SQBASE_RESERVED_SIZE) == 0;
}

// Closes fd keeping errno, so a caller can still tell why an open failed.
void CloseKeepingErrno(int fd) {
  int saved = errno;
  oscalls.close(fd);
  errno = saved;
}

// Opens (or creates) the two files of a base; the SquishOpenFiles rules with
// two additions. A data file that already holds frames never gets a new
// index and header: its index is lost, not new, and a new header would cut
// its messages off. And a base whose creation never got as far as its header
// (data file shorter than the header, index empty) is made new again. On
// failure nothing it opened stays open and a data file it created is gone;
// errno tells the cause of the last failed open.
int OpenBaseFiles(const char *basePath, uint16_t *mode, int *dataFd, int *indexFd) {
  char dataPath[kFilePathSize];
  char indexPath[kFilePathSize];
  std::snprintf(dataPath, sizeof dataPath, "%s.sqd", basePath);
  std::snprintf(indexPath, sizeof indexPath, "%s.sqi", basePath);
  const int cut = O_CREAT | O_TRUNC;
  const int fresh = O_CREAT | O_EXCL | O_TRUNC;
  // A reader opens for reading only: still under the sharing rule, and a
  // base it may read but not write is no obstacle.
  const int access = *mode == AREAMODE_READONLY ? O_RDONLY : O_RDWR;

  bool createdData = false;
  int dfd = ShareOpen(dataPath, access | (*mode == AREAMODE_CREATE ? cut : 0), 0, 0666);
  if (dfd < 0) {
    if (*mode != AREAMODE_OPEN_OR_CREATE) {
      ferrolerr = MBERR_NOTFOUND;
      return 0;
    }
    *mode = AREAMODE_CREATE;
    dfd = ShareOpen(dataPath, O_RDWR | fresh, 0, 0666);
    if (dfd >= 0 && FileLength(dfd) != 0) {
      // Until our shared lock was granted the new file was open to all:
      // another process may have made the base in it and even stored a
      // locked batch. What is there now is opened, never made new over.
      *mode = AREAMODE_OPEN_OR_CREATE;
    } else if (dfd >= 0) {
      createdData = true;
    } else if (errno == EEXIST) {
      // Another process made it since; open what it made.
      *mode = AREAMODE_OPEN_OR_CREATE;
      dfd = ShareOpen(dataPath, O_RDWR, 0, 0666);
    }
    if (dfd < 0) {
      ferrolerr = MBERR_NOTFOUND;
      return 0;
    }
  }

  int ifd = ShareOpen(indexPath, access | (*mode == AREAMODE_CREATE ? cut : 0), 0, 0666);
  if (ifd < 0 && *mode == AREAMODE_OPEN_OR_CREATE && errno == ENOENT) {
    off_t length = FileLength(dfd);
    if (length < 0 || length > static_cast<off_t>(SQBASE_SIZE)) {
      oscalls.close(dfd);
      ferrolerr = MBERR_BADFILE;
      return 0;
    }
    ifd = ShareOpen(indexPath, O_RDWR | fresh, 0, 0666);
    if (ifd >= 0) {
      *mode = AREAMODE_CREATE;
    } else if (errno == EEXIST) {
      ifd = ShareOpen(indexPath, O_RDWR, 0, 0666);
    }
  }
  if (ifd < 0) {
    CloseKeepingErrno(dfd);
    if (createdData) oscalls.unlink(dataPath);
    ferrolerr = MBERR_NOTFOUND;
    return 0;
  }

  if (*mode == AREAMODE_OPEN_OR_CREATE) {
    off_t dataLength = FileLength(dfd);
    if (dataLength >= 0 && dataLength < static_cast<off_t>(SQBASE_SIZE) && FileLength(ifd) == 0) {
      *mode = AREAMODE_CREATE;
    }
  }
  *dataFd = dfd;
  *indexFd = ifd;
  return 1;
}

void CloseFiles(SQAREADATA *sd) {
  if (sd->dataFd >= 0) oscalls.close(sd->dataFd);
  if (sd->indexFd >= 0) oscalls.close(sd->indexFd);
  sd->dataFd = sd->indexFd = -1;
  sd->dataPos = -1;
}

void FreeArea(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  if (sd != nullptr) SquishReleaseIndex(area);
  delete sd;
  delete area->ops;
  area->id = 0;
  delete area;
}

// The index file holds a whole number of records, at least one per message.
int IndexFileFits(MSGAREA *area) {
  off_t length = FileLength(SqData(area)->indexFd);
  return length >= 0 && length % static_cast<off_t>(SQINDEX_SIZE) == 0 &&
         static_cast<uint64_t>(length) >= static_cast<uint64_t>(area->msgCount) * SQINDEX_SIZE;
}

// end_offset is where the next new frame goes, so it must not lie beyond the
// data file (a corrupted one would send the next frame gigabytes past the
// end). This driver extends the file to a new frame's end before it moves
// end_offset; a writer that pads only at CloseMsg and stopped before it
// leaves the file short of the last frame's end. That frame (the last
// message, or the free chain's tail once such a message is deleted) must
// then end exactly at end_offset with its header inside the file.
int EndOffsetFits(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  off_t length = FileLength(sd->dataFd);
  sd->dataPos = -1;
  if (length < 0) return 0;
  if (static_cast<uint64_t>(length) >= sd->endOffset) return 1;
  const uint16_t code = ferrolerr;  // a candidate that fails is no failure yet
  for (uint32_t last : {sd->lastMessageFrame, sd->lastFreeFrame}) {
    SQHDR header;
    if (last != 0 && static_cast<uint64_t>(last) + SQHDR_SIZE <= static_cast<uint64_t>(length) &&
        SquishReadFrameHeader(area, last, &header) == 0 &&
        static_cast<uint64_t>(last) + SQHDR_SIZE + header.frame_size == sd->endOffset) {
      ferrolerr = code;
      return 1;
    }
  }
  ferrolerr = code;
  return 0;
}

// A whole frame with a body of bodySize bytes at offset lies inside the frames.
bool FrameFits(const SQAREADATA *sd, uint32_t offset, uint64_t bodySize) {
  return offset >= SQBASE_SIZE &&
         static_cast<uint64_t>(offset) + SQHDR_SIZE + bodySize <= sd->endOffset;
}

uint16_t SquishValidateArea(const char *path) {
  if (path == nullptr || std::strlen(path) > SQ_MAX_PATH) return 0;
  char name[kFilePathSize];
  std::snprintf(name, sizeof name, "%s.sqd", path);
  if (!DirFileExists(name)) return 0;
  std::snprintf(name, sizeof name, "%s.sqi", path);
  return DirFileExists(name) ? 1 : 0;
}

}  // namespace

extern const AREAOPS kSquishOps;

// ---------------------------------------------------------------------------
// Open and close.

int SquishOpenFiles(MSGAREA *area, uint16_t *mode) {
  SQAREADATA *sd = SqData(area);
  return OpenBaseFiles(sd->basePath, mode, &sd->dataFd, &sd->indexFd);
}

MSGAREA *SquishOpenArea(const char *path, uint16_t mode, uint16_t type) {
  // A longer path would be cut to fit the record, and the cut path names
  // another base.
  if (path == nullptr || strnlen(path, SQ_MAX_PATH + 1) > SQ_MAX_PATH) {
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  MSGAREA *area = new (std::nothrow) MSGAREA{};
  if (area == nullptr) {
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  area->id = MSGAREA_ID;
  if (type & AREA_ECHO) area->isEcho = 1;
  area->ops = new (std::nothrow) AREAOPS{};
  SQAREADATA *sd = new (std::nothrow) SQAREADATA{};
  area->driverData = sd;
  if (area->ops == nullptr || sd == nullptr) {
    FreeArea(area);
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  sd->dataFd = sd->indexFd = -1;
  sd->dataPos = -1;
  sd->nextUid = 1;
  CopyPath(sd->basePath, path);
  area->recordSize = sizeof(MSGAREA);

  if (mode != AREAMODE_CREATE && mode != AREAMODE_OPEN_OR_CREATE && mode != AREAMODE_READONLY) {
    mode = AREAMODE_EXISTING;
  }
  sd->readOnly = mode == AREAMODE_READONLY ? 1 : 0;
  if (!SquishOpenFiles(area, &mode)) {
    FreeArea(area);
    return nullptr;
  }

  SQBASE image;
  if (mode == AREAMODE_CREATE) {
    NewBaseImage(&image, path);
  } else {
    // The header is outside input: a base it describes wrongly is refused
    // here rather than followed into a wild offset later.
    off_t indexLength = FileLength(sd->indexFd);
    bool read = SquishSeekData(area, 0) == 0 && read_sqbase(sd->dataFd, &image);
    SquishAdvanceData(area, read, SQBASE_SIZE);
    if (!read || !SquishHeaderSane(&image) || indexLength < 0 ||
        indexLength % static_cast<off_t>(SQINDEX_SIZE) != 0) {
      CloseFiles(sd);
      FreeArea(area);
      ferrolerr = MBERR_BADFILE;
      return nullptr;
    }
  }
  sd->lastHeader = image;
  CopyPath(image.base_path, path);
  SquishLoadHeader(&image, area);
  if (mode != AREAMODE_CREATE && !EndOffsetFits(area)) {
    CloseFiles(sd);
    FreeArea(area);
    ferrolerr = MBERR_BADFILE;
    return nullptr;
  }

  sd->cursorNext = sd->firstMessageFrame;
  sd->cursorPrev = sd->cursorFrame = 0;
  area->locked = 0;
  area->currentMsg = 0;

  // A new base whose header could not be stored is not a base: every later
  // open would refuse it, so this one does too.
  if (mode == AREAMODE_CREATE && SquishWriteNewHeader(area) != 0) {
    CloseFiles(sd);
    FreeArea(area);
    ferrolerr = MBERR_WRITEFAIL;
    return nullptr;
  }

  area->kind = AREA_SQUISH;
  *area->ops = kSquishOps;
  area->headerSize = XMSG_SIZE;
  return area;
}

int SquishCloseArea(MSGAREA *area) {
  if (CheckAreaHandle(area)) return -1;
  SQAREADATA *sd = SqData(area);
  if (area->locked) SquishUnlockArea(area);
  if (!sd->readOnly) SquishUpdateHeader(area, 1);
  if (sd->openMsgCount != 0) {
    ferrolerr = MBERR_MSGSOPEN;
    return -1;
  }
  CloseFiles(sd);
  FreeArea(area);
  return 0;
}

// ---------------------------------------------------------------------------
// The area lock.

int SquishLockFile(MSGAREA *area, int wait) {
  if (!mi.sharing) return 1;
  int fd = SqData(area)->dataFd;
  int rc = wait ? LockRangeWait(fd, 0, 1) : LockRange(fd, 0, 1);
  return rc == 0 ? 1 : 0;
}

void SquishUnlockFile(MSGAREA *area) {
  if (!mi.sharing) return;
  UnlockRange(SqData(area)->dataFd, 0, 1);
}

// The byte is taken before anything is read, and the index and the header
// are read under it: this process may have held no lock on the base since it
// last looked (see the per-call lock below), so what it knows may be stale.
int SquishLockArea(MSGAREA *area) {
  if (CheckAreaHandle(area)) return -1;
  if (SquishRefusedReadOnly(area)) return -1;
  SQAREADATA *sd = SqData(area);
  if (area->locked) return 0;
  if (!SquishLockFile(area, 0)) return -1;
  sd->areaFileLock = 1;
  sd->cachedFrameAt = 0;
  if (SquishLoadIndex(area) != 0) {
    SquishUnlockFile(area);
    sd->areaFileLock = 0;
    return -1;
  }
  area->locked = 1;
  if (SquishUpdateHeader(area, 1) != 0 ||
      static_cast<uint64_t>(area->msgCount) * SQINDEX_SIZE > sd->indexUsed ||
      !EndOffsetFits(area)) {
    ferrolerr = MBERR_BADFILE;
    SquishReleaseIndex(area);
    area->locked = 0;
    SquishUnlockFile(area);
    sd->areaFileLock = 0;
    return -1;
  }
  return 0;
}

// The index and the deferred header reach the files before the byte is given
// back: another process that takes it next must find the base complete.
int SquishUnlockArea(MSGAREA *area) {
  if (CheckAreaHandle(area)) return -1;
  SQAREADATA *sd = SqData(area);
  if (!area->locked) return -1;
  int rc = SquishFlushIndex(area);
  area->locked = 0;
  sd->cachedFrameAt = 0;
  if (SquishUpdateHeader(area, 0) != 0) rc = -1;
  if (sd->areaFileLock) {
    SquishUnlockFile(area);
    sd->areaFileLock = 0;
  }
  return rc;
}

// ---------------------------------------------------------------------------
// The per-call lock of a change to an unlocked base.
//
// A change to an unlocked base (placing a message, a deletion, a header
// setting) re-synchronises with both files, closing and reopening them, and
// must hold the byte-0 lock of the data file from the reopening to its end.
// POSIX record locks belong to the process and the file, not to the
// descriptor: closing ANY descriptor of a file drops every lock the process
// holds on it, and a process never conflicts with itself. So the order is:
//  1. Wait for the byte on the descriptor we have. Another writer in the
//     middle of its change finishes first; without this, the reopening's
//     share check (refused while another process holds an exclusive lock on
//     the file) would fail whenever two writers meet.
//  2. Reopen both files on new descriptors, the old ones still open, so that
//     a failed reopening leaves the area working as it was.
//  3. Close the old descriptors. This drops all our locks on both files: the
//     byte of step 1 and the shared locks of step 2 as well.
//  4. Wait for the byte on the new data descriptor. From here to the end of
//     the call no descriptor of the base is closed, so the lock holds.
//  5. Merge the file's header into the state.
// Deadlock: in step 1 we may still hold a whole-file shared lock (from the
// open), which covers byte 0. Two processes waiting there each wait for the
// other's shared lock, and the kernel answers one of them EDEADLK; that one
// goes on without the byte (step 1 only spares a failed reopening), closes
// its old descriptors in step 3, which lets the other through, and queues in
// step 4. In step 4 we hold no lock on either file, so that wait cannot close
// a cycle: it ends when the writer ahead of us releases the byte, or when a
// process that holds the base open without writing closes it or makes a
// change of its own. A reopening refused because another writer took the
// byte between steps 1 and 2 is tried again, kReopenAttempts times in all.
// When the byte cannot be had in step 4 (an interrupted wait), the change is
// refused rather than made without it.
//
// Since step 3 drops the shared locks that the open took, a process that has
// made a change holds no lock on the base between calls; its next change or
// SquishLockArea reads what others did in the meantime under the byte.

int SquishBeginChange(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  int newData = -1;
  int newIndex = -1;
  for (int attempt = 1;; ++attempt) {
    bool waited = mi.sharing && LockRangeWait(sd->dataFd, 0, 1) == 0;
    uint16_t mode = AREAMODE_EXISTING;
    if (OpenBaseFiles(sd->basePath, &mode, &newData, &newIndex)) break;
    int err = errno;
    if (waited) UnlockRange(sd->dataFd, 0, 1);
    if (attempt >= kReopenAttempts || (err != EAGAIN && err != EACCES)) return -1;
  }
  oscalls.close(sd->dataFd);
  oscalls.close(sd->indexFd);
  sd->dataFd = newData;
  sd->indexFd = newIndex;
  sd->dataPos = -1;
  if (!SquishLockFile(area, 1)) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  sd->callLock = 1;
  if (SquishUpdateHeader(area, 0) != 0 || !IndexFileFits(area) || !EndOffsetFits(area)) {
    ferrolerr = MBERR_BADFILE;
    SquishEndChange(area);
    return -1;
  }
  return 0;
}

void SquishEndChange(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  if (!sd->callLock) return;
  SquishUnlockFile(area);
  sd->callLock = 0;
}

int SquishTakeTemporaryLock(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  if (!sd->callLock) return SquishLockArea(area);
  // The byte is ours already and the header was merged under it.
  if (SquishLoadIndex(area) != 0) return -1;
  area->locked = 1;
  sd->cachedFrameAt = 0;
  return 0;
}

void SquishReleaseTemporaryLock(MSGAREA *area) {
  if (area->locked) SquishUnlockArea(area);
}

// ---------------------------------------------------------------------------
// The base header.

void SquishBuildHeader(const MSGAREA *area, SQBASE *image) {
  const SQAREADATA *sd = SqData(area);
  *image = SQBASE{};
  image->base_header_length = sd->baseHeaderLength;
  image->message_count = area->msgCount;
  image->highest_message = area->highestMsg;
  image->message_limit = sd->messageLimit;
  image->aux_limit = sd->auxLimit;
  image->protected_count = sd->protectedCount;
  image->high_water_uid = area->highWater;
  image->next_uid = sd->nextUid;
  CopyPath(image->base_path, sd->basePath);
  image->first_message_frame = sd->firstMessageFrame;
  image->last_message_frame = sd->lastMessageFrame;
  image->first_free_frame = sd->firstFreeFrame;
  image->last_free_frame = sd->lastFreeFrame;
  image->end_offset = sd->endOffset;
  image->frame_header_size = sd->frameHeaderSize;
}

void SquishLoadHeader(const SQBASE *image, MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  sd->baseHeaderLength = image->base_header_length;
  area->msgCount = image->message_count;
  area->highestMsg = image->highest_message;
  sd->messageLimit = image->message_limit;
  sd->auxLimit = image->aux_limit;
  sd->protectedCount = image->protected_count;
  area->highWater = image->high_water_uid;
  sd->nextUid = image->next_uid;
  std::memcpy(sd->basePath, image->base_path, SQBASE_PATH_SIZE);
  sd->basePath[SQ_MAX_PATH] = '\0';
  sd->firstMessageFrame = image->first_message_frame;
  sd->lastMessageFrame = image->last_message_frame;
  sd->firstFreeFrame = image->first_free_frame;
  sd->lastFreeFrame = image->last_free_frame;
  sd->endOffset = image->end_offset;
  sd->frameHeaderSize = image->frame_header_size;
  // A limit that protects every message but the newest could never make
  // room; such a pair counts as no limit at all.
  if (sd->messageLimit != 0 && sd->protectedCount >= sd->messageLimit - 1) {
    sd->messageLimit = 0;
    sd->protectedCount = 0;
  }
}

int SquishHeaderSane(const SQBASE *image) {
  if (image->base_header_length != SQBASE_SIZE || image->frame_header_size != SQHDR_SIZE ||
      image->end_offset < SQBASE_SIZE) {
    return 0;
  }
  auto inside = [image](uint32_t offset) {
    return offset == 0 || (offset >= SQBASE_SIZE &&
                           static_cast<uint64_t>(offset) + SQHDR_SIZE <= image->end_offset);
  };
  const uint32_t ends[] = {image->first_message_frame, image->last_message_frame,
                           image->first_free_frame, image->last_free_frame};
  for (uint32_t end : ends) {
    if (!inside(end)) return 0;
  }
  return (image->first_message_frame == 0) == (image->last_message_frame == 0) &&
         (image->first_free_frame == 0) == (image->last_free_frame == 0);
}

int SquishWriteNewHeader(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  SQBASE image;
  SquishBuildHeader(area, &image);
  bool wrote = SquishSeekData(area, 0) == 0 && write_sqbase(sd->dataFd, &image);
  SquishAdvanceData(area, wrote, SQBASE_SIZE);
  if (!wrote) return -1;
  sd->lastHeader = image;
  return 0;
}

// mine = the state, last = the header as this process last saw it, disk =
// the header now. Counters move by this process's own difference; every
// other field takes this process's value only where this process changed it.
int SquishUpdateHeader(MSGAREA *area, int force) {
  SQAREADATA *sd = SqData(area);
  if (area->locked && !force) return 0;
  SQBASE mine;
  SquishBuildHeader(area, &mine);
  SQBASE disk;
  bool read = SquishSeekData(area, 0) == 0 && read_sqbase(sd->dataFd, &disk);
  SquishAdvanceData(area, read, SQBASE_SIZE);
  if (!read) return -1;
  if (!SquishHeaderSane(&disk)) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  if (sd->readOnly) {
    // A reader has nothing of its own to merge: it takes the file's header.
    SquishLoadHeader(&disk, area);
    sd->lastHeader = disk;
    return 0;
  }
  const SQBASE &last = sd->lastHeader;
  SQBASE merged = disk;
  if (strncasecmp(last.base_path, mine.base_path, SQBASE_PATH_SIZE) != 0) {
    std::memcpy(merged.base_path, mine.base_path, SQBASE_PATH_SIZE);
  }
  if (mine.message_count != last.message_count) {
    merged.message_count += mine.message_count - last.message_count;
  }
  if (mine.highest_message != last.highest_message) {
    merged.highest_message += mine.highest_message - last.highest_message;
  }
  auto take = [](uint32_t &into, uint32_t m, uint32_t l) {
    if (m != l) into = m;
  };
  if (mine.aux_limit != last.aux_limit) merged.aux_limit = mine.aux_limit;
  take(merged.message_limit, mine.message_limit, last.message_limit);
  take(merged.protected_count, mine.protected_count, last.protected_count);
  take(merged.high_water_uid, mine.high_water_uid, last.high_water_uid);
  take(merged.next_uid, mine.next_uid, last.next_uid);
  take(merged.first_message_frame, mine.first_message_frame, last.first_message_frame);
  take(merged.last_message_frame, mine.last_message_frame, last.last_message_frame);
  take(merged.first_free_frame, mine.first_free_frame, last.first_free_frame);
  take(merged.last_free_frame, mine.last_free_frame, last.last_free_frame);
  take(merged.end_offset, mine.end_offset, last.end_offset);

  SquishLoadHeader(&merged, area);
  SQBASE image;
  SquishBuildHeader(area, &image);
  // Nothing to store: leaving the file alone keeps a close that changed
  // nothing from racing another process's update.
  if (!SameHeader(image, disk)) {
    bool wrote = SquishSeekData(area, 0) == 0 && write_sqbase(sd->dataFd, &image);
    SquishAdvanceData(area, wrote, SQBASE_SIZE);
    if (!wrote) {
      ferrolerr = MBERR_WRITEFAIL;
      return -1;
    }
  }
  sd->lastHeader = image;
  return 0;
}

// ---------------------------------------------------------------------------
// The index cache.

void SquishReleaseIndex(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  std::free(sd->indexBuffer);
  sd->indexBuffer = nullptr;
  sd->indexCapacity = sd->indexUsed = sd->dirtyStart = sd->dirtyEnd = 0;
}

int SquishLoadIndex(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  SquishReleaseIndex(area);
  off_t size = FileLength(sd->indexFd);
  if (size < 0 || size % static_cast<off_t>(SQINDEX_SIZE) != 0 ||
      static_cast<uint64_t>(size) > UINT32_MAX - SQ_INDEX_GROWTH) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  uint32_t used = static_cast<uint32_t>(size);
  SQINDEX *buffer = static_cast<SQINDEX *>(std::malloc(used + SQ_INDEX_GROWTH));
  if (buffer == nullptr) {
    ferrolerr = MBERR_NOMEM;
    return -1;
  }
  sd->indexBuffer = buffer;
  sd->indexUsed = sd->dirtyStart = sd->dirtyEnd = used;
  sd->indexCapacity = used + SQ_INDEX_GROWTH;
  if (used == 0) return 0;
  if (oscalls.lseek(sd->indexFd, 0, SEEK_SET) != 0 ||
      !read_sqindex_records(sd->indexFd, buffer, used / SQINDEX_SIZE)) {
    SquishReleaseIndex(area);
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  return 0;
}

int SquishFlushIndex(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  if (sd->indexBuffer == nullptr) return -1;
  int rc = 0;
  if (sd->dirtyEnd != sd->dirtyStart) {
    uint32_t first = sd->dirtyStart / SQINDEX_SIZE;
    uint32_t count = (sd->dirtyEnd - sd->dirtyStart) / SQINDEX_SIZE;
    if (oscalls.lseek(sd->indexFd, sd->dirtyStart, SEEK_SET) != sd->dirtyStart ||
        !write_sqindex_records(sd->indexFd, sd->indexBuffer + first, count)) {
      ferrolerr = MBERR_BADFILE;
      rc = -1;
    }
  }
  SquishReleaseIndex(area);
  return rc;
}

int SquishGetIndex(MSGAREA *area, uint32_t k, SQINDEX *record) {
  SQAREADATA *sd = SqData(area);
  uint64_t pos = static_cast<uint64_t>(k) * SQINDEX_SIZE;
  if (area->locked && sd->indexBuffer != nullptr) {
    if (pos >= sd->indexUsed) {
      ferrolerr = MBERR_NOTFOUND;
      return -1;
    }
    *record = sd->indexBuffer[k];
  } else if (oscalls.lseek(sd->indexFd, static_cast<off_t>(pos), SEEK_SET) !=
                 static_cast<off_t>(pos) ||
             !read_sqindex_records(sd->indexFd, record, 1)) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  return record->frame_offset == 0 ? -1 : 0;
}

int SquishPutIndex(MSGAREA *area, const SQINDEX *record, uint32_t k) {
  SQAREADATA *sd = SqData(area);
  uint64_t pos = static_cast<uint64_t>(k) * SQINDEX_SIZE;
  if (area->locked && sd->indexBuffer != nullptr) {
    if (pos > sd->indexUsed) return -1;
    bool cached = true;
    if (pos >= sd->indexCapacity) {
      // A cache of a large base grows by an eighth of its size: growing
      // megabytes 16 records at a time makes every 16th posting pay for
      // moving the whole cache. When that much cannot be had, 16 records.
      void *grown = nullptr;
      uint32_t step = sd->indexCapacity / 8 / SQINDEX_SIZE * SQINDEX_SIZE;
      if (step < SQ_INDEX_GROWTH || step > UINT32_MAX - sd->indexCapacity) step = SQ_INDEX_GROWTH;
      if (sd->indexCapacity <= UINT32_MAX - step) {
        grown = std::realloc(sd->indexBuffer, sd->indexCapacity + step);
      }
      if (grown == nullptr && step != SQ_INDEX_GROWTH &&
          sd->indexCapacity <= UINT32_MAX - SQ_INDEX_GROWTH) {
        step = SQ_INDEX_GROWTH;
        grown = std::realloc(sd->indexBuffer, sd->indexCapacity + step);
      }
      if (grown != nullptr) {
        sd->indexBuffer = static_cast<SQINDEX *>(grown);
        sd->indexCapacity += step;
      } else {
        // Go on unlocked: the cache goes back to the file, and the byte the
        // area lock held stays held until the end of this call, which then
        // finishes as a change to an unlocked base.
        SquishFlushIndex(area);
        if (area->locked) {
          area->locked = 0;
          if (sd->areaFileLock) {
            sd->areaFileLock = 0;
            sd->callLock = 1;
          }
        }
        cached = false;
      }
    }
    if (cached) {
      sd->indexBuffer[k] = *record;
      uint32_t end = static_cast<uint32_t>(pos) + SQINDEX_SIZE;
      if (sd->indexUsed < end) sd->indexUsed = end;
      if (sd->dirtyEnd < end) sd->dirtyEnd = end;
      if (sd->dirtyStart > pos) sd->dirtyStart = static_cast<uint32_t>(pos);
      return 0;
    }
  }
  if (oscalls.lseek(sd->indexFd, static_cast<off_t>(pos), SEEK_SET) != static_cast<off_t>(pos) ||
      !write_sqindex_records(sd->indexFd, record, 1)) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Frame headers.

int SquishRefusedReadOnly(MSGAREA *area) {
  if (!SqData(area)->readOnly) return 0;
  ferrolerr = MBERR_WRITEFAIL;
  return 1;
}

int SquishSeekData(MSGAREA *area, uint32_t pos) {
  SQAREADATA *sd = SqData(area);
  if (sd->dataPos == static_cast<int64_t>(pos)) return 0;
  if (oscalls.lseek(sd->dataFd, pos, SEEK_SET) != static_cast<off_t>(pos)) {
    sd->dataPos = -1;
    return -1;
  }
  sd->dataPos = pos;
  return 0;
}

void SquishAdvanceData(MSGAREA *area, bool ok, uint32_t n) {
  SQAREADATA *sd = SqData(area);
  sd->dataPos = ok && sd->dataPos >= 0 ? sd->dataPos + n : -1;
}

int SquishReadFrameHeader(MSGAREA *area, uint32_t offset, SQHDR *out) {
  if (offset == 0) return 0;
  SQAREADATA *sd = SqData(area);
  if (area->locked && offset == sd->cachedFrameAt) {
    *out = sd->cachedFrame;
    return 0;
  }
  // At its offset, so the descriptor's position (and dataPos) stays.
  uint8_t buf[SQHDR_SIZE];
  SQHDR header{};
  bool read = FrameFits(sd, offset, 0) && oscalls.pread(sd->dataFd, buf, SQHDR_SIZE, offset) ==
                                              static_cast<ssize_t>(SQHDR_SIZE);
  if (read) unpack_sqhdr(buf, &header);
  if (!read || header.frame_id != SQHDR_FRAME_ID || !FrameFits(sd, offset, header.frame_size)) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  *out = header;
  return 0;
}

int SquishWriteFrameHeader(MSGAREA *area, uint32_t offset, SQHDR *header) {
  if (offset == 0) return 0;
  SQAREADATA *sd = SqData(area);
  header->frame_id = SQHDR_FRAME_ID;
  uint8_t buf[SQHDR_SIZE];
  pack_sqhdr(buf, header);
  bool wrote =
      FrameFits(sd, offset, header->frame_size) &&
      oscalls.pwrite(sd->dataFd, buf, SQHDR_SIZE, offset) == static_cast<ssize_t>(SQHDR_SIZE);
  if (offset == sd->cachedFrameAt) {
    if (wrote) {
      sd->cachedFrame = *header;
    } else {
      sd->cachedFrameAt = 0;
    }
  }
  if (!wrote) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  return 0;
}

int SquishSetNextLink(MSGAREA *area, uint32_t offset, SQHDR *scratch, uint32_t value) {
  if (offset == 0) return 0;
  if (SquishReadFrameHeader(area, offset, scratch) != 0) return -1;
  scratch->next_offset = value;
  return SquishWriteFrameHeader(area, offset, scratch);
}

int SquishSetPrevLink(MSGAREA *area, uint32_t offset, SQHDR *scratch, uint32_t value) {
  if (offset == 0) return 0;
  if (SquishReadFrameHeader(area, offset, scratch) != 0) return -1;
  scratch->prev_offset = value;
  return SquishWriteFrameHeader(area, offset, scratch);
}

SQHDR *SquishFetchFrame(MSGAREA *area, uint32_t n, uint32_t *offset, SQINDEX *record,
                        int makeCurrent) {
  if (n == 0) {
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  SQINDEX found;
  if (SquishGetIndex(area, n - 1, &found) != 0) return nullptr;
  if (offset != nullptr) *offset = found.frame_offset;
  if (record != nullptr) *record = found;
  SQHDR *header = new (std::nothrow) SQHDR{};
  if (header == nullptr) {
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  if (SquishReadFrameHeader(area, found.frame_offset, header) != 0) {
    delete header;
    return nullptr;
  }
  if (makeCurrent) {
    SQAREADATA *sd = SqData(area);
    area->currentMsg = n;
    sd->cursorFrame = found.frame_offset;
    sd->cursorNext = header->next_offset;
    sd->cursorPrev = header->prev_offset;
  }
  return header;
}

int SquishCheckMessage(MSGAREA *area, uint32_t n, uint32_t offset, const SQHDR *hdr) {
  SQAREADATA *sd = SqData(area);
  SQHDR neighbour;
  SQINDEX before;
  bool sound = hdr->frame_kind != SQFRAME_FREE && n != 0;
  if (sound && hdr->prev_offset == 0) {
    sound = sd->firstMessageFrame == offset && n == 1;
  } else if (sound) {
    sound = n > 1 && SquishReadFrameHeader(area, hdr->prev_offset, &neighbour) == 0 &&
            neighbour.next_offset == offset && SquishGetIndex(area, n - 2, &before) == 0 &&
            before.frame_offset == hdr->prev_offset;
  }
  if (sound && hdr->next_offset == 0) {
    sound = sd->lastMessageFrame == offset;
  } else if (sound) {
    sound = SquishReadFrameHeader(area, hdr->next_offset, &neighbour) == 0 &&
            neighbour.prev_offset == offset;
  }
  if (!sound) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The operation table and the driver entry.

const AREAOPS kSquishOps = {
    // 0: gives up a held lock, merges the header, closes the files and frees
    //    the area; refused (MBERR_MSGSOPEN) while messages are open.
    SquishCloseArea,
    // 1: a new message (number 0), one replacing message n, or an existing
    //    message opened for reading or writing (numbers or MSGNUM_*).
    SquishOpenMsg,
    // 2: pads a created message to its declared length and frees the handle.
    SquishCloseMsg,
    // 3: header, control information and text from an offset.
    SquishReadMsg,
    // 4: first write places the message; later writes append text.
    SquishWriteMsg,
    // 5: unlinks a message, frees its frame and closes the index gap.
    SquishKillMsg,
    // 6: byte-0 lock (no wait), index cached, header re-read.
    SquishLockArea,
    // 7: index and header written back, then the byte released.
    SquishUnlockArea,
    // 8: sets the text read position.
    SquishSetMsgPos,
    // 9: the text read position.
    SquishGetMsgPos,
    // 10: uid of message n; 0 for none.
    SquishNumToUid,
    // 11: message number of a uid by binary search (exact, next, previous).
    SquishUidToNum,
    // 12: the message number at or below the high-water uid.
    SquishGetHighWaterMark,
    // 13: high-water mark set to the uid of message n.
    SquishSetHighWaterMark,
    // 14: text length of an open message.
    SquishGetTextLength,
    // 15: control-information length of an open message.
    SquishGetControlLength,
};

const MBDRIVER kSquishDriver = {"squish", SquishOpenArea, SquishValidateArea};
