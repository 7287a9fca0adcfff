// The Squish index cache: the index's end under the area lock (further
// down only where a change reaches), changed in memory, and its changed
// range written back at unlock; direct record transfers while the area is
// not locked, and a read-only area's windows.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/structrw/squishrec.h"

// ---------------------------------------------------------------------------
// The index cache.

void SquishReleaseIndex(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  std::free(sd->indexBuffer);
  sd->indexBuffer = nullptr;
  sd->indexBase = sd->indexCapacity = sd->indexUsed = sd->dirtyStart = sd->dirtyEnd = 0;
}

SQINDEX &SquishCachedRecord(SQAREADATA *sd, uint32_t k) {
  return sd->indexBuffer[k - sd->indexBase / SQINDEX_SIZE];
}

// A posting appends one record and reads the last two: the cache starts
// empty at the file's end, so that taking the area lock costs the same
// whatever the base's size.
int SquishLoadIndex(MSGAREA *area, off_t *fileLength) {
  SQAREADATA *sd = SqData(area);
  SquishReleaseIndex(area);
  // A partial record at the end is an interrupted posting's, past the
  // counted ones (the lock's repair cuts it off; SquishLockArea checks the
  // count against the whole records).
  off_t size = SquishFileLength(sd->indexFd);
  if (fileLength != nullptr) *fileLength = size;
  if (size > 0) size -= size % static_cast<off_t>(SQINDEX_SIZE);
  if (size < 0 || static_cast<uint64_t>(size) > UINT32_MAX - SQ_INDEX_GROWTH) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  SQINDEX *buffer = static_cast<SQINDEX *>(std::malloc(SQ_INDEX_GROWTH));
  if (buffer == nullptr) {
    ferrolerr = MBERR_NOMEM;
    return -1;
  }
  sd->indexBuffer = buffer;
  sd->indexBase = sd->indexUsed = sd->dirtyStart = sd->dirtyEnd = static_cast<uint32_t>(size);
  sd->indexCapacity = SQ_INDEX_GROWTH;
  return 0;
}

int SquishCacheIndexFrom(MSGAREA *area, uint32_t k) {
  SQAREADATA *sd = SqData(area);
  const uint64_t from = static_cast<uint64_t>(k) * SQINDEX_SIZE;
  if (sd->indexBuffer == nullptr || from > sd->indexUsed) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  if (from >= sd->indexBase) return 0;
  const uint32_t added = sd->indexBase - static_cast<uint32_t>(from);
  const uint32_t kept = sd->indexUsed - sd->indexBase;
  if (static_cast<uint64_t>(added) + kept > UINT32_MAX - SQ_INDEX_GROWTH) {
    ferrolerr = MBERR_NOMEM;
    return -1;
  }
  const uint32_t capacity = added + kept + SQ_INDEX_GROWTH;
  SQINDEX *buffer = static_cast<SQINDEX *>(std::malloc(capacity));
  if (buffer == nullptr) {
    ferrolerr = MBERR_NOMEM;
    return -1;
  }
  // Read at their offset (a read may stop short of a large range, and goes
  // on), decoded in place: each record's bytes are taken before its slot is
  // written, and no slot lies before its own bytes.
  static_assert(sizeof(SQINDEX) == SQINDEX_SIZE, "a slot holds its record's bytes");
  uint8_t *bytes = reinterpret_cast<uint8_t *>(buffer);
  for (uint32_t done = 0; done < added;) {
    const ssize_t got = oscalls.pread(sd->indexFd, bytes + done, added - done,
                                      static_cast<off_t>(from) + static_cast<off_t>(done));
    if (got <= 0) {
      std::free(buffer);
      ferrolerr = MBERR_BADFILE;
      return -1;
    }
    done += static_cast<uint32_t>(got);
  }
  for (uint32_t i = 0; i < added / SQINDEX_SIZE; ++i) {
    SQINDEX record;
    unpack_sqindex(bytes + static_cast<size_t>(i) * SQINDEX_SIZE, &record);
    buffer[i] = record;
  }
  if (kept != 0) std::memcpy(buffer + added / SQINDEX_SIZE, sd->indexBuffer, kept);
  std::free(sd->indexBuffer);
  sd->indexBuffer = buffer;
  sd->indexCapacity = capacity;
  sd->indexBase = static_cast<uint32_t>(from);
  // An empty dirty range stays empty where it is.
  if (sd->dirtyStart == sd->dirtyEnd && sd->dirtyStart < sd->indexBase) {
    sd->dirtyStart = sd->dirtyEnd = sd->indexBase;
  }
  return 0;
}

