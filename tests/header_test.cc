// Header, control information, trailer and MSGID serials of posted parts.
#include "front/header.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "front/msgid.h"
#include "msgbase/dates.h"
#include "msgbase/os/os.h"
#include "msgbase/os/osclock.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scratch_dir.h"

namespace {

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

// A clock that moves one second on every reading, so that every wait for the
// next second ends at once.
time_t tickingNow;
time_t TickingClock() { return ++tickingNow; }

class HeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc_ = POSTCONFIG{};
    std::strcpy(pc_.to_name, "All");
    std::strcpy(pc_.from_name, "Vanto/UNX 1.22");
    std::strcpy(pc_.subject, "Automated Posting");
    std::strcpy(pc_.charset, "IBMPC");
    std::strcpy(pc_.origin_text, "The Test Origin");
    pc_.origin_addr = {2, 280, 5555, 0, ""};
    pc_.primary_addr = pc_.origin_addr;
    pc_.msg_kind = ECHOMAIL;
    pc_.seen_by = true;
    pc_.attr = A_LOCAL;
    tickingNow = 0x5A000000;
    saved_ = osclock.now;
    osclock.now = TickingClock;
    ASSERT_TRUE(UseSerialFile((claims_ / "Vanto.Ser").c_str()));  // never meets a real run
  }
  void TearDown() override {
    osclock.now = saved_;
    SetSerialClaimSpace("vanto-msgid");
  }
  std::string Control(int part, int parts) {
    char buf[CONTROL_MAX + 1];
    uint32_t len = 0;
    BuildControlInfo(pc_, buf, &len, part, parts);
    EXPECT_EQ(len, std::strlen(buf) + 1);
    return std::string(buf);
  }
  std::string Trailer() {
    char buf[TRAILER_MAX + 1];
    BuildTrailer(pc_, buf);
    return std::string(buf);
  }

  POSTCONFIG pc_;
  time_t (*saved_)() = nullptr;
  ScratchDir claims_;
  std::string space_ = "vanto-test-" + std::to_string(getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(HeaderTest, FormatAddress) {
  struct Case {
    DOMAINADDR a;
    const char *text;
  } cases[] = {
      {{2, 280, 5555, 0, ""}, "2:280/5555"},
      {{1, 300, 20, 4, ""}, "1:300/20.4"},
      {{2, 280, 5555, 0, "fidonet"}, "2:280/5555@fidonet"},
      {{65535, 65535, 65535, 65535, "fidonet.org"}, "65535:65535/65535.65535@fidonet.org"},
  };
  for (const Case &c : cases) EXPECT_STREQ(FormatAddress(c.a), c.text);
}

TEST_F(HeaderTest, TrailerByKind) {
  EXPECT_EQ(Trailer(),
            "\r--- Vanto/UNX v1.22\r * Origin: The Test Origin (2:280/5555)\rSEEN-BY: 280/5555\r");

  pc_.origin_addr = {2, 280, 5555, 7, "fidonet"};
  EXPECT_EQ(Trailer(),
            "\r--- Vanto/UNX v1.22\r * Origin: The Test Origin (2:280/5555.7@fidonet)\r"
            "SEEN-BY: 280/5555\r");
  pc_.fake_net = 32123;
  EXPECT_EQ(Trailer(),
            "\r--- Vanto/UNX v1.22\r * Origin: The Test Origin (2:280/5555.7@fidonet)\r"
            "SEEN-BY: 32123/7\r");
  pc_.seen_by = false;
  EXPECT_EQ(Trailer(),
            "\r--- Vanto/UNX v1.22\r * Origin: The Test Origin (2:280/5555.7@fidonet)\r");

  pc_.msg_kind = LOCAL;
  EXPECT_EQ(Trailer(), "\r--- Vanto/UNX v1.22\r");
  for (int kind : {CONFERENCE, MATRIX}) {
    pc_.msg_kind = kind;
    EXPECT_EQ(Trailer(), "");
  }
}

TEST_F(HeaderTest, OriginLineNeverPassesItsLimit) {
  std::memset(pc_.origin_text, 'o', ORIGIN_SIZE - 1);
  pc_.origin_text[ORIGIN_SIZE - 1] = '\0';
  pc_.origin_addr = {65535, 65535, 65535, 65535, ""};
  std::memset(pc_.origin_addr.domain, 'd', DOMAIN_SIZE - 1);
  std::string t = Trailer();
  size_t start = t.find(" * Origin: ");
  size_t end = t.find('\r', start);
  ASSERT_NE(end, std::string::npos);
  std::string line = t.substr(start, end - start + 1);
  EXPECT_EQ(line.size(), ORIGIN_LINE_MAX);
  EXPECT_EQ(line.substr(line.size() - 2), ")\r");
  EXPECT_NE(line.find("(65535:65535/65535.65535@ddd"), std::string::npos);
  EXPECT_EQ(t.substr(end + 1), "SEEN-BY: 65535/65535\r");
}

TEST_F(HeaderTest, HeaderFieldsAndPartPrefix) {
  pc_.posting_time = LocalTime(1999, 12, 31, 23, 59, 59);
  pc_.attr = A_LOCAL | A_CRASH;
  XMSG h;
  FillHeader(pc_, &h, 1, 1);
  EXPECT_STREQ(h.subject, "Automated Posting");
  EXPECT_STREQ(h.toName, "All");
  EXPECT_STREQ(h.fromName, "Vanto/UNX 1.22");
  EXPECT_EQ(h.attributes, A_LOCAL | A_CRASH);
  EXPECT_EQ(h.dateWritten.date, 0x279F);
  EXPECT_EQ(h.dateWritten.time, 0xBF7D);
  EXPECT_EQ(h.dateArrived.date, 0x279F);
  EXPECT_EQ(h.destAddr.net, 280);
  EXPECT_EQ(h.dateText[0], '\0');

  // A 71-character subject loses its end to the prefix.
  std::string subject(71, 's');
  subject[0] = 'S';
  std::strcpy(pc_.subject, subject.c_str());
  FillHeader(pc_, &h, 2, 3);
  EXPECT_EQ(std::string(h.subject), "[2 of 3] " + subject.substr(0, 71 - 9));

  pc_.msg_kind = MATRIX;
  pc_.dest_addr = {1, 2, 3, 4, "x"};
  pc_.origin_addr.point = 9;
  FillHeader(pc_, &h, 1, 1);
  EXPECT_EQ(h.destAddr.zone, 1);
  EXPECT_EQ(h.destAddr.point, 4);
  EXPECT_EQ(h.origAddr.point, 9);
}

TEST_F(HeaderTest, ControlInformationByKind) {
  pc_.msgid_serial = 0;
  std::string c = Control(1, 1);
  uint32_t s = static_cast<uint32_t>(tickingNow);
  char expect[128];
  std::snprintf(expect, sizeof expect,
                "\x01MSGID: 2:280/5555 %08x\x01"
                "CHRS: IBMPC 2",
                s);
  EXPECT_EQ(c, expect);
  EXPECT_EQ(pc_.msgid_serial, s + 1);

  pc_.msg_kind = CONFERENCE;
  c = Control(1, 1);
  EXPECT_NE(c.find("\x01PID: Vanto/UNX 1.22\x01"
                   "CHRS: IBMPC 2"),
            std::string::npos);
  pc_.msg_kind = LOCAL;
  EXPECT_EQ(Control(1, 1).find("PID"), std::string::npos);
}

TEST_F(HeaderTest, SplitKludgeFillsItsColumns) {
  pc_.posting_time = LocalTime(2026, 3, 5, 7, 8, 9);
  pc_.split_id = 4242;
  pc_.origin_addr = {2, 65535, 65535, 0, ""};
  std::string c = Control(2, 3);
  EXPECT_NE(c.find("\x01SPLIT: 05 Mar 26 07:08:09 @65535/65535 04242 02/03 +++++++++++"),
            std::string::npos);
  pc_.origin_addr = {2, 280, 5, 0, ""};
  c = Control(12, 15);
  EXPECT_NE(c.find(" @280/5       04242 12/15 +++++++++++"), std::string::npos);
  EXPECT_EQ(Control(1, 1).find("SPLIT"), std::string::npos);
}

TEST_F(HeaderTest, SerialsIncreaseAndWaitForTheClock) {
  pc_.msgid_serial = 0;
  std::vector<uint32_t> serials;
  for (int part = 1; part <= 4; ++part) {
    time_t before = tickingNow;
    Control(part, 4);
    EXPECT_GT(tickingNow, before + 1) << "each part reads the clock until it moves";
    serials.push_back(pc_.msgid_serial - 1);
  }
  for (size_t i = 1; i < serials.size(); ++i) EXPECT_GT(serials[i], serials[i - 1]);

  // A running serial ahead of the clock goes on from itself.
  pc_.msgid_serial = static_cast<uint32_t>(tickingNow) + 100;
  uint32_t ahead = pc_.msgid_serial;
  Control(1, 1);
  EXPECT_EQ(pc_.msgid_serial, ahead + 1);
}

TEST_F(HeaderTest, LongDomainAndCharsetStayWithinTheBuffer) {
  std::memset(pc_.origin_addr.domain, 'd', DOMAIN_SIZE - 1);
  pc_.origin_addr.point = 65535;
  std::memset(pc_.charset, 'c', CHARSET_SIZE - 1);
  pc_.msg_kind = MATRIX;
  pc_.split_id = 2147483647u;
  std::string c = Control(99, 99);
  EXPECT_LE(c.size(), CONTROL_MAX);
  // Every kludge stays whole: the MSGID's domain gives way.
  EXPECT_NE(c.find("\x01PID: Vanto/UNX 1.22"), std::string::npos);
  EXPECT_NE(c.find("\x01"
                   "CHRS: " +
                   std::string(CHARSET_SIZE - 1, 'c') + " 2"),
            std::string::npos);
  EXPECT_NE(c.find("99/99 +++++++++++"), std::string::npos);
  EXPECT_EQ(c.rfind("\x01MSGID: 2:280/5555.65535@d", 0), 0u);
}

// Processes started in the same second claim the same candidate serial; each
// must come away with serials no other running process holds.
TEST_F(HeaderTest, ClaimedSerialsAreUniqueAcrossProcesses) {
  const int kProcs = 4, kEach = 5;
  const uint32_t candidate = 0x6A000000;
  std::vector<std::unique_ptr<ChildProcess>> kids;
  for (int i = 0; i < kProcs; ++i) {
    std::string out = claims_ / ("serials-" + std::to_string(i));
    std::string space = space_;
    kids.push_back(std::make_unique<ChildProcess>([=](const Channel &parent) {
      SetSerialClaimSpace(space.c_str());
      parent.Receive();  // start together
      std::ofstream f(out);
      uint32_t serial = candidate;
      for (int k = 0; k < kEach; ++k) {
        if (!ClaimSerial(serial, candidate, &serial)) return 1;
        ++serial;
        f << serial - 1 << "\n";
      }
      f.close();
      parent.Send('c');
      parent.Receive();  // hold the claims until every process has reported
      return 0;
    }));
  }
  for (auto &k : kids) k->channel().Send('g');
  for (auto &k : kids) EXPECT_EQ(k->channel().Receive(), 'c');
  // Each child also holds copies of its siblings' channels, so an end of
  // channel never reaches it: release each one by message.
  for (auto &k : kids) k->channel().Send('x');
  for (auto &k : kids) EXPECT_EQ(k->Finish(), 0);

  std::set<uint32_t> seen;
  for (int i = 0; i < kProcs; ++i) {
    std::ifstream f(claims_ / ("serials-" + std::to_string(i)));
    uint32_t s, last = 0;
    int n = 0;
    while (f >> s) {
      EXPECT_TRUE(seen.insert(s).second) << "serial " << s << " handed out twice";
      if (n > 0) {
        EXPECT_GT(s, last);
      }
      last = s;
      ++n;
    }
    EXPECT_EQ(n, kEach);
  }
}

uint32_t Claimed(uint32_t candidate, uint32_t now) {
  uint32_t serial = 0;
  EXPECT_TRUE(ClaimSerial(candidate, now, &serial));
  return serial;
}

TEST_F(HeaderTest, ProcessOutlivesItsClaims) {
  SetSerialClaimSpace(space_.c_str());
  uint32_t ahead = static_cast<uint32_t>(tickingNow) + 5;
  EXPECT_EQ(Claimed(ahead, ahead - 5), ahead);
  WaitClaimsPassed();
  EXPECT_GT(static_cast<uint32_t>(tickingNow), ahead);
}

TEST_F(HeaderTest, ClaimsEndOnceTheClockHasPassedThem) {
  SetSerialClaimSpace(space_.c_str());
  uint32_t now = static_cast<uint32_t>(tickingNow);
  EXPECT_EQ(Claimed(now + 50, now), now + 50);
  // Held: a second claim on the same serial in another process is refused.
  ChildProcess other([&](const Channel &) {
    return ClaimName((space_ + "/" + Hex(now + 50)).c_str()) < 0 ? 0 : 1;
  });
  EXPECT_EQ(other.Finish(), 0);
  WaitClaimsPassed();
  ChildProcess later([&](const Channel &) {
    return ClaimName((space_ + "/" + Hex(now + 50)).c_str()) >= 0 ? 0 : 1;
  });
  EXPECT_EQ(later.Finish(), 0);
}

TEST_F(HeaderTest, NoWaitForClaimsOnceTheClockWentBack) {
  // Set back after the last claim, or between two claims (the serial then
  // stays ahead of the clock): waiting for the clock to pass the claims would
  // take as long as the clock went back.
  for (bool between : {false, true}) {
    SetSerialClaimSpace(space_.c_str());
    uint32_t now = static_cast<uint32_t>(tickingNow) + 10;
    EXPECT_EQ(Claimed(now, now), now);
    if (between) {
      EXPECT_EQ(Claimed(now + 1, now - 50000), now + 1);
    }
    tickingNow -= 100000;
    const time_t before = tickingNow;
    WaitClaimsPassed();
    EXPECT_LT(tickingNow - before, 5) << between;
  }
}

TEST_F(HeaderTest, NoClaimSpaceLeavesTheSerialAlone) {
  SetSerialClaimSpace("");
  EXPECT_EQ(Claimed(1234, 1000), 1234u);
  EXPECT_EQ(Claimed(1234, 1000), 1234u);
}

TEST(Kludges, TzutcOffsets) {
  const struct {
    long gmtoff;
    const char *text;
  } cases[] = {{-18000, "-0500"}, {3600, "0100"},  {0, "0000"},      {19800, "0530"},
               {-12600, "-0330"}, {50400, "1400"}, {-43200, "-1200"}};
  for (const auto &c : cases) {
    struct tm t = {};
    t.tm_gmtoff = c.gmtoff;
    char text[16];
    TzutcText(t, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.gmtoff;
  }
}

TEST(Kludges, CharsetLevels) {
  const struct {
    const char *charset;
    int level;
  } cases[] = {{"UTF-8", 4}, {"utf-8", 4},   {"ASCII", 1},  {"GERMAN", 1}, {"IBMPC", 2},
               {"CP866", 2}, {"LATIN-1", 2}, {"KOI8-R", 2}, {"", 2}};
  for (const auto &c : cases) EXPECT_EQ(CharsetLevel(c.charset), c.level) << c.charset;
}

}  // namespace
