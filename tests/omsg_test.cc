// The *.MSG header record and the layout around it: the OMSG stored bytes,
// short transfers, the XMSG <-> OMSG conversion rules (names, points,
// attributes, date text and implausible stamps) and the address lines.
#include "msgbase/structrw/omsg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/msgdir/msgformat.h"
#include "msgbase/os/oscalls.h"
#include "tests/support/dos_stamp.h"
#include "tests/support/fake_clock.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies n bytes from offset without a bounds check, so the caller must make sure that offset + n
// lies within b.
Bytes Slice(const Bytes &b, size_t offset, size_t n) {
  return Bytes(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset + n));
}

// A std::string argument keeps its embedded NULs, whereas a plain C string is cut at its first NUL
// while being converted to the parameter.
Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

class OmsgFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_ / "1.msg"; }

  // Stores the record through write_omsg, then fetches the file with plain read calls, so the
  // layout checks do not depend on read_omsg.
  Bytes Write(const OMSG &record) {
    int fd = ::open(Path().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write_omsg(fd, &record), 1);
    ::close(fd);
    // Larger than the 190-byte record, so surplus bytes in the file would show up in the returned
    // size.
    Bytes bytes(512);
    fd = ::open(Path().c_str(), O_RDONLY);
    ssize_t n = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    // A failed read yields an empty vector instead of 512 zero bytes.
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return bytes;
  }

  ScratchDir dir_;
};

TEST_F(OmsgFileTest, EveryFieldLandsAtItsOffsetLittleEndian) {
  OMSG r;
  std::memset(r.from_name, 'F', sizeof r.from_name);
  std::memset(r.to_name, 'T', sizeof r.to_name);
  std::memset(r.subject, 'S', sizeof r.subject);
  std::memset(r.date_text, 'D', sizeof r.date_text);
  // The 13 words hold the byte values 01 to 1A in file order, low byte first: 0x0201 must be
  // stored as 01 02. A swapped field or byte order breaks the run. The nodes go destination first,
  // but the nets go origin first.
  r.times_read = 0x0201;
  r.dest_node = 0x0403;
  r.orig_node = 0x0605;
  r.cost = 0x0807;
  r.orig_net = 0x0A09;
  r.dest_net = 0x0C0B;
  r.date_written = {0x0E0D, 0x100F};
  r.date_arrived = {0x1211, 0x1413};
  r.reply_to = 0x1615;
  r.attr = 0x1817;
  r.next_reply = 0x1A19;

  Bytes b = Write(r);
  // The text fields take 36 + 36 + 72 + 20 = 164 bytes and the words 26 more. This has to be an
  // ASSERT, since the slices below would run past a shorter buffer.
  ASSERT_EQ(b.size(), 190u);
  EXPECT_EQ(Slice(b, 0, 36), Bytes(36, 'F'));
  EXPECT_EQ(Slice(b, 36, 36), Bytes(36, 'T'));
  EXPECT_EQ(Slice(b, 72, 72), Bytes(72, 'S'));
  EXPECT_EQ(Slice(b, 144, 20), Bytes(20, 'D'));
  Bytes numbers;
  for (uint8_t v = 1; v <= 0x1A; ++v) numbers.push_back(v);
  EXPECT_EQ(Slice(b, 164, 26), numbers);
}