int SquishFlushIndex(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  if (sd->indexBuffer == nullptr) return -1;
  int rc = 0;
  if (sd->dirtyEnd != sd->dirtyStart) {
    uint32_t first = (sd->dirtyStart - sd->indexBase) / SQINDEX_SIZE;
    uint32_t count = (sd->dirtyEnd - sd->dirtyStart) / SQINDEX_SIZE;
    if (!pwrite_sqindex_records(sd->indexFd, sd->indexBuffer + first, count, sd->dirtyStart)) {
      ferrolerr = MBERR_BADFILE;
      rc = -1;
    }
  }
  SquishReleaseIndex(area);
  return rc;
}

namespace {

// Reads the window of a read-only area's index that holds record k: from
// the record before k (a reader checks a message against both neighbours'
// records) on, as far as the index reached at the open. A reader that asks
// for the record just past the window goes through the base in order and
// gets SQ_INDEX_WINDOW records; any other lookup (a single message, a
// search by uid) gets the three it needs. 0, or -1 with MBERR_BADFILE when k
// lies past that end or the records cannot be read.
int LoadWindow(MSGAREA *area, uint32_t k) {
  SQAREADATA *sd = SqData(area);
  if (k >= sd->indexRecords) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  if (sd->window == nullptr) {
    sd->window = static_cast<SQINDEX *>(std::malloc(SQ_INDEX_WINDOW * sizeof(SQINDEX)));
    if (sd->window == nullptr) {
      ferrolerr = MBERR_NOMEM;
      return -1;
    }
  }
  const bool onward = sd->windowCount != 0 && k == sd->windowFirst + sd->windowCount;
  const uint32_t first = k > 0 ? k - 1 : 0;
  const uint32_t count = std::min(onward ? SQ_INDEX_WINDOW : 3, sd->indexRecords - first);
  const off_t pos = static_cast<off_t>(first) * SQINDEX_SIZE;
  sd->windowCount = 0;
  // One read, decoded in place: each record's bytes are taken before its
  // slot is written, and no slot lies before its own bytes.
  static_assert(sizeof(SQINDEX) == SQINDEX_SIZE, "a slot holds its record's bytes");
  uint8_t *bytes = reinterpret_cast<uint8_t *>(sd->window);
  const size_t want = static_cast<size_t>(count) * SQINDEX_SIZE;
  if (oscalls.pread(sd->indexFd, bytes, want, pos) != static_cast<ssize_t>(want)) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    SQINDEX record;
    unpack_sqindex(bytes + static_cast<size_t>(i) * SQINDEX_SIZE, &record);
    sd->window[i] = record;
  }
  sd->windowFirst = first;
  sd->windowCount = count;
  return 0;
}

}  // namespace

void SquishReleaseWindow(MSGAREA *area) {
  SQAREADATA *sd = SqData(area);
  std::free(sd->window);
  sd->window = nullptr;
  sd->windowFirst = sd->windowCount = 0;
}

