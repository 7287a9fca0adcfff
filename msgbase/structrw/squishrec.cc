// Readers and writers of the Squish records (layouts in squishrec.h): each
// fixed record through one local buffer of its exact size, the index records
// in batches, and the addressee hash.
#include "msgbase/structrw/squishrec.h"

#include <new>

#include "msgbase/os/oscalls.h"
#include "msgbase/structrw/coding.h"

static_assert(SQBASE_SIZE == 256 && SQHDR_SIZE == 28, "the size checks below name the sizes");

namespace {

void UnpackBase(const uint8_t *buf, SQBASE *base) {
  const uint8_t *pbuf = buf;
  pbuf = GetFixed16(pbuf, &base->base_header_length);
  pbuf = GetFixed16(pbuf, &base->reserved_a);
  pbuf = GetFixed32(pbuf, &base->message_count);
  pbuf = GetFixed32(pbuf, &base->highest_message);
  pbuf = GetFixed32(pbuf, &base->protected_count);
  pbuf = GetFixed32(pbuf, &base->high_water_uid);
  pbuf = GetFixed32(pbuf, &base->next_uid);
  pbuf = GetBytes(pbuf, base->base_path, SQBASE_PATH_SIZE);
  pbuf = GetFixed32(pbuf, &base->first_message_frame);
  pbuf = GetFixed32(pbuf, &base->last_message_frame);
  pbuf = GetFixed32(pbuf, &base->first_free_frame);
  pbuf = GetFixed32(pbuf, &base->last_free_frame);
  pbuf = GetFixed32(pbuf, &base->end_offset);
  pbuf = GetFixed32(pbuf, &base->message_limit);
  pbuf = GetFixed16(pbuf, &base->aux_limit);
  pbuf = GetFixed16(pbuf, &base->frame_header_size);
  pbuf = GetBytes(pbuf, base->reserved_b, SQBASE_RESERVED_SIZE);

  STRUCTRW_ASSERT_TEXT(pbuf - buf == 256, "pbuf-buf == 256");
}

void PackBase(uint8_t *buf, const SQBASE *base) {
  uint8_t *pbuf = buf;

  pbuf = PutFixed16(pbuf, base->base_header_length);
  pbuf = PutFixed16(pbuf, base->reserved_a);
  pbuf = PutFixed32(pbuf, base->message_count);
  pbuf = PutFixed32(pbuf, base->highest_message);
  pbuf = PutFixed32(pbuf, base->protected_count);
  pbuf = PutFixed32(pbuf, base->high_water_uid);
  pbuf = PutFixed32(pbuf, base->next_uid);
  pbuf = PutBytes(pbuf, base->base_path, SQBASE_PATH_SIZE);
  pbuf = PutFixed32(pbuf, base->first_message_frame);
  pbuf = PutFixed32(pbuf, base->last_message_frame);
  pbuf = PutFixed32(pbuf, base->first_free_frame);
  pbuf = PutFixed32(pbuf, base->last_free_frame);
  pbuf = PutFixed32(pbuf, base->end_offset);
  pbuf = PutFixed32(pbuf, base->message_limit);
  pbuf = PutFixed16(pbuf, base->aux_limit);
  pbuf = PutFixed16(pbuf, base->frame_header_size);
  pbuf = PutBytes(pbuf, base->reserved_b, SQBASE_RESERVED_SIZE);

  STRUCTRW_ASSERT(pbuf - buf == 256);
}

}  // namespace

int read_sqbase(int fd, SQBASE *base) {
  uint8_t buf[SQBASE_SIZE];
  if (oscalls.read(fd, buf, SQBASE_SIZE) != static_cast<ssize_t>(SQBASE_SIZE)) return 0;
  UnpackBase(buf, base);
  return 1;
}

int write_sqbase(int fd, const SQBASE *base) {
  uint8_t buf[SQBASE_SIZE];
  PackBase(buf, base);
  return oscalls.write(fd, buf, SQBASE_SIZE) == static_cast<ssize_t>(SQBASE_SIZE) ? 1 : 0;
}

int pread_sqbase(int fd, SQBASE *base, off_t offset) {
  uint8_t buf[SQBASE_SIZE];
  if (oscalls.pread(fd, buf, SQBASE_SIZE, offset) != static_cast<ssize_t>(SQBASE_SIZE)) return 0;
  UnpackBase(buf, base);
  return 1;
}

int pwrite_sqbase(int fd, const SQBASE *base, off_t offset) {
  uint8_t buf[SQBASE_SIZE];
  PackBase(buf, base);
  return oscalls.pwrite(fd, buf, SQBASE_SIZE, offset) == static_cast<ssize_t>(SQBASE_SIZE) ? 1 : 0;
}

const uint8_t *unpack_sqhdr(const uint8_t *buf, SQHDR *header) {
  const uint8_t *pbuf = buf;
  pbuf = GetFixed32(pbuf, &header->frame_id);
  pbuf = GetFixed32(pbuf, &header->next_offset);
  pbuf = GetFixed32(pbuf, &header->prev_offset);
  pbuf = GetFixed32(pbuf, &header->frame_size);
  pbuf = GetFixed32(pbuf, &header->used_size);
  pbuf = GetFixed32(pbuf, &header->control_size);
  pbuf = GetFixed16(pbuf, &header->frame_kind);
  pbuf = GetFixed16(pbuf, &header->frame_reserved);

  STRUCTRW_ASSERT(pbuf - buf == 28);
  return pbuf;
}

