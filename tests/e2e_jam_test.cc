// End-to-end postings into JAM bases with the real program: the exact bytes
// of all four files after a posting, netmail, local mail, split postings and
// names lists into an existing base, and a short write at each write of a
// split posting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/structrw/jamrec.h"
#include "tests/support/console_text.h"
#include "tests/support/jam_helpers.h"
#include "tests/support/run_binary.h"
#include "tests/support/run_main.h"
#include "tests/support/stored_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vantop_test.h"

namespace {

const char kConfig[] =
    "ADDRESS: 2:280/5555\n"
    "AREA: !base\n"
    "ORIGIN: Test origin\n"
    "FROM: Sysop\n";

// Seconds of the local date and time counted as UTC, as JAM stores dates.
uint32_t JamTime(time_t t) {
  struct tm local;
  localtime_r(&t, &local);
  return static_cast<uint32_t>(t + local.tm_gmtoff);
}

// The messages of a base in index order: where each header is, its fixed
// part's numbers and its subfields.
struct StoredMessage {
  uint32_t at;
  std::string fixed;
  std::vector<std::pair<unsigned, std::string>> fields;
  std::string Field(unsigned id) const {
    for (const auto &f : fields) {
      if (f.first == id) return f.second;
    }
    return "<none>";
  }
};

std::vector<StoredMessage> Messages(const std::string &jhr, const std::string &jdx) {
  std::vector<StoredMessage> out;
  for (size_t i = 0; i + 8 <= jdx.size(); i += 8) {
    StoredMessage m;
    m.at = Le32(jdx, i + 4);
    m.fixed = jhr.substr(m.at, 76);
    const uint32_t length = Le32(jhr, m.at + 8);
    for (size_t p = m.at + 76; p < m.at + 76 + length;) {
      const unsigned id = static_cast<uint8_t>(jhr[p]) | static_cast<uint8_t>(jhr[p + 1]) << 8;
      const uint32_t n = Le32(jhr, p + 4);
      m.fields.emplace_back(id, jhr.substr(p + 8, n));
      p += 8 + n;
    }
    out.push_back(m);
  }
  return out;
}

class PostJam : public VantopTest {
 protected:
  PostJam() { quiet_ = true; }
  // A clock-derived date of the run at at in actual: checked for form, then
  // copied into expected.
  void TakeDate(const std::string &actual, std::string &expected, size_t at) {
    const uint32_t value = Le32(actual, at);
    EXPECT_GE(value, JamTime(from_) - 2) << "at " << at;
    EXPECT_LE(value, JamTime(to_) + 2) << "at " << at;
    expected.replace(at, 4, actual.substr(at, 4));
  }
  std::string Read(const char *ext) const { return dir_.Read(std::string("base.") + ext); }
};

TEST_F(PostJam, EchomailIntoANewBase) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "Hello\n");
  RunResult r = Run({"-Tt.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + "Reading t.txt\n" +
                       "Writing !base  01/01 \b\b\b\b\b\b01/01 \n\nDone! (exit 0)\n");

  const std::string text = "Hello\r\r--- Vanto/UNX v1.22\r * Origin: Test origin (2:280/5555)\r";
  const std::string fields = Subfield(0, "2:280/5555") + Subfield(2, "Sysop") + Subfield(3, "All") +
                             Subfield(6, "Automated Posting") + Subfield(4, "2:280/5555 ????????") +
                             Subfield(2000, "CHRS: IBMPC 2") + Subfield(2001, "280/5555");
  std::string expected =
      std::string("JAM\0", 4) + U32(0) + U32(1) + U32(1) + U32(0xFFFFFFFF) + U32(1) +
      std::string(1000, '\0') + std::string("JAM\0", 4) + U16(1) + U16(0) +
      U32(static_cast<uint32_t>(fields.size())) + U32(0) + U32(0) + U32(0xFFFFFFFF) + U32(0) +
      U32(0) + U32(0) + U32(0) + U32(0) + U32(0) + U32(1) + U32(0x01000001) + U32(0) + U32(0) +
      U32(static_cast<uint32_t>(text.size())) + U32(0xFFFFFFFF) + U32(0) + fields;
  const std::string actual = Read("jhr");
  ASSERT_EQ(actual.size(), expected.size());
  TakeDate(actual, expected, 4);               // DateCreated
  TakeDate(actual, expected, 1024 + 36);       // DateWritten
  TakeDate(actual, expected, 1024 + 44);       // DateProcessed
  EXPECT_EQ(Le32(actual, 1024 + 36) % 2, 0u);  // from a two-second stamp
  const size_t msgid = actual.find("2:280/5555 ", 1024 + 76 + 18 + 13 + 11 + 25) + 11;
  TakeSerial(actual, expected, msgid);
  const std::string value = actual.substr(msgid - 11, 19);
  expected.replace(1024 + 16, 4, U32(JamNameCrc(value.data(), value.size())));
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(Read("jdt"), text);
  EXPECT_EQ(Read("jdx"), U32(0xC4E78E22) + U32(1024));
  EXPECT_TRUE(dir_.Exists("base.jlr"));
  EXPECT_EQ(Read("jlr"), "");
  EXPECT_TRUE(JamSound(dir_.Path("base")));
}

