// How a message is shown: bytes for a terminal and for JSON, dates,
// addresses and attributes, and a text's lines and trailer.
#include "render/render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "tests/support/dos_stamp.h"
#include "tests/support/json_reader.h"

// Feeds raw bytes, packed stamps, addresses and attribute words to the render functions and
// compares the exact strings and parts they return. Each test stands alone, without a fixture.
// Texts that hold a NUL are built with an explicit length or an appended byte, since a plain
// literal would end there.
TEST(Render, JsonStringsCarryEveryByteAndStayAscii) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string json;
  AppendJsonString(&json, all);
  for (unsigned char c : json) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
  JsonValue v = ParsedJson(json);
  EXPECT_EQ(v.string, all);
  json.clear();
  AppendJsonString(&json, std::string("a\"b\\c\x01\xA0", 7));
  EXPECT_EQ(json, "\"a\\\"b\\\\c\\u0001\\u00A0\"");
}

TEST(Render, PrintableShowsControlBytesInCaretForm) {
  EXPECT_EQ(Printable(std::string("\x01PATH: 1/2\x7F\t\xA0", 13)), "^APATH: 1/2^?^I\xA0");
}

TEST(Render, StampsAddressesAndAttributes) {
  EXPECT_EQ(FormatStamp(Stamp(1999, 3, 15, 14, 7, 32)), "1999-03-15 14:07:32");
  EXPECT_EQ(FormatStamp({0, 0}), "");
  // 0x21 has year bits 0, month 1 and day 1, with years counted from 1980; a time of zero beside a
  // set date is midnight.
  EXPECT_EQ(FormatStamp({0x21, 0}), "1980-01-01 00:00:00");
  // Fields that no calendar has are shown as stored, not mended.
  EXPECT_EQ(FormatStamp({static_cast<uint16_t>((13 << 5) | 0), 0xFFFF}), "1980-13-00 31:63:62");
  EXPECT_EQ(FormatAddr({1, 300, 20, 4}), "1:300/20.4");
  EXPECT_EQ(AttributeNames(0), "");
  EXPECT_EQ(AttributeNames(A_PRIVATE | A_CRASH | A_KILL | A_HOLD), "PRIVATE CRASH KILL HOLD");
  EXPECT_EQ(AttributeNames(0xFFFF),
            "PRIVATE CRASH READ SENT FILE FWD ORPHAN KILL LOCAL HOLD DIRECT FRQ RRQ CPT ARQ URQ");
  // Bits above the low 16 have no name and are added as one hex number, so they are not lost from
  // view.
  EXPECT_EQ(AttributeNames(A_LOCAL | 0x30000), "LOCAL 0x00030000");
}

TEST(Render, SplitTextTakesTheTrailerFromTheEnd) {
  struct Case {
    const char *name;
    std::string text;
    std::vector<std::string> lines;
    const char *tear;    // null: none
    const char *origin;  // null: none
    std::vector<std::string> seenBy, path;
  };
  // An empty string last in the expected lines is the blank line before the tear line. A tear line
  // is three dashes alone or followed by a blank, so five dashes stay text.
  const std::vector<Case> cases = {
      {"echomail as posted",
       std::string(
           "Hello\r\r--- Vanto/UNX v1.22\r * Origin: Here (2:280/5555)\rSEEN-BY: 280/5555\r") +
           std::string(1, '\0'),
       {"Hello", ""},
       "--- Vanto/UNX v1.22",
       " * Origin: Here (2:280/5555)",
       {"SEEN-BY: 280/5555"},
       {}},
      {"local mail: tear line only",
       "Hi\r\r--- Vanto/UNX v1.22\r",
       {"Hi", ""},
       "--- Vanto/UNX v1.22",
       nullptr,
       {},
       {}},
      {"no trailer", "one\rtwo", {"one", "two"}, nullptr, nullptr, {}, {}},
      {"a line of dashes is no tear line",
       "a\r----- cut here\r",
       {"a", "----- cut here"},
       nullptr,
       nullptr,
       {},
       {}},
      {"tossed: PATH after SEEN-BY, empty lines at the end",
       "x\r--- \r * Origin: o (1:2/3)\rSEEN-BY: 2/3 4\rSEEN-BY: 5/6\r\x01PATH: 2/3\r\r\r",
       {"x"},
       "--- ",
       " * Origin: o (1:2/3)",
       {"SEEN-BY: 2/3 4", "SEEN-BY: 5/6"},
       {"\x01PATH: 2/3"}},
      {"CR LF line ends, bytes after the NUL ignored",
       std::string("a\r\nb\r\n---\r\n\0 * Origin: no\r", 27),
       {"a", "b"},
       "---",
       nullptr,
       {},
       {}},
      {"origin line without tear line",
       "t\r * Origin: o (1:1/1)\r",
       {"t"},
       nullptr,
       " * Origin: o (1:1/1)",
       {},
       {}},
      {"trailer words in the middle stay text",
       "SEEN-BY: 1/1\rmore\r",
       {"SEEN-BY: 1/1", "more"},
       nullptr,
       nullptr,
       {},
       {}},
      {"empty text", "", {}, nullptr, nullptr, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TEXTPARTS p = SplitText(c.text);
    EXPECT_EQ(p.lines, c.lines);
    EXPECT_EQ(p.hasTear, c.tear != nullptr);
    // An absent part is told by its flag alone; the string beside it is not checked.
    if (c.tear) {
      EXPECT_EQ(p.tear, c.tear);
    }
    EXPECT_EQ(p.hasOrigin, c.origin != nullptr);
    if (c.origin) {
      EXPECT_EQ(p.origin, c.origin);
    }
    EXPECT_EQ(p.seenBy, c.seenBy);
    EXPECT_EQ(p.path, c.path);
  }
}

TEST(Render, ControlItemsAreTheKludgesWithoutTheirMarks) {
  // The literal is split before AREA because A is a hex digit: \x01A would be read as the one byte
  // 0x1A.
  EXPECT_EQ(ControlItems("\x01MSGID: 2:280/5555 1\x01PID: x\x01"
                         "AREA:TEST"),
            (std::vector<std::string>{"MSGID: 2:280/5555 1", "PID: x", "AREA:TEST"}));
  EXPECT_EQ(ControlItems(""), std::vector<std::string>{});
  EXPECT_EQ(ControlItems("junk\x01X"), (std::vector<std::string>{"junk", "X"}));
}
