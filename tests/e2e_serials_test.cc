// MSGID serials of real vantop processes: runs at once, runs one after the
// other and after a restart, a claimer held up by the system, and another
// user trying to stall or repeat them. Every run keeps its serial file in the
// test's own directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "front/msgid.h"
#include "msgbase/os/os.h"
#include "tests/support/child_process.h"
#include "tests/support/run_binary.h"
#include "tests/support/vantop_test.h"

namespace {

// The second line of every exit 8: how a serial file is set up.
const std::string kSerialSetup =
    "vantop: to fix it, name with SERIALFILE: a serial file that every posting user may write, "
    "or give its directory a shared group with the set-group-ID bit (chgrp fido dir; chmod 2775 "
    "dir)\n";

// The calendar second as vantop reads it: the real-time clock, which time()
// can trail by a few milliseconds at the turn of a second.
uint32_t NowSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint32_t>(now.tv_sec);
}

std::string Contents(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A text of three parts at a split size of 1 KB.
std::string ThreePartText() {
  std::string text;
  for (int i = 0; i < 20; ++i) text += std::string(70, 'a' + i % 26) + "\n";
  return text;
}

class Serials : public VantopTest {
 protected:
  void SetUp() override {
    dir_.Write("Vanto.Cfg", "ADDRESS: 2:280/5555\nAREA: area\nORIGIN: Test origin\nSPLIT: 1\n");
    dir_.Write("t.txt", "Hello\n");
    dir_.Write("long.txt", ThreePartText());
  }
  // Runs vantop in the test's directory, in UTC so that a stored date is the
  // clock's second as it is; under the program prefix (strace, which the
  // sanitizer build's leak checker cannot work under) when one is given.
  RunResult RunUtc(std::vector<std::string> args, const std::vector<std::string> &prefix = {}) {
    if (!prefix.empty()) args.insert(args.begin(), "-CVanto.Cfg");
    return Run(args, RunOptions().Env({"TZ=UTC"}).Prefix(prefix));
  }
  // Every message of a *.MSG area in number order: its MSGID serial and the
  // clock second it is dated (the header's date text, written in UTC; the
  // stamp's even second, at or below the clock's).
  struct Posted {
    uint32_t serial;
    uint32_t dated;
  };
  std::vector<Posted> AreaPosts(const std::string &area) {
    std::vector<Posted> posts;
    for (int n = 1; n < 100; ++n) {
      std::string f = Contents(dir_.Path(area + "/" + std::to_string(n) + ".msg"));
      size_t at = f.find("\x01MSGID: 2:280/5555 ");
      if (at == std::string::npos || f.size() < 164) continue;
      struct tm t = {};
      const std::string date = f.substr(144, 19);
      const char *end = strptime(date.c_str(), "%d %b %y %H:%M:%S", &t);
      posts.push_back({static_cast<uint32_t>(std::stoul(f.substr(at + 19, 8), nullptr, 16)),
                       end != nullptr && *end == '\0' ? static_cast<uint32_t>(timegm(&t)) : 0});
    }
    return posts;
  }
  std::vector<uint32_t> AreaSerials(const std::string &area) {
    std::vector<uint32_t> serials;
    for (const Posted &p : AreaPosts(area)) serials.push_back(p.serial);
    return serials;
  }
  // Runs started together: one under prefix posting t.txt into area0, and
  // others posting long.txt (three parts) into area1 up; every run must end
  // well. Each part's serial lies above the second it is dated in, and no
  // two serials are the same. The runs start just after a second begins, so
  // that they read the clock in the same second.
  void ExpectDistinctWithOneHeldUp(const std::vector<std::string> &prefix, int others) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct timespec rest = {0, 1050000000L - now.tv_nsec};
    if (rest.tv_nsec >= 1000000000L) rest = {1, rest.tv_nsec - 1000000000L};
    nanosleep(&rest, nullptr);
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (int i = 0; i <= others; ++i) {
      runs.push_back(std::make_unique<ChildProcess>([this, i, &prefix](const Channel &) {
        RunResult r = i == 0 ? RunUtc({"-Tt.txt", "-Marea0"}, prefix)
                             : RunUtc({"-Tlong.txt", "-Marea" + std::to_string(i)});
        return r.exit_code == 0 && r.err.empty() ? 0 : 1;
      }));
    }
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i]->Finish(), 0) << "run " << i;
    std::set<uint32_t> all;
    size_t count = 0;
    for (int i = 0; i <= others; ++i) {
      std::vector<Posted> posts = AreaPosts("area" + std::to_string(i));
      EXPECT_EQ(posts.size(), i == 0 ? 1u : 3u) << "area" << i;
      for (const Posted &p : posts) {
        EXPECT_GT(p.serial, p.dated) << "area" << i;
        all.insert(p.serial);
        ++count;
      }
    }
    EXPECT_EQ(all.size(), count) << "a serial was given twice";
  }
};

