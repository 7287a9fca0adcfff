// End-to-end postings into *.MSG areas with the real program: what it
// prints, its exit code and the exact bytes of every message file, the
// clock's bytes checked for their form and then taken over.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "front/driver.h"
#include "tests/support/console_text.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/run_binary.h"
#include "tests/support/run_main.h"
#include "tests/support/stored_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vantop_test.h"

namespace {

// The 190-byte header with every clock-derived byte zero.
std::string Omsg(const std::string &from, const std::string &to, const std::string &subject,
                 unsigned origNet, unsigned origNode, unsigned destNet, unsigned destNode,
                 unsigned attr, unsigned origPoint = 0) {
  std::string h = Field(from, 36) + Field(to, 36) + Field(subject, 72) + std::string(20, '\0');
  h += U16(origPoint) + U16(destNode) + U16(origNode) + U16(origPoint ? (~origPoint & 0xFFFF) : 0);
  h += U16(origNet) + U16(destNet) + std::string(8, '\0') + U16(0) + U16(attr) + U16(0);
  return h;
}

// What the clock puts into a stored message, checked and then copied from
// the actual file into the expected one, so the rest compares byte for byte.
class ClockBytes {
 public:
  ClockBytes(time_t from, time_t to) : from_(from), to_(to) {}

  void Take(const std::string &actual, std::string &expected) {
    ASSERT_GE(actual.size(), 190u);
    std::string date = actual.substr(144, 19);
    for (size_t i : {0, 1, 7, 8, 11, 12, 14, 15, 17, 18}) EXPECT_TRUE(isdigit(date[i])) << date;
    EXPECT_EQ(actual[163], '\0');
    EXPECT_EQ(actual.substr(176, 4), actual.substr(180, 4)) << "written and arrived agree";
    expected.replace(144, 20, actual.substr(144, 20));
    expected.replace(176, 8, actual.substr(176, 8));
    // Every MSGID serial: eight hex digits of a second within the run.
    for (size_t at = expected.find("@@SERIAL@"); at != std::string::npos;
         at = expected.find("@@SERIAL@", at)) {
      std::string hex = actual.substr(at, 8);
      EXPECT_EQ(actual.substr(at + 8, 1), "\r");
      unsigned long serial = std::strtoul(hex.c_str(), nullptr, 16);
      EXPECT_GE(static_cast<time_t>(serial), from_) << hex;
      EXPECT_LE(static_cast<time_t>(serial), to_ + 2) << hex;
      serials.insert(serial);
      expected.replace(at, 9, actual.substr(at, 9));
    }
  }
  std::set<unsigned long> serials;

