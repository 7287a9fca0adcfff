// JAM bases between real processes: several vantop runs posting split texts
// at once, a tosser holding byte 0 of base.jhr for a moment, a tosser trying
// the byte without waiting while a split posting runs, and a run killed (or
// refused a write) at each of its writes and lock requests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/jam_helpers.h"
#include "tests/support/run_binary.h"
#include "tests/support/stored_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

const char kConfig[] =
    "ADDRESS: 2:280/5555\n"
    "AREA: !base\n"
    "ORIGIN: Test origin\n"
    "FROM: Sysop\n";

// A text of lines long enough for -S1 to split it into parts: every line
// names its run and its place, so each can be found once in base.jdt.
std::string SplitText(const std::string &tag, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    std::string line = tag + "-" + std::to_string(i) + " ";
    text += line + std::string(99 - line.size(), 'x') + "\n";
  }
  return text;
}

size_t Count(const std::string &haystack, const std::string &needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// Takes byte 0 of path (the way a tosser does: F_SETLK, write lock, 1 byte).
int TryByte(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return fcntl(fd, F_SETLK, &lock);
}

class JamProcesses : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Write("Vanto.Cfg", kConfig); }
  RunResult Vantop(std::vector<std::string> args) {
    args.insert(args.begin(), "vantop");
    return RunBinary(VANTOP_BINARY, args, dir_.path());
  }
  std::string Read(const char *ext) const { return dir_.Read(std::string("base.") + ext); }
  TempDir dir_;
};

