// The three programs end to end: each posts echomail and netmail into *.MSG
// areas (and Squish and JAM bases) in a fresh directory, and shows its own tag, its
// own way with paths and its own MSGID serials.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/jam/jamcheck.h"
#include "msgbase/squish/sqcheck.h"
#include "tests/support/child_process.h"
#include "tests/support/console_text.h"
#include "tests/support/run_binary.h"
#include "tests/support/run_main.h"
#include "tests/support/stored_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vantop_test.h"

namespace {

struct Build {
  const char *name;
  const char *binary;
  const char *tag;
  bool dosFamily;  // backslash paths, shown and used in title case
};

const Build kBuilds[] = {
    {"Linux", VANTOP_BINARY, "UNX", false},
    {"OS2", VANTOP_OS2_BINARY, "2", true},
    {"DOS", VANTOP_DOS_BINARY, "386", true},
};

// The 190-byte header of a posted message with every clock-derived byte 0.
std::string Omsg(const std::string &from, const std::string &to, unsigned destNode, unsigned attr) {
  std::string h =
      Field(from, 36) + Field(to, 36) + Field("Automated Posting", 72) + std::string(20, '\0');
  h += U16(0) + U16(destNode) + U16(5555) + U16(0) + U16(280) + U16(280);
  return h + std::string(8, '\0') + U16(0) + U16(attr) + U16(0);
}

// Title case written out independently: runs of letters capitalised.
std::string TitleCase(std::string s) {
  bool inRun = false;
  for (char &c : s) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter) c = inRun ? static_cast<char>(c | 0x20) : static_cast<char>(c & ~0x20);
    inRun = letter;
  }
  return s;
}

// The OS/2 serial of a moment, hundredths 0.
uint32_t Os2Serial(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  const uint32_t day = tm.tm_mday + ((tm.tm_mon + 1) * 3057 - 3007) / 100;
  return tm.tm_hour * 360000u + tm.tm_min * 6000u + tm.tm_sec * 100u + day * 144000u;
}

const std::string kSerial = "@SERIAL@";  // in an expected message: eight hex digits
const std::string kDone = "\nDone! (exit 0)\n";

class EveryBuild : public VantopFixture<testing::TestWithParam<Build>> {
 protected:
  const Build &build() const { return GetParam(); }
  // Every run is of this build's program; standard error must carry
  // exactly what a run gives as err, nothing when it gives none.
  void SetUp() override {
    program_ = build().binary;
    quiet_ = true;
  }

