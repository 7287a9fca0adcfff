// The stored records of a Squish base: the 256-byte base header at the start
// of the data file, the 28-byte frame header in front of every frame, and the
// 12-byte index record, with their readers and writers and the addressee hash.
#ifndef FERROL_STRUCTRW_SQUISHREC_H
#define FERROL_STRUCTRW_SQUISHREC_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Format constants, shared by the readers, the writers and the driver.

constexpr size_t SQBASE_SIZE = 256;
constexpr size_t SQHDR_SIZE = 28;
constexpr size_t SQINDEX_SIZE = 12;
constexpr size_t SQBASE_PATH_SIZE = 80;
constexpr size_t SQBASE_RESERVED_SIZE = 124;

// The first field of every frame header; in file order 53 44 AE AF.
constexpr uint32_t SQHDR_FRAME_ID = 0xAFAE4453u;

// frame_kind values; the driver writes no others and never tests the field.
constexpr uint16_t SQFRAME_MESSAGE = 0;
constexpr uint16_t SQFRAME_FREE = 1;

// Bit 31 of an index record's name_hash: the message has A_READ.
constexpr uint32_t SQINDEX_READ_BIT = 0x80000000u;

// The batched index transfer moves at most this many bytes per call, which
// is 2730 whole records (32,760 bytes).
constexpr size_t SQINDEX_BATCH_BYTES = 32767;
constexpr size_t SQINDEX_BATCH_RECORDS = SQINDEX_BATCH_BYTES / SQINDEX_SIZE;

// ---------------------------------------------------------------------------
// SQBASE, the base header at offset 0 of the data file: 256 bytes.
// Byte order: every number little-endian (least significant byte first).
// Links and positions are byte offsets in the data file; 0 means none.
//
// | Offset | Size | Field               | Meaning                                   |
// |--------|------|---------------------|-------------------------------------------|
// |      0 |    2 | base_header_length  | u16; 256                                  |
// |      2 |    2 | reserved_a          | u16; stored as 0 by every header write    |
// |      4 |    4 | message_count       | u32; messages in the base                 |
// |      8 |    4 | highest_message     | u32; highest message number               |
// |     12 |    4 | protected_count     | u32; oldest messages the limit keeps      |
// |     16 |    4 | high_water_uid      | u32; the high-water mark, as a uid        |
// |     20 |    4 | next_uid            | u32; uid of the next new message          |
// |     24 |   80 | base_path           | NUL-terminated base path, no extension    |
// |    104 |    4 | first_message_frame | u32; head of the message chain            |
// |    108 |    4 | last_message_frame  | u32; tail of the message chain            |
// |    112 |    4 | first_free_frame    | u32; head of the free chain               |
// |    116 |    4 | last_free_frame     | u32; tail of the free chain               |
// |    120 |    4 | end_offset          | u32; just past the last frame             |
// |    124 |    4 | message_limit       | u32; most messages kept, 0 = no limit     |
// |    128 |    2 | aux_limit           | u16; carried, never interpreted           |
// |    130 |    2 | frame_header_size   | u16; 28                                   |
// |    132 |  124 | reserved_b          | zeros from every header write             |

struct SQBASE {
  uint16_t base_header_length;
  uint16_t reserved_a;
  uint32_t message_count;
  uint32_t highest_message;
  uint32_t protected_count;
  uint32_t high_water_uid;
  uint32_t next_uid;
  char base_path[SQBASE_PATH_SIZE];
  uint32_t first_message_frame;
  uint32_t last_message_frame;
  uint32_t first_free_frame;
  uint32_t last_free_frame;
  uint32_t end_offset;
  uint32_t message_limit;
  uint16_t aux_limit;
  uint16_t frame_header_size;
  uint8_t reserved_b[SQBASE_RESERVED_SIZE];
};