TEST_F(OmsgFileTest, BoundaryValuesRoundTrip) {
  for (uint16_t w : {uint16_t{0}, uint16_t{1}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(w);
    OMSG r;
    // Gives the text fields a byte pattern too (0x00, 0x01 or 0xFF); the numeric fields are then
    // set one by one.
    std::memset(&r, static_cast<int>(w & 0xFF), sizeof r);
    r.times_read = r.dest_node = r.orig_node = r.cost = r.orig_net = r.dest_net = w;
    // Date and time get different values, and the arrival stamp mirrors them, so exchanged halves
    // are noticed when w is not 0.
    r.date_written = {w, 0};
    r.date_arrived = {0, w};
    r.reply_to = r.attr = r.next_reply = w;
    Write(r);

    int fd = ::open(Path().c_str(), O_RDONLY);
    OMSG back;
    // A field that read_omsg fails to fill keeps this pattern instead of matching by chance.
    std::memset(&back, 0xA5, sizeof back);
    ASSERT_EQ(read_omsg(fd, &back), 1);
    ::close(fd);
    // One comparison covers the four text fields, which relies on their lying next to each other
    // in OMSG, starting at from_name.
    EXPECT_EQ(0, std::memcmp(back.from_name, r.from_name, 36 + 36 + 72 + 20));
    for (auto [a, b] : {std::pair{back.times_read, r.times_read},
                        {back.dest_node, r.dest_node},
                        {back.orig_node, r.orig_node},
                        {back.cost, r.cost},
                        {back.orig_net, r.orig_net},
                        {back.dest_net, r.dest_net},
                        {back.date_written.date, r.date_written.date},
                        {back.date_written.time, r.date_written.time},
                        {back.date_arrived.date, r.date_arrived.date},
                        {back.date_arrived.time, r.date_arrived.time},
                        {back.reply_to, r.reply_to},
                        {back.attr, r.attr},
                        {back.next_reply, r.next_reply}}) {
      EXPECT_EQ(a, b);
    }
  }
}

TEST_F(OmsgFileTest, ShortFileHasNoHeaderAndShortWriteFails) {
  // 189 is one byte short of a full record, the closest case that must still be refused.
  for (size_t size : {size_t{0}, size_t{1}, size_t{189}}) {
    SCOPED_TRACE(size);
    dir_.Write("1.msg", std::string(size, 'x'));
    int fd = ::open(Path().c_str(), O_RDONLY);
    OMSG r, before;
    // The snapshot proves that a short read leaves the caller's record untouched, besides
    // returning 0.
    std::memset(&r, 0x3C, sizeof r);
    std::memcpy(&before, &r, sizeof r);
    EXPECT_EQ(read_omsg(fd, &r), 0);
    ::close(fd);
    EXPECT_EQ(0, std::memcmp(&r, &before, sizeof r));
  }

  // The loop above left 1.msg in place, so the open below needs no O_CREAT. A partial transfer
  // must be reported as 0.
  OsCallsGuard guard;
  guard.ShortWriteOn(1);
  int fd = ::open(Path().c_str(), O_RDWR | O_TRUNC);
  OMSG r = {};
  EXPECT_EQ(write_omsg(fd, &r), 0);
  ::close(fd);
}

// ---------------------------------------------------------------------------
// XMSG -> OMSG.

class MsgFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mi is shared library state. It has to be saved before MbOpenLibrary changes it, so that
    // TearDown can put it back for later tests.
    saved_ = mi;
    MBINIT init = {0, 2, 0};
    MbOpenLibrary(&init);
  }
  void TearDown() override { mi = saved_; }
  MBINIT saved_;
};

TEST_F(MsgFormatTest, HeaderFieldsFromXmsg) {
  XMSG x = {};
  std::memset(x.fromName, 'F', sizeof x.fromName);  // longer than 35, no NUL
  std::strcpy(x.toName, "Sysop");
  std::memset(x.subject, 'S', sizeof x.subject);
  x.origAddr = {3, 100, 200, 5};
  x.destAddr = {2, 300, 400, 7};
  // The upper half is filled with junk to show that only the low 16 bits reach the record. The
  // reply links are cut the same way: 0x12345 becomes 0x2345 and 0x10007 becomes 7.
  x.attributes = 0xABCD0000u | A_PRIVATE | A_LOCAL;
  x.replyTo = 0x12345;
  x.replies[0] = 0x10007;
  x.dateWritten = Stamp(1998, 3, 5, 14, 7, 32);
  x.dateArrived = Stamp(2003, 12, 31, 23, 59, 58);

  OMSG o;
  // With the record prefilled, the 31 NULs expected after "Sysop" must come from the conversion
  // itself.
  std::memset(&o, 0x77, sizeof o);
  OmsgFromXmsg(&x, &o);
  EXPECT_EQ(std::string(o.from_name), std::string(35, 'F'));
  EXPECT_EQ(Bytes(o.to_name, o.to_name + 36), Text(std::string("Sysop") + std::string(31, '\0')));
  EXPECT_EQ(std::string(o.subject), std::string(71, 'S'));
  EXPECT_EQ(std::string(o.date_text, 20), std::string("05 Mar 98  14:07:32") + '\0');
  EXPECT_EQ(o.orig_net, 100);
  EXPECT_EQ(o.orig_node, 200);
  EXPECT_EQ(o.dest_net, 300);
  EXPECT_EQ(o.dest_node, 400);
  // The origin point travels in times_read with its complement in cost: point 5 gives 5 and 0xFFFF
  // - 5 = 0xFFFA.
  EXPECT_EQ(o.times_read, 5);
  EXPECT_EQ(o.cost, 0xFFFA);
  EXPECT_EQ(o.attr, A_PRIVATE | A_LOCAL);  // bits above 0xFFFF are not stored
  EXPECT_EQ(o.reply_to, 0x2345);
  EXPECT_EQ(o.next_reply, 7);
  EXPECT_EQ(o.date_written.date, x.dateWritten.date);
  EXPECT_EQ(o.date_arrived.time, x.dateArrived.time);

  // Without a point both words must be 0, not 0 and 0xFFFF. The record still holds 5 and 0xFFFA
  // from the first call, so both have to be rewritten.
  x.origAddr.point = 0;
  OmsgFromXmsg(&x, &o);
  EXPECT_EQ(o.times_read, 0);
  EXPECT_EQ(o.cost, 0);
}