TEST_F(PostJam, NetmailLocalSplitAndNamesListFollowInAnExistingBase) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "First\n");
  ASSERT_EQ(Run({"-Tt.txt"}).exit_code, 0);
  std::string text;
  for (int i = 0; i < 20; ++i) text += std::string(99, 'a' + i) + "\n";
  dir_.Write("u.txt", text);
  RunResult r = Run({"-Tu.txt", "-N2:280/1", "-S1", "-FJoe", "-LNLN"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out,
            kBanner + "Reading u.txt\nWriting !base  01/03 " +
                "\b\b\b\b\b\b01/03 \b\b\b\b\b\b02/03 \b\b\b\b\b\b03/03 \n\nDone! (exit 0)\n");
  dir_.Write("local.txt", "MSGTYPE: LOCAL\nEND OF CONFIG\nJust here\n");
  ASSERT_EQ(Run({"-Tlocal.txt"}).exit_code, 0);
  dir_.Write("Vanto.Lst", "Ann\nBob Smith\n");
  ASSERT_EQ(Run({"-Tt.txt", "-@"}).exit_code, 0);

  const std::string jhr = Read("jhr");
  const std::string jdt = Read("jdt");
  const std::vector<StoredMessage> m = Messages(jhr, Read("jdx"));
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(Le32(jhr, 12), 7u);  // ActiveMsgs
  EXPECT_EQ(Le32(jhr, 8), 7u);   // ModCounter
  const uint32_t kTypeMask = JAMATTR_TYPELOCAL | JAMATTR_TYPEECHO | JAMATTR_TYPENET;
  for (uint32_t k = 0; k < 7; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(Le32(m[k].fixed, 48), k + 1);  // MessageNumber
    const uint32_t attr = Le32(m[k].fixed, 52);
    EXPECT_EQ(attr & JAMATTR_LOCAL, JAMATTR_LOCAL);
    EXPECT_EQ(attr & JAMATTR_SENT, 0u);
    const uint32_t type = k >= 1 && k <= 3 ? JAMATTR_TYPENET
                          : k == 4         ? JAMATTR_TYPELOCAL
                                           : JAMATTR_TYPEECHO;
    EXPECT_EQ(attr & kTypeMask, type);
  }
  for (uint32_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(m[k].Field(JAMSFLD_SUBJECT), "[" + std::to_string(k) + " of 3] Automated Posting");
    EXPECT_EQ(m[k].Field(JAMSFLD_RECEIVERNAME), "Joe");
    EXPECT_EQ(m[k].Field(JAMSFLD_DADDRESS), "2:280/1");
    EXPECT_EQ(m[k].Field(JAMSFLD_PID), "Vanto/UNX 1.22");
    EXPECT_EQ(m[k].Field(JAMSFLD_FTSKLUDGE), "CHRS: IBMPC 2");
    EXPECT_EQ(m[k].Field(JAMSFLD_SEENBY2D), "<none>");
    // The SPLIT kludge is the item after CHRS, as the front end builds them.
    EXPECT_EQ(m[k].fields.back().first, JAMSFLD_FTSKLUDGE);
    EXPECT_NE(m[k].fields.back().second.find("/03 +++++++++++"), std::string::npos);
    const std::string body = jdt.substr(Le32(m[k].fixed, 60), Le32(m[k].fixed, 64));
    EXPECT_EQ(body.find('\0'), std::string::npos);
    EXPECT_EQ(body.back(), '\r');
  }
  const std::string local = jdt.substr(Le32(m[4].fixed, 60), Le32(m[4].fixed, 64));
  EXPECT_EQ(local, "Just here\r\r--- Vanto/UNX v1.22\r");
  EXPECT_EQ(m[5].Field(JAMSFLD_RECEIVERNAME), "Ann");
  EXPECT_EQ(m[6].Field(JAMSFLD_RECEIVERNAME), "Bob Smith");
  EXPECT_EQ(Le32(Read("jdx"), 6 * 8), JamNameCrc("bob smith", 9));
  EXPECT_TRUE(JamSound(dir_.Path("base")));
}

