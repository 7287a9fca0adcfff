// What the DOS build does where the three builds differ: tag, separator and
// the sharing word that turns every lock off; paths in title case; calendar
// seconds as MSGID serials; plain opens; the region lock of function 5Ch
// retried once a second; find-first/find-next with sizes; directories found
// by the find service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/os/dirfind.h"
#include "msgbase/os/dos/dosapi.h"
#include "msgbase/os/os.h"
#include "tests/emul/emul_dir.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sleep_recorder.h"

namespace {

TEST(DosBuild, Identity) {
  EXPECT_STREQ(OsPlatformTag(), "386");
  EXPECT_EQ(OsPathSeparator(), '\\');
  EXPECT_EQ(OsSharing(), 0);
  // Only the first two words are copied; sharing is 0 whatever is passed.
  for (uint16_t passed : {0, 1, 0xFFFF}) {
    const MBINIT init = {9, 2, passed};
    mi = MBINIT{0, 0, 7};
    EXPECT_EQ(MbOpenLibrary(&init), 0);
    EXPECT_EQ(mi.reserved, 9);
    EXPECT_EQ(mi.defaultZone, 2);
    EXPECT_EQ(mi.sharing, 0) << passed;
  }
}

TEST(DosBuild, PathsAreShownInTitleCase) {
  char path[] = "$SQUISH\\BASE";
  EXPECT_EQ(OsShowPath(path), path);
  EXPECT_STREQ(path, "$Squish\\Base");
}

TEST(DosBuild, SerialClockIsCalendarSeconds) {
  const time_t when = LocalTime(2024, 3, 15, 10, 20, 30);
  FakeClock clock(when);
  EXPECT_EQ(OsSerialClock(), static_cast<uint32_t>(when));
}

class DosShareTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string file = dir.Write("area.sqd", "0123456789");
  SleepRecorder delays;
};

TEST_F(DosShareTest, RegionLockService) {
  int fd = open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(DosRegionLock(fd, DOS_REGION_LOCK, 0, 1), DOSERR_NONE);
  ChildProcess child([&](const Channel &parent) {
    int cfd = open(file.c_str(), O_RDWR);
    bool ok = DosRegionLock(cfd, DOS_REGION_LOCK, 0, 4) == DOSERR_LOCK_VIOLATION &&
              DosRegionLock(cfd, DOS_REGION_LOCK, 1, 4) == DOSERR_NONE;
    parent.Send('1');
    if (parent.Receive() != '2') return 2;
    ok = ok && DosRegionLock(cfd, DOS_REGION_LOCK, 0, 1) == DOSERR_NONE;
    return ok ? 0 : 1;
  });
  ASSERT_EQ(child.channel().Receive(), '1');
  EXPECT_EQ(DosRegionLock(fd, DOS_REGION_UNLOCK, 0, 1), DOSERR_NONE);
  child.channel().Send('2');
  EXPECT_EQ(child.Finish(), 0);

  EXPECT_EQ(DosRegionLock(fd, 2, 0, 1), DOSERR_INVALID_FUNCTION);
  EXPECT_EQ(DosRegionLock(fd, DOS_REGION_LOCK, 0, 0), DOSERR_NONE);
  close(fd);
  EXPECT_EQ(DosRegionLock(fd, DOS_REGION_LOCK, 0, 1), DOSERR_INVALID_HANDLE);
  EXPECT_EQ(delays.count(), 0);
}

// Plain opens: no lock is taken, none is respected; the flags are the
// caller's.
TEST_F(DosShareTest, ShareOpenIsAPlainOpen) {
  int fd = ShareOpen(file.c_str(), O_RDONLY, 0, 0);
  ASSERT_GE(fd, 0);
  ChildProcess child([&](const Channel &parent) {
    int cfd = open(file.c_str(), O_RDWR);
    if (LockRange(cfd, 0, 10) != 0) return 1;
    parent.Send('1');
    return parent.Receive() == '2' ? 0 : 2;
  });
  ASSERT_EQ(child.channel().Receive(), '1');
  int other = ShareOpen(("c:" + dir.path() + "\\Area.Sqd").c_str(), O_RDWR | O_TRUNC, 0, 0);
  EXPECT_GE(other, 0);
  child.channel().Send('2');
  EXPECT_EQ(child.Finish(), 0);
  struct stat st;
  EXPECT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  close(other);
  close(fd);
}