 private:
  time_t from_, to_;
};

// In an expected file, "@@SERIAL@" stands for a MSGID's eight hex digits
// and the CR that ends its line.
const std::string kSerial = "@@SERIAL@";

const char kConfig[] =
    "ADDRESS: 2:280/5555\n"
    "AREA: area\n"
    "ORIGIN: Test origin\n"
    "FROM: Sysop\n";

class PostMsgDir : public VantopTest {
 protected:
  PostMsgDir() { quiet_ = true; }
  void ExpectFile(const std::string &name, std::string expected) {
    std::string actual = dir_.Read(name);
    ClockBytes clock(from_, to_);
    clock.Take(actual, expected);
    EXPECT_EQ(actual, expected) << name;
  }
};

std::string Progress(const std::string &area, int parts) {
  char first[64];
  std::snprintf(first, sizeof first, "Writing %s  01/%02d ", area.c_str(), parts);
  std::string s = first;
  for (int i = 1; i <= parts; ++i) {
    char step[32];
    std::snprintf(step, sizeof step, "\b\b\b\b\b\b%02d/%02d ", i, parts);
    s += step;
  }
  return s + "\n";
}

const std::string kDone = "\nDone! (exit 0)\n";

TEST_F(PostMsgDir, EchomailIntoANewArea) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "SUBJ: Rules\n\nLine one  \n\nLine two\n\n");
  RunResult r = Run({"-Tt.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + "Reading t.txt\n" + Progress("area", 1) + kDone);
  EXPECT_EQ(Files("area"), std::vector<std::string>{"2.msg"});
  ExpectFile("area/2.msg",
             Omsg("Sysop", "All", "Rules", 280, 5555, 280, 5555, 0x0100) +
                 "\x01MSGID: 2:280/5555 " + kSerial +
                 "\x01"
                 "CHRS: IBMPC 2\r" +
                 "Line one\r\rLine two\r\r--- Vanto/UNX v1.22\r * Origin: Test origin "
                 "(2:280/5555)\rSEEN-BY: 280/5555\r" +
                 std::string(1, '\0'));

  // The next run takes the next number.
  r = Run({"-Tt.txt", "-JSecond_one", "-Pcp"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Files("area"), (std::vector<std::string>{"2.msg", "3.msg"}));
  EXPECT_EQ(dir_.Read("area/3.msg").substr(72, 11), std::string("Second one\0", 11));
  EXPECT_EQ(dir_.Read("area/3.msg").substr(186, 2), U16(0x0103));
}

TEST_F(PostMsgDir, NetmailToAnotherZoneFromAPoint) {
  dir_.Write("Vanto.Cfg", std::string(kConfig) + "ADDRESS: 2:280/5555.7\n");
  dir_.Write("t.txt", "Hello\n");
  RunResult r = Run({"-Tt.txt", "-Mnet", "-N1:123/456.9", "-FJoe", "-LUser", "-Pk"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + "Reading t.txt\n" + Progress("net", 1) + kDone);
  // A netmail area keeps 1.msg for its high-water mark: the first message is 2.
  EXPECT_EQ(Files("net"), std::vector<std::string>{"2.msg"});
  ExpectFile("net/2.msg",
             Omsg("Sysop", "Joe User", "Automated Posting", 280, 5555, 123, 456, 0x0180, 7) +
                 "\x01INTL 1:123/456 2:280/5555\r\x01"
                 "FMPT 7\r\x01TOPT 9\r" +
                 "\x01MSGID: 2:280/5555.7 " + kSerial + "\x01PID: Vanto/UNX 1.22\r" +
                 "\x01"
                 "CHRS: IBMPC 2\r" +
                 "Hello\r" + std::string(1, '\0'));
}

TEST_F(PostMsgDir, LongTextIsSplitIntoNumberedParts) {
  dir_.Write("Vanto.Cfg", kConfig);
  std::string text;
  for (int i = 0; i < 30; ++i) text += std::string(99, 'a' + i % 26) + "\n";
  dir_.Write("t.txt", text);
  RunResult r = Run({"-Tt.txt", "-S1", "-JSplit_test"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + "Reading t.txt\n" + Progress("area", 5) + kDone);
  ASSERT_EQ(Files("area"), (std::vector<std::string>{"2.msg", "3.msg", "4.msg", "5.msg", "6.msg"}));
  unsigned long last = 0;
  std::string splitId;
  for (int part = 1; part <= 5; ++part) {
    const std::string number = std::to_string(part + 1), tag = std::to_string(part);
    std::string f = dir_.Read("area/" + number + ".msg");
    std::string subject = "[" + tag + " of 5] Split test";
    EXPECT_EQ(f.substr(72, subject.size() + 1), subject + '\0');
    size_t at = f.find("\x01SPLIT: ");
    ASSERT_NE(at, std::string::npos);
    std::string split = f.substr(at, f.find('\r', at) - at);
    char tail[32];
    std::snprintf(tail, sizeof tail, " %02d/05 +++++++++++", part);
    EXPECT_EQ(split.substr(split.size() - std::strlen(tail)), tail);
    EXPECT_EQ(split.substr(27, 13), "@280/5555    ");
    if (part == 1) splitId = split.substr(40, 6);
    EXPECT_EQ(split.substr(40, 6), splitId) << "one split id per posting";
    unsigned long serial = std::strtoul(f.c_str() + f.find("MSGID: 2:280/5555 ") + 18, nullptr, 16);
    EXPECT_GT(serial, last);
    last = serial;
    // Six whole lines per part, the trailer after them.
    size_t body = at + split.size() + 1;
    for (int line = 0; line < 6; ++line) {
      char c = static_cast<char>('a' + ((part - 1) * 6 + line) % 26);
      EXPECT_EQ(f.substr(body + line * 100, 100), std::string(99, c) + "\r");
    }
    EXPECT_EQ(f.find("\r--- Vanto/UNX v1.22\r", body), body + 600);
  }
}

TEST_F(PostMsgDir, NamesListPostsOncePerName) {
  // A local posting: the netmail entry to another zone gets its INTL line,
  // the comment lines post nothing.
  dir_.Write("Vanto.Cfg", std::string(kConfig) + "MSGTYPE: LOCAL\n");
  dir_.Write("Vanto.Lst", "; the sysops\nAnn\n  Bob Smith , 1:123/456\n\n  % away\nCarl\n");
  dir_.Write("t.txt", "Hi\n");
  RunResult r = Run({"-Tt.txt", "-@"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + "Reading t.txt\nReading ./Vanto.Lst\n" + "List message   1 to: Ann\n" +
                       Progress("area", 1) + "List message   2 to: Bob Smith\n" +
                       Progress("area", 1) + "List message   3 to: Carl\n" + Progress("area", 1) +
                       kDone);
  ASSERT_EQ(Files("area"), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
  ExpectFile("area/3.msg",
             Omsg("Sysop", "Bob Smith", "Automated Posting", 280, 5555, 123, 456, 0x0100) +
                 "\x01INTL 1:123/456 2:280/5555\r\x01MSGID: 2:280/5555 " + kSerial +
                 "\x01PID: Vanto/UNX 1.22\r\x01"
                 "CHRS: IBMPC 2\rHi\r" +
                 std::string(1, '\0'));
  ExpectFile("area/4.msg",
             Omsg("Sysop", "Carl", "Automated Posting", 280, 5555, 280, 5555, 0x0100) +
                 "\x01MSGID: 2:280/5555 " + kSerial +
                 "\x01"
                 "CHRS: IBMPC 2\rHi\r\r--- Vanto/UNX v1.22\r" +
                 std::string(1, '\0'));
}

// A netmail entry in an echomail posting would be exported as public
// echomail, and without its INTL line routed to the wrong zone: the run is
// refused before the area is touched.
TEST_F(PostMsgDir, NetmailEntriesRefusedInAnEchoPosting) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("Vanto.Lst", "Ann\nBob,1:123/456\n");
  dir_.Write("t.txt", "Hi\n");
  for (const std::string &kind : std::vector<std::string>{"ECHOMAIL", "CONFERENCE"}) {
    dir_.Write("k.cfg", std::string(kConfig) + "MSGTYPE: " + kind + "\n");
    RunResult r = Run(
        {"-Tt.txt", "-@", "-Ck.cfg"},
        RunOptions().Err("vantop: ./Vanto.Lst:2: Bob, 1:123/456 is netmail, but this posting is " +
                         std::string(kind == "ECHOMAIL" ? "echomail" : "conference mail") +
                         ": post the list into a netmail area (MSGTYPE: MATRIX and its AREA:)\n"));
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_EQ(r.out, kBanner + "Reading t.txt\nReading ./Vanto.Lst\n" +
                         ErrorText("Names list holds netmail entries; use a netmail area"));
    EXPECT_FALSE(dir_.Exists("area")) << "nothing created or written";
  }
}

TEST_F(PostMsgDir, KillTextOnlyAfterACompletePosting) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "Hi\n");
  RunResult r =
      Run({"-Tt.txt", "-K", "-@absent.lst"},
          RunOptions().Err("vantop: absent.lst: " + std::string(std::strerror(ENOENT)) + "\n"));
  EXPECT_EQ(r.exit_code, 6);
  EXPECT_EQ(r.out,
            kBanner + "Reading t.txt\nReading absent.lst\n" + ErrorText("List file not found"));
  EXPECT_TRUE(dir_.Exists("t.txt")) << "the text was not posted and stays";

  r = Run({"-Tt.txt", "-K"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(dir_.Exists("t.txt"));
}

TEST_F(PostMsgDir, AreaThatCannotTakeMessages) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "Hi\n");
  dir_.Write("plain", "not a directory");
  RunResult r =
      Run({"-Tt.txt", "-Mplain"},
          RunOptions().Err("vantop: plain: " + std::string(std::strerror(ENOTDIR)) + "\n"));
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.out, kBanner + "Reading t.txt\nWriting plain  01/01 \b\b\b\b\b\b01/01 " +
                       ErrorText("Message write failed with error code 2"));
  EXPECT_EQ(dir_.Read("plain"), "not a directory");
  EXPECT_TRUE(dir_.Exists("t.txt"));
}

// An area whose numbers run out: the part that finds no number left ends
// the run with exit 7 and says why; what was stored before stays, and no
// file is left behind.
TEST_F(PostMsgDir, AnAreaWithNoMessageNumberLeftSaysSo) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "Hi\n");
  ASSERT_EQ(Run({"-Tt.txt"}).exit_code, 0);
  const std::string message = dir_.Read("area/2.msg");
  ASSERT_EQ(unlink(dir_.Path("area/2.msg").c_str()), 0);
  dir_.Write("long.txt", std::string(900, 'x') + "\n" + std::string(900, 'y') + "\n");
  struct Case {
    const char *highest;  // the area's one message
    int parts;            // of the posting
    int stored;           // of those parts
  } cases[] = {{"65535", 1, 0}, {"65534", 2, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.highest);
    std::filesystem::remove_all(dir_.Path("area"));
    ASSERT_TRUE(std::filesystem::create_directory(dir_.Path("area")));
    dir_.Write(std::string("area/") + c.highest + ".msg", message);
    RunResult r =
        Run({c.parts == 1 ? "-Tt.txt" : "-Tlong.txt", "-S1", "-K"},
            RunOptions().Err("vantop: area: no message number is left: the area's highest "
                             "is 65535, the last a message file can carry\n"));
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_NE(r.out.find(ErrorText("Message write failed with error code 2")), std::string::npos)
        << r.out;
    std::vector<std::string> expected = {std::string(c.highest) + ".msg"};
    if (c.stored == 1) expected.push_back("65535.msg");
    EXPECT_EQ(Files("area"), expected);
    EXPECT_TRUE(dir_.Exists(c.parts == 1 ? "t.txt" : "long.txt"));
  }
}

