// What the OS/2 build does where the three builds differ: tag, separator and
// sharing word; paths shown and used in title case; the day-and-time MSGID
// serial; deny-none opens; locks that wait by repeating one-minute
// time-outs; a case-blind search with sizes; directories by the path query.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "front/msgid.h"
#include "msgbase/msgbase.h"
#include "msgbase/os/dirfind.h"
#include "msgbase/os/os.h"
#include "msgbase/os/os2/os2api.h"
#include "tests/emul/emul_dir.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sleep_recorder.h"

namespace {

TEST(Os2Build, Identity) {
  EXPECT_STREQ(OsPlatformTag(), "2");
  EXPECT_EQ(OsPathSeparator(), '\\');
  char dir[16] = "area\\net";
  AddTrailingChar(dir, OsPathSeparator());
  EXPECT_STREQ(dir, "area\\net\\");

  const MBINIT init = {9, 2, 0};
  EXPECT_EQ(MbOpenLibrary(&init), 0);
  EXPECT_EQ(mi.reserved, 9);
  EXPECT_EQ(mi.defaultZone, 2);
  EXPECT_EQ(mi.sharing, 1);
}

TEST(Os2Build, PathsAreShownInTitleCase) {
  char path[] = "example-AREA\\net.txt";
  EXPECT_EQ(OsShowPath(path), path);
  EXPECT_STREQ(path, "Example-Area\\Net.Txt");
}

TEST(Os2Build, SerialClockCountsHundredthsAndDays) {
  struct Case {
    int year, month, day, hours, minutes, seconds;
    uint32_t serial;
  } cases[] = {
      {2024, 3, 15, 10, 20, 30, 14667000},   // (15 + 61) x 144000 + 10:20:30.00
      {2024, 1, 1, 0, 0, 0, 144000},         // January adds no days
      {2024, 2, 29, 12, 0, 0, 12960000},     // (29 + 31) x 144000 + 12 h
      {2023, 12, 31, 23, 59, 59, 61487900},  // the largest of a year
  };
  for (const Case &c : cases) {
    FakeClock clock(LocalTime(c.year, c.month, c.day, c.hours, c.minutes, c.seconds));
    EXPECT_EQ(OsSerialClock(), c.serial) << c.year << "-" << c.month << "-" << c.day;
  }
}

// Every reading after the first follows a sleep of one hundredth: the wait
// never spins on the clock.
TEST(Os2Build, WaitForTheSerialToChange) {
  const time_t t = LocalTime(2024, 3, 15, 10, 20, 30);
  FakeClock clock({t, t, t, t + 1});
  SleepRecorder sleeps;
  EXPECT_EQ(WaitNextSecond(), 14667100u);
  EXPECT_EQ(clock.reads(), 4);
  EXPECT_EQ(sleeps.count(), 3);
  EXPECT_EQ(sleeps.total(), 30u);
}

class Os2ShareTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string file = dir.Write("area.sqd", "0123456789");
  SleepRecorder sleeps;
};

// Deny-none: another program locks a file this one holds open, and this one
// opens a file another program has locked; the caller's flags are honoured.
TEST_F(Os2ShareTest, ShareOpenTakesNoLock) {
  int fd = ShareOpen(file.c_str(), O_RDONLY, 0, 0);
  ASSERT_GE(fd, 0);
  ChildProcess child([&](const Channel &parent) {
    int cfd = open(file.c_str(), O_RDWR);
    if (LockRange(cfd, 0, 10) != 0) return 1;
    parent.Send('1');
    return parent.Receive() == '2' ? 0 : 2;
  });
  ASSERT_EQ(child.channel().Receive(), '1');
  int other = ShareOpen(("C:" + dir.path() + "\\AREA.SQD").c_str(), O_RDWR | O_TRUNC, 0, 0);
  EXPECT_GE(other, 0);
  child.channel().Send('2');
  EXPECT_EQ(child.Finish(), 0);
  struct stat st;
  EXPECT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);  // cut at the open itself
  EXPECT_EQ(ShareOpen(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0, 0666), -1);
  EXPECT_EQ(ShareOpen((dir / "absent").c_str(), O_RDONLY, 0, 0), -1);
  close(other);
  close(fd);
}