// ---------------------------------------------------------------------------
// SQHDR, the frame header at the start of every frame: 28 bytes.
// Byte order: every number little-endian.
//
// | Offset | Size | Field          | Meaning                                       |
// |--------|------|----------------|-----------------------------------------------|
// |      0 |    4 | frame_id       | u32; always SQHDR_FRAME_ID                    |
// |      4 |    4 | next_offset    | u32; next frame of this frame's chain, 0 none |
// |      8 |    4 | prev_offset    | u32; previous frame of that chain, 0 none     |
// |     12 |    4 | frame_size     | u32; body bytes behind this header            |
// |     16 |    4 | used_size      | u32; 238 + control_size + total text length   |
// |     20 |    4 | control_size   | u32; control information bytes in the body    |
// |     24 |    2 | frame_kind     | u16; 0 message, 1 free                        |
// |     26 |    2 | frame_reserved | u16; 0 in new frames, carried otherwise       |
//
// A message frame's body: the stored XMSG (238 bytes), control_size bytes of
// control information, the text, then slack up to frame_size.

struct SQHDR {
  uint32_t frame_id;
  uint32_t next_offset;
  uint32_t prev_offset;
  uint32_t frame_size;
  uint32_t used_size;
  uint32_t control_size;
  uint16_t frame_kind;
  uint16_t frame_reserved;
};

// ---------------------------------------------------------------------------
// SQINDEX, one record of the index file per message, in message-number order
// (record k at byte 12k belongs to message k + 1): 12 bytes, no file header.
// Byte order: every number little-endian.
//
// | Offset | Size | Field        | Meaning                                        |
// |--------|------|--------------|------------------------------------------------|
// |      0 |    4 | frame_offset | u32; the message's frame, 0 = no message       |
// |      4 |    4 | message_uid  | u32; unique, ascending, never reused           |
// |      8 |    4 | name_hash    | u32; SquishNameHash(toName), bit 31 = A_READ   |

struct SQINDEX {
  uint32_t frame_offset;
  uint32_t message_uid;
  uint32_t name_hash;
};

// Each works at the descriptor's current position, transfers its record in
// one call through oscalls and gives 1, or 0 on a short transfer.
int read_sqbase(int fd, SQBASE *base);
int write_sqbase(int fd, const SQBASE *base);
int read_sqhdr(int fd, SQHDR *header);
int write_sqhdr(int fd, const SQHDR *header);

// The base header at offset of the file, in one positioned call that leaves
// the descriptor's position alone; 1, or 0 on a short transfer.
int pread_sqbase(int fd, SQBASE *base, off_t offset);
int pwrite_sqbase(int fd, const SQBASE *base, off_t offset);

// The frame header's stored form in memory, for transfers at an offset and
// for a frame header sent together with the body behind it: pack_sqhdr fills
// the 28 bytes at buf, unpack_sqhdr decodes them; each gives buf + 28.
uint8_t *pack_sqhdr(uint8_t *buf, const SQHDR *header);
const uint8_t *unpack_sqhdr(const uint8_t *buf, SQHDR *header);

// count consecutive index records, in chunks of at most 2730 records per call
// (all of them in one call when they fit in 32,767 bytes). 1, or 0 when any
// chunk is transferred short; count 0 transfers nothing and gives 1.
int read_sqindex_records(int fd, SQINDEX *records, uint32_t count);
int write_sqindex_records(int fd, const SQINDEX *records, uint32_t count);
// As write_sqindex_records, from offset of the file on, in positioned calls.
int pwrite_sqindex_records(int fd, const SQINDEX *records, uint32_t count, off_t offset);

// One index record's stored form in memory (12 bytes at buf), for records
// read in windows: decodes it and gives buf + 12.
const uint8_t *unpack_sqindex(const uint8_t *buf, SQINDEX *record);

// The addressee hash of the index: case-blind for A-Z, bit 31 clear.
uint32_t SquishNameHash(const char *name);

#endif  // FERROL_STRUCTRW_SQUISHREC_H
