// OMSG, the 190-byte header at the start of every *.MSG message file, and its
// reader and writer. The in-memory record keeps the stored field order; the
// two stamps are held as DOSSTAMP values.
#ifndef FERROL_STRUCTRW_OMSG_H
#define FERROL_STRUCTRW_OMSG_H

#include <cstddef>
#include <cstdint>

#include "msgbase/msgbase.h"

// ---------------------------------------------------------------------------
// OMSG stored form: 190 bytes, no padding.
// Byte order: every number an unsigned 16-bit word, little-endian.
//
// | Offset | Size | Field        | Meaning                                        |
// |--------|------|--------------|------------------------------------------------|
// |      0 |   36 | from_name    | sender, NUL-terminated and NUL-padded (35 max) |
// |     36 |   36 | to_name      | recipient, as from_name                        |
// |     72 |   72 | subject      | subject, NUL-padded (71 max)                   |
// |    144 |   20 | date_text    | FTS-0001 date text, NUL-padded (19 max)        |
// |    164 |    2 | times_read   | times read; the origin point when it has one   |
// |    166 |    2 | dest_node    | destination node                               |
// |    168 |    2 | orig_node    | origin node                                    |
// |    170 |    2 | cost         | cost; ~times_read when that holds the point    |
// |    172 |    2 | orig_net     | origin net                                     |
// |    174 |    2 | dest_net     | destination net                                |
// |    176 |    4 | date_written | u16 date word, then u16 time word              |
// |    180 |    4 | date_arrived | u16 date word, then u16 time word              |
// |    184 |    2 | reply_to     | message this one answers; high-water mark in 1 |
// |    186 |    2 | attr         | low 16 attribute bits, A_PRIVATE..A_URQ        |
// |    188 |    2 | next_reply   | next reply                                     |
//
// Zones and domains are not stored; text fields are copied at full size.

constexpr size_t OMSG_SIZE = 190;
constexpr size_t OMSG_NAME_SIZE = 36;
constexpr size_t OMSG_SUBJECT_SIZE = 72;
constexpr size_t OMSG_DATE_SIZE = 20;

constexpr size_t OMSG_OFF_FROM_NAME = 0;
constexpr size_t OMSG_OFF_TO_NAME = 36;
constexpr size_t OMSG_OFF_SUBJECT = 72;
constexpr size_t OMSG_OFF_DATE_TEXT = 144;
constexpr size_t OMSG_OFF_TIMES_READ = 164;
constexpr size_t OMSG_OFF_DEST_NODE = 166;
constexpr size_t OMSG_OFF_ORIG_NODE = 168;
constexpr size_t OMSG_OFF_COST = 170;
constexpr size_t OMSG_OFF_ORIG_NET = 172;
constexpr size_t OMSG_OFF_DEST_NET = 174;
constexpr size_t OMSG_OFF_DATE_WRITTEN = 176;
constexpr size_t OMSG_OFF_DATE_ARRIVED = 180;
constexpr size_t OMSG_OFF_REPLY_TO = 184;
constexpr size_t OMSG_OFF_ATTR = 186;
constexpr size_t OMSG_OFF_NEXT_REPLY = 188;

static_assert(OMSG_OFF_NEXT_REPLY + 2 == OMSG_SIZE, "OMSG layout does not add up");

struct OMSG {
  char from_name[OMSG_NAME_SIZE];
  char to_name[OMSG_NAME_SIZE];
  char subject[OMSG_SUBJECT_SIZE];
  char date_text[OMSG_DATE_SIZE];
  uint16_t times_read;
  uint16_t dest_node;
  uint16_t orig_node;
  uint16_t cost;
  uint16_t orig_net;
  uint16_t dest_net;
  DOSSTAMP date_written;
  DOSSTAMP date_arrived;
  uint16_t reply_to;
  uint16_t attr;
  uint16_t next_reply;
};

// Packs record into its 190-byte stored form at buf; gives buf + 190. For a
// writer that sends the header in one write with what follows it.
uint8_t *pack_omsg(uint8_t *buf, const OMSG *record);

// Packs record and writes its 190 bytes in one write at the current
// position. 1 when all were written, 0 otherwise (never retried).
int write_omsg(int fd, const OMSG *record);

// Unpacks the 190 bytes at buf into record; gives buf + 190. For a reader
// that fetches the header in one read with what follows it.
const uint8_t *unpack_omsg(const uint8_t *buf, OMSG *record);

// Reads 190 bytes in one read at the current position and unpacks them. 0,
// with record untouched, when fewer arrive (a short or empty file); else 1.
int read_omsg(int fd, OMSG *record);

#endif  // FERROL_STRUCTRW_OMSG_H
