// Control information: the item buffer turned into body lines, body kludge
// lines collected back into a buffer, item lookup and deletion, and the
// address kludges that set zones and points.
#include "msgbase/control.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The functions under test hand back buffers the caller must release, so the unique_ptr does it
// through MbFreeText instead of delete, even when an assertion leaves the test early. A null
// result is fine, as unique_ptr skips the deleter then.
struct TextDeleter {
  void operator()(char *p) const { MbFreeText(p); }
};
using Text = std::unique_ptr<char, TextDeleter>;

// A null result is recorded as a failure but still turned into a printable marker, since building
// a std::string from a null pointer is undefined and would stop the rest of the table from
// running.
std::string Lines(const std::string &buffer) {
  Text out(ControlToKludgeLines(buffer.c_str()));
  EXPECT_NE(out, nullptr);
  return out ? std::string(out.get()) : std::string("<null>");
}

TEST(ControlToKludgeLines, Cases) {
  // Marks before A, C or F are written \001 because \x takes every hex digit that follows:
  // "\x01AREA" would start with the single character 0x1A, not with 0x01 and an A. Keep to this
  // when adding rows.
  struct Case {
    const char *name;
    std::string buffer;
    std::string lines;
  } cases[] = {
      {"msgid and pid", "\x01MSGID: 1:2/3 12345678\x01PID: Vanto",
       "\x01MSGID: 1:2/3 12345678\r\x01PID: Vanto\r"},
      {"area item loses its mark", "\001AREA:FIDO_TEST\x01MSGID: x",
       "AREA:FIDO_TEST\r\x01MSGID: x\r"},
      {"area without colon keeps it", "\001AREAFIX", "\001AREAFIX\r"},
      {"empty buffer", "", ""},
      {"not starting with 0x01", "MSGID: x\x01PID: y", ""},
      {"trailing lone 0x01", "\x01MSGID: x\x01", "\x01MSGID: x\r"},
      {"two 0x01 in a row", "\x01\x01PID: y", "\x01\r\x01PID: y\r"},
      {"high bytes kept", "\001CHRS: CP437 2\x01X\xff\x8d", "\001CHRS: CP437 2\r\x01X\xff\x8d\r"},
  };
  for (const Case &c : cases) EXPECT_EQ(Lines(c.buffer), c.lines) << c.name;
  // Null input is treated like an empty buffer: the caller still gets an allocated empty string,
  // so a null return is left to mean failure.
  Text none(ControlToKludgeLines(nullptr));
  ASSERT_NE(none, nullptr);
  EXPECT_STREQ(none.get(), "");
}

TEST(CountKludges, CountsItemMarks) {
  EXPECT_EQ(CountKludges("\x01MSGID: x\x01PID: y\001CHRS: z"), 3);
  EXPECT_EQ(CountKludges(""), 0);
  EXPECT_EQ(CountKludges(nullptr), 0);
  // The count stops at the largest 16-bit value. If it wrapped instead, 70000 marks would come out
  // as 70000 - 65536 = 4464.
  EXPECT_EQ(CountKludges(std::string(70000, '\x01').c_str()), 0xFFFF);
}

// More items than a 16-bit count holds: the output must still fit.
TEST(ControlToKludgeLines, MoreItemsThanASixteenBitCount) {
  // Each mark is ended by the next one and becomes a line of two characters, while the last lone
  // mark gives none, so 69999 lines need 139998 characters. Room worked out as the input length
  // plus the capped count, 70000 + 65535, would be too small.
  std::string buffer(70000, '\x01');
  Text out(ControlToKludgeLines(buffer.c_str()));
  ASSERT_NE(out, nullptr);
  std::string expected;
  for (int i = 0; i < 69999; ++i) expected += "\x01\r";
  EXPECT_EQ(std::string(out.get()), expected);
}

TEST(BlankControlChars, BlanksCodesOneToThirtyOneWithinTheField) {
  // The byte 0x8d is negative where char is signed, so a plain signed comparison with 32 would
  // blank it. The 0x02 sits behind the NUL and has to survive, which shows that blanking ends
  // there.
  char field[8] = {'A', '\x01', '\x1f', ' ', '\x7f', '\x8d', '\0', '\x02'};
  BlankControlChars(field, sizeof field);
  EXPECT_EQ(std::string(field, sizeof field), std::string("A   \x7f\x8d\0\x02", 8));
  char full[3] = {'\t', '\n', '\r'};  // no NUL: stops at the field's end
  BlankControlChars(full, sizeof full);
  EXPECT_EQ(std::string(full, 3), "   ");
}

struct Collected {
  std::string control;
  size_t textOffset;
};

Collected Collect(const std::string &body) {
  // An exact-size heap copy, so a read past the body's end shows.
  std::vector<char> bytes(body.begin(), body.end());
  // An odd starting value, so that the cases expecting offset 0 pass only if the function stores
  // the 0 itself.
  size_t offset = 12345;
  Text control(CollectBodyKludges(bytes.data(), bytes.size(), &offset));
  EXPECT_NE(control, nullptr);
  return {control ? control.get() : "<null>", offset};
}