// Eight runs started together, three parts each, each into its own area and
// all with one serial file: 24 different serials, none below the clock
// second the runs started in, and the file holds the largest.
TEST_F(Serials, RunsAtOnceNeverShareOne) {
  const int kRuns = 8;
  const uint32_t start = NowSeconds();
  std::vector<std::unique_ptr<ChildProcess>> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::make_unique<ChildProcess>([this, i](const Channel &parent) {
      parent.Receive();
      RunResult r = RunUtc({"-Tlong.txt", "-Marea" + std::to_string(i)});
      return r.exit_code == 0 && r.err.empty() ? 0 : 1;
    }));
  }
  for (auto &r : runs) r->channel().Send('g');
  for (auto &r : runs) EXPECT_EQ(r->Finish(), 0);
  std::set<uint32_t> all;
  for (int i = 0; i < kRuns; ++i) {
    std::vector<uint32_t> serials = AreaSerials("area" + std::to_string(i));
    ASSERT_EQ(serials.size(), 3u) << i;
    for (size_t k = 0; k < serials.size(); ++k) {
      EXPECT_GT(serials[k], start) << "a part waits for a new second before its serial";
      if (k > 0) {
        EXPECT_GT(serials[k], serials[k - 1]);
      }
      all.insert(serials[k]);
    }
  }
  EXPECT_EQ(all.size(), 24u);
  char last[16];
  std::snprintf(last, sizeof last, "%08x\n", *all.rbegin());
  EXPECT_EQ(Contents(dir_.Path("Vanto.Ser")), last);
}

// One run right after another, within the same second as far as the clock
// allows, and a run after a restart whose serial file was ahead of the clock.
TEST_F(Serials, RunsOneAfterAnotherAndAfterARestart) {
  ASSERT_EQ(RunUtc({"-Tt.txt"}).exit_code, 0);
  ASSERT_EQ(RunUtc({"-Tt.txt"}).exit_code, 0);
  std::vector<uint32_t> serials = AreaSerials("area");
  ASSERT_EQ(serials.size(), 2u);
  EXPECT_LT(serials[0], serials[1]);

  // The machine went down with the file ahead of the clock by 100 serials.
  const uint32_t ahead = NowSeconds() + 100;
  char text[16];
  std::snprintf(text, sizeof text, "%08x\n", ahead);
  dir_.Write("Vanto.Ser", text);
  ASSERT_EQ(RunUtc({"-Tt.txt"}).exit_code, 0);
  serials = AreaSerials("area");
  ASSERT_EQ(serials.size(), 3u);
  EXPECT_EQ(serials[2], ahead + 1);
}

