// The XMSG stored form: exact bytes at the documented offsets, round trips of
// boundary values, short transfers through the system-call table, and the
// stop of a record routine that miscounts its buffer.
#include "msgbase/structrw/structrw.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/os/oscalls.h"
#include "msgbase/structrw/coding.h"

namespace {

// Checks write_xmsg and read_xmsg against a real file in a temporary directory made anew for each
// test. Write stores a header and hands back the raw bytes for comparison at fixed offsets, while
// WriteRaw plants bytes for the reader to meet. Failures of the system call are produced by
// replacing an entry of the shared oscalls table, which has to be put back before the next test
// runs. The Coding tests at the end need no file: they cover the number encoders and the message a
// failed record check prints before the process stops.
class XmsgFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/vanto-structrw-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/header.bin";
  }
  void TearDown() override {
    // The table is global to the process, so a replaced entry would otherwise leak into the tests
    // that follow.
    oscalls = kSystemCalls;
    // The file has to go first, because rmdir refuses a directory that is not empty.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }

  int Open(int flags) { return ::open(path_.c_str(), flags, 0644); }

  // Returns what a second descriptor reads back from the file. The checks are EXPECT because
  // gtest's ASSERT macros return without a value and so do not compile in a function that returns
  // one.
  std::vector<uint8_t> Write(const XMSG &header) {
    int fd = Open(O_RDWR | O_CREAT | O_TRUNC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write_xmsg(fd, &header), 1);
    close(fd);
    return Contents();
  }

  std::vector<uint8_t> Contents() {
    // Larger than the 238 bytes of a record, so that surplus output shows up in the size instead
    // of being cut off.
    std::vector<uint8_t> bytes(1024);
    int fd = Open(O_RDONLY);
    ssize_t n = read(fd, bytes.data(), bytes.size());
    close(fd);
    // A failed open or read gives an empty vector, which the callers' size checks then report.
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return bytes;
  }

  void WriteRaw(const std::vector<uint8_t> &bytes) {
    int fd = Open(O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  std::string dir_;
  std::string path_;
};

// The range is not checked: offset + n must not pass the end, which is why the tests ASSERT the
// size before they slice.
std::vector<uint8_t> Slice(const std::vector<uint8_t> &bytes, size_t offset, size_t n) {
  return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + n);
}

// Compares member by member, since a memcmp of whole structures would also compare any padding.
// The character arrays are compared in full, so bytes behind a NUL count too.
void ExpectSameHeader(const XMSG &a, const XMSG &b) {
  EXPECT_EQ(a.attributes, b.attributes);
  EXPECT_EQ(0, std::memcmp(a.fromName, b.fromName, sizeof a.fromName));
  EXPECT_EQ(0, std::memcmp(a.toName, b.toName, sizeof a.toName));
  EXPECT_EQ(0, std::memcmp(a.subject, b.subject, sizeof a.subject));
  for (const auto &[x, y] :
       {std::pair{a.origAddr, b.origAddr}, std::pair{a.destAddr, b.destAddr}}) {
    EXPECT_EQ(x.zone, y.zone);
    EXPECT_EQ(x.net, y.net);
    EXPECT_EQ(x.node, y.node);
    EXPECT_EQ(x.point, y.point);
  }
  EXPECT_EQ(a.dateWritten.date, b.dateWritten.date);
  EXPECT_EQ(a.dateWritten.time, b.dateWritten.time);
  EXPECT_EQ(a.dateArrived.date, b.dateArrived.date);
  EXPECT_EQ(a.dateArrived.time, b.dateArrived.time);
  EXPECT_EQ(a.spare, b.spare);
  EXPECT_EQ(a.replyTo, b.replyTo);
  for (size_t i = 0; i < XMSG_REPLIES; ++i) EXPECT_EQ(a.replies[i], b.replies[i]) << i;
  EXPECT_EQ(0, std::memcmp(a.dateText, b.dateText, sizeof a.dateText));
}

TEST_F(XmsgFileTest, StoresTheWorkedExampleBytes) {
  XMSG h = {};
  h.attributes = A_PRIVATE | A_CRASH | A_KILL | A_HOLD;
  h.origAddr = {1, 300, 20, 4};
  // 15 + 96 + 9728 = 9839 = 0x266F, stored low byte first as 6F 26 at offset 164.
  h.dateWritten.date = 15 | (3 << 5) | (19 << 9);  // 15 March 1999
  std::string subject(71, 'S');
  // 71 letters and the terminator of c_str() fill the 72-byte field exactly.
  std::memcpy(h.subject, subject.c_str(), 72);

  std::vector<uint8_t> bytes = Write(h);
  ASSERT_EQ(bytes.size(), 238u);
  EXPECT_EQ(Slice(bytes, 0, 4), (std::vector<uint8_t>{0x83, 0x02, 0x00, 0x00}));
  // Zone 1, net 300 (0x012C, hence 2C 01), node 20 and point 4, two bytes each.
  EXPECT_EQ(Slice(bytes, 148, 8),
            (std::vector<uint8_t>{0x01, 0x00, 0x2C, 0x01, 0x14, 0x00, 0x04, 0x00}));
  EXPECT_EQ(Slice(bytes, 164, 2), (std::vector<uint8_t>{0x6F, 0x26}));
  EXPECT_EQ(Slice(bytes, 76, 71), std::vector<uint8_t>(71, 'S'));
  EXPECT_EQ(bytes[147], 0);  // the subject's NUL, last byte of its field
}

TEST_F(XmsgFileTest, EveryFieldLandsAtItsOffset) {
  XMSG h = {};
  // Neighbouring bytes differ in the numeric fields, so swapped bytes or exchanged fields change
  // the result.
  h.attributes = 0x04030201;
  std::memset(h.fromName, 'F', sizeof h.fromName);
  std::memset(h.toName, 'T', sizeof h.toName);
  std::memset(h.subject, 'U', sizeof h.subject);
  h.origAddr = {0x1011, 0x1213, 0x1415, 0x1617};
  h.destAddr = {0x2021, 0x2223, 0x2425, 0x2627};
  h.dateWritten = {0x3031, 0x3233};
  h.dateArrived = {0x3435, 0x3637};
  h.spare = 0x4041;
  h.replyTo = 0x50515253;
  for (size_t i = 0; i < XMSG_REPLIES; ++i) h.replies[i] = 0x60000000u + static_cast<uint32_t>(i);
  std::memset(h.dateText, 'D', sizeof h.dateText);

  std::vector<uint8_t> b = Write(h);
  ASSERT_EQ(b.size(), 238u);
  EXPECT_EQ(Slice(b, 0, 4), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(Slice(b, 4, 36), std::vector<uint8_t>(36, 'F'));
  EXPECT_EQ(Slice(b, 40, 36), std::vector<uint8_t>(36, 'T'));
  EXPECT_EQ(Slice(b, 76, 72), std::vector<uint8_t>(72, 'U'));
  EXPECT_EQ(Slice(b, 148, 8),
            (std::vector<uint8_t>{0x11, 0x10, 0x13, 0x12, 0x15, 0x14, 0x17, 0x16}));
  EXPECT_EQ(Slice(b, 156, 8),
            (std::vector<uint8_t>{0x21, 0x20, 0x23, 0x22, 0x25, 0x24, 0x27, 0x26}));
  EXPECT_EQ(Slice(b, 164, 8),
            (std::vector<uint8_t>{0x31, 0x30, 0x33, 0x32, 0x35, 0x34, 0x37, 0x36}));
  EXPECT_EQ(Slice(b, 172, 2), (std::vector<uint8_t>{0x41, 0x40}));
  EXPECT_EQ(Slice(b, 174, 4), (std::vector<uint8_t>{0x53, 0x52, 0x51, 0x50}));
  EXPECT_EQ(Slice(b, 178, 4), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x60}));
  // The last reply, index 9, lies at 178 + 9 * 4 = 214; the date text follows at 218 and ends the
  // record at 238.
  EXPECT_EQ(Slice(b, 214, 4), (std::vector<uint8_t>{0x09, 0x00, 0x00, 0x60}));
  EXPECT_EQ(Slice(b, 218, 20), std::vector<uint8_t>(20, 'D'));
}

