// Readers and writers of the library's stored records, with the layout of
// each record's stored form. Every routine works at the descriptor's current
// position, transfers the record in one call through oscalls and gives 1 or 0.
#ifndef FERROL_STRUCTRW_H
#define FERROL_STRUCTRW_H

#include <cstddef>
#include <cstdint>

#include "msgbase/msgbase.h"

// ---------------------------------------------------------------------------
// XMSG, the format-independent message header: 238 bytes, no padding.
// Byte order: every number little-endian (least significant byte first).
//
// | Offset | Size | Field       | Meaning                                       |
// |--------|------|-------------|-----------------------------------------------|
// |      0 |    4 | attributes  | u32; low 16 bits A_PRIVATE..A_URQ             |
// |      4 |   36 | fromName    | sender, NUL-terminated within the field       |
// |     40 |   36 | toName      | recipient, NUL-terminated within the field    |
// |     76 |   72 | subject     | subject, NUL-terminated within the field      |
// |    148 |    8 | origAddr    | u16 zone, net, node, point of the sender      |
// |    156 |    8 | destAddr    | u16 zone, net, node, point of the addressee   |
// |    164 |    4 | dateWritten | u16 date word, then u16 time word             |
// |    168 |    4 | dateArrived | u16 date word, then u16 time word             |
// |    172 |    2 | spare       | u16; stored as given, 0 from every producer   |
// |    174 |    4 | replyTo     | u32; message this one answers, 0 for none     |
// |    178 |   40 | replies     | 10 x u32; messages answering this one         |
// |    218 |   20 | dateText    | FTS-0001 date text, NUL-terminated            |
//
// Text fields are copied at their full size, NULs and what follows included.

constexpr size_t XMSG_OFF_ATTRIBUTES = 0;
constexpr size_t XMSG_OFF_FROM_NAME = 4;
constexpr size_t XMSG_OFF_TO_NAME = 40;
constexpr size_t XMSG_OFF_SUBJECT = 76;
constexpr size_t XMSG_OFF_ORIG_ADDR = 148;
constexpr size_t XMSG_OFF_DEST_ADDR = 156;
constexpr size_t XMSG_OFF_DATE_WRITTEN = 164;
constexpr size_t XMSG_OFF_DATE_ARRIVED = 168;
constexpr size_t XMSG_OFF_SPARE = 172;
constexpr size_t XMSG_OFF_REPLY_TO = 174;
constexpr size_t XMSG_OFF_REPLIES = 178;
constexpr size_t XMSG_OFF_DATE_TEXT = 218;
constexpr size_t FIDOADDR_SIZE = 8;
constexpr size_t DOSSTAMP_SIZE = 4;

static_assert(XMSG_OFF_DATE_TEXT + XMSG_DATE_SIZE == XMSG_SIZE, "XMSG layout does not add up");

// Packs header into the 238 bytes at buf and gives buf + 238: the stored
// form for a caller that sends it together with other bytes in one transfer.
uint8_t *pack_xmsg(uint8_t *buf, const XMSG *header);

// Packs header and writes its 238 bytes in one write. 1 when all were
// written, 0 otherwise (never retried).
int write_xmsg(int fd, const XMSG *header);

// Unpacks the 238 bytes at buf into header and gives buf + 238: for a
// reader that fetched them together with other bytes in one transfer.
const uint8_t *unpack_xmsg(const uint8_t *buf, XMSG *header);

// Reads 238 bytes in one read and unpacks them into header. 0, with header
// untouched, when fewer arrive; otherwise 1.
int read_xmsg(int fd, XMSG *header);

#endif  // FERROL_STRUCTRW_H
