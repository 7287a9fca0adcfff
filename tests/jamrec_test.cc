// The JAM records: the name CRC, the exact stored bytes of every record,
// round trips of boundary values, and input cut short of a record or of a
// subfield's data.
#include "msgbase/structrw/jamrec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/stored_bytes.h"

namespace {

// Takes the half-open range from..to. The length is passed explicitly, so zero bytes inside a
// record stay in the string instead of ending it.
std::string Bytes(const uint8_t *from, const uint8_t *to) {
  return std::string(reinterpret_cast<const char *>(from), static_cast<size_t>(to - from));
}

// The pointer borrows the string's storage, so the string must outlive its use and stay unchanged;
// callers here pass named strings, not temporaries.
const uint8_t *AsBytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

TEST(JamNameCrc, KnownValues) {
  struct Case {
    std::string text;
    uint32_t crc;
  } cases[] = {
      {"All", 0xC4E78E22u},        {"ALL", 0xC4E78E22u},  // A-Z count as a-z
      {"all", 0xC4E78E22u},        {"", 0xFFFFFFFFu},
      {"123456789", ~0xCBF43926u},  // the CRC-32 check value, not inverted
  };
  // The length goes in separately from the pointer. The empty text has no bytes to process, so its
  // result is the starting value, all ones.
  for (const Case &c : cases) EXPECT_EQ(JamNameCrc(c.text.data(), c.text.size()), c.crc) << c.text;
  // Letters beyond A-Z are taken as they are.
  EXPECT_NE(JamNameCrc("\xC4", 1), JamNameCrc("\xE4", 1));
}

TEST(JamBaseRecord, ExactBytesAndRoundTrip) {
  JAMBASE b{};
  b.signature = JAM_SIGNATURE;
  b.date_created = 0x01020304;
  b.mod_counter = 0xFFFFFFFF;
  b.active_msgs = 0;
  b.password_crc = JAM_NO_CRC;
  b.base_msg_num = 1;
  // Marking the first and last reserved bytes pins both ends of the block: 24 bytes of fields,
  // 0xAA, 998 zeros and 0x55 make 1024.
  b.reserved[0] = 0xAA;
  b.reserved[999] = 0x55;
  uint8_t buf[JAMBASE_SIZE + 4];
  ASSERT_EQ(write_jambase(buf, &b), buf + 1024);
  // The explicit length 4 keeps the signature's zero byte, which a plain literal would lose.
  std::string expected = std::string("JAM\0", 4) + U32(0x01020304) + U32(0xFFFFFFFF) + U32(0) +
                         U32(0xFFFFFFFF) + U32(1) + "\xAA" + std::string(998, '\0') + "\x55";
  EXPECT_EQ(Bytes(buf, buf + 1024), expected);

  JAMBASE back{};
  EXPECT_EQ(read_jambase(buf, 1024, &back), buf + 1024);
  // Comparing whole structs covers the reserved bytes too, which no field-by-field check here
  // looks at.
  EXPECT_EQ(std::memcmp(&back, &b, sizeof b), 0);
  EXPECT_EQ(read_jambase(buf, 1023, &back), nullptr);
}

TEST(JamHeaderRecord, ExactBytesAndRoundTrip) {
  JAMHDR h{};
  h.signature = JAM_SIGNATURE;
  h.revision = 1;
  h.reserved_word = 0xFFFF;
  h.subfield_len = 0x10;
  h.times_read = 2;
  h.msgid_crc = 0xC4E78E22;
  h.reply_crc = JAM_NO_CRC;
  // Neighbouring fields get different small values, so two links written in each other's place
  // would change the expected bytes.
  h.reply_to = 3;
  h.reply_1st = 4;
  h.reply_next = 5;
  h.date_written = 0x5F000000;
  h.date_received = 0;
  h.date_processed = 0x5F000001;
  h.message_number = 0x80000000;
  h.attribute = JAMATTR_LOCAL | JAMATTR_TYPEECHO;
  h.attribute2 = 6;
  h.txt_offset = 0x12345678;
  h.txt_len = 0xFFFF;
  h.password_crc = JAM_NO_CRC;
  h.cost = 7;
  uint8_t buf[JAMHDR_SIZE];
  ASSERT_EQ(write_jamhdr(buf, &h), buf + 76);
  // Four signature bytes, two 16-bit fields and seventeen 32-bit fields: 4 + 4 + 68 = 76.
  std::string expected = std::string("JAM\0", 4) + U16(1) + U16(0xFFFF) + U32(0x10) + U32(2) +
                         U32(0xC4E78E22) + U32(0xFFFFFFFF) + U32(3) + U32(4) + U32(5) +
                         U32(0x5F000000) + U32(0) + U32(0x5F000001) + U32(0x80000000) +
                         U32(0x01000001) + U32(6) + U32(0x12345678) + U32(0xFFFF) +
                         U32(0xFFFFFFFF) + U32(7);
  EXPECT_EQ(Bytes(buf, buf + 76), expected);

  JAMHDR back{};
  EXPECT_EQ(read_jamhdr(buf, 76, &back), buf + 76);
  EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
  EXPECT_EQ(read_jamhdr(buf, 75, &back), nullptr);
}

TEST(JamSmallRecords, IndexAndLastReadExactBytes) {
  JAMINDEX x{JAMINDEX_DELETED, 0x00000400};
  // Sized for the larger of the two records; the 8-byte index goes in first and the 16-byte
  // lastread record then overwrites it.
  uint8_t buf[JAMLASTREAD_SIZE];
  ASSERT_EQ(write_jamindex(buf, &x), buf + 8);
  EXPECT_EQ(Bytes(buf, buf + 8), U32(0xFFFFFFFF) + U32(0x400));
  JAMINDEX xb{};
  EXPECT_EQ(read_jamindex(buf, 8, &xb), buf + 8);
  EXPECT_EQ(xb.name_crc, x.name_crc);
  EXPECT_EQ(xb.header_offset, x.header_offset);
  EXPECT_EQ(read_jamindex(buf, 7, &xb), nullptr);

  // Filled by position, so the checks by name below also tie last_read_msg to the third value and
  // high_read_msg to the fourth.
  JAMLASTREAD l{0xC4E78E22, 0, 0xFFFFFFFF, 0x10000};
  ASSERT_EQ(write_jamlastread(buf, &l), buf + 16);
  EXPECT_EQ(Bytes(buf, buf + 16), U32(0xC4E78E22) + U32(0) + U32(0xFFFFFFFF) + U32(0x10000));
  JAMLASTREAD lb{};
  EXPECT_EQ(read_jamlastread(buf, 16, &lb), buf + 16);
  EXPECT_EQ(lb.high_read_msg, 0x10000u);
  EXPECT_EQ(lb.last_read_msg, 0xFFFFFFFFu);
  EXPECT_EQ(read_jamlastread(buf, 15, &lb), nullptr);
}

TEST(JamSubfield, ExactBytesRoomAndBounds) {
  const std::string value = "2:280/5555 5f000001";
  // The subfield points into value rather than holding the text, so value has to stay alive while
  // f is used.
  JAMSUBFIELD f{JAMSFLD_MSGID, 0, static_cast<uint32_t>(value.size()), AsBytes(value)};
  std::vector<uint8_t> buf(64);
  uint8_t *end = write_jamsubfield(buf.data(), buf.size(), &f);
  ASSERT_EQ(end, buf.data() + 8 + value.size());
  EXPECT_EQ(Bytes(buf.data(), end), U16(4) + U16(0) + U32(19) + value);
  // Exactly the room it needs is enough; a byte less stores nothing.
  EXPECT_NE(write_jamsubfield(buf.data(), 8 + value.size(), &f), nullptr);
  // The value is 19 bytes, so the record needs 8 + 19 = 27 and is offered 26. The vector itself
  // has 64, so only the room argument can cause the refusal.
  EXPECT_EQ(write_jamsubfield(buf.data(), 7 + value.size(), &f), nullptr);
  EXPECT_EQ(write_jamsubfield(buf.data(), 4, &f), nullptr);

  JAMSUBFIELD back{};
  // Reads the record left by the last successful write, so this also relies on the two refused
  // writes having left the buffer alone.
  EXPECT_EQ(read_jamsubfield(buf.data(), 8 + value.size(), &back), end);
  EXPECT_EQ(back.lo_id, JAMSFLD_MSGID);
  // The data carries no terminator, so its length must come from dat_len.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(back.data), back.dat_len), value);
  // Cut inside the data, inside the head, and a DatLen near 2^32 that would
  // wrap a careless bound: all refused.
  EXPECT_EQ(read_jamsubfield(buf.data(), 7 + value.size(), &back), nullptr);
  // Seven bytes is one short of the head, so the length field itself is incomplete.
  EXPECT_EQ(read_jamsubfield(buf.data(), 7, &back), nullptr);
  std::string huge = U16(2001) + U16(0) + U32(0xFFFFFFFF) + "ab";
  // In 32 bits, 8 + 0xFFFFFFFF wraps to 7, which would seem to fit in the 10 bytes given.
  EXPECT_EQ(read_jamsubfield(AsBytes(huge), huge.size(), &back), nullptr);
  // An empty value is a subfield of eight bytes.
  JAMSUBFIELD empty{JAMSFLD_SUBJECT, 0, 0, nullptr};
  // A null data pointer is accepted when the length is 0, and room for the head alone is enough.
  EXPECT_EQ(write_jamsubfield(buf.data(), 8, &empty), buf.data() + 8);
  EXPECT_EQ(read_jamsubfield(buf.data(), 8, &back), buf.data() + 8);
  EXPECT_EQ(back.dat_len, 0u);
}

}  // namespace