// Two programs adding to one directory at the same moment never replace
// each other's messages, and no two messages share a MSGID.
TEST_F(PostMsgDir, ConcurrentRunsKeepEveryMessage) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("a.txt", "From A\n");
  dir_.Write("b.txt", "From B\n");
  const int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(RunBinariesAtOnce(VANTOP_BINARY, {{"vantop", "-Ta.txt"}, {"vantop", "-Tb.txt"}},
                                dir_.path()),
              (std::vector<int>{0, 0}));
  }
  std::vector<std::string> files = Files("area");
  ASSERT_EQ(files.size(), 2u * kRounds);
  int a = 0, b = 0;
  std::set<std::string> msgids;
  for (const std::string &name : files) {
    std::string f = dir_.Read("area/" + name);
    a += f.find("From A\r") != std::string::npos;
    b += f.find("From B\r") != std::string::npos;
    size_t at = f.find("\x01MSGID: ");
    msgids.insert(f.substr(at, f.find('\x01', at + 1) - at));
  }
  EXPECT_EQ(a, kRounds);
  EXPECT_EQ(b, kRounds);
  EXPECT_EQ(msgids.size(), files.size()) << "every MSGID differs";
}

// A short write while posting (injected through the system-call table in a
// child running the program's main) ends the run with exit 7 and leaves
// the messages written before it intact.
TEST_F(PostMsgDir, ShortWriteEndsTheRunWithItsError) {
  dir_.Write("Vanto.Cfg", kConfig);
  std::string text;
  for (int i = 0; i < 30; ++i) text += std::string(99, 'x') + "\n";
  dir_.Write("t.txt", text);
  std::string out = dir_.Path("out.txt");
  // The fourth write is the second message's text.
  EXPECT_EQ(RunMainWithShortWrite(dir_.path(), {"vantop", "-Tt.txt", "-S1", "-K"}, out, 4), 7);
  std::string printed = dir_.Read("out.txt");
  EXPECT_NE(printed.find(ErrorText("Message write failed with error code 4")), std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("Done!"), std::string::npos);
  EXPECT_TRUE(dir_.Exists("t.txt"));
  std::string first = dir_.Read("area/2.msg");
  EXPECT_EQ(first.substr(72, 16), std::string("[1 of 5] Automat", 16));
  EXPECT_NE(first.find("SEEN-BY: 280/5555\r"), std::string::npos) << "first message whole";
}

}  // namespace
