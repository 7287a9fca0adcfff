// End-to-end postings into Squish bases with the real program: the exact
// bytes of both files after a posting, postings into an existing base, and
// several programs posting into one base at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "front/driver.h"
#include "msgbase/squish/sqcheck.h"
#include "tests/support/console_text.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/run_binary.h"
#include "tests/support/run_main.h"
#include "tests/support/stored_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vantop_test.h"

namespace {

const char kConfig[] =
    "ADDRESS: 2:280/5555\n"
    "AREA: $base\n"
    "ORIGIN: Test origin\n"
    "FROM: Sysop\n";

class PostSquish : public VantopTest {
 protected:
  PostSquish() { quiet_ = true; }
  ::testing::AssertionResult Sound(const std::string &base) {
    ProblemList problems;
    MBCHECKRESULT r = SquishCheckBase(dir_.Path(base).c_str(), &problems);
    if (r == MBCHECK_SOUND) return ::testing::AssertionSuccess();
    std::string all;
    for (const auto &p : problems) all += p + "\n";
    return ::testing::AssertionFailure() << "check gave " << r << "\n" << all;
  }
};

TEST_F(PostSquish, EchomailIntoANewBase) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "Hello\n");
  RunResult r = Run({"-Tt.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + "Reading t.txt\n" +
                       "Writing $base  01/01 \b\b\b\b\b\b01/01 \n\nDone! (exit 0)\n");

  std::string control =
      "\x01MSGID: 2:280/5555 ????????\x01"
      "CHRS: IBMPC 2";
  control += '\0';
  std::string text =
      "Hello\r\r--- Vanto/UNX v1.22\r * Origin: Test origin (2:280/5555)\r"
      "SEEN-BY: 280/5555\r";
  text += '\0';
  uint32_t need = 238 + control.size() + text.size();
  uint32_t end = 256 + 28 + need;

  std::string base = U16(256) + U16(0) + U32(1) + U32(1) + U32(0) + U32(0) + U32(2) +
                     Field("base", 80) + U32(256) + U32(256) + U32(0) + U32(0) + U32(end) + U32(0) +
                     U16(0) + U16(28) + std::string(124, '\0');
  std::string frame = U32(0xAFAE4453) + U32(0) + U32(0) + U32(need) + U32(need) +
                      U32(control.size()) + U16(0) + U16(0);
  std::string xmsg = U32(0x0100) + Field("Sysop", 36) + Field("All", 36) +
                     Field("Automated Posting", 72) + Addr(2, 280, 5555, 0) +
                     Addr(2, 280, 5555, 0) + std::string(8, '\0') + U16(0) + U32(0) +
                     std::string(40, '\0') + std::string(20, '\0');
  std::string expected = base + frame + xmsg + control + text;

  std::string actual = dir_.Read("base.sqd");
  ASSERT_EQ(actual.size(), expected.size());
  // The dates: one stamp, written twice.
  EXPECT_EQ(actual.substr(284 + 164, 4), actual.substr(284 + 168, 4));
  EXPECT_NE(Le32(actual, 284 + 164), 0u);
  expected.replace(284 + 164, 8, actual.substr(284 + 164, 8));
  TakeSerial(actual, expected, 284 + 238 + 19);
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(dir_.Read("base.sqi"), U32(256) + U32(1) + U32(0x682C));
  EXPECT_TRUE(Sound("base"));
}