// The waiting lock repeats its one-minute request until the other program
// lets go: here only after a first request has run its whole time-out.
TEST_F(Os2ShareTest, LockRangeWaitRepeatsUntilGranted) {
  int fd = open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ChildProcess child([&](const Channel &parent) {
    int cfd = open(file.c_str(), O_RDWR);
    if (LockRange(cfd, 0, 1) != 0) return 1;
    parent.Send('1');
    if (parent.Receive() != '2') return 2;
    UnlockRange(cfd, 0, 1);
    parent.Send('3');
    return parent.Receive(-1) == 0 ? 0 : 3;  // hold on until the parent is done
  });
  ASSERT_EQ(child.channel().Receive(), '1');
  EXPECT_EQ(LockRange(fd, 0, 1), -1);
  EXPECT_EQ(sleeps.count(), 0);  // no wait at all

  const int firstTimeOut = 60000 / 10;
  sleeps.OnSleep([&](int count) {
    if (count == firstTimeOut + 1) {
      child.channel().Send('2');
      child.channel().Receive();
    }
  });
  EXPECT_EQ(LockRangeWait(fd, 0, 1), 0);
  EXPECT_GT(sleeps.total(), 60000u);
  EXPECT_EQ(sleeps.count(), firstTimeOut + 1);

  // Held now: the child's own try is refused until the range is released.
  ChildProcess probe([&](const Channel &) {
    int pfd = open(file.c_str(), O_RDWR);
    return LockRange(pfd, 0, 1) == -1 ? 0 : 1;
  });
  EXPECT_EQ(probe.Finish(), 0);
  EXPECT_EQ(UnlockRange(fd, 0, 1), 0);
  ChildProcess after([&](const Channel &) {
    int pfd = open(file.c_str(), O_RDWR);
    return LockRange(pfd, 0, 1) == 0 ? 0 : 1;
  });
  EXPECT_EQ(after.Finish(), 0);
  EXPECT_EQ(child.Finish(), 0);
  close(fd);
}

TEST_F(Os2ShareTest, WaitOnAHandleThatIsNoFileFails) {
  EXPECT_EQ(LockRangeWait(-1, 0, 1), -1);
  EXPECT_EQ(LockRange(-1, 0, 1), -1);
  EXPECT_EQ(UnlockRange(-1, 0, 1), -1);
  EXPECT_EQ(sleeps.count(), 0);
}

using Os2DirTest = EmulDirTest;

TEST_F(Os2DirTest, SearchIgnoresCaseAndTellsSizes) {
  std::set<std::string> names;
  DIRFIND *find = DirFindFirst((dir.path() + "\\AREA\\*.Msg").c_str(), 0);
  ASSERT_NE(find, nullptr);
  do {
    names.insert(std::string(DirFindName(find)) + "=" + std::to_string(DirFindSize(find)));
  } while (DirFindNext(find) == 0);
  EXPECT_EQ(DirFindNext(find), -1);
  DirFindClose(find);
  EXPECT_EQ(names, (std::set<std::string>{"1.msg=190", "2.MSG=189", "123456789.ms=1"}));

  EXPECT_EQ(DirFindFirst((dir.path() + "\\area\\*.sqd").c_str(), 0), nullptr);
  EXPECT_EQ(DirFileExists((dir.path() + "\\area\\2.msg").c_str()), 1);
  EXPECT_EQ(DirFileExists((dir.path() + "\\area\\4.msg").c_str()), 0);
  EXPECT_EQ(DirFileExists((dir.path() + "\\area\\3.msg").c_str()), 0);  // a directory
  EXPECT_EQ(DirFindSize(nullptr), -1);
}

TEST_F(Os2DirTest, TwoPatternsAreSearchedInTurn) { ExpectTwoPatternsSearchedInTurn(); }

TEST_F(Os2DirTest, PathExistsForDirectoriesAndDriveRoots) {
  const std::string d = dir.path();
  struct Case {
    std::string path;
    int exists;
  } cases[] = {
      {d + "\\AREA", 1},  {"C:" + d + "\\area\\", 1}, {d + "\\area\\1.msg", 0},
      {d + "\\plain", 0}, {d + "\\nowhere", 0},       {"C:", 1},
      {"d:\\", 1},        {"C:\\zz-no-such-dir", 0},  {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(PathExists(c.path.c_str()), c.exists) << c.path;
  EXPECT_EQ(PathExists(nullptr), 0);
}

TEST(Os2Build, ScanPausesEvery128thNumber) {
  SleepRecorder sleeps;
  std::set<uint32_t> pausedAt;
  uint32_t listed = 0;
  sleeps.OnSleep([&](int) { pausedAt.insert(listed); });
  for (listed = 0; listed < 400; ++listed) OsScanPause(listed);
  EXPECT_EQ(pausedAt, (std::set<uint32_t>{127, 255, 383}));
  EXPECT_EQ(sleeps.total(), 3u);
}

}  // namespace