// A short write at any write of a two-part posting ends the run with exit 7
// and the error line; the parts stored before it and every earlier message
// stay byte for byte, and the base stays sound and takes the next posting.
TEST_F(PostJam, AShortWriteAtEachWriteEndsTheRunAndKeepsTheBase) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "Before\n");
  ASSERT_EQ(Run({"-Tt.txt"}).exit_code, 0);
  std::string text;
  for (int i = 0; i < 12; ++i) text += std::string(99, 'y') + "\n";
  dir_.Write("u.txt", text);
  // Four writes per part: text, header, index record, base header.
  for (int nth = 1; nth <= 8; ++nth) {
    SCOPED_TRACE(nth);
    const std::string jhr = Read("jhr"), jdt = Read("jdt"), jdx = Read("jdx");
    EXPECT_EQ(
        RunMainWithShortWrite(dir_.path(), {"vantop", "-Tu.txt", "-S1"}, dir_.Path("out.txt"), nth),
        7);
    EXPECT_NE(dir_.Read("out.txt").find(ErrorText("Message write failed with error code 4")),
              std::string::npos)
        << dir_.Read("out.txt");
    const std::string after = Read("jhr");
    const int stored = (nth - 1) / 4;  // parts stored before the failing write
    EXPECT_EQ(Le32(after, 12), Le32(jhr, 12) + stored);
    EXPECT_EQ(after.substr(1024, jhr.size() - 1024), jhr.substr(1024));
    EXPECT_EQ(Read("jdt").substr(0, jdt.size()), jdt);
    EXPECT_EQ(Read("jdx").substr(0, jdx.size()), jdx);
    EXPECT_EQ(Read("jdx").size(), jdx.size() + 8 * stored);
    EXPECT_TRUE(JamSound(dir_.Path("base")));
  }
  ASSERT_EQ(Run({"-Tt.txt"}).exit_code, 0);
  EXPECT_TRUE(JamSound(dir_.Path("base")));
}

// A run killed between its index record and its base header leaves
// ActiveMsgs short; the next run recounts it and says so on standard error,
// as it says a repaired Squish base, and the standard output stays as ever.
TEST_F(PostJam, ARecountedMessageCountIsReportedOnStandardError) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "First\n");
  ASSERT_EQ(Run({"-Tt.txt"}).exit_code, 0);
  std::string jhr = Read("jhr");
  jhr.replace(12, 4, U32(0));  // ActiveMsgs as the killed run left it
  const std::string jdx = Read("jdx");
  dir_.Write("base.jhr", jhr);
  struct timespec pause = {0, 20000000};
  nanosleep(&pause, nullptr);
  dir_.Write("base.jdx", jdx);  // the index written after the header

  RunResult r = RunBinary(VANTOP_BINARY, {"vantop", "-Tt.txt"}, dir_.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + "Reading t.txt\n" +
                       "Writing !base  01/01 \b\b\b\b\b\b01/01 \n\nDone! (exit 0)\n");
  EXPECT_EQ(r.err,
            "vantop: !base: recounted the messages after an interrupted change: ActiveMsgs 1, "
            "not 0\n");
  EXPECT_EQ(Le32(Read("jhr"), 12), 2u);
  EXPECT_TRUE(JamSound(dir_.Path("base")));
  // Repaired once: the next run has nothing to say.
  EXPECT_EQ(Run({"-Tt.txt"}).exit_code, 0);
}

