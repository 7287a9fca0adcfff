// The stored records of a JAM base: the 1024-byte base header at the start of
// base.jhr, the 76-byte fixed part of every message header and the subfields
// behind it, the 8-byte index record and the 16-byte last-read record, with
// their readers and writers and the name CRC.
#ifndef FERROL_STRUCTRW_JAMREC_H
#define FERROL_STRUCTRW_JAMREC_H

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Format constants, shared by the readers, the writers and the driver.

constexpr size_t JAMBASE_SIZE = 1024;
constexpr size_t JAMBASE_RESERVED_SIZE = 1000;
constexpr size_t JAMHDR_SIZE = 76;
constexpr size_t JAMSUBFIELD_HEAD_SIZE = 8;
constexpr size_t JAMINDEX_SIZE = 8;
constexpr size_t JAMLASTREAD_SIZE = 16;

// The first field of the base header and of every message header; in file
// order 4A 41 4D 00 ("JAM" and a NUL).
constexpr uint32_t JAM_SIGNATURE = 0x004D414Au;
constexpr uint16_t JAMHDR_REVISION = 1;

// No password, no MSGID or REPLY: the value every such field holds.
constexpr uint32_t JAM_NO_CRC = 0xFFFFFFFFu;

// Both fields of the index record of a deleted message.
constexpr uint32_t JAMINDEX_DELETED = 0xFFFFFFFFu;

// Subfield kinds (LoID; HiID is always 0).
enum : uint16_t {
  JAMSFLD_OADDRESS = 0,
  JAMSFLD_DADDRESS = 1,
  JAMSFLD_SENDERNAME = 2,
  JAMSFLD_RECEIVERNAME = 3,
  JAMSFLD_MSGID = 4,
  JAMSFLD_REPLYID = 5,
  JAMSFLD_SUBJECT = 6,
  JAMSFLD_PID = 7,
  JAMSFLD_TRACE = 8,
  JAMSFLD_ENCLOSEDFILE = 9,
  JAMSFLD_ENCLOSEDFILEWALIAS = 10,
  JAMSFLD_ENCLOSEDFREQ = 11,
  JAMSFLD_ENCLOSEDFILEWCARD = 12,
  JAMSFLD_ENCLOSEDINDIRECTFILE = 13,
  JAMSFLD_EMBINDAT = 1000,
  JAMSFLD_FTSKLUDGE = 2000,
  JAMSFLD_SEENBY2D = 2001,
  JAMSFLD_PATH2D = 2002,
  JAMSFLD_FLAGS = 2003,
  JAMSFLD_TZUTCINFO = 2004,
};

// Attribute bits of a message header.
enum : uint32_t {
  JAMATTR_LOCAL = 0x00000001u,
  JAMATTR_INTRANSIT = 0x00000002u,
  JAMATTR_PRIVATE = 0x00000004u,
  JAMATTR_READ = 0x00000008u,
  JAMATTR_SENT = 0x00000010u,
  JAMATTR_KILLSENT = 0x00000020u,
  JAMATTR_ARCHIVESENT = 0x00000040u,
  JAMATTR_HOLD = 0x00000080u,
  JAMATTR_CRASH = 0x00000100u,
  JAMATTR_IMMEDIATE = 0x00000200u,
  JAMATTR_DIRECT = 0x00000400u,
  JAMATTR_GATE = 0x00000800u,
  JAMATTR_FILEREQUEST = 0x00001000u,
  JAMATTR_FILEATTACH = 0x00002000u,
  JAMATTR_TRUNCFILE = 0x00004000u,
  JAMATTR_KILLFILE = 0x00008000u,
  JAMATTR_RECEIPTREQ = 0x00010000u,
  JAMATTR_CONFIRMREQ = 0x00020000u,
  JAMATTR_ORPHAN = 0x00040000u,
  JAMATTR_ENCRYPT = 0x00080000u,
  JAMATTR_COMPRESS = 0x00100000u,
  JAMATTR_ESCAPED = 0x00200000u,
  JAMATTR_FPU = 0x00400000u,
  JAMATTR_TYPELOCAL = 0x00800000u,
  JAMATTR_TYPEECHO = 0x01000000u,
  JAMATTR_TYPENET = 0x02000000u,
  JAMATTR_NODISP = 0x20000000u,
  JAMATTR_LOCKED = 0x40000000u,
  JAMATTR_DELETED = 0x80000000u,
};