TEST(CollectBodyKludges, Cases) {
  struct Case {
    const char *name;
    std::string body;
    std::string control;
    // Offset of the first byte after the kludges and their line ends. In the first case that is 3
    // skipped bytes, 9 for the MSGID item, 1 CR, 7 for the PID item and 1 CR, 21 in all. With no
    // kludge found it is 0, so leading line ends stay part of the text.
    size_t textOffset;
  } cases[] = {
      {"leading line ends skipped", "\r\n\x8d\x01MSGID: a\r\x01PID: b\rHello\r",
       "\x01MSGID: a\x01PID: b", 21},
      {"area line gains its mark", "AREA:TEST\r\x01MSGID: a\r\nText", "\001AREA:TEST\x01MSGID: a",
       21},
      {"no kludges", "\r\rHello\x01X\r", "", 0},
      {"all kludges, no NUL", "\x01MSGID: a\r\x01PID: b", "\x01MSGID: a\x01PID: b", 17},
      {"kludge ended by NUL", std::string("\x01MSGID: a\0tail", 14), "\x01MSGID: a", 9},
      {"soft CR and LF end lines", "\001A\x8d\001B\nText", "\001A\001B", 6},
      {"empty line ends the run", "\x01MSGID: a\r\r\x01PID: b\r", "\x01MSGID: a", 10},
      {"lone AREA prefix too short", "AREA", "", 0},
      {"empty body", "", "", 0},
      {"only line ends", "\r\r\n", "", 0},
  };
  for (const Case &c : cases) {
    Collected got = Collect(c.body);
    EXPECT_EQ(got.control, c.control) << c.name;
    EXPECT_EQ(got.textOffset, c.textOffset) << c.name;
  }
}

TEST(CollectBodyKludges, RoundTripsWhatControlToKludgeLinesWrites) {
  // The AREA item is the one that changes shape on the way: it is written as a line without its
  // mark and must get the mark back when collected. The other items keep theirs in both
  // directions.
  const std::string control = "\001AREA:NET\x01MSGID: 1:2/3 abc\x01PID: V";
  Text lines(ControlToKludgeLines(control.c_str()));
  ASSERT_NE(lines, nullptr);
  std::string body = std::string(lines.get()) + "Body text\r";
  Collected got = Collect(body);
  EXPECT_EQ(got.control, control);
  EXPECT_EQ(body.substr(got.textOffset), "Body text\r");
}

