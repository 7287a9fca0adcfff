// The values of settings as both the command line and the configuration
// read them: attribute letters and address text.
#include "front/settingvalues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "msgbase/msgbase.h"
#include "tests/support/front_fixture.h"

namespace {

// Checks how setting text becomes attribute bits and addresses, and how strictly an address is
// judged. ParseAddress makes numbers of whatever it is given and takes a missing zone or net from
// the configuration's primary address, while AddressTextValid turns down much that the parser
// accepts, such as leading blanks, signs and numbers over 65535.
std::string Repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

TEST(ApplyAttrLetters, WorksOnTheCurrentWord) {
  ScopedPostConfig s;
  ApplyAttrLetters(s.pc, "p");
  ApplyAttrLetters(s.pc, "c");
  EXPECT_EQ(s.pc.attr, static_cast<uint32_t>(A_LOCAL | A_PRIVATE | A_CRASH));
  // Together the two letters add hold and take crash and local away, while private stays from the
  // earlier call.
  ApplyAttrLetters(s.pc, "hl");
  EXPECT_EQ(s.pc.attr, static_cast<uint32_t>(A_PRIVATE | A_HOLD));
}

TEST(ParseAddress, Cases) {
  // A missing zone or net takes the default, but one whose separator is there with nothing before
  // it is 0, so ":/" gives 0:0/0. Numbers keep their low 16 bits: 70000 - 65536 = 4464, and -1
  // becomes 65535.
  struct Case {
    std::string text;
    uint16_t zone, net, node, point;
    std::string domain;
  } cases[] = {
      {"1:2/3.4", 1, 2, 3, 4, ""},
      {"3", 2, 280, 3, 0, ""},
      {"100/3", 2, 100, 3, 0, ""},
      {"1:2/3@fidonet", 1, 2, 3, 0, "fidonet"},
      {"1:2/3.0@fido.net", 1, 2, 3, 0, "fido.net"},
      {"1:2/3@fido.net", 1, 2, 3, 0, ""},  // the domain's dot is taken as the point
      {"1:2/3.7@fido.net", 1, 2, 3, 7, "fido.net"},
      {"1:2/65537", 1, 2, 1, 0, ""},
      {"70000:2/3", 4464, 2, 3, 0, ""},
      {"1:2/12345678901234567890", 1, 2, 2770, 0, ""},
      {"1:2/-1", 1, 2, 65535, 0, ""},
      {"1:-70000/+7", 1, 61072, 7, 0, ""},
      {" 1: 2/ 3. 4", 1, 2, 3, 4, ""},
      {":/", 0, 0, 0, 0, ""},
      {":/.@", 0, 0, 0, 0, ""},
      {"", 2, 280, 0, 0, ""},
      {"x:y/z.w@", 0, 0, 0, 0, ""},
      {"1:2/3.4.5", 1, 2, 3, 4, ""},
      {"1:2/3.0@" + Repeat('d', 100), 1, 2, 3, 0, Repeat('d', 63)},
  };
  for (const Case &c : cases) {
    ScopedPostConfig s;
    // Point 9 and the domain are set so that a copy of them would show: neither is inherited.
    s.pc.primary_addr = {2, 280, 5555, 9, "home"};
    DOMAINADDR a;
    // The fill makes a field that ParseAddress leaves unset stand out.
    std::memset(&a, 0x55, sizeof a);
    ParseAddress(s.pc, c.text, a);
    EXPECT_EQ(a.zone, c.zone) << c.text;
    EXPECT_EQ(a.net, c.net) << c.text;
    EXPECT_EQ(a.node, c.node) << c.text;
    EXPECT_EQ(a.point, c.point) << c.text;
    EXPECT_EQ(std::string(a.domain), c.domain) << c.text;
  }
}

TEST(ParseAddress, DefaultsComeFromThePreviousPrimaryWhenWritingIntoIt) {
  ScopedPostConfig s;
  s.pc.primary_addr = {2, 280, 5555, 1, "old"};
  // The result overwrites the very address that supplies the defaults, so zone and net must not be
  // cleared before they are read.
  ParseAddress(s.pc, "42", s.pc.primary_addr);
  EXPECT_EQ(s.pc.primary_addr.zone, 2);
  EXPECT_EQ(s.pc.primary_addr.net, 280);
  EXPECT_EQ(s.pc.primary_addr.node, 42);
  EXPECT_EQ(s.pc.primary_addr.point, 0);
  EXPECT_STREQ(s.pc.primary_addr.domain, "");
}

TEST(AddressTextValid, Cases) {
  const struct {
    const char *text;
    bool valid;
  } cases[] = {
      {"2:280/5555", true},
      {"2:280/5555.7", true},
      {"2:280/5555@fidonet", true},
      {"2:280/5555.0@fido.net", true},
      {"280/5555", true},
      {"5555", true},
      {"0", true},
      {"65535:65535/65535.65535", true},
      {"", false},
      {"garbage", false},
      {"foo", false},
      {"2:280/", false},
      {"2:/5555", false},
      {":280/5555", false},
      {"2:280/5555.", false},
      {"2:280/5555x", false},
      {"2:70000/1", false},
      {"2:280/5555.65536", false},
      {" 2:280/5555", false},
      {"-2:280/5555", false},
      {"2:280:1/2", false},
      {"2/280/5555", false},
  };
  for (const auto &c : cases) EXPECT_EQ(AddressTextValid(c.text), c.valid) << c.text;

  // An origin must also name a system.
  EXPECT_FALSE(OriginAddressValid("0:0/0", DOMAINADDR{}));
  // Node 0 is accepted when zone and net are named.
  EXPECT_TRUE(OriginAddressValid("2:280/0", DOMAINADDR{2, 280, 0, 0, ""}));
}