TEST_F(XmsgFileTest, BoundaryValuesRoundTrip) {
  for (uint32_t v : {0u, 0xFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(v);
    // The casts keep the low bits: 0xFFFFFFFF gives w = 0xFFFF and fill = 0xFF.
    const uint16_t w = static_cast<uint16_t>(v);
    const uint8_t fill = static_cast<uint8_t>(v);
    XMSG h;
    std::memset(&h, 0x5A, sizeof h);
    h.attributes = v;
    std::memset(h.fromName, fill, sizeof h.fromName);
    std::memset(h.toName, fill, sizeof h.toName);
    std::memset(h.subject, fill, sizeof h.subject);
    h.origAddr = {w, w, w, w};
    // Zeros alternate with w so that, for a nonzero w, a value landing in the neighbouring member
    // is noticed.
    h.destAddr = {w, 0, w, 0};
    h.dateWritten = {w, w};
    h.dateArrived = {0, w};
    h.spare = w;
    h.replyTo = v;
    for (uint32_t &r : h.replies) r = v;
    std::memset(h.dateText, fill, sizeof h.dateText);

    Write(h);
    int fd = Open(O_RDONLY);
    ASSERT_GE(fd, 0);
    XMSG back;
    // A fill that matches none of the expected values, so a field read_xmsg left unset cannot pass
    // by chance.
    std::memset(&back, 0xA5, sizeof back);
    EXPECT_EQ(read_xmsg(fd, &back), 1);
    close(fd);
    ExpectSameHeader(h, back);
  }
}

// Goes through kSystemCalls, because oscalls.write points here during the test and would call
// itself without end. The count must be at least 1.
ssize_t ShortWrite(int fd, const void *buf, size_t count) {
  return kSystemCalls.write(fd, buf, count - 1);
}
ssize_t FailedWrite(int, const void *, size_t) { return -1; }

TEST_F(XmsgFileTest, ShortOrFailedWriteGivesZero) {
  XMSG h = {};
  for (auto write : {ShortWrite, FailedWrite}) {
    int fd = Open(O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0);
    oscalls.write = write;
    EXPECT_EQ(write_xmsg(fd, &h), 0);
    oscalls = kSystemCalls;
    close(fd);
  }
}

TEST_F(XmsgFileTest, TruncatedFileLeavesHeaderUntouched) {
  // An empty file, a single byte, and one byte less than a full record.
  for (size_t size : {size_t{0}, size_t{1}, size_t{237}}) {
    SCOPED_TRACE(size);
    WriteRaw(std::vector<uint8_t>(size, 0x77));
    int fd = Open(O_RDONLY);
    ASSERT_GE(fd, 0);
    XMSG h, before;
    std::memset(&h, 0x3C, sizeof h);
    // Here the whole structure may be compared, padding included, because before is a bytewise
    // copy: a single byte changed by the failing read would show.
    std::memcpy(&before, &h, sizeof h);
    EXPECT_EQ(read_xmsg(fd, &h), 0);
    close(fd);
    EXPECT_EQ(0, std::memcmp(&h, &before, sizeof h));
  }
}

TEST_F(XmsgFileTest, ReadsAtTheCurrentPosition) {
  std::vector<uint8_t> bytes(10 + 238, 0);
  bytes[10] = 0x83;  // attributes of a header stored behind 10 other bytes
  // Offset 148 within the record is the low byte of the origin zone, hence zone 2 below.
  bytes[10 + 148] = 0x02;
  WriteRaw(bytes);
  int fd = Open(O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 10, SEEK_SET), 10);
  XMSG h;
  EXPECT_EQ(read_xmsg(fd, &h), 1);
  EXPECT_EQ(h.attributes, 0x83u);
  EXPECT_EQ(h.origAddr.zone, 2);
  EXPECT_EQ(read_xmsg(fd, &h), 0);  // nothing left
  close(fd);
}