TEST_F(JamProcesses, ConcurrentSplitPostingsStoreEveryPartOnce) {
  const int kRuns = 3;
  for (int p = 0; p < kRuns; ++p) {
    const std::string n = std::to_string(p);
    dir_.Write("t" + n + ".txt", SplitText("run" + n, 12));
  }
  std::vector<pid_t> kids;
  for (int p = 0; p < kRuns; ++p) {
    pid_t kid = fork();
    if (kid == 0) {
      RunResult r = RunBinary(VANTOP_BINARY, {"vantop", "-Tt" + std::to_string(p) + ".txt", "-S1"},
                              dir_.path());
      _exit(r.exit_code);
    }
    kids.push_back(kid);
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string jhr = Read("jhr");
  EXPECT_EQ(Le32(jhr, 12), 2u * kRuns);  // ActiveMsgs
  EXPECT_EQ(Read("jdx").size(), 8u * 2 * kRuns);
  const std::string jdt = Read("jdt");
  for (int p = 0; p < kRuns; ++p) {
    for (int i = 0; i < 12; ++i) {
      const std::string line = "run" + std::to_string(p) + "-" + std::to_string(i) + " ";
      EXPECT_EQ(Count(jdt, line), 1u) << line;
    }
  }
  // MessageNumber against index position, offsets, lengths: the check.
  EXPECT_TRUE(JamSound(dir_.Path("base")));
}

TEST_F(JamProcesses, APostingWaitsForATosserThatHoldsTheByte) {
  dir_.Write("t.txt", "Hello\n");
  ASSERT_EQ(Vantop({"-Tt.txt"}).exit_code, 0);
  const std::string jhr = dir_.Path("base.jhr");
  ChildProcess tosser([&](const Channel &parent) {
    int fd = open(jhr.c_str(), O_RDWR);
    if (fd < 0 || TryByte(fd, F_WRLCK) != 0) return 1;
    const off_t size = lseek(fd, 0, SEEK_END);
    parent.Send('1');
    struct timespec moment = {1, 500000000};
    nanosleep(&moment, nullptr);
    // Nothing was written while the byte was ours.
    const bool untouched = lseek(fd, 0, SEEK_END) == size;
    TryByte(fd, F_UNLCK);
    return untouched ? 0 : 2;
  });
  ASSERT_EQ(tosser.channel().Receive(), '1');
  RunResult r = Vantop({"-Tt.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(tosser.Finish(), 0);
  EXPECT_EQ(Le32(Read("jhr"), 12), 2u);
  EXPECT_TRUE(JamSound(dir_.Path("base")));
}

TEST_F(JamProcesses, ATosserTryingWithoutWaitingGetsTheByteBetweenParts) {
  dir_.Write("t.txt", SplitText("part", 18));  // three parts at -S1
  const std::string jhr = dir_.Path("base.jhr");
  dir_.Write("base.jhr", "");  // so that the tosser can open it at once
  ChildProcess tosser([&](const Channel &parent) {
    int fd = open(jhr.c_str(), O_RDWR);
    if (fd < 0) return 1;
    std::set<uint32_t> seen;  // ActiveMsgs read under the byte
    parent.Send('1');
    while (parent.Pending() == 0) {
      if (TryByte(fd, F_WRLCK) == 0) {
        uint8_t count[4];
        if (pread(fd, count, 4, 12) == 4) {
          seen.insert(count[0] | count[1] << 8 | count[2] << 16 |
                      static_cast<uint32_t>(count[3]) << 24);
        }
        TryByte(fd, F_UNLCK);
      }
      struct timespec pause = {0, 2000000};
      nanosleep(&pause, nullptr);
    }
    // It had the byte while one or two of the three parts were stored.
    return seen.count(1) + seen.count(2) > 0 ? 0 : 3;
  });
  ASSERT_EQ(tosser.channel().Receive(), '1');
  RunResult r = Vantop({"-Tt.txt", "-S1"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("03/03"), std::string::npos) << r.out;
  tosser.channel().Send('x');
  EXPECT_EQ(tosser.Finish(), 0);
  EXPECT_EQ(Le32(Read("jhr"), 12), 3u);
  EXPECT_TRUE(JamSound(dir_.Path("base")));
}

// A two-part posting into a base of one message, run under strace with a
// fault at the nth call of one kind on the base's files (the MSGID serial
// file's calls are not counted): killed there, or the call failing. The
// run never ends 0; the message before it stays byte for byte; each part is
// stored whole or not at all; the next run posts (exit 0) and the base is
// sound after it.
TEST_F(JamProcesses, AKillOrAFailureAtEachWriteAndLockKeepsTheBase) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  dir_.Write("one.txt", "Before\n");
  ASSERT_EQ(Vantop({"-Tone.txt"}).exit_code, 0);
  const std::string jhr0 = Read("jhr"), jdt0 = Read("jdt"), jdx0 = Read("jdx");
  dir_.Write("t.txt", SplitText("y", 12));  // two parts at -S1
  struct Fault {
    const char *call;
    const char *action;
    int maxN;
  } faults[] = {
      // A failing write takes the path of a short one, which the end-to-end
      // tests drive at every write; one here runs through the real system.
      {"pwrite64", "signal=KILL", 8},
      {"pwrite64", "error=ENOSPC", 1},
      {"fcntl", "signal=KILL", 4},
  };
  int cases = 0;
  for (const Fault &f : faults) {
    for (int n = 1; n <= f.maxN; ++n) {
      const std::string inject =
          std::string("inject=") + f.call + ":" + f.action + ":when=" + std::to_string(n);
      SCOPED_TRACE(inject);
      dir_.Write("base.jhr", jhr0);
      dir_.Write("base.jdt", jdt0);
      dir_.Write("base.jdx", jdx0);
      RunResult r =
          RunBinary("/usr/bin/strace",
                    // The sanitizer build's leak checker cannot run under ptrace; it
                    // has nothing to say about the base.
                    {"strace", "-f", "-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0",
                     "-P", "base.jhr", "-P", "base.jdt", "-P", "base.jdx", "-e", inject,
                     VANTOP_BINARY, "-CVanto.Cfg", "-Tt.txt", "-S1"},
                    dir_.path());
      ++cases;
      EXPECT_EQ(r.exit_code, std::string(f.action) == "signal=KILL" ? 128 + 9 : 7) << r.out;
      const std::string jhr = Read("jhr"), jdt = Read("jdt"), jdx = Read("jdx");
      EXPECT_EQ(jhr.substr(1024, jhr0.size() - 1024), jhr0.substr(1024));
      EXPECT_EQ(jdt.substr(0, jdt0.size()), jdt0);
      EXPECT_EQ(jdx.substr(0, 8), jdx0);
      // Each indexed part is whole: its text runs from its first line to
      // its origin line.
      for (size_t k = 1; k < jdx.size() / 8; ++k) {
        const uint32_t at = Le32(jdx, k * 8 + 4);
        ASSERT_LE(at + 76, jhr.size());
        const std::string text = jdt.substr(Le32(jhr, at + 60), Le32(jhr, at + 64));
        EXPECT_EQ(text.rfind("y-", 0), 0u) << "part " << k;
        const std::string origin = " * Origin: Test origin (2:280/5555)\r";
        EXPECT_EQ(text.substr(text.size() - origin.size()), origin) << "part " << k;
      }
      ASSERT_EQ(Vantop({"-Tone.txt"}).exit_code, 0);
      EXPECT_TRUE(JamSound(dir_.Path("base")));
      EXPECT_EQ(Le32(Read("jhr"), 12), Read("jdx").size() / 8);
    }
  }
  RecordProperty("cases", cases);
}

}  // namespace