// ---------------------------------------------------------------------------
// JAMBASE, the base header at offset 0 of base.jhr: 1024 bytes.
// Byte order: every number little-endian (least significant byte first).
// Dates are seconds since 1970-01-01 00:00:00 of the local date and time.
//
// | Offset | Size | Field         | Meaning                                       |
// |--------|------|---------------|-----------------------------------------------|
// |      0 |    4 | signature     | u32; JAM_SIGNATURE                            |
// |      4 |    4 | date_created  | u32; when the base was made                   |
// |      8 |    4 | mod_counter   | u32; raised by one by every change            |
// |     12 |    4 | active_msgs   | u32; messages that are not deleted            |
// |     16 |    4 | password_crc  | u32; JAM_NO_CRC: no password                  |
// |     20 |    4 | base_msg_num  | u32; number of index record 0; 1 when new     |
// |     24 | 1000 | reserved      | zero when new, carried by every rewrite       |

struct JAMBASE {
  uint32_t signature;
  uint32_t date_created;
  uint32_t mod_counter;
  uint32_t active_msgs;
  uint32_t password_crc;
  uint32_t base_msg_num;
  uint8_t reserved[JAMBASE_RESERVED_SIZE];
};

// ---------------------------------------------------------------------------
// JAMHDR, the fixed part of a message header anywhere after byte 1024 of
// base.jhr: 76 bytes, followed at once by subfield_len bytes of subfields.
// Byte order: every number little-endian.
//
// | Offset | Size | Field          | Meaning                                      |
// |--------|------|----------------|----------------------------------------------|
// |      0 |    4 | signature      | u32; JAM_SIGNATURE                           |
// |      4 |    2 | revision       | u16; JAMHDR_REVISION                         |
// |      6 |    2 | reserved_word  | u16; 0                                       |
// |      8 |    4 | subfield_len   | u32; bytes of the subfields that follow      |
// |     12 |    4 | times_read     | u32; 0 when written                          |
// |     16 |    4 | msgid_crc      | u32; JamNameCrc of MSGID, JAM_NO_CRC if none |
// |     20 |    4 | reply_crc      | u32; JamNameCrc of REPLY, JAM_NO_CRC if none |
// |     24 |    4 | reply_to       | u32; number of the message this one answers  |
// |     28 |    4 | reply_1st      | u32; number of the first answer              |
// |     32 |    4 | reply_next     | u32; next answer to the same message         |
// |     36 |    4 | date_written   | u32; when the message was written            |
// |     40 |    4 | date_received  | u32; when it arrived; 0 when posted here     |
// |     44 |    4 | date_processed | u32; when it was stored                      |
// |     48 |    4 | message_number | u32; base_msg_num + its index position       |
// |     52 |    4 | attribute      | u32; JAMATTR_ bits                           |
// |     56 |    4 | attribute2     | u32; 0                                       |
// |     60 |    4 | txt_offset     | u32; where its text starts in base.jdt       |
// |     64 |    4 | txt_len        | u32; the text's length in bytes              |
// |     68 |    4 | password_crc   | u32; JAM_NO_CRC                              |
// |     72 |    4 | cost           | u32; 0                                       |

struct JAMHDR {
  uint32_t signature;
  uint16_t revision;
  uint16_t reserved_word;
  uint32_t subfield_len;
  uint32_t times_read;
  uint32_t msgid_crc;
  uint32_t reply_crc;
  uint32_t reply_to;
  uint32_t reply_1st;
  uint32_t reply_next;
  uint32_t date_written;
  uint32_t date_received;
  uint32_t date_processed;
  uint32_t message_number;
  uint32_t attribute;
  uint32_t attribute2;
  uint32_t txt_offset;
  uint32_t txt_len;
  uint32_t password_crc;
  uint32_t cost;
};