// A serial file that cannot be used ends the run before anything is written.
TEST_F(Serials, UnusableFileEndsTheRunFirst) {
  dir_.Write("Vanto.Ser", "not a serial\n");
  RunResult r = RunUtc({"-Tt.txt"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_NE(r.out.find("\n\aERROR: No MSGID serial could be taken!\n\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Done!"), std::string::npos);
  EXPECT_EQ(r.err, "vantop: ./Vanto.Ser: it holds no serial (damaged)\n" + kSerialSetup);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("area")));
  EXPECT_EQ(Contents(dir_.Path("Vanto.Ser")), "not a serial\n");

  dir_.Write("Vanto.Cfg", "ADDRESS: 2:280/5555\nAREA: area\nORIGIN: Test origin\nSERIALFILE: " +
                              std::string(80, 's') + "\n");
  r = RunUtc({"-Tt.txt"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_NE(r.out.find("ERROR: MSGID serial file path too long!"), std::string::npos);
  EXPECT_EQ(r.err, "vantop: SERIALFILE: names a path longer than 79 characters\n" + kSerialSetup);
}

// Another user (nobody) holds the claim names of the next 40 seconds, cannot
// open the serial file to hold its lock or change it, and plants a pipe where
// a serial file in a shared directory would be: the run is not held up by
// the names, keeps serials at the clock, and is refused at once by the pipe.
TEST_F(Serials, AnotherUserCannotStallOrRepeatThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to run a process as another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(RunUtc({"-Tt.txt"}).exit_code, 0);  // makes the serial file
  const std::string file = dir_.Path("Vanto.Ser");
  ChildProcess other([&](const Channel &parent) {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 1;
    if (open(file.c_str(), O_RDONLY) >= 0 || errno != EACCES) return 2;
    const uint32_t now = NowSeconds();
    for (uint32_t s = now; s < now + 40; ++s) {
      char name[64];
      std::snprintf(name, sizeof name, "vanto-msgid/%08x", s);
      ClaimName(name);  // whatever no other process holds
    }
    parent.Send('h');
    parent.Receive();
    return 0;
  });
  ASSERT_EQ(other.channel().Receive(), 'h') << other.Finish();
  const uint32_t before = NowSeconds();
  ASSERT_EQ(RunUtc({"-Tt.txt"}).exit_code, 0);
  const uint32_t after = NowSeconds();
  std::vector<uint32_t> serials = AreaSerials("area");
  ASSERT_EQ(serials.size(), 2u);
  EXPECT_GT(serials[1], serials[0]);
  EXPECT_GT(serials[1], before);
  EXPECT_LE(serials[1], after) << "pushed ahead of the clock by the held names";
  other.channel().Send('x');
  EXPECT_EQ(other.Finish(), 0);

  // A pipe another user left in a shared directory, where the serial file
  // would go: refused without waiting on it.
  const std::string shared = dir_.Path("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkfifo((shared + "/Vanto.Ser").c_str(), 0666), 0);
  ASSERT_EQ(chown((shared + "/Vanto.Ser").c_str(), 65534, 65534), 0);
  dir_.Write(
      "Vanto.Cfg",
      "ADDRESS: 2:280/5555\nAREA: area\nORIGIN: Test origin\nSERIALFILE: shared/Vanto.Ser\n");
  RunResult r = RunUtc({"-Tt.txt"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, "vantop: shared/Vanto.Ser: not a regular file\n" + kSerialSetup);
  EXPECT_EQ(AreaSerials("area").size(), 2u);
}

// A run held up between reading the clock and taking the serial file's lock
// (strace delays that lock by 1.5 s) while two others take serials: it
// never gets one of theirs. The trace shows the delay fell on that lock.
TEST_F(Serials, RunHeldUpBeforeTheLockGetsNoSerialTwice) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  // The 5th fcntl: after the shared locks of the configuration and the
  // text (one each) and the serial file's lock and unlock at its open.
  ExpectDistinctWithOneHeldUp({"/usr/bin/strace", "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0",
                               "-o", dir_.Path("trace"), "-e", "trace=openat,fcntl", "-e",
                               "inject=fcntl:delay_enter=1500000:when=5"},
                              2);
  // Which of the serial file's locks was held up: the second, the one a
  // serial is taken under (the first is its look at the open).
  std::istringstream trace(Contents(dir_.Path("trace")));
  std::string line, serialFd;
  int locks = 0, delayed = 0;
  while (std::getline(trace, line)) {
    size_t at = line.find("\"Vanto.Ser\"");
    if (at != std::string::npos && line.find("= ", at) != std::string::npos) {
      serialFd = line.substr(line.rfind("= ") + 2);
    }
    if (!serialFd.empty() &&
        line.find("fcntl(" + serialFd + ", F_SETLK, {l_type=F_WRLCK") != std::string::npos) {
      ++locks;
      if (line.find("(DELAYED)") != std::string::npos) delayed = locks;
    }
  }
  EXPECT_EQ(delayed, 2) << "the delay missed the lock a serial is taken under:\n"
                        << Contents(dir_.Path("trace"));
  EXPECT_EQ(locks, 2);
}

// With SERIALFILE: NONE a run's claim of its serial (its first bind) is held
// up by 1.5 s while another run claims and uses serials and gives up those
// the clock has passed: the late claim is not trusted, and no serial is
// given twice.
TEST_F(Serials, ClaimHeldUpGetsNoSerialTwice) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  dir_.Write("Vanto.Cfg",
             "ADDRESS: 2:280/5555\nAREA: area\nORIGIN: Test origin\nSPLIT: 1\nSERIALFILE: NONE\n");
  ExpectDistinctWithOneHeldUp({"/usr/bin/strace", "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0",
                               "-o", "/dev/null", "-e", "inject=bind:delay_enter=1500000:when=1"},
                              1);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("Vanto.Ser")));
}