uint8_t *pack_sqhdr(uint8_t *buf, const SQHDR *header) {
  uint8_t *pbuf = buf;
  pbuf = PutFixed32(pbuf, header->frame_id);
  pbuf = PutFixed32(pbuf, header->next_offset);
  pbuf = PutFixed32(pbuf, header->prev_offset);
  pbuf = PutFixed32(pbuf, header->frame_size);
  pbuf = PutFixed32(pbuf, header->used_size);
  pbuf = PutFixed32(pbuf, header->control_size);
  pbuf = PutFixed16(pbuf, header->frame_kind);
  pbuf = PutFixed16(pbuf, header->frame_reserved);

  STRUCTRW_ASSERT(pbuf - buf == 28);
  return pbuf;
}

int read_sqhdr(int fd, SQHDR *header) {
  uint8_t buf[SQHDR_SIZE];
  if (oscalls.read(fd, buf, SQHDR_SIZE) != static_cast<ssize_t>(SQHDR_SIZE)) return 0;

  const uint8_t *pbuf = unpack_sqhdr(buf, header);

  STRUCTRW_ASSERT(pbuf - buf == 28);
  return 1;
}

int write_sqhdr(int fd, const SQHDR *header) {
  uint8_t buf[SQHDR_SIZE];
  uint8_t *pbuf = pack_sqhdr(buf, header);

  STRUCTRW_ASSERT(pbuf - buf == 28);
  return oscalls.write(fd, buf, SQHDR_SIZE) == static_cast<ssize_t>(SQHDR_SIZE) ? 1 : 0;
}

const uint8_t *unpack_sqindex(const uint8_t *buf, SQINDEX *record) {
  buf = GetFixed32(buf, &record->frame_offset);
  buf = GetFixed32(buf, &record->message_uid);
  return GetFixed32(buf, &record->name_hash);
}

namespace {

uint8_t *PutIndex(uint8_t *p, const SQINDEX &record) {
  p = PutFixed32(p, record.frame_offset);
  p = PutFixed32(p, record.message_uid);
  return PutFixed32(p, record.name_hash);
}

const uint8_t *GetIndex(const uint8_t *p, SQINDEX *record) { return unpack_sqindex(p, record); }

// Records per transfer for count records: all of them when they fit in the
// batch limit, else the largest whole number that does.
size_t BatchFor(uint32_t count) {
  return static_cast<uint64_t>(count) * SQINDEX_SIZE <= SQINDEX_BATCH_BYTES ? count
                                                                            : SQINDEX_BATCH_RECORDS;
}

// The transfer buffer: batch records when memory allows and more than one
// record moves, else the one-record buffer the caller provides.
class BatchBuffer {
 public:
  BatchBuffer(uint32_t count, uint8_t *single) : data_(single), batch_(1) {
    if (count < 2) return;
    size_t batch = BatchFor(count);
    uint8_t *owned = new (std::nothrow) uint8_t[batch * SQINDEX_SIZE];
    if (owned == nullptr) return;
    owned_ = owned;
    data_ = owned;
    batch_ = batch;
  }
  ~BatchBuffer() { delete[] owned_; }
  BatchBuffer(const BatchBuffer &) = delete;
  BatchBuffer &operator=(const BatchBuffer &) = delete;

  uint8_t *data() const { return data_; }
  size_t batch() const { return batch_; }

 private:
  uint8_t *owned_ = nullptr;
  uint8_t *data_;
  size_t batch_;
};

}  // namespace

int read_sqindex_records(int fd, SQINDEX *records, uint32_t count) {
  uint8_t single[SQINDEX_SIZE];
  BatchBuffer buffer(count, single);
  const size_t batch = buffer.batch();
  const uint8_t *p = buffer.data();
  for (uint32_t i = 0; i < count; ++i) {
    if (i % batch == 0) {
      size_t chunk = count - i < batch ? count - i : batch;
      ssize_t want = static_cast<ssize_t>(chunk * SQINDEX_SIZE);
      if (oscalls.read(fd, buffer.data(), static_cast<size_t>(want)) != want) return 0;
      p = buffer.data();
    }
    p = GetIndex(p, &records[i]);
  }
  return 1;
}

namespace {

// Packs records in batches and hands each batch to put (bytes, length),
// which gives whether it was written whole; 0 at the first that was not.
template <class Put>
int WriteIndexBatches(const SQINDEX *records, uint32_t count, Put put) {
  uint8_t single[SQINDEX_SIZE];
  BatchBuffer buffer(count, single);
  const size_t batch = buffer.batch();
  uint8_t *p = buffer.data();
  for (uint32_t i = 0; i < count; ++i) {
    p = PutIndex(p, records[i]);
    if ((i + 1) % batch == 0 || i + 1 == count) {
      if (!put(buffer.data(), static_cast<size_t>(p - buffer.data()))) return 0;
      p = buffer.data();
    }
  }
  return 1;
}

}  // namespace

int write_sqindex_records(int fd, const SQINDEX *records, uint32_t count) {
  return WriteIndexBatches(records, count, [fd](const uint8_t *bytes, size_t length) {
    return oscalls.write(fd, bytes, length) == static_cast<ssize_t>(length);
  });
}

int pwrite_sqindex_records(int fd, const SQINDEX *records, uint32_t count, off_t offset) {
  return WriteIndexBatches(records, count, [fd, &offset](const uint8_t *bytes, size_t length) {
    const bool whole = oscalls.pwrite(fd, bytes, length, offset) == static_cast<ssize_t>(length);
    offset += static_cast<off_t>(length);
    return whole;
  });
}

uint32_t SquishNameHash(const char *name) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; ++p) {
    uint32_t b = *p;
    if (b >= 'A' && b <= 'Z') b += 'a' - 'A';
    h = (h << 4) + b;
    uint32_t g = h & 0xF0000000u;
    // An OR, not an exclusive-or, and the top bits stay: the stored hashes of
    // every base depend on exactly this form.
    if (g != 0) h |= g >> 24;
  }
  return h & 0x7FFFFFFFu;
}