// A non-empty dateText wins over the stamp; an empty one is built from dateWritten. The packed
// date holds the day in the low 5 bits, the month from bit 5 and years since 1980 from bit 9, so 3
// << 5 | 18 << 9 is March 1998 with day 0. A zero day or month is printed as 1.
TEST_F(MsgFormatTest, DateTextIsTheCallersOrFormattedFromTheStamp) {
  struct Case {
    const char *given;
    DOSSTAMP written;
    const char *stored;
  } cases[] = {
      {"", Stamp(2003, 7, 9, 8, 5, 0), "09 Jul 03  08:05:00"},
      {"", {static_cast<uint16_t>(3 << 5 | 18 << 9), 0}, "01 Mar 98  00:00:00"},  // day 0
      {"", {static_cast<uint16_t>(12 | 18 << 9), 0}, "12 Jan 98  00:00:00"},      // month 0
      {"", {0, 0}, "01 Jan 80  00:00:00"},
      {"Tue 05 Mar 98 14:07", Stamp(2003, 7, 9, 8, 5, 0), "Tue 05 Mar 98 14:07"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    XMSG x = {};
    std::strcpy(x.dateText, c.given);
    x.dateWritten = c.written;
    OMSG o;
    OmsgFromXmsg(&x, &o);
    // Compares the whole 20-byte field, so the closing NUL is checked as well.
    EXPECT_EQ(std::string(o.date_text, 20), std::string(c.stored) + '\0');
  }

  XMSG x = {};
  // The last character has to give way to the terminator, leaving 19.
  std::memset(x.dateText, '9', sizeof x.dateText);  // 20 characters, no NUL
  OMSG o;
  OmsgFromXmsg(&x, &o);
  EXPECT_EQ(std::string(o.date_text, 20), std::string(19, '9') + '\0');
}

// ---------------------------------------------------------------------------
// OMSG -> XMSG.

OMSG StoredHeader() {
  // Zeroing leaves times_read and cost at 0, which reads back as no point.
  OMSG o = {};
  std::strcpy(o.from_name, "Alice");
  std::strcpy(o.to_name, "Bob");
  std::strcpy(o.subject, "Hello");
  std::strcpy(o.date_text, "05 Mar 98  14:07:32");
  o.orig_net = 100;
  o.orig_node = 200;
  o.dest_net = 300;
  o.dest_node = 400;
  // Deliberately a different date from the 1998 text, so a test can tell which of the two a
  // converted stamp came from.
  o.date_written = Stamp(2001, 2, 3, 4, 5, 6);
  o.date_arrived = Stamp(2001, 2, 3, 4, 5, 8);
  // Together with 0x8001 below, this has the top bit set and must widen to 32 bits without sign
  // extension.
  o.reply_to = 0xFFFF;
  o.attr = 0x8001;
  o.next_reply = 12;
  return o;
}

TEST_F(MsgFormatTest, XmsgFromStoredHeader) {
  OMSG o = StoredHeader();
  o.times_read = 5;
  o.cost = 0xFFFA;
  XMSG x;
  // spare and replies[1] have no source in the record, so the zeros expected below must be written
  // by the conversion.
  std::memset(&x, 0x55, sizeof x);
  // The record stores nets and nodes but no zone, so the third argument supplies the zone of both
  // addresses.
  XmsgFromOmsg(&o, &x, 2);
  EXPECT_STREQ(x.fromName, "Alice");
  EXPECT_STREQ(x.toName, "Bob");
  EXPECT_STREQ(x.subject, "Hello");
  EXPECT_STREQ(x.dateText, "05 Mar 98  14:07:32");
  EXPECT_EQ(x.origAddr.zone, 2);
  EXPECT_EQ(x.origAddr.net, 100);
  EXPECT_EQ(x.origAddr.node, 200);
  EXPECT_EQ(x.origAddr.point, 5);
  EXPECT_EQ(x.destAddr.zone, 2);
  EXPECT_EQ(x.destAddr.net, 300);
  EXPECT_EQ(x.destAddr.node, 400);
  EXPECT_EQ(x.destAddr.point, 0);
  EXPECT_EQ(x.dateWritten.date, o.date_written.date);
  EXPECT_EQ(x.dateWritten.time, o.date_written.time);
  EXPECT_EQ(x.dateArrived.time, o.date_arrived.time);
  EXPECT_EQ(x.spare, 0);
  EXPECT_EQ(x.replyTo, 0xFFFFu);
  EXPECT_EQ(x.replies[0], 12u);
  EXPECT_EQ(x.replies[1], 0u);
  EXPECT_EQ(x.attributes, 0x8001u);

  // A times-read count without its complement in cost is no point.
  for (auto [timesRead, cost] : {std::pair<uint16_t, uint16_t>{5, 0}, {0, 0xFFFF}, {5, 0xFFFB}}) {
    // 0xFFFB is one off the complement of 5, which is 0xFFFA. The pair 0 and 0xFFFF does match,
    // but still means point 0.
    o.times_read = timesRead;
    o.cost = cost;
    XmsgFromOmsg(&o, &x, 2);
    EXPECT_EQ(x.origAddr.point, 0) << timesRead << " " << cost;
  }
}

TEST_F(MsgFormatTest, FullTextFieldsAreReadUpToTheirLastByte) {
  OMSG o;
  // Leaves no NUL in the text fields, so the conversion must stop at each field's size and give up
  // the last byte to a terminator.
  std::memset(&o, 'Z', sizeof o);
  o.date_written = Stamp(2001, 2, 3, 4, 5, 6);
  o.date_arrived = o.date_written;
  XMSG x;
  XmsgFromOmsg(&o, &x, 1);
  EXPECT_EQ(std::string(x.fromName), std::string(35, 'Z'));
  EXPECT_EQ(std::string(x.toName), std::string(35, 'Z'));
  EXPECT_EQ(std::string(x.subject), std::string(71, 'Z'));
  EXPECT_EQ(std::string(x.dateText), std::string(19, 'Z'));
}

TEST_F(MsgFormatTest, ImplausibleStampsAreTakenFromTheDateText) {
  FakeClock clock(LocalTime(2025, 6, 15, 12, 0, 0));  // "98" is 1998 from here
  const DOSSTAMP fromText = Stamp(1998, 3, 5, 14, 7, 32);
  const DOSSTAMP good = Stamp(2030, 12, 31, 23, 59, 58);
  // The packed fields can hold more than a real date or time: 7 bits of year reach 1980 + 127 =
  // 2107, 5 bits of hours reach 31 and 6 bits of minutes reach 63. 2030 is the last year accepted,
  // so 51 (2031) is already refused.
  struct Case {
    const char *why;
    DOSSTAMP stamp;
    bool plausible;
  } cases[] = {
      {"latest plausible", good, true},
      {"year 2031", {static_cast<uint16_t>(1 | 1 << 5 | 51 << 9), 0}, false},
      {"year 2107", {static_cast<uint16_t>(1 | 1 << 5 | 127 << 9), 0}, false},
      {"hours 24", {Stamp(2001, 1, 1, 0, 0, 0).date, static_cast<uint16_t>(24 << 11)}, false},
      {"minutes 60", {Stamp(2001, 1, 1, 0, 0, 0).date, static_cast<uint16_t>(60 << 5)}, false},
      {"day 0", {static_cast<uint16_t>(1 << 5 | 21 << 9), 0}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    OMSG o = StoredHeader();
    o.date_written = c.stamp;
    o.date_arrived = good;  // each stamp is judged by itself
    XMSG x;
    XmsgFromOmsg(&o, &x, 2);
    // One bad part discards the whole stamp: with hours 24, the valid date 2001-01-01 is also
    // replaced by the one from the text.
    const DOSSTAMP expect = c.plausible ? c.stamp : fromText;
    EXPECT_EQ(x.dateWritten.date, expect.date);
    EXPECT_EQ(x.dateWritten.time, expect.time);
    EXPECT_EQ(x.dateArrived.date, good.date);
    EXPECT_EQ(x.dateArrived.time, good.time);
    EXPECT_STREQ(x.dateText, "05 Mar 98  14:07:32");
  }
}

// ---------------------------------------------------------------------------
// Address lines.

void Collect(const char *line, void *context) { static_cast<std::string *>(context)->append(line); }

// INTL is written when either zone differs from the default, even if both are equal, as with 3 and
// 3, and it names the destination first. FMPT carries the origin point and TOPT the destination
// point, each only when nonzero. FMPT is spelled with \001 because in "\x01F" the F would be taken
// as another hex digit.
TEST_F(MsgFormatTest, AddressLinesByZonesPointsAndControl) {
  // mi.defaultZone is 2.
  struct Case {
    const char *why;
    FIDOADDR orig, dest;
    // Existing control text; null and empty both suppress nothing. An INTL, FMPT or TOPT already
    // in it is not written again, and each is judged separately.
    const char *control;
    std::string lines;
  } cases[] = {
      {"same zone, no points", {2, 1, 2, 0}, {2, 3, 4, 0}, nullptr, ""},
      {"origin in another zone",
       {1, 10, 20, 0},
       {2, 30, 40, 0},
       nullptr,
       "\x01INTL 2:30/40 1:10/20\r"},
      {"destination outside the default zone",
       {3, 10, 20, 0},
       {3, 30, 40, 0},
       "",
       "\x01INTL 3:30/40 3:10/20\r"},
      {"points", {2, 1, 2, 5}, {2, 3, 4, 65535}, nullptr, "\001FMPT 5\r\x01TOPT 65535\r"},
      {"all three",
       {65535, 65535, 65535, 1},
       {1, 0, 0, 2},
       "\x01MSGID: 1:2/3 abcd",
       "\x01INTL 1:0/0 65535:65535/65535\r\001FMPT 1\r\x01TOPT 2\r"},
      {"INTL in the control suppresses only INTL",
       {1, 10, 20, 5},
       {3, 30, 40, 6},
       "\x01MSGID: x\x01INTL 3:30/40 1:10/20",
       "\001FMPT 5\r\x01TOPT 6\r"},
      {"FMPT and TOPT in the control",
       {1, 10, 20, 5},
       {3, 30, 40, 6},
       "\001FMPT 5\x01TOPT 6",
       "\x01INTL 3:30/40 1:10/20\r"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    XMSG x = {};
    x.origAddr = c.orig;
    x.destAddr = c.dest;
    std::string got;
    // The return value is the total length of the lines handed to the callback, 0 when there are
    // none.
    EXPECT_EQ(MsgDirWriteAddrLines(&x, Collect, &got, c.control), c.lines.size());
    EXPECT_EQ(got, c.lines);
  }
}

TEST(HighWaterMessage, ConstantsAndHeader) {
  EXPECT_EQ(Text(kHwmMarkerName), (Bytes{'-', '=', '|', 0xA0, 'S', 'q', 'u', 'i', 's', 'h', 'M',
                                         'a', 'i', 'l', 0xA0, '|', '=', '-'}));
  EXPECT_EQ(std::strlen(kHwmBody), 176u);
  EXPECT_EQ(MSGDIR_HWM_ATTR, 0x010Du);
  // The remark is the fourth line from the end, 17 characters in parentheses.
  std::string body(kHwmBody);
  // Leaves out the last three characters, so end lies just past the closing parenthesis. The
  // search then runs back to the preceding carriage return, and the remark starts one after it.
  size_t end = body.size() - 3;
  size_t start = body.rfind('\r', end - 1) + 1;
  std::string remark = body.substr(start, end - start);
  EXPECT_EQ(remark.size(), 17u);
  EXPECT_EQ(remark.front(), '(');
  EXPECT_EQ(remark.back(), ')');

  // 19 is the 18 characters of the name plus its NUL.
  EXPECT_TRUE(IsHwmMarker(kHwmMarkerName, 19));
  char other[36] = {};
  std::memcpy(other, kHwmMarkerName, 18);
  // Replaces the terminator to make a longer name with the same first 18 characters; a prefix
  // match is not enough.
  other[18] = 'x';
  EXPECT_FALSE(IsHwmMarker(other, sizeof other));
  // Ends the name correctly again, so the only difference left is a plain space where the marker
  // has 0xA0.
  other[18] = '\0';
  other[3] = ' ';
  EXPECT_FALSE(IsHwmMarker(other, sizeof other));
}

}  // namespace
