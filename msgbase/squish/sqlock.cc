// The Squish driver's locks: the area lock that brackets a batch of writes,
// the per-call lock of a change to an unlocked base (with its reopening of
// both files), and the temporary lock of the message limit's deletions.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "msgbase/os/lockbytes.h"
#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/structrw/squishrec.h"

namespace {

// A reopening refused because another writer holds its byte lock is tried
// this many times before the change gives up.
constexpr int kReopenAttempts = 3;

}  // namespace

// ---------------------------------------------------------------------------
// The area lock.

int SquishLockFile(MSGAREA *area, int wait) {
  if (!mi.sharing) return 1;
  int fd = SqData(area)->dataFd;
  int rc = wait ? LockByteWait(fd, SQUISH_LOCK_BYTE) : LockByte(fd, SQUISH_LOCK_BYTE);
  return rc == 0 ? 1 : 0;
}

// A process has one lock per byte: the byte goes back to the open's shared
// hold, so that the file stays held whole for as long as it is open. Where
// that cannot be had in one request the byte is released and the hold taken
// back after.
void SquishUnlockFile(MSGAREA *area) {
  if (!mi.sharing) return;
  int fd = SqData(area)->dataFd;
  if (UnlockByteKeepShared(fd, SQUISH_LOCK_BYTE) == 0) return;
  UnlockByte(fd, SQUISH_LOCK_BYTE);
  KeepByteShared(fd, SQUISH_LOCK_BYTE);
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
  // Nobody else changes the index while the byte is held: its length as
  // found here serves the repair below.
  off_t indexLength = -1;
  if (SquishLoadIndex(area, &indexLength) != 0) {
    SquishUnlockFile(area);
    sd->areaFileLock = 0;
    return -1;
  }
  area->locked = 1;
  const SQBASE seen = sd->lastHeader;
  bool sound =
      SquishUpdateHeader(area, SQ_MERGE_ONLY) == 0 && SquishRepairTorn(area, indexLength) == 0;
  if (sound && static_cast<uint64_t>(area->msgCount) * SQINDEX_SIZE > sd->indexUsed) {
    MbNoteDamage("%s.sqi: %u records for %u messages", sd->basePath,
                 static_cast<unsigned>(sd->indexUsed / SQINDEX_SIZE), area->msgCount);
    sound = false;
  }
  const bool unchanged = sound && SquishSameHeader(seen, sd->lastHeader);
  if (!sound || !SquishEndOffsetStillFits(area, unchanged) || SquishChangeSound(area) != 0) {
    // Nothing of this handle's goes into the damaged base's header later,
    // at the close either: the header as merged counts as stored.
    SquishBuildHeader(area, &sd->lastHeader);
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
// A header written after a failed index flush would count messages the index
// does not hold: the area then keeps its header out of the file for good
// (indexLost), and the unlock and the close report the failure.
int SquishUnlockArea(MSGAREA *area) {
  if (CheckAreaHandle(area)) return -1;
  SQAREADATA *sd = SqData(area);
  if (!area->locked) return -1;
  int rc = SquishFlushIndex(area);
  if (rc != 0) sd->indexLost = 1;
  area->locked = 0;
  sd->cachedFrameAt = 0;
  if (rc == 0 && SquishUpdateHeader(area, 0) != 0) rc = -1;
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
//     Then take the open's shared holds again: on the index file whole, on
//     the data file from byte 1 (a shared request over byte 0 would turn the
//     byte back into a shared lock). Releasing the byte later takes its
//     shared hold back too (SquishUnlockFile).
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
// So a process holds its shared locks on both files between calls, as every
// open file does; its next change or SquishLockArea still reads what others
// did in the meantime under the byte.

int SquishBeginChange(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  int newData = -1;
  int newIndex = -1;
  for (int attempt = 1;; ++attempt) {
    bool waited = mi.sharing && LockByteWait(sd->dataFd, SQUISH_LOCK_BYTE) == 0;
    uint16_t mode = AREAMODE_EXISTING;
    if (SquishOpenBaseFiles(sd->basePath, &mode, &newData, &newIndex)) break;
    int err = errno;
    if (waited) UnlockByte(sd->dataFd, SQUISH_LOCK_BYTE);
    if (attempt >= kReopenAttempts || (err != EAGAIN && err != EACCES)) return -1;
  }
  oscalls.close(sd->dataFd);
  oscalls.close(sd->indexFd);
  sd->dataFd = newData;
  sd->indexFd = newIndex;
  sd->dataPos = -1;
  bool held = SquishLockFile(area, 1);
  // The hold over the rest of the data file starts behind the byte while it
  // is held: a shared request over it would turn it back into a shared lock.
  ShareKeep(sd->dataFd, held && mi.sharing ? SQUISH_LOCK_BYTE + LOCK_BYTE_LENGTH : 0, LOCK_TO_END);
  ShareKeep(sd->indexFd, 0, LOCK_TO_END);
  if (!held) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  sd->callLock = 1;
  if (SquishUpdateHeader(area, SQ_MERGE_ONLY) != 0 || SquishRepairTorn(area, -1) != 0 ||
      !SquishIndexFileFits(area) || !SquishEndOffsetFits(area) || SquishChangeSound(area) != 0) {
    SquishBuildHeader(area, &sd->lastHeader);  // as at the area lock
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
