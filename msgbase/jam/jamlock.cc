// One change to a JAM base: byte 0 of base.jhr taken for it, files put in
// place of the base's followed, the lengths the change appends at, the base
// header read again and written back, and the recount of a message count
// that a stopped change left short.
//
// What a change costs. Under the byte a change looks at base.jdx by its
// name (one query, identify, that does not ask for the file's times, which
// would make each later write of it update its inode: the file is still the
// base's, and its length) and reads the base header again. When that header is byte for byte
// the one this area wrote last and the index as long as it left it, no
// other program has finished a change since, nor stopped one after its index
// record: the change appends at the lengths its predecessor left and needs
// no recount. Otherwise the lengths and times of base.jhr and base.jdt are
// taken from the files. A program stopped before its index record leaves
// bytes at the ends of base.jdt and base.jhr that nothing names; a change
// that trusts its own lengths writes over them, which loses nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "msgbase/jam/jam.h"
#include "msgbase/jam/jamdriver.h"
#include "msgbase/os/lockbytes.h"
#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"
#include "msgbase/os/osclock.h"

namespace {

constexpr int kFollowAttempts = 3;

// a is earlier than b.
bool Before(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Waits for byte 0 of base.jhr as jam.h says. 0, or -1 with MBERR_WRITEFAIL.
int TakeByte(JAMAREADATA *jd) {
  if (!mi.sharing) return 0;
  unsigned tries = 0;
  while (LockByte(jd->hdrFd, JAM_LOCK_BYTE) != 0) {
    if (++tries >= JAM_LOCK_TRIES) {
      ferrolerr = MBERR_WRITEFAIL;
      return -1;
    }
    osclock.sleepMs(JAM_LOCK_PAUSE_MS);
  }
  return 0;
}

// A maintenance program may have put new files in the place of the base's
// (a packed base renamed over the old one) while this area was open: a
// change must go to the files that the paths name now, never to the old
// ones that nobody reads any more. Such a program replaces the three files
// together, so base.jdx, which every change looks at anyway, stands for all
// three: when it was replaced, all three are reopened, jd->hdrFd with the
// byte given up (it was held on the old file), and the result is 1; 0 when
// it is the same file, with *named its status; -1 with MBERR_BADFILE when a
// replacement cannot be opened or the file cannot be looked at.
int FollowReplacedFiles(JAMAREADATA *jd, struct stat *named) {
  char path[JAM_FILE_PATH_SIZE];
  if (!jd->idxKnown) {
    struct stat open;
    if (oscalls.fstat(jd->idxFd, &open) != 0) {
      ferrolerr = MBERR_BADFILE;
      return -1;
    }
    jd->idxDev = static_cast<uint64_t>(open.st_dev);
    jd->idxIno = static_cast<uint64_t>(open.st_ino);
    jd->idxKnown = 1;
  }
  JamFilePath(path, jd->basePath, "jdx");
  if (oscalls.identify(path, named) == 0 && static_cast<uint64_t>(named->st_dev) == jd->idxDev &&
      static_cast<uint64_t>(named->st_ino) == jd->idxIno) {
    return 0;
  }
  int fresh[3];
  const char *extensions[3] = {"jhr", "jdt", "jdx"};
  for (int i = 0; i < 3; ++i) {
    JamFilePath(path, jd->basePath, extensions[i]);
    fresh[i] = OpenUnlocked(path, O_RDWR, 0666);
    if (fresh[i] < 0) {
      for (int k = 0; k < i; ++k) oscalls.close(fresh[k]);
      ferrolerr = MBERR_BADFILE;
      return -1;
    }
  }
  int *fds[3] = {&jd->hdrFd, &jd->txtFd, &jd->idxFd};
  for (int i = 0; i < 3; ++i) {
    oscalls.close(*fds[i]);
    *fds[i] = fresh[i];
  }
  // Nothing this area knew of the old files holds for the new ones.
  jd->idxKnown = 0;
  jd->baseLeft = 0;
  return 1;
}

// Stamps base.jhr later than base.jdx (see JamRepairCount): with the fine
// clock, which is later than the time of base.jdx's last write, and never
// earlier than its time as last taken. Should the stamp still come out
// no later (a file system keeping another clock), the next change only
// counts once more.
void StampLater(JAMAREADATA *jd) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  clock_gettime(CLOCK_REALTIME, &times[1]);
  if (!Before(jd->idxTime, times[1])) {
    times[1] = jd->idxTime;
    if (++times[1].tv_nsec == 1000000000L) {
      times[1].tv_nsec = 0;
      ++times[1].tv_sec;
    }
  }
  if (::futimens(jd->hdrFd, times) == 0) jd->hdrTime = times[1];
}

}  // namespace