// Netmail with domains on both addresses and a last line that starts as a
// SEEN-BY line: OADDRESS and DADDRESS carry the domains, and the line stays
// in the text. Echomail has no DADDRESS.
TEST_F(PostJam, NetmailAddressesCarryTheirDomainsAndKeepSeenByInTheText) {
  dir_.Write("Vanto.Cfg", "ADDRESS: 2:280/5555@fidonet\nAREA: !base\nFROM: Sysop\n");
  dir_.Write("t.txt", "Hello\nSEEN-BY: 1/2\n");
  ASSERT_EQ(Run({"-Tt.txt", "-N1:2/4@othernet"}).exit_code, 0);
  dir_.Write("e.txt", "Echo\n");
  dir_.Write(
      "Vanto.Cfg",
      "ADDRESS: 2:280/5555@fidonet\nAREA: !base\nFROM: Sysop\nORIGIN: O\nMSGTYPE: ECHOMAIL\n");
  ASSERT_EQ(Run({"-Te.txt"}).exit_code, 0);
  const std::vector<StoredMessage> m = Messages(Read("jhr"), Read("jdx"));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].Field(JAMSFLD_OADDRESS), "2:280/5555@fidonet");
  EXPECT_EQ(m[0].Field(JAMSFLD_DADDRESS), "1:2/4@othernet");
  EXPECT_EQ(m[0].Field(JAMSFLD_SEENBY2D), "<none>");
  EXPECT_EQ(Read("jdt").substr(Le32(m[0].fixed, 60), Le32(m[0].fixed, 64)),
            "Hello\rSEEN-BY: 1/2\r");
  EXPECT_EQ(m[1].Field(JAMSFLD_OADDRESS), "2:280/5555@fidonet");
  EXPECT_EQ(m[1].Field(JAMSFLD_DADDRESS), "<none>");
  EXPECT_TRUE(JamSound(dir_.Path("base")));
}

// A base another program left with its last message running past the end
// of base.jhr or base.jdt, or without base.jhr beside its other files: the
// posting is refused with exit 5, and every file stays as it was (nothing
// is made).
TEST_F(PostJam, ABaseDamagedAtItsEndOrNotWholeIsRefusedAndLeftAsItWas) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "First\n");
  ASSERT_EQ(Run({"-Tt.txt"}).exit_code, 0);
  const std::string jhr = Read("jhr"), jdt = Read("jdt"), jdx = Read("jdx");
  struct Case {
    const char *what;
    std::string jhr, jdt;  // jhr empty: no base.jhr
    const char *damage;    // what standard error names
  } cases[] = {
      {"subfields past base.jhr", jhr.substr(0, jhr.size() - 1), jdt,
       ": base.jhr: the last message's (1) subfields run past the end of the file"},
      {"text past base.jdt", jhr, jdt.substr(0, jdt.size() - 1),
       ": base.jdt: the last message's (1) text runs past the end of the file"},
      {"no base.jhr", "", jdt, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(dir_.Path("base.jhr").c_str());
    if (!c.jhr.empty()) dir_.Write("base.jhr", c.jhr);
    dir_.Write("base.jdt", c.jdt);
    RunResult r = RunBinary(VANTOP_BINARY, {"vantop", "-Tt.txt"}, dir_.path());
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_NE(r.out.find(ErrorText("Message base open failed with error code 2")),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, std::string("vantop: !base: damaged message base") + c.damage +
                         " (ferrol check tells what is wrong)\n");
    EXPECT_EQ(dir_.Exists("base.jhr"), !c.jhr.empty());
    EXPECT_EQ(Read("jhr"), c.jhr);
    EXPECT_EQ(Read("jdt"), c.jdt);
    EXPECT_EQ(Read("jdx"), jdx);
    EXPECT_EQ(Read("jlr"), "");
  }
}

