// The Squish driver's area layer: opening, creating and closing a base, and
// the tests that an opened base's files agree with its header. The locks,
// the header, the index cache and the frame services have files of their
// own. Ends with the operation table every Squish area copies and the driver
// entry.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "msgbase/areahead.h"
#include "msgbase/os/dirfind.h"
#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"
#include "msgbase/squish/sqcheck.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/squish/squish.h"
#include "msgbase/structrw/squishrec.h"

namespace {

// Room for the longest accepted base path and an extension.
constexpr size_t kFilePathSize = 120;

void NewBaseImage(SQBASE *image, const char *path) {
  *image = SQBASE{};
  image->base_header_length = SQBASE_SIZE;
  image->next_uid = 1;
  SquishCopyPath(image->base_path, path);
  image->end_offset = SQBASE_SIZE;
  image->frame_header_size = SQHDR_SIZE;
}

// Closes fd keeping errno, so a caller can still tell why an open failed.
void CloseKeepingErrno(int fd) {
  int saved = errno;
  oscalls.close(fd);
  errno = saved;
}

void CloseFiles(SQAREADATA *sd) {
  if (sd->dataFd >= 0) oscalls.close(sd->dataFd);
  if (sd->indexFd >= 0) oscalls.close(sd->indexFd);
  sd->dataFd = sd->indexFd = -1;
  sd->dataPos = -1;
}

void FreeArea(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  if (sd != nullptr) {
    SquishReleaseIndex(area);
    SquishReleaseWindow(area);
    SquishReleaseDataWindow(area);
  }
  delete sd;
  FreeAreaHead(area);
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

off_t SquishFileLength(int fd) { return oscalls.lseek(fd, 0, SEEK_END); }

void SquishCopyPath(char *field, const char *path) {
  std::memset(field, 0, SQBASE_PATH_SIZE);
  std::memcpy(field, path, strnlen(path, SQ_MAX_PATH));
}

// Opens (or creates) the two files of a base; the SquishOpenFiles rules with
// two additions. A data file that holds any bytes never gets a new index
// and header: its index is lost, not new, a new header would cut its
// messages off, and through a symbolic link it may be any file at all. And a
// base whose creation never got as far as its header (data file empty, index
// empty) is made new again. On
// failure nothing it opened stays open and a data file it created is gone;
// errno tells the cause of the last failed open.
int SquishOpenBaseFiles(const char *basePath, uint16_t *mode, int *dataFd, int *indexFd) {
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
    if (dfd >= 0 && SquishFileLength(dfd) != 0) {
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
    off_t length = SquishFileLength(dfd);
    if (length != 0) {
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
    off_t dataLength = SquishFileLength(dfd);
    if (dataLength == 0 && SquishFileLength(ifd) == 0) {
      *mode = AREAMODE_CREATE;
    }
  }
  *dataFd = dfd;
  *indexFd = ifd;
  return 1;
}

// The index file holds a whole number of records, at least one per message.
int SquishIndexFileFits(MSGAREA *area) {
  off_t length = SquishFileLength(SqData(area)->indexFd);
  if (length >= 0 && length % static_cast<off_t>(SQINDEX_SIZE) == 0 &&
      static_cast<uint64_t>(length) >= static_cast<uint64_t>(area->msgCount) * SQINDEX_SIZE) {
    return 1;
  }
  MbNoteDamage("%s.sqi: %lld bytes are not whole records for %u messages", SqData(area)->basePath,
               static_cast<long long>(length), area->msgCount);
  return 0;
}

// end_offset is where the next new frame goes, so it must not lie beyond the
// data file (a corrupted one would send the next frame gigabytes past the
// end). This driver extends the file to a new frame's end before it moves
// end_offset; a writer that pads only at CloseMsg and stopped before it
// leaves the file short of the last frame's end. That frame (the last
// message, or the free chain's tail once such a message is deleted) must
// then end exactly at end_offset with its header inside the file.
int SquishEndOffsetFits(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  off_t length = SquishFileLength(sd->dataFd);
  sd->dataPos = -1;
  if (length < 0) return 0;
  if (static_cast<uint64_t>(length) >= sd->endOffset) {
    sd->fittedEnd = sd->endOffset;
    return 1;
  }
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
  MbNoteDamage("%s.sqd: the file is %lld bytes, short of end_offset %u", sd->basePath,
               static_cast<long long>(length), sd->endOffset);
  return 0;
}

int SquishEndOffsetStillFits(MSGAREA *area, bool unchanged) {
  const SQAREADATA *sd = SqData(area);
  if (unchanged && sd->fittedEnd != 0 && sd->endOffset <= sd->fittedEnd) return 1;
  return SquishEndOffsetFits(area);
}

extern const AREAOPS kSquishOps;

// ---------------------------------------------------------------------------
// Open and close.

int SquishOpenFiles(MSGAREA *area, uint16_t *mode) {
  SQAREADATA *sd = SqData(area);
  return SquishOpenBaseFiles(sd->basePath, mode, &sd->dataFd, &sd->indexFd);
}

MSGAREA *SquishOpenArea(const char *path, uint16_t mode, uint16_t type) {
  // A longer path would be cut to fit the record, and the cut path names
  // another base.
  if (path == nullptr || strnlen(path, SQ_MAX_PATH + 1) > SQ_MAX_PATH) {
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  MSGAREA *area = NewAreaHead(type);
  if (area == nullptr) return nullptr;  // MBERR_NOMEM
  SQAREADATA *sd = new (std::nothrow) SQAREADATA{};
  area->driverData = sd;
  if (sd == nullptr) {
    FreeArea(area);
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  sd->dataFd = sd->indexFd = -1;
  sd->dataPos = -1;
  sd->nextUid = 1;
  SquishCopyPath(sd->basePath, path);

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
    off_t indexLength = SquishFileLength(sd->indexFd);
    bool read = SquishSeekData(area, 0) == 0 && read_sqbase(sd->dataFd, &image);
    SquishAdvanceData(area, read, SQBASE_SIZE);
    // A partial record at the index's end is an interrupted posting's; the
    // next locked open cuts it off.
    if (!read || !SquishHeaderSane(&image) || indexLength < 0) {
      MbNoteDamage("%s.sqd: the base header %s", path,
                   read ? "has wrong record sizes or chain ends outside end_offset"
                        : "cannot be read whole");
      CloseFiles(sd);
      FreeArea(area);
      ferrolerr = MBERR_BADFILE;
      return nullptr;
    }
    sd->indexRecords = static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(indexLength) / SQINDEX_SIZE, UINT32_MAX));
  }
  sd->lastHeader = image;
  SquishCopyPath(image.base_path, path);
  SquishLoadHeader(&image, area);
  if (mode != AREAMODE_CREATE && !SquishEndOffsetFits(area)) {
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

// A failed unlock or header write is reported (-1 with its code), but the
// area is closed all the same, as a descriptor is by a failing close: there
// is nothing left that a second try could do better.
int SquishCloseArea(MSGAREA *area) {
  if (CheckAreaHandle(area)) return -1;
  SQAREADATA *sd = SqData(area);
  int rc = 0;
  if (area->locked && SquishUnlockArea(area) != 0) rc = -1;
  if (rc == 0 && !sd->readOnly && SquishUpdateHeader(area, 1) != 0) rc = -1;
  if (AreaRefusesClose(sd->openMsgCount)) return -1;
  CloseFiles(sd);
  FreeArea(area);
  return rc;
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
    // 8: sets the text read position, as every area keeps it.
    AreaSetMsgPos,
    // 9: the text read position, as every area keeps it.
    AreaGetMsgPos,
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

// A read-only open reads the base header and the index file's length;
// message n is then found through index record n alone, read in a window:
// it lists nothing, so it serves one message as it is.
MSGAREA *SquishOpenForOne(const char *path, uint16_t type, uint32_t number) {
  if (number == 0) {
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  return SquishOpenArea(path, AREAMODE_READONLY, type);
}

namespace {

const char *const kSquishOpenFiles[] = {".sqd", ".sqi", nullptr};

}  // namespace

const MBDRIVER kSquishDriver = {
    .name = "squish",
    .OpenArea = SquishOpenArea,
    .ValidateArea = SquishValidateArea,
    .type = AREA_SQUISH,
    .prefix = '$',
    .displayName = "Squish",
    .flags = MBDRIVER_NAMES_FILE | MBDRIVER_DENSE_NUMBERS,
    .kindBits = 0,
    .maxPath = SQ_MAX_PATH,
    .baseFile = ".sqd",
    .messageFile = nullptr,
    .originFile = ".SQO",
    .indexFile = ".sqi",
    .indexRecordSize = SQINDEX_SIZE,
    .openFiles = kSquishOpenFiles,
    .files = kSquishOpenFiles,
    .Check = SquishCheck,
    .RepairNote = SquishRepairNote,
    .RepairArea = SquishRepairArea,
    .FailureNote = nullptr,
    .SetDomains = nullptr,
    .ListMsgs = SquishListMsgs,
    .CheckMsgs = SquishCheckMsgs,
    .MsgDeleted = nullptr,
    .OpenForOne = SquishOpenForOne,
};