// ---------------------------------------------------------------------------
// The byte and the lengths.

int JamBeginChange(MSGAREA *area) {
  JAMAREADATA *jd = JamData(area);
  if (jd->lockHeld) return 0;
  for (int attempt = 1;; ++attempt) {
    if (TakeByte(jd) != 0) return -1;
    jd->lockHeld = 1;
    jd->lengthsTrusted = 0;
    struct stat named;
    int replaced = FollowReplacedFiles(jd, &named);
    if (replaced == 0) {
      jd->idxLength = static_cast<int64_t>(named.st_size);
      return 0;
    }
    if (replaced < 0) {
      JamEndChange(area);
      return -1;
    }
    // The byte went with the old header file's descriptor.
    jd->lockHeld = 0;
    if (attempt == kFollowAttempts) {
      ferrolerr = MBERR_BADFILE;
      return -1;
    }
  }
}

int JamTakeFreshByte(MSGAREA *area) {
  JAMAREADATA *jd = JamData(area);
  if (TakeByte(jd) != 0) return -1;
  jd->lockHeld = 1;
  jd->lengthsTrusted = 0;
  return 0;
}

void JamEndChange(MSGAREA *area) {
  JAMAREADATA *jd = JamData(area);
  if (!jd->lockHeld) return;
  if (mi.sharing) UnlockByte(jd->hdrFd, JAM_LOCK_BYTE);
  jd->lockHeld = 0;
}

