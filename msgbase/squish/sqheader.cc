// The Squish base header: state to image and back, the sanity test of a
// header read from the file, and the three-way merge that keeps other
// processes' counter changes.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/structrw/squishrec.h"

bool SquishSameHeader(const SQBASE &a, const SQBASE &b) {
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

namespace {

// Writes image over the base header at offset 0 of the data file and
// remembers it as the header last seen; -1 (MBERR_WRITEFAIL) when short.
int WriteHeaderImage(MSGAREA *area, const SQBASE &image) {
  SQAREADATA *sd = SqData(area);
  if (!pwrite_sqbase(sd->dataFd, &image, 0)) {
    ferrolerr = MBERR_WRITEFAIL;
    return -1;
  }
  sd->lastHeader = image;
  return 0;
}

}  // namespace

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
  std::memcpy(image->base_path, sd->headerPath, SQBASE_PATH_SIZE);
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
  SquishCopyPath(sd->headerPath, image->base_path);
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
  if (!pwrite_sqbase(sd->dataFd, &image, 0)) return -1;
  sd->lastHeader = image;
  return 0;
}

int SquishStoreHeader(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  if (!area->locked) return SquishUpdateHeader(area, 0);
  if (sd->indexLost) {
    ferrolerr = MBERR_WRITEFAIL;
    return -1;
  }
  SQBASE image;
  SquishBuildHeader(area, &image);
  return WriteHeaderImage(area, image);
}

// mine = the state, last = the header as this process last saw it, disk =
// the header now. Counters move by this process's own difference; every
// other field takes this process's value only where this process changed it.
int SquishUpdateHeader(MSGAREA *area, int force) {
  SQAREADATA *sd = SqData(area);
  if (area->locked && !force) return 0;
  if (sd->indexLost) {
    ferrolerr = MBERR_WRITEFAIL;
    return -1;
  }
  SQBASE mine;
  SquishBuildHeader(area, &mine);
  // The unlock's merge, with nothing of this process's to store: the
  // byte has been held since the file's header was last read or written
  // here, so the file still holds that header and the merge would change
  // nothing.
  if (mi.sharing && sd->areaFileLock && force == 0 && !sd->readOnly &&
      SquishSameHeader(mine, sd->lastHeader)) {
    return 0;
  }
  SQBASE disk;
  bool read = pread_sqbase(sd->dataFd, &disk, 0);
  if (!read || !SquishHeaderSane(&disk)) {
    MbNoteDamage(
        "%s.sqd: the base header %s", sd->basePath,
        read ? "has wrong record sizes or chain ends outside end_offset" : "cannot be read whole");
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
  if (force == SQ_MERGE_ONLY) {
    // The area lock's merge: what it takes from this process reaches the
    // file with the unlock's merge, which starts from the file's header as
    // it is now. A lock that then refuses a damaged base has written
    // nothing.
    sd->lastHeader = disk;
    return 0;
  }
  SQBASE image;
  SquishBuildHeader(area, &image);
  // Nothing to store: leaving the file alone keeps a close that changed
  // nothing from racing another process's update.
  if (!SquishSameHeader(image, disk)) return WriteHeaderImage(area, image);
  sd->lastHeader = image;
  return 0;
}