TEST(Coding, FixedWidthNumbersAreLittleEndian) {
  uint8_t b[4];
  EncodeFixed32(b, 0xA1B2C3D4u);
  EXPECT_EQ(b[0], 0xD4);
  EXPECT_EQ(b[3], 0xA1);
  EXPECT_EQ(DecodeFixed32(b), 0xA1B2C3D4u);
  EncodeFixed16(b, 0xFF01);
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(b[1], 0xFF);
  EXPECT_EQ(DecodeFixed16(b), 0xFF01);
}

// A record routine that miscounts its buffer, to show what its check prints.
void write_miscounted() {
  uint8_t buf[8];
  // PutFixed16 moves on by two bytes, so the difference is 2 where the check demands 8.
  uint8_t *pbuf = PutFixed16(buf, 1);
  STRUCTRW_ASSERT(pbuf - buf == 8);
}

TEST(CodingDeathTest, MiscountedRecordStopsNamingRoutineAndCondition) {
  // This style runs the test binary again for the child instead of going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(write_miscounted(),
               "structrw: write_miscounted: Assertion `pbuf - buf == 8' failed\\.");
  // Calls the failure routine directly, so its message is checked apart from the macro that
  // supplies the names.
  EXPECT_DEATH(StructrwAssertFail("read_sqbase", "pbuf-buf == 256"),
               "structrw: read_sqbase: Assertion `pbuf-buf == 256' failed\\.");
}

}  // namespace