// A process that may open the serial file (its user or group) and keeps
// its lock holds a run up for 2 seconds, no more: the run then ends with
// exit 8 before it opens the area.
TEST_F(Serials, HeldLockEndsTheRunAfterTwoSeconds) {
  ASSERT_EQ(RunUtc({"-Tt.txt", "-Mfirst"}).exit_code, 0);  // makes the serial file
  const std::string before = Contents(dir_.Path("Vanto.Ser"));
  ChildProcess holder(
      [&](const Channel &parent) { return HoldAreaLock(dir_.Path("Vanto.Ser"), parent); });
  ASSERT_EQ(holder.channel().Receive(), '1');
  const auto start = std::chrono::steady_clock::now();
  RunResult r = RunBinary(VANTOP_BINARY, {"vantop", "-Tt.txt"}, dir_.path(), 20);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exit_code, 8) << "not ended by the bound";
  EXPECT_GE(waited, std::chrono::seconds(2)) << "gave up before the bound";
  EXPECT_NE(r.out.find("\n\aERROR: No MSGID serial could be taken!\n\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Writing"), std::string::npos);
  EXPECT_EQ(r.err, "vantop: ./Vanto.Ser: another process held it locked for over 2 seconds\n" +
                       kSerialSetup);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("area")));
  EXPECT_EQ(Contents(dir_.Path("Vanto.Ser")), before);
  EXPECT_EQ(holder.Finish(), 0);
}

// A dry run shows the serial a run would take and takes none: no serial file
// is made, and one that is there keeps its bytes and its time.
TEST_F(Serials, DryRunLeavesTheSerialFileAlone) {
  RunResult r = RunUtc({"-Tt.txt", "-D"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("Vanto.Ser")));
  EXPECT_NE(r.out.find("  MSGID: 2:280/5555 "), std::string::npos);

  const uint32_t ahead = NowSeconds() + 100;
  char text[16];
  std::snprintf(text, sizeof text, "%08x\n", ahead);
  const std::string file = dir_.Write("Vanto.Ser", text);
  ASSERT_EQ(chmod(file.c_str(), 0660), 0);
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
  r = RunUtc({"-Tlong.txt", "-D"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  for (uint32_t k = 1; k <= 3; ++k) {
    char shown[40];
    std::snprintf(shown, sizeof shown, "  MSGID: 2:280/5555 %08x\n", ahead + k);
    EXPECT_NE(r.out.find(shown), std::string::npos) << "part " << k << ":\n" << r.out;
  }
  EXPECT_EQ(Contents(file), text);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("area")));

  // What a run would refuse, a dry run refuses too.
  dir_.Write("Vanto.Ser", "not a serial\n");
  r = RunUtc({"-Tt.txt", "-D"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, "vantop: ./Vanto.Ser: it holds no serial (damaged)\n" + kSerialSetup);
}

}  // namespace