int SquishGetIndex(MSGAREA *area, uint32_t k, SQINDEX *record) {
  SQAREADATA *sd = SqData(area);
  uint64_t pos = static_cast<uint64_t>(k) * SQINDEX_SIZE;
  if (area->locked && sd->indexBuffer != nullptr && pos >= sd->indexBase) {
    if (pos >= sd->indexUsed) {
      ferrolerr = MBERR_NOTFOUND;
      return -1;
    }
    *record = SquishCachedRecord(sd, k);
  } else if (sd->readOnly && !(area->locked && sd->indexBuffer != nullptr)) {
    if ((k < sd->windowFirst || k - sd->windowFirst >= sd->windowCount) &&
        LoadWindow(area, k) != 0) {
      return -1;
    }
    *record = sd->window[k - sd->windowFirst];
  } else {
    // Below a locked area's cache the file holds the record as the cache
    // would.
    uint8_t buf[SQINDEX_SIZE];
    if (oscalls.pread(sd->indexFd, buf, SQINDEX_SIZE, static_cast<off_t>(pos)) !=
        static_cast<ssize_t>(SQINDEX_SIZE)) {
      ferrolerr = MBERR_BADFILE;
      return -1;
    }
    unpack_sqindex(buf, record);
  }
  return record->frame_offset == 0 ? -1 : 0;
}

int SquishPutIndex(MSGAREA *area, const SQINDEX *record, uint32_t k) {
  SQAREADATA *sd = SqData(area);
  uint64_t pos = static_cast<uint64_t>(k) * SQINDEX_SIZE;
  if (area->locked && sd->indexBuffer != nullptr) {
    if (pos > sd->indexUsed) return -1;
    if (pos < sd->indexBase && SquishCacheIndexFrom(area, k) != 0) return -1;
    bool cached = true;
    if (pos - sd->indexBase >= sd->indexCapacity) {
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
      SquishCachedRecord(sd, k) = *record;
      uint32_t end = static_cast<uint32_t>(pos) + SQINDEX_SIZE;
      if (sd->indexUsed < end) sd->indexUsed = end;
      if (sd->dirtyEnd < end) sd->dirtyEnd = end;
      if (sd->dirtyStart > pos) sd->dirtyStart = static_cast<uint32_t>(pos);
      return 0;
    }
  }
  if (!pwrite_sqindex_records(sd->indexFd, record, 1, static_cast<off_t>(pos))) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  return 0;
}

int SquishWriteIndexRecord(MSGAREA *area, const SQINDEX *record, uint32_t k) {
  if (SquishWriteIndexRecords(area, record, k, 1) != 0) return -1;
  // The file now holds what the cache holds for k: the unlock's write-back
  // need not write it again, where it lies at an end of the range to write.
  SQAREADATA *sd = SqData(area);
  const uint64_t pos = static_cast<uint64_t>(k) * SQINDEX_SIZE;
  if (!area->locked || sd->indexBuffer == nullptr || pos < sd->indexBase ||
      pos + SQINDEX_SIZE > sd->indexUsed) {
    return 0;
  }
  const SQINDEX &cached = SquishCachedRecord(sd, k);
  if (cached.frame_offset != record->frame_offset || cached.message_uid != record->message_uid ||
      cached.name_hash != record->name_hash) {
    return 0;
  }
  if (sd->dirtyStart == pos && sd->dirtyEnd >= pos + SQINDEX_SIZE) {
    sd->dirtyStart += SQINDEX_SIZE;
  } else if (sd->dirtyEnd == pos + SQINDEX_SIZE && sd->dirtyStart <= pos) {
    sd->dirtyEnd -= SQINDEX_SIZE;
  }
  return 0;
}

int SquishWriteIndexRecords(MSGAREA *area, const SQINDEX *records, uint32_t k, uint32_t count) {
  SQAREADATA *sd = SqData(area);
  off_t pos = static_cast<off_t>(k) * SQINDEX_SIZE;
  if (!pwrite_sqindex_records(sd->indexFd, records, count, pos)) {
    ferrolerr = MBERR_WRITEFAIL;
    return -1;
  }
  return 0;
}