int JamTakeLengths(MSGAREA *area, bool withIndex) {
  JAMAREADATA *jd = JamData(area);
  struct stat hdr, txt, idx;
  if (oscalls.fstat(jd->hdrFd, &hdr) != 0 || oscalls.fstat(jd->txtFd, &txt) != 0 ||
      (withIndex && oscalls.fstat(jd->idxFd, &idx) != 0)) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  jd->hdrLength = static_cast<int64_t>(hdr.st_size);
  jd->txtLength = static_cast<int64_t>(txt.st_size);
  jd->hdrTime = hdr.st_mtim;
  if (withIndex) {
    jd->idxLength = static_cast<int64_t>(idx.st_size);
    jd->idxTime = idx.st_mtim;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The base header.

int JamReadBase(MSGAREA *area) {
  JAMAREADATA *jd = JamData(area);
  if (jd->readOnly && jd->baseRead) return 0;
  uint8_t buf[JAMBASE_SIZE];
  JAMBASE base;
  if (!JamReadAt(jd->hdrFd, buf, sizeof buf, 0)) {
    MbNoteDamage("%s.jhr: shorter than the %u-byte base header", jd->basePath,
                 static_cast<unsigned>(JAMBASE_SIZE));
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  if (jd->lockHeld) {
    // See the top of this file: the base as this area left it, or lengths
    // and times from the files.
    jd->lengthsTrusted = jd->baseLeft && jd->idxLength == jd->leftIdxLength &&
                         std::memcmp(buf, jd->baseImage, sizeof buf) == 0;
    if (!jd->lengthsTrusted && JamTakeLengths(area, true) != 0) return -1;
  }
  const int64_t idxLength = jd->lockHeld || jd->readOnly ? jd->idxLength : JamFileLength(jd->idxFd);
  if (read_jambase(buf, sizeof buf, &base) == nullptr || base.signature != JAM_SIGNATURE) {
    MbNoteDamage("%s.jhr: no JAM base header", jd->basePath);
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  if (idxLength < 0 || idxLength % static_cast<int64_t>(JAMINDEX_SIZE) != 0) {
    MbNoteDamage("%s.jdx: %lld bytes are not whole 8-byte records", jd->basePath,
                 static_cast<long long>(idxLength));
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  const uint64_t records = static_cast<uint64_t>(idxLength) / JAMINDEX_SIZE;
  // Message numbers are 32 bits: an index reaching past the last of them
  // names messages that cannot be numbered.
  if (base.base_msg_num == 0 ||
      static_cast<uint64_t>(base.base_msg_num) + records > 0xFFFFFFFFull) {
    MbNoteDamage("%s.jhr: BaseMsgNum %u leaves no number for the index's next message",
                 jd->basePath, base.base_msg_num);
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  jd->base = base;
  jd->indexRecords = records;
  jd->baseRead = 1;
  area->msgCount = base.active_msgs;
  area->highestMsg = records == 0 ? 0 : base.base_msg_num + static_cast<uint32_t>(records) - 1;
  return 0;
}

namespace {

// The headers of base.jhr read in pieces of kPiece bytes for a count that
// goes through them in index order, which is mostly the order of the file.
class HeaderPieces {
 public:
  explicit HeaderPieces(const JAMAREADATA *jd) : jd_(jd) {}

  // 1 when the header at offset is marked DELETED; 0 when it is not, or
  // cannot be read or has no signature (it names a damaged message, which
  // still counts); -1 when the file cannot be read.
  int Deleted(uint32_t offset) {
    const int64_t end = static_cast<int64_t>(offset) + static_cast<int64_t>(JAMHDR_SIZE);
    if (offset < JAMBASE_SIZE || end > jd_->hdrLength) return 0;
    if (offset < at_ || static_cast<uint64_t>(end) > at_ + length_) {
      const int64_t rest = jd_->hdrLength - static_cast<int64_t>(offset);
      const size_t n = rest < static_cast<int64_t>(kPiece) ? static_cast<size_t>(rest) : kPiece;
      if (!JamReadAt(jd_->hdrFd, piece_, n, offset)) return -1;
      at_ = offset;
      length_ = n;
    }
    JAMHDR hdr;
    if (read_jamhdr(piece_ + (offset - at_), JAMHDR_SIZE, &hdr) == nullptr) return 0;
    return hdr.signature == JAM_SIGNATURE && (hdr.attribute & JAMATTR_DELETED) ? 1 : 0;
  }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  const JAMAREADATA *jd_;
  uint64_t at_ = 0;
  size_t length_ = 0;
  uint8_t piece_[kPiece];
};

// The messages the index names that are not deleted (JamNamesMessage):
// with headers, each header looked at; without, the records only. 0, or
// -1 with MBERR_BADFILE.
int CountLive(JAMAREADATA *jd, bool headers, uint64_t *live) {
  uint8_t chunk[JAMINDEX_SIZE * 512];
  HeaderPieces *pieces = headers ? new (std::nothrow) HeaderPieces(jd) : nullptr;
  if (headers && pieces == nullptr) {
    ferrolerr = MBERR_NOMEM;
    return -1;
  }
  *live = 0;
  int rc = 0;
  for (uint64_t first = 0; rc == 0 && first < jd->indexRecords; first += 512) {
    const uint64_t n = jd->indexRecords - first < 512 ? jd->indexRecords - first : 512;
    if (!JamReadAt(jd->idxFd, chunk, n * JAMINDEX_SIZE, first * JAMINDEX_SIZE)) {
      rc = -1;
      break;
    }
    for (uint64_t i = 0; i < n; ++i) {
      JAMINDEX record;
      read_jamindex(chunk + i * JAMINDEX_SIZE, JAMINDEX_SIZE, &record);
      if (record.header_offset == JAMINDEX_DELETED) continue;
      const int deleted = pieces != nullptr ? pieces->Deleted(record.header_offset) : 0;
      if (deleted < 0) {
        rc = -1;
        break;
      }
      if (deleted == 0) ++*live;
    }
  }
  delete pieces;
  if (rc != 0) ferrolerr = MBERR_BADFILE;
  return rc;
}

}  // namespace

int JamRepairCount(MSGAREA *area) {
  JAMAREADATA *jd = JamData(area);
  if (jd->lengthsTrusted || Before(jd->idxTime, jd->hdrTime)) return 0;
  // The records first: when they agree with ActiveMsgs there is nothing to
  // repair. Otherwise the headers too, as another program may have deleted
  // a message by its header's mark alone and kept its record.
  uint64_t live = 0;
  if (CountLive(jd, false, &live) != 0) return -1;
  if (live != jd->base.active_msgs && CountLive(jd, true, &live) != 0) return -1;
  if (live == jd->base.active_msgs || live > 0xFFFFFFFFull) return 0;
  const uint32_t stated = jd->base.active_msgs;
  jd->base.active_msgs = static_cast<uint32_t>(live);
  jd->base.mod_counter += 1;
  area->msgCount = jd->base.active_msgs;
  if (JamWriteBase(area) != 0) return -1;
  std::snprintf(jd->repairNote, sizeof jd->repairNote,
                "recounted the messages after an interrupted change: ActiveMsgs %u, not %u",
                jd->base.active_msgs, stated);
  return 0;
}

int JamPutBase(MSGAREA *area) {
  JAMAREADATA *jd = JamData(area);
  uint8_t buf[JAMBASE_SIZE];
  write_jambase(buf, &jd->base);
  if (!JamWriteAt(jd->hdrFd, buf, sizeof buf, 0)) {
    jd->baseLeft = 0;
    ferrolerr = MBERR_WRITEFAIL;
    return -1;
  }
  if (jd->hdrLength < static_cast<int64_t>(JAMBASE_SIZE)) jd->hdrLength = JAMBASE_SIZE;
  std::memcpy(jd->baseImage, buf, sizeof buf);
  jd->leftIdxLength = jd->idxLength;
  jd->baseLeft = 1;
  return 0;
}

int JamWriteBase(MSGAREA *area) {
  JAMAREADATA *jd = JamData(area);
  if (JamPutBase(area) != 0) return -1;
  // The file clock ticks coarsely: base.jdx written a moment ago carries
  // the same time as base.jhr now, and JamRepairCount would take the change
  // for a stopped one. base.jhr is stamped later: at once outside a batch
  // and by a batch's first change (of a run that posts one message, the only
  // one; also when it finds the base as the open that made it left it), and
  // once at the batch's end (JamSettleBatch) for the changes that follow,
  // which find the base as they left it and need no stamp: a stamp at each
  // would cost every write of base.jhr an update of its times.
  if (area->locked && jd->lengthsTrusted && jd->batchWritten) {
    jd->stampOwed = 1;
  } else {
    StampLater(jd);
    jd->stampOwed = 0;
  }
  if (area->locked) jd->batchWritten = 1;
  return 0;
}

void JamSettleBatch(MSGAREA *area) {
  JAMAREADATA *jd = JamData(area);
  if (!jd->stampOwed || jd->lockHeld) return;
  jd->stampOwed = 0;
  if (!jd->baseLeft) return;
  // One try: when another program has the byte, the stamp is left out and
  // the next change counts the index once instead.
  const uint16_t code = ferrolerr;
  if (mi.sharing && LockByte(jd->hdrFd, JAM_LOCK_BYTE) != 0) return;
  jd->lockHeld = 1;
  struct stat named;
  uint8_t buf[JAMBASE_SIZE];
  const int replaced = FollowReplacedFiles(jd, &named);
  if (replaced > 0) {
    jd->lockHeld = 0;  // the byte went with the old descriptor
  } else {
    // Only a base as this batch left it: a change another program stopped
    // since must stay visible to the next change's check.
    if (replaced == 0 && static_cast<int64_t>(named.st_size) == jd->leftIdxLength &&
        JamReadAt(jd->hdrFd, buf, sizeof buf, 0) &&
        std::memcmp(buf, jd->baseImage, sizeof buf) == 0) {
      StampLater(jd);
    }
    JamEndChange(area);
  }
  ferrolerr = code;
}

int JamPrepareChange(MSGAREA *area) {
  int rc = JamReadBase(area);
  if (rc == 0) rc = JamRepairCount(area);
  // After another program's change the base is looked at again: a last
  // message that runs past its files is refused here as at the open.
  if (rc == 0 && !JamData(area)->lengthsTrusted) {
    rc = JamCheckLastMessage(area, JamData(area)->hdrLength, JamData(area)->txtLength);
  }
  return rc;
}

int JamRepairArea(MSGAREA *area) {
  if (CheckAreaHandle(area) || area->ops == nullptr || area->ops->CloseArea != JamCloseArea) {
    ferrolerr = MBERR_BADHANDLE;
    return -1;
  }
  if (JamRefusedReadOnly(area) || JamBeginChange(area) != 0) return -1;
  const int rc = JamPrepareChange(area);
  JamEndChange(area);
  return rc;
}

const char *JamRepairNote(MSGAREA *area) {
  if (CheckAreaHandle(area) || area->ops == nullptr || area->ops->CloseArea != JamCloseArea) {
    return nullptr;
  }
  const JAMAREADATA *jd = JamData(area);
  return jd->repairNote[0] != '\0' ? jd->repairNote : nullptr;
}
