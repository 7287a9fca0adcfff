// The Squish records: the addressee hash, the exact bytes of the base and
// frame headers, round trips of boundary values, short transfers, and the
// batching of index transfers counted through the system-call table.
#include "msgbase/structrw/squishrec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/os/oscalls.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/squish_helpers.h"

namespace {

TEST(SquishNameHash, KnownValues) {
  struct Case {
    const char *name;
    uint32_t hash;
  } cases[] = {
      {"abc", 0x6783}, {"All", 0x682C}, {"ALL", 0x682C}, {"abcdefghi", 0x9ABEFE9}, {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(SquishNameHash(c.name), c.hash) << c.name;
}

TEST(SquishNameHash, BitThirtyOneStaysClearAndHighBytesCount) {
  // Long names push bits past the top; the result keeps bit 31 clear.
  std::string longName(200, 'z');
  EXPECT_EQ(SquishNameHash(longName.c_str()) & 0x80000000u, 0u);
  // Bytes above 127 are taken unsigned and not lowered.
  EXPECT_EQ(SquishNameHash("\xC4"), 0xC4u);
  EXPECT_NE(SquishNameHash("\xC4"), SquishNameHash("\xE4"));
}

class RecordFileTest : public ::testing::Test {
 protected:
  int Open(int flags = O_RDWR | O_CREAT | O_TRUNC) { return ::open(path_.c_str(), flags, 0644); }
  ScratchDir dir_;
  std::string path_ = dir_ / "record.bin";
};

SQBASE SampleBase() {
  SQBASE b{};
  b.base_header_length = 256;
  b.reserved_a = 0xA1A2;
  b.message_count = 0x01020304;
  b.highest_message = 0xFFFFFFFF;
  b.protected_count = 7;
  b.high_water_uid = 0x11223344;
  b.next_uid = 0x80000001;
  std::strcpy(b.base_path, "/var/mail/echo");
  b.first_message_frame = 256;
  b.last_message_frame = 662;
  b.first_free_frame = 0x0000FFFF;
  b.last_free_frame = 0x00010000;
  b.end_offset = 0xFFFFFFFE;
  b.message_limit = 300;
  b.aux_limit = 0xFFFF;
  b.frame_header_size = 28;
  for (size_t i = 0; i < SQBASE_RESERVED_SIZE; ++i) b.reserved_b[i] = static_cast<uint8_t>(i + 1);
  return b;
}

TEST_F(RecordFileTest, BaseHeaderBytesAtTheirOffsets) {
  SQBASE b = SampleBase();
  int fd = Open();
  ASSERT_EQ(write_sqbase(fd, &b), 1);
  ::close(fd);
  Bytes bytes = ReadAll(path_);
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_EQ(Le16(bytes, 0), 256);
  EXPECT_EQ(Le16(bytes, 2), 0xA1A2);
  EXPECT_EQ(bytes[4], 0x04);
  EXPECT_EQ(bytes[7], 0x01);
  EXPECT_EQ(Le32(bytes, kHighestMessage), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(bytes, kProtectedCount), 7u);
  EXPECT_EQ(Le32(bytes, kHighWaterUid), 0x11223344u);
  EXPECT_EQ(Le32(bytes, kNextUid), 0x80000001u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&bytes[kBasePath])), "/var/mail/echo");
  EXPECT_EQ(bytes[kBasePath + 79], 0);
  EXPECT_EQ(Le32(bytes, kFirstMessage), 256u);
  EXPECT_EQ(Le32(bytes, kLastMessage), 662u);
  EXPECT_EQ(Le32(bytes, kFirstFree), 0xFFFFu);
  EXPECT_EQ(Le32(bytes, kLastFree), 0x10000u);
  EXPECT_EQ(Le32(bytes, kEndOffset), 0xFFFFFFFEu);
  EXPECT_EQ(Le32(bytes, kMessageLimit), 300u);
  EXPECT_EQ(Le16(bytes, kAuxLimit), 0xFFFF);
  EXPECT_EQ(Le16(bytes, kFrameHeaderSize), 28);
  EXPECT_EQ(bytes[132], 1);
  EXPECT_EQ(bytes[255], 124);

  fd = Open(O_RDONLY);
  SQBASE back{};
  ASSERT_EQ(read_sqbase(fd, &back), 1);
  ::close(fd);
  EXPECT_EQ(back.reserved_a, b.reserved_a);
  EXPECT_EQ(back.next_uid, b.next_uid);
  EXPECT_EQ(back.end_offset, b.end_offset);
  EXPECT_EQ(back.aux_limit, b.aux_limit);
  EXPECT_EQ(std::memcmp(back.base_path, b.base_path, SQBASE_PATH_SIZE), 0);
  EXPECT_EQ(std::memcmp(back.reserved_b, b.reserved_b, SQBASE_RESERVED_SIZE), 0);
}

TEST_F(RecordFileTest, FrameHeaderBytesAndRoundTrip) {
  SQHDR h{SQHDR_FRAME_ID, 662, 0, 378, 378, 40, SQFRAME_FREE, 0xBEEF};
  int fd = Open();
  ASSERT_EQ(write_sqhdr(fd, &h), 1);
  ::close(fd);
  Bytes bytes = ReadAll(path_);
  Bytes expected = {0x53, 0x44, 0xAE, 0xAF, 0x96, 0x02, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x7A, 0x01, 0x00, 0x00, 0x7A, 0x01, 0x00, 0x00,
                    0x28, 0x00, 0x00, 0x00, 0x01, 0x00, 0xEF, 0xBE};
  EXPECT_EQ(bytes, expected);

  SQHDR extremes{0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFF, 0};
  fd = Open();
  ASSERT_EQ(write_sqhdr(fd, &extremes), 1);
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  SQHDR back{};
  ASSERT_EQ(read_sqhdr(fd, &back), 1);
  ::close(fd);
  EXPECT_EQ(back.frame_id, 0xFFFFFFFFu);
  EXPECT_EQ(back.prev_offset, 0u);
  EXPECT_EQ(back.control_size, 0xFFFFFFFFu);
  EXPECT_EQ(back.frame_kind, 0xFFFF);
}

TEST_F(RecordFileTest, ShortTransfersGiveZero) {
  WriteAll(path_, Bytes(255, 0x11));
  int fd = Open(O_RDONLY);
  SQBASE base{};
  base.next_uid = 42;
  EXPECT_EQ(read_sqbase(fd, &base), 0);
  EXPECT_EQ(base.next_uid, 42u);  // untouched
  ASSERT_EQ(::lseek(fd, 230, SEEK_SET), 230);
  SQHDR h{};
  EXPECT_EQ(read_sqhdr(fd, &h), 0);
  ::close(fd);

  OsCallsGuard guard;
  guard.ShortWriteOn(1);
  fd = Open();
  SQBASE b = SampleBase();
  EXPECT_EQ(write_sqbase(fd, &b), 0);
  guard.ShortWriteOn(2);
  SQHDR frame{SQHDR_FRAME_ID, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(write_sqhdr(fd, &frame), 0);
  ::close(fd);
}

// Records the size of every write and read through the table.
std::vector<size_t> transfers;
ssize_t RecordingWrite(int fd, const void *buf, size_t count) {
  transfers.push_back(count);
  return kSystemCalls.write(fd, buf, count);
}
ssize_t RecordingRead(int fd, void *buf, size_t count) {
  transfers.push_back(count);
  return kSystemCalls.read(fd, buf, count);
}

std::vector<SQINDEX> Records(uint32_t count) {
  std::vector<SQINDEX> records(count);
  for (uint32_t i = 0; i < count; ++i) records[i] = {256 + i * 400, i + 1, 0x80000000u | i};
  return records;
}

TEST_F(RecordFileTest, IndexTransfersAreBatched) {
  struct Case {
    uint32_t count;
    std::vector<size_t> calls;
  } cases[] = {
      {3000, {2730 * 12, 270 * 12}}, {10, {120}}, {2730, {32760}},
      {2731, {32760, 12}},           {1, {12}},   {0, {}},
  };
  for (const Case &c : cases) {
    std::vector<SQINDEX> records = Records(c.count);
    int fd = Open();
    OsCallsGuard guard;
    guard.table().write = RecordingWrite;
    guard.table().read = RecordingRead;
    transfers.clear();
    ASSERT_EQ(write_sqindex_records(fd, records.data(), c.count), 1);
    EXPECT_EQ(transfers, c.calls) << "writing " << c.count;

    Bytes bytes = ReadAll(path_);
    ASSERT_EQ(bytes.size(), c.count * 12u);
    if (c.count > 0) {
      SQINDEX last = IndexAt(bytes, c.count - 1);
      EXPECT_EQ(last.frame_offset, records.back().frame_offset);
      EXPECT_EQ(last.name_hash, records.back().name_hash);
    }

    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    std::vector<SQINDEX> back(c.count);
    transfers.clear();
    ASSERT_EQ(read_sqindex_records(fd, back.data(), c.count), 1);
    EXPECT_EQ(transfers, c.calls) << "reading " << c.count;
    for (uint32_t i = 0; i < c.count; ++i) {
      ASSERT_EQ(back[i].message_uid, records[i].message_uid);
      ASSERT_EQ(back[i].name_hash, records[i].name_hash);
    }
    ::close(fd);
  }
}

TEST_F(RecordFileTest, ShortIndexTransferFailsTheWholeCall) {
  std::vector<SQINDEX> records = Records(3000);
  int fd = Open();
  {
    OsCallsGuard guard;
    guard.ShortWriteOn(2);
    EXPECT_EQ(write_sqindex_records(fd, records.data(), 3000), 0);
  }
  ::close(fd);
  // 2999 records on file: reading 3000 fails in its second chunk.
  fd = Open();
  ASSERT_EQ(write_sqindex_records(fd, records.data(), 2999), 1);
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  std::vector<SQINDEX> back(3000);
  EXPECT_EQ(read_sqindex_records(fd, back.data(), 3000), 0);
  ::close(fd);
}

}  // namespace