// Every refusal costs one second's wait, and the lock is taken as soon as
// the other program lets go.
TEST_F(DosShareTest, LockRangeWaitRetriesEverySecond) {
  int fd = open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ChildProcess child([&](const Channel &parent) {
    int cfd = open(file.c_str(), O_RDWR);
    if (LockRange(cfd, 0, 1) != 0) return 1;
    parent.Send('1');
    if (parent.Receive() != '2') return 2;
    UnlockRange(cfd, 0, 1);
    parent.Send('3');
    return parent.Receive(-1) == 0 ? 0 : 3;
  });
  ASSERT_EQ(child.channel().Receive(), '1');
  EXPECT_EQ(LockRange(fd, 0, 1), -1);
  EXPECT_EQ(delays.count(), 0);

  delays.OnSleep([&](int count) {
    if (count == 3) {
      child.channel().Send('2');
      child.channel().Receive();
    }
  });
  EXPECT_EQ(LockRangeWait(fd, 0, 1), 0);
  EXPECT_EQ(delays.count(), 3);
  EXPECT_EQ(delays.total(), 3000u);  // milliseconds
  ChildProcess probe([&](const Channel &) {
    int pfd = open(file.c_str(), O_RDWR);
    return LockRange(pfd, 0, 1) == -1 ? 0 : 1;
  });
  EXPECT_EQ(probe.Finish(), 0);
  EXPECT_EQ(UnlockRange(fd, 0, 1), 0);
  EXPECT_EQ(child.Finish(), 0);
  close(fd);
}

TEST_F(DosShareTest, RefusalsOtherThanAHeldRegionEndTheWait) {
  EXPECT_EQ(LockRangeWait(-1, 0, 1), -1);
  int fd = open(file.c_str(), O_RDWR);
  OsCallsGuard guard;
  guard.RefuseLocksFrom(1, EINVAL);
  EXPECT_EQ(LockRangeWait(fd, 0, 1), -1);
  EXPECT_EQ(delays.count(), 0);
  close(fd);
}

using DosDirTest = EmulDirTest;

TEST_F(DosDirTest, FindServiceIgnoresCaseAndTellsSizes) {
  std::set<std::string> names;
  DOSFINDDATA found;
  unsigned rc = DosFindFirstFile((dir.path() + "\\AREA\\*.Msg").c_str(), DOSATTR_NORMAL, &found);
  for (; rc == DOSERR_NONE; rc = DosFindNextFile(&found)) {
    names.insert(std::string(found.name) + "=" + std::to_string(found.size) + "/" +
                 std::to_string(found.attrib));
  }
  EXPECT_EQ(rc, DOSERR_NO_MORE_FILES);
  EXPECT_EQ(found.search, nullptr);  // the listing ended with the search
  EXPECT_EQ(names, (std::set<std::string>{"1.msg=190/32", "2.MSG=189/32", "123456789.ms=1/32"}));

  rc = DosFindFirstFile((dir.path() + "\\area\\3.MSG").c_str(), DOSATTR_SUBDIR, &found);
  EXPECT_EQ(rc, DOSERR_NONE);
  EXPECT_EQ(found.attrib, DOSATTR_SUBDIR);
  DosFindDone(&found);
  EXPECT_EQ(DosFindFirstFile((dir.path() + "\\area\\*.sqd").c_str(), 0, &found),
            DOSERR_NO_MORE_FILES);
  EXPECT_EQ(DosFindFirstFile((dir.path() + "\\none\\*.msg").c_str(), 0, &found),
            DOSERR_PATH_NOT_FOUND);
}

TEST_F(DosDirTest, SearchHandsOnSizes) {
  std::set<std::string> names;
  DIRFIND *find = DirFindFirst((dir.path() + "\\area\\*.MSG").c_str(), 0);
  ASSERT_NE(find, nullptr);
  do {
    names.insert(std::string(DirFindName(find)) + "=" + std::to_string(DirFindSize(find)));
  } while (DirFindNext(find) == 0);
  DirFindClose(find);
  EXPECT_EQ(names, (std::set<std::string>{"1.msg=190", "2.MSG=189", "123456789.ms=1"}));
  EXPECT_EQ(DirFileExists((dir.path() + "\\AREA\\2.msg").c_str()), 1);
  EXPECT_EQ(DirFileExists((dir.path() + "\\AREA\\3.msg").c_str()), 0);
  EXPECT_EQ(DirFindSize(nullptr), -1);
}

TEST_F(DosDirTest, TwoPatternsAreSearchedInTurn) { ExpectTwoPatternsSearchedInTurn(); }

TEST_F(DosDirTest, PathExistsForDirectoriesDriveRootsAndTheRoot) {
  const std::string d = dir.path();
  mkdir((dir / "twin").c_str(), 0755);
  dir.Write("TWIN", "a file whose name differs only in case");
  struct Case {
    std::string path;
    int exists;
  } cases[] = {
      {d + "\\AREA", 1},
      {"C:" + d + "\\area\\", 1},
      {d + "\\area\\1.msg", 0},
      {d + "\\plain", 0},
      {d + "\\nowhere", 0},
      {d + "\\Twin", 1},
      {"C:", 1},
      {"d:\\", 1},
      {"\\", 1},
      {"C:\\zz-no-such", 0},
      {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(PathExists(c.path.c_str()), c.exists) << c.path;
  EXPECT_EQ(PathExists(nullptr), 0);
  EXPECT_EQ(PathExists(std::string(2000, 'a').c_str()), 0);
}

}  // namespace