// A base in a directory the user may not write, and one whose files the
// user may not write: the run says "Permission denied" (exit 5), not that
// the base is damaged, and makes nothing.
TEST_F(PostJam, ABaseTheUserMayNotWriteIsReportedAsSuch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to run the program as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv";
  // The base in ro/, root's; everything else (configuration, serial file)
  // the other user's.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.Path("ro").c_str(), 0755), 0);
  dir_.Write("Vanto.Cfg", "ADDRESS: 2:280/5555\nAREA: !ro/base\nORIGIN: O\nFROM: Sysop\n");
  dir_.Write("t.txt", "First\n");
  ASSERT_EQ(Run({"-Tt.txt"}).exit_code, 0);
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    if (entry.path().string().rfind(dir_.Path("ro"), 0) == 0) continue;
    ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
  }
  ASSERT_EQ(chown(dir_.path().c_str(), 65534, 65534), 0);
  const std::string jhr = dir_.Read("ro/base.jhr");
  for (const char *area : {"-M!ro/base", "-M!ro/other"}) {
    SCOPED_TRACE(area);
    RunResult r = RunBinary("/usr/bin/setpriv",
                            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             VANTOP_BINARY, "-Tt.txt", "-CVanto.Cfg", area},
                            dir_.path());
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_NE(r.out.find(ErrorText("Message base open failed with error code 5")),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "vantop: " + std::string(area + 2) + ": Permission denied\n");
  }
  EXPECT_EQ(dir_.Read("ro/base.jhr"), jhr);
  EXPECT_FALSE(dir_.Exists("ro/other.jhr"));
}

// base.jlr is never written by a posting: one that the user may not write
// (another user's, read-only) stops nothing, and stays as it was; a base
// without one gets it made, and one in a directory the user may not write
// gets the system's reason.
TEST_F(PostJam, ALastReadFileTheUserMayNotWriteStopsNoPosting) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to run the program as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv";
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "First\n");
  ASSERT_EQ(Run({"-Tt.txt"}).exit_code, 0);
  dir_.Write("base.jlr", std::string(16, '\x01'));
  for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) {
    ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
  }
  ASSERT_EQ(chown(dir_.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(dir_.Path("base.jlr").c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(dir_.Path("base.jlr").c_str(), 0444), 0);
  const std::vector<std::string> asNobody = {"setpriv",        "--reuid=65534", "--regid=65534",
                                             "--clear-groups", VANTOP_BINARY,   "-Tt.txt",
                                             "-CVanto.Cfg"};
  RunResult r = RunBinary("/usr/bin/setpriv", asNobody, dir_.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Le32(Read("jhr"), 12), 2u);
  EXPECT_EQ(Read("jlr"), std::string(16, '\x01'));
  EXPECT_TRUE(JamSound(dir_.Path("base")));

  // Without base.jlr, and the directory the user's: it is made.
  ASSERT_EQ(unlink(dir_.Path("base.jlr").c_str()), 0);
  r = RunBinary("/usr/bin/setpriv", asNobody, dir_.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(dir_.Exists("base.jlr"));
  EXPECT_EQ(Read("jlr"), "");

  // Without base.jlr in a directory the user may not write: refused with
  // the system's reason, nothing changed.
  ASSERT_EQ(unlink(dir_.Path("base.jlr").c_str()), 0);
  ASSERT_EQ(chown(dir_.path().c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string jhr = Read("jhr");
  r = RunBinary("/usr/bin/setpriv", asNobody, dir_.path());
  EXPECT_EQ(r.exit_code, 5) << r.out;
  EXPECT_EQ(r.err, "vantop: !base: Permission denied\n");
  EXPECT_EQ(Read("jhr"), jhr);
  EXPECT_FALSE(dir_.Exists("base.jlr"));
}

// Runs that make the same new base at the same moment all post: one makes
// it, the others open what it made.
TEST_F(PostJam, RunsMakingTheSameNewBaseAtOnceAllPost) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "Hello\n");
  const std::vector<std::vector<std::string>> runs(6, {"vantop", "-Tt.txt"});
  EXPECT_EQ(RunBinariesAtOnce(VANTOP_BINARY, runs, dir_.path()), std::vector<int>(6, 0));
  EXPECT_EQ(Le32(Read("jhr"), 12), 6u);
  EXPECT_EQ(Read("jdx").size(), 6u * 8);
  EXPECT_TRUE(JamSound(dir_.Path("base")));
}

}  // namespace