TEST(GetControlItem, CopiesTheFirstMatchingItem) {
  // Two PID items show that the first one wins, and the expected copy has neither the leading 0x01
  // nor anything of the next item.
  const char *control = "\x01MSGID: a\x01PID: one\x01PID: two\x01PI";
  Text pid(GetControlItem(control, "PID"));
  ASSERT_NE(pid, nullptr);
  EXPECT_STREQ(pid.get(), "PID: one");
  // Cleared first, so the MBERR_NOTFOUND checked below can only come from the failed lookup and
  // not from an earlier call.
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(GetControlItem(control, "PIDX"), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  // The short last item "PI" must not match across the NUL.
  EXPECT_EQ(GetControlItem("\x01PI", "PID"), nullptr);
}

TEST(RemoveControlItems, DeletesEveryMatchInPlace) {
  struct Case {
    std::string control;
    const char *name;
    std::string left;
    size_t removed;
  } cases[] = {
      {"\x01PID: a\x01MSGID: b\x01PID: c", "PID", "\x01MSGID: b", 2},
      {"\x01MSGID: b", "PID", "\x01MSGID: b", 0},
      {"\x01PID: a", "PID", "", 1},
      {"lead\x01PID: a\x01X", "PID", "lead\x01X", 1},
      {"", "PID", "", 0},
  };
  for (Case &c : cases) {
    // The items are deleted inside the caller's buffer, so each case needs a writable copy. The
    // vector takes only the string's characters, hence the NUL added by hand.
    std::vector<char> buf(c.control.begin(), c.control.end());
    buf.push_back('\0');
    EXPECT_EQ(RemoveControlItems(buf.data(), c.name), c.removed) << c.control;
    EXPECT_EQ(std::string(buf.data()), c.left) << c.control;
  }
}

TEST(ParseFidoAddr, ReadsTheForms) {
  struct Case {
    const char *text;
    bool ok;
    FIDOADDR addr;  // expected, starting from {9, 9, 9, 9}
    // Characters consumed, leading blanks included: "  2:5/6 rest" uses 2 + 5 = 7. A dot with no
    // digits after it is not consumed, so "1:2/3." uses 5 and leaves the point at 9.
    size_t used;
  } cases[] = {
      {"1:300/20.4", true, {1, 300, 20, 4}, 10},
      {"  2:5/6 rest", true, {2, 5, 6, 9}, 7},
      {"5/6", true, {9, 5, 6, 9}, 3},
      {"65535:65535/65535.65535", true, {65535, 65535, 65535, 65535}, 23},
      {"1:2/3.", true, {1, 2, 3, 9}, 5},
      {"65536:1/2", false, {9, 9, 9, 9}, 0},
      {"1:2", false, {9, 9, 9, 9}, 0},
      {"1:/2", false, {9, 9, 9, 9}, 0},
      {"17", false, {9, 9, 9, 9}, 0},
      {"", false, {9, 9, 9, 9}, 0},
      {"99999999999999999999:1/1", false, {9, 9, 9, 9}, 0},
  };
  for (const Case &c : cases) {
    FIDOADDR a = {9, 9, 9, 9};
    const char *end = ParseFidoAddr(c.text, &a);
    EXPECT_EQ(end != nullptr, c.ok) << c.text;
    // On failure there is no end pointer to measure from. The address is compared either way, so a
    // parser that stored zone 1 from "1:2" before giving up would be caught.
    if (end != nullptr) {
      EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
    }
    EXPECT_EQ(a.zone, c.addr.zone) << c.text;
    EXPECT_EQ(a.net, c.addr.net) << c.text;
    EXPECT_EQ(a.node, c.addr.node) << c.text;
    EXPECT_EQ(a.point, c.addr.point) << c.text;
  }
}

TEST(ApplyAddressKludges, SetsZonesAndPoints) {
  XMSG h = {};
  h.origAddr = {1, 300, 20, 0};
  h.destAddr = {1, 400, 30, 0};
  // INTL names the destination first and the origin second, so zone 2 goes to destAddr and zone 3
  // to origAddr. FMPT carries the origin's point and TOPT the destination's.
  ApplyAddressKludges("\x01MSGID: x\x01INTL 2:400/30 3:300/20\001FMPT 4\x01TOPT 7", &h);
  EXPECT_EQ(h.destAddr.zone, 2);
  EXPECT_EQ(h.origAddr.zone, 3);
  EXPECT_EQ(h.origAddr.point, 4);
  EXPECT_EQ(h.destAddr.point, 7);
  // Nets and nodes stay those of the header.
  EXPECT_EQ(h.destAddr.net, 400);
  EXPECT_EQ(h.origAddr.node, 20);
}

// Without INTL the MSGID's zone is the message's, when the MSGID names the
// origin's net and node; INTL wins where both are there.
TEST(ApplyAddressKludges, MsgidGivesTheZoneWithoutIntl) {
  const struct {
    const char *control;
    uint16_t orig;
    uint16_t dest;
  } cases[] = {
      {"\x01MSGID: 2:300/20 6b24cd97", 2, 2},
      {"\x01MSGID: 2:300/20.4@fidonet 6b24cd97", 2, 2},
      {"\x01MSGID: 2:300/20 1\x01INTL 5:400/30 3:300/20", 3, 5},
      {"\x01MSGID: 2:301/20 1", 1, 1},  // another system's
      {"\x01MSGID: 300/20 1", 1, 1},    // no zone
      {"\x01MSGID: <id@example.org> 1", 1, 1},
  };
  for (const auto &c : cases) {
    XMSG h = {};
    // The header's origin 1:300/20 is what the MSGID address is compared with. 2:300/20 agrees in
    // net and node, so both zones become 2; 2:301/20 differs in the net and leaves both at 1.
    h.origAddr = {1, 300, 20, 0};
    h.destAddr = {1, 400, 30, 0};
    ApplyAddressKludges(c.control, &h);
    EXPECT_EQ(h.origAddr.zone, c.orig) << c.control;
    EXPECT_EQ(h.destAddr.zone, c.dest) << c.control;
    EXPECT_EQ(h.origAddr.net, 300);
    EXPECT_EQ(h.destAddr.node, 30);
  }
}

TEST(ApplyAddressKludges, UnreadableItemsChangeNothing) {
  // One header serves all the strings without being reset, so a wrong change also shows in the
  // later rounds. The points start at 5 and 6 so that clearing them to 0 would be noticed.
  XMSG h = {};
  h.origAddr = {1, 300, 20, 5};
  h.destAddr = {1, 400, 30, 6};
  // In the second string \0013 is a mark followed by the digit 3, as an octal escape ends after
  // three digits. That cuts the INTL item off before its second address. TOPT 70000 does not fit
  // 16 bits and must not wrap to 4464.
  for (const char *control :
       {"\x01INTL 2:400/30", "\x01INTL 2:400/30\0013:300/20", "\x01INTLX 2:4/3 3:3/2",
        "\001FMPT x\x01TOPT 70000", "\001FMPT", "", "no items"}) {
    ApplyAddressKludges(control, &h);
    EXPECT_EQ(h.destAddr.zone, 1) << control;
    EXPECT_EQ(h.origAddr.zone, 1) << control;
    EXPECT_EQ(h.origAddr.point, 5) << control;
    EXPECT_EQ(h.destAddr.point, 6) << control;
  }
  ApplyAddressKludges(nullptr, &h);
  EXPECT_EQ(h.origAddr.point, 5);
}

}  // namespace