TEST_F(PostSquish, NetmailAndSplitPartsFollowInAnExistingBase) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "First\n");
  ASSERT_EQ(Run({"-Tt.txt"}).exit_code, 0);
  std::string text;
  for (int i = 0; i < 20; ++i) text += std::string(99, 'a' + i) + "\n";
  dir_.Write("u.txt", text);
  RunResult r = Run({"-Tu.txt", "-N2:280/1", "-S1", "-FJoe", "-LNLN"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out,
            kBanner + "Reading u.txt\nWriting $base  01/03 " +
                "\b\b\b\b\b\b01/03 \b\b\b\b\b\b02/03 \b\b\b\b\b\b03/03 \n\nDone! (exit 0)\n");

  std::string data = dir_.Read("base.sqd");
  std::string index = dir_.Read("base.sqi");
  ASSERT_EQ(index.size(), 4 * 12u);
  EXPECT_EQ(Le32(data, 4), 4u);   // message_count
  EXPECT_EQ(Le32(data, 20), 5u);  // next_uid
  uint32_t prev = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t at = Le32(index, k * 12);
    EXPECT_EQ(Le32(index, k * 12 + 4), k + 1);
    EXPECT_EQ(Le32(data, at + 8), prev) << "message " << k + 1 << " follows the one before";
    prev = at;
    if (k == 0) continue;
    std::string subject = data.substr(at + 28 + 76, 20);
    const std::string part = std::to_string(k);
    EXPECT_EQ(subject.substr(0, 13), "[" + part + " of 3] Auto");
    EXPECT_EQ(data.substr(at + 28 + 40, 4), std::string("Joe\0", 4));
    EXPECT_EQ(data.substr(at + 28 + 156, 8), Addr(2, 280, 1, 0));
    std::string control = data.substr(at + 28 + 238, Le32(data, at + 20));
    EXPECT_NE(control.find("\x01PID: Vanto/UNX 1.22"), std::string::npos);
    EXPECT_NE(control.find("/03 +++++++++++"), std::string::npos);
  }
  EXPECT_TRUE(Sound("base"));
}

// Several programs posting into one base at once: each run posts all its
// messages, or is refused at the open and stores nothing; nothing is lost
// or stored twice, and the base stays sound.
TEST_F(PostSquish, ConcurrentRunsPostAllOrNothing) {
  dir_.Write("Vanto.Cfg", kConfig);
  std::string text;
  for (int i = 0; i < 12; ++i) text += std::string(99, 'x') + "\n";
  const int kProcs = 3, kRounds = 2;
  for (int p = 0; p < kProcs; ++p) {
    const std::string run = std::to_string(p);
    dir_.Write("t" + run + ".txt", "Run " + run + "\n" + text);
  }
  int posted = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
      pid_t kid = fork();
      if (kid == 0) {
        RunResult r = RunBinary(VANTOP_BINARY,
                                {"vantop", "-Tt" + std::to_string(p) + ".txt", "-S1"}, dir_.path());
        if (r.exit_code == 5 &&
            r.out.find(ErrorText("Message base open failed with error code 5")) ==
                std::string::npos) {
          _exit(90);
        }
        _exit(r.exit_code);
      }
      kids.push_back(kid);
    }
    for (pid_t kid : kids) {
      int status = 0;
      ASSERT_EQ(waitpid(kid, &status, 0), kid);
      ASSERT_TRUE(WIFEXITED(status));
      int code = WEXITSTATUS(status);
      EXPECT_TRUE(code == 0 || code == 5) << "exit " << code;
      if (code == 0) posted += 2;  // two parts each
    }
  }
  EXPECT_TRUE(Sound("base"));
  std::string data = dir_.Read("base.sqd");
  EXPECT_EQ(Le32(data, 4), static_cast<uint32_t>(posted));
  EXPECT_GE(posted, 2 * kRounds) << "at least one run per round gets the base";
}

// A short write while posting ends the run with exit 7; what was stored
// before stays intact and the base stays sound.
TEST_F(PostSquish, ShortWriteEndsTheRunAndKeepsTheBaseSound) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "Before\n");
  ASSERT_EQ(Run({"-Tt.txt"}).exit_code, 0);
  std::string before = dir_.Read("base.sqd");
  std::string text;
  for (int i = 0; i < 20; ++i) text += std::string(99, 'y') + "\n";
  dir_.Write("u.txt", text);
  std::string out = dir_.Path("out.txt");
  // The first write is the first part's frame head.
  EXPECT_EQ(RunMainWithShortWrite(dir_.path(), {"vantop", "-Tu.txt", "-S1"}, out, 1), 7);
  EXPECT_NE(dir_.Read("out.txt").find("\n\aERROR: Message write failed with error code 4!\n\n"),
            std::string::npos)
      << dir_.Read("out.txt");
  std::string after = dir_.Read("base.sqd");
  uint32_t firstEnd = 256 + 28 + Le32(before, 256 + 12);
  EXPECT_EQ(after.substr(256, firstEnd - 256), before.substr(256, firstEnd - 256))
      << "the message stored before is intact";
  EXPECT_TRUE(Sound("base"));
}

}  // namespace