  // A path as a user of this build writes it.
  std::string Native(std::string path) const {
    if (build().dosFamily) std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  // A path as this build shows (and uses) what the user wrote.
  std::string Shown(const std::string &written) const {
    return build().dosFamily ? TitleCase(written) : written;
  }
  std::string Banner() const {
    std::string b = kBanner;
    b.replace(b.find("Vanto/UNX"), 9, std::string("Vanto/") + build().tag);
    return b;
  }
  std::string Tagged(const std::string &text) const {
    std::string s = text;
    for (size_t at = s.find("<TAG>"); at != std::string::npos; at = s.find("<TAG>")) {
      s.replace(at, 5, build().tag);
    }
    return s;
  }
  std::string Progress(const std::string &shownArea) const {
    return "Writing " + shownArea + "  01/01 \b\b\b\b\b\b01/01 \n";
  }

  // Compares a stored *.MSG file with the expected bytes, after checking the
  // clock's bytes for their form and taking them over: the date text, the
  // two stamps and the MSGID serial, which must come from this build's clock
  // during the run.
  void ExpectMessage(const std::string &name, std::string expected) {
    std::string actual = dir_.Read(name);
    ASSERT_GE(actual.size(), 190u) << name;
    expected.replace(144, 20, actual.substr(144, 20));
    expected.replace(176, 8, actual.substr(176, 8));
    EXPECT_EQ(actual.substr(176, 4), actual.substr(180, 4));
    const size_t at = expected.find(kSerial);
    ASSERT_NE(at, std::string::npos);
    TakeSerial(actual, expected, at);
    EXPECT_EQ(actual, expected) << name;
  }

  // Checks the eight hex digits of a MSGID serial at at in actual for a
  // value of this build's clock during the run, then copies them into
  // expected (where kSerial or any eight bytes stand for them).
  void TakeSerial(const std::string &actual, std::string &expected, size_t at) {
    const std::string hex = actual.substr(at, 8);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    const unsigned long serial = std::strtoul(hex.c_str(), nullptr, 16);
    if (std::string(build().tag) != "2") {
      EXPECT_GE(static_cast<time_t>(serial), from_) << hex;
      EXPECT_LE(static_cast<time_t>(serial), to_ + 2) << hex;
    } else if (Os2Serial(to_ + 2) > Os2Serial(from_)) {  // no midnight in between
      EXPECT_GE(serial, Os2Serial(from_)) << hex;
      EXPECT_LE(serial, Os2Serial(to_ + 2) + 99) << hex;
    }
    expected.replace(at, 8, hex);
  }
};

const char kConfig[] = "ADDRESS: 2:280/5555\n";

TEST_P(EveryBuild, EchomailIntoAMsgArea) {
  // The area and its origin file exist in lower case; the OS/2 and DOS
  // builds are given other cases and find them, Linux the names as they are.
  std::filesystem::create_directories(dir_.Path("mail/echo"));
  dir_.Write(build().dosFamily ? "mail/echo/origin" : "mail/echo/ORIGIN.", "Disk origin\n");
  dir_.Write("post.txt", "Hello there\n");
  const std::string area = build().dosFamily ? "MAIL\\echo" : "mail/echo";
  const std::string text = build().dosFamily ? "POST.txt" : "post.txt";
  dir_.Write("Vanto.Cfg", std::string(kConfig) + "AREA: " + area + "\n");

  const mode_t umaskBefore = umask(022);
  RunResult r = Run({"-T" + text, "-K"});
  umask(umaskBefore);
  EXPECT_EQ(r.exit_code, 0);
  // The serial file every build makes is for the owner and the group,
  // whatever the umask, and holds the serial just given.
  struct stat serials;
  ASSERT_EQ(stat(dir_.Path("Vanto.Ser").c_str(), &serials), 0);
  EXPECT_EQ(serials.st_mode & 0777, 0660u);
  EXPECT_EQ(dir_.Read("Vanto.Ser").size(), 9u);
  EXPECT_NE(dir_.Read("mail/echo/2.msg").find(dir_.Read("Vanto.Ser").substr(0, 8)),
            std::string::npos);
  EXPECT_EQ(r.out, Banner() + "Reading " + Shown(text) + "\n" + "Reading " +
                       Shown(area + Native("/") + "ORIGIN.") + "\n" + Progress(Shown(area)) +
                       kDone);
  EXPECT_FALSE(dir_.Exists("post.txt")) << "deleted under the name it was shown with";
  EXPECT_EQ(Files("mail/echo").front(), "2.msg");
  ExpectMessage(
      "mail/echo/2.msg",
      Omsg(Tagged("Vanto/<TAG> 1.22"), "All", 5555, 0x0100) + "\x01MSGID: 2:280/5555 " + kSerial +
          "\r\x01" + "CHRS: IBMPC 2\r" + "Hello there\r" + Tagged("\r--- Vanto/<TAG> v1.22\r") +
          " * Origin: Disk origin (2:280/5555)\rSEEN-BY: 280/5555\r" + std::string(1, '\0'));
}

TEST_P(EveryBuild, NetmailIntoANewAreaUnderAnother) {
  std::filesystem::create_directories(dir_.Path("area"));
  dir_.Write("post.txt", "Hello there\n");
  dir_.Write("Vanto.Cfg", std::string(kConfig) + "AREA: unused\n");
  const std::string area = Native("area/net");

  RunResult r = Run({"-Tpost.txt", "-M" + area, "-N2:280/1", "-FJoe", "-LUser"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out,
            Banner() + "Reading " + Shown("post.txt") + "\n" + Progress(Shown(area)) + kDone);
  EXPECT_TRUE(dir_.Exists("post.txt"));
  EXPECT_EQ(Files("area/net"), std::vector<std::string>{"2.msg"});
  ExpectMessage("area/net/2.msg", Omsg(Tagged("Vanto/<TAG> 1.22"), "Joe User", 1, 0x0100) +
                                      "\x01MSGID: 2:280/5555 " + kSerial + "\r" +
                                      Tagged("\x01PID: Vanto/<TAG> 1.22\r") + "\x01" +
                                      "CHRS: IBMPC 2\r" + "Hello there\r" + std::string(1, '\0'));

  // The same area again, named in another case where case does not matter.
  const std::string again = build().dosFamily ? "AREA\\NET\\" : area;
  r = Run({"-Tpost.txt", "-M" + again, "-N2:280/1"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Files("area/net"), (std::vector<std::string>{"2.msg", "3.msg"}));
}

TEST_P(EveryBuild, EchomailAndNetmailIntoASquishBase) {
  std::filesystem::create_directories(dir_.Path("bases"));
  dir_.Write(build().dosFamily ? "bases/ECHO.sqo" : "bases/echo.SQO", "Disk origin\n");
  dir_.Write("post.txt", "Hello there\n");
  const std::string base = build().dosFamily ? "BASES\\echo" : "bases/echo";
  dir_.Write("Vanto.Cfg", std::string(kConfig) + "AREA: $" + base + "\n");

  RunResult r = Run({"-Tpost.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Banner() + "Reading " + Shown("post.txt") + "\n" + "Reading " +
                       Shown(base + ".SQO") + "\n" + Progress(Shown("$" + base)) + kDone);

  // The whole data file: base header, one frame, XMSG, control, text.
  std::string control = "\x01MSGID: 2:280/5555 ????????\x01";
  control += "CHRS: IBMPC 2";
  control += '\0';
  std::string text = Tagged(
      "Hello there\r\r--- Vanto/<TAG> v1.22\r * Origin: Disk origin (2:280/5555)\r"
      "SEEN-BY: 280/5555\r");
  text += '\0';
  const uint32_t need = static_cast<uint32_t>(238 + control.size() + text.size());
  const std::string header = U16(256) + U16(0) + U32(1) + U32(1) + U32(0) + U32(0) + U32(2) +
                             Field(base, 80) + U32(256) + U32(256) + U32(0) + U32(0) +
                             U32(256 + 28 + need) + U32(0) + U16(0) + U16(28) +
                             std::string(124, '\0');
  const std::string frame = U32(0xAFAE4453) + U32(0) + U32(0) + U32(need) + U32(need) +
                            U32(static_cast<uint32_t>(control.size())) + U16(0) + U16(0);
  const std::string addr = U16(2) + U16(280) + U16(5555) + U16(0);
  const std::string xmsg = U32(0x0100) + Field(Tagged("Vanto/<TAG> 1.22"), 36) + Field("All", 36) +
                           Field("Automated Posting", 72) + addr + addr + std::string(8, '\0') +
                           U16(0) + U32(0) + std::string(60, '\0');
  std::string expected = header + frame + xmsg + control + text;
  const std::string actual = dir_.Read("bases/echo.sqd");
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_EQ(actual.substr(284 + 164, 4), actual.substr(284 + 168, 4));
  expected.replace(284 + 164, 8, actual.substr(284 + 164, 8));
  TakeSerial(actual, expected, 284 + 238 + 19);
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(dir_.Read("bases/echo.sqi"), U32(256) + U32(1) + U32(0x682C));

  // Netmail into the same base, named in another case where case does not
  // matter: the second message, with the build's PID.
  const std::string again = build().dosFamily ? "$bases\\ECHO" : "$" + base;
  r = Run({"-Tpost.txt", "-M" + again, "-N2:280/1", "-FJoe", "-LUser"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string data = dir_.Read("bases/echo.sqd");
  EXPECT_EQ(Le32(data, 4), 2u);  // message count
  EXPECT_NE(data.find(Tagged("\x01PID: Vanto/<TAG> 1.22")), std::string::npos);
  EXPECT_EQ(dir_.Read("bases/echo.sqi").size(), 24u);
  ProblemList problems;
  EXPECT_EQ(SquishCheckBase(dir_.Path("bases/echo").c_str(), &problems), MBCHECK_SOUND);
}

TEST_P(EveryBuild, EchomailAndNetmailIntoAJamBase) {
  std::filesystem::create_directories(dir_.Path("bases"));
  dir_.Write(build().dosFamily ? "bases/ECHO.jao" : "bases/echo.JAO", "Disk origin\n");
  dir_.Write("post.txt", "Hello there\n");
  const std::string base = build().dosFamily ? "BASES\\echo" : "bases/echo";
  dir_.Write("Vanto.Cfg", std::string(kConfig) + "AREA: !" + base + "\n");

  RunResult r = Run({"-Tpost.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Banner() + "Reading " + Shown("post.txt") + "\n" + "Reading " +
                       Shown(base + ".JAO") + "\n" + Progress(Shown("!" + base)) + kDone);
  EXPECT_EQ(dir_.Read("bases/echo.jdt"),
            Tagged("Hello there\r\r--- Vanto/<TAG> v1.22\r * Origin: Disk origin (2:280/5555)\r"));
  EXPECT_EQ(dir_.Read("bases/echo.jdx"), U32(0xC4E78E22) + U32(1024));
  EXPECT_TRUE(dir_.Exists("bases/echo.jlr"));

  // Netmail into the same base, named in another case where case does not
  // matter: the second message, with the build's PID.
  const std::string again = build().dosFamily ? "!bases\\ECHO" : "!" + base;
  r = Run({"-Tpost.txt", "-M" + again, "-N2:280/1", "-FJoe", "-LUser"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string jhr = dir_.Read("bases/echo.jhr");
  EXPECT_EQ(Le32(jhr, 12), 2u);  // ActiveMsgs
  EXPECT_NE(jhr.find(Tagged("Vanto/<TAG> 1.22")), std::string::npos);
  EXPECT_EQ(dir_.Read("bases/echo.jdx").size(), 16u);
  ProblemList problems;
  EXPECT_EQ(JamCheckBase(dir_.Path("bases/echo").c_str(), &problems), MBCHECK_SOUND);
}

// Another program holds the area lock (byte 0 of the data file) for the
// whole run. The DOS build, which never locks, posts regardless; the Linux
// build's sharing open is refused, so the base cannot be opened; the OS/2
// build opens it (deny-none) and waits for the lock before it writes, here
// until it is ended.
TEST_P(EveryBuild, WhileAnotherProgramHoldsTheAreaLock) {
  dir_.Write("post.txt", "Hello\n");
  dir_.Write("Vanto.Cfg", std::string(kConfig) + "AREA: $base\nORIGIN: Test\n");
  ASSERT_EQ(Run({"-Tpost.txt"}).exit_code, 0);
  const std::string data = dir_.Path("base.sqd");
  ChildProcess holder([&](const Channel &parent) { return HoldAreaLock(data, parent); });
  ASSERT_EQ(holder.channel().Receive(), '1');
  const std::string tag = build().tag;
  RunResult r = Run({"-Tpost.txt"},
                    RunOptions()
                        .Timeout(tag == "2" ? 2 : 60)
                        .Err(tag == "UNX" ? "vantop: $base: locked by another program\n" : ""));
  if (tag == "386") {
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(Le32(dir_.Read("base.sqd"), 4), 2u);
  } else if (tag == "UNX") {
    EXPECT_EQ(r.exit_code, 5) << r.out;
    EXPECT_EQ(Le32(dir_.Read("base.sqd"), 4), 1u);
  } else {
    EXPECT_EQ(r.exit_code, 128 + SIGKILL) << r.out;
    EXPECT_EQ(r.out.find("Done!"), std::string::npos) << r.out;
    EXPECT_EQ(Le32(dir_.Read("base.sqd"), 4), 1u);
  }
  EXPECT_EQ(holder.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, EveryBuild, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build> &info) { return info.param.name; });

}  // namespace