// ---------------------------------------------------------------------------
// JAMSUBFIELD, one subfield of a message header: 8 bytes of head, then
// dat_len bytes of data (no NUL).
// Byte order: every number little-endian.
//
// | Offset | Size    | Field   | Meaning                                      |
// |--------|---------|---------|----------------------------------------------|
// |      0 |       2 | lo_id   | u16; JAMSFLD_ kind                           |
// |      2 |       2 | hi_id   | u16; 0                                       |
// |      4 |       4 | dat_len | u32; bytes of data                           |
// |      8 | dat_len | data    | the value                                    |
//
// In memory, data points at the value's bytes: into the buffer it was read
// from, or at the caller's bytes for a write.

struct JAMSUBFIELD {
  uint16_t lo_id;
  uint16_t hi_id;
  uint32_t dat_len;
  const uint8_t *data;
};

// ---------------------------------------------------------------------------
// JAMINDEX, record i of base.jdx belongs to message number base_msg_num + i:
// 8 bytes, no file header. Both fields JAMINDEX_DELETED: no message.
// Byte order: every number little-endian.
//
// | Offset | Size | Field         | Meaning                                     |
// |--------|------|---------------|---------------------------------------------|
// |      0 |    4 | name_crc      | u32; JamNameCrc of the recipient's name     |
// |      4 |    4 | header_offset | u32; the message header in base.jhr         |

struct JAMINDEX {
  uint32_t name_crc;
  uint32_t header_offset;
};

// ---------------------------------------------------------------------------
// JAMLASTREAD, one reader's record in base.jlr: 16 bytes. Writers of
// messages never need it; it is here so that the whole format has its codec.
// Byte order: every number little-endian.
//
// | Offset | Size | Field         | Meaning                                     |
// |--------|------|---------------|---------------------------------------------|
// |      0 |    4 | user_crc      | u32; JamNameCrc of the reader's name        |
// |      4 |    4 | user_id       | u32; the reader's own number                |
// |      8 |    4 | last_read_msg | u32; the last message the reader read       |
// |     12 |    4 | high_read_msg | u32; the highest message the reader read    |

struct JAMLASTREAD {
  uint32_t user_crc;
  uint32_t user_id;
  uint32_t last_read_msg;
  uint32_t high_read_msg;
};

// The records work on memory; the driver moves the bytes with positional
// transfers. Each writer fills the record's stored form at buf and gives the
// position behind it. Each reader takes the record from the length bytes at
// buf and gives the position behind it, or null (the record untouched) when
// length is short of the record.
uint8_t *write_jambase(uint8_t *buf, const JAMBASE *base);
const uint8_t *read_jambase(const uint8_t *buf, size_t length, JAMBASE *base);
uint8_t *write_jamhdr(uint8_t *buf, const JAMHDR *header);
const uint8_t *read_jamhdr(const uint8_t *buf, size_t length, JAMHDR *header);
uint8_t *write_jamindex(uint8_t *buf, const JAMINDEX *record);
const uint8_t *read_jamindex(const uint8_t *buf, size_t length, JAMINDEX *record);
uint8_t *write_jamlastread(uint8_t *buf, const JAMLASTREAD *record);
const uint8_t *read_jamlastread(const uint8_t *buf, size_t length, JAMLASTREAD *record);

// A subfield takes 8 + dat_len bytes. The writer stores head and data when
// they fit in room bytes, else stores nothing and gives null. The reader
// gives null when the head or the data runs past length; on success
// field->data points into buf.
uint8_t *write_jamsubfield(uint8_t *buf, size_t room, const JAMSUBFIELD *field);
const uint8_t *read_jamsubfield(const uint8_t *buf, size_t length, JAMSUBFIELD *field);

// The name CRC of the length bytes at text: CRC-32 (reflected polynomial
// 0xEDB88320) from 0xFFFFFFFF, not inverted at the end, over the text with
// A-Z taken as a-z. "All" gives 0xC4E78E22, the empty text 0xFFFFFFFF.
uint32_t JamNameCrc(const char *text, size_t length);

#endif  // FERROL_STRUCTRW_JAMREC_H
