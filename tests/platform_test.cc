// What the Linux build does where the three builds differ: its tag and
// separator, paths shown and used as written, calendar seconds as MSGID
// serials, a search without sizes. The title case the other builds apply is
// a pure function, tested here once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "msgbase/dates.h"
#include "msgbase/os/dirfind.h"
#include "msgbase/os/os.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scratch_dir.h"

namespace {

TEST(TitleCasePath, Cases) {
  struct Case {
    const char *path;
    const char *title;
  };
  const Case cases[] = {
      {"area\\net", "Area\\Net"},
      {"t.txt", "T.Txt"},
      {"$SQ\\BASE", "$Sq\\Base"},
      {"ORIGIN.", "Origin."},
      {"c:\\fido\\echo_AREA", "C:\\Fido\\Echo_Area"},
      {"abc123def", "Abc123Def"},  // a digit ends a run
      {"it's", "It'S"},
      {"mIxEd/CaSe.MsG", "Mixed/Case.Msg"},
      {"\xE9t\xE9", "\xE9T\xE9"},  // bytes beyond ASCII are not letters
      {"42", "42"},
      {"x", "X"},
      {"", ""},
  };
  for (const Case &c : cases) {
    char buf[64];
    std::strcpy(buf, c.path);
    EXPECT_EQ(TitleCasePath(buf), buf);
    EXPECT_STREQ(buf, c.title) << c.path;
  }
  EXPECT_EQ(TitleCasePath(nullptr), nullptr);
}

TEST(LinuxBuild, Identity) {
  EXPECT_STREQ(OsPlatformTag(), "UNX");
  EXPECT_EQ(OsPathSeparator(), '/');
  EXPECT_EQ(OsSharing(), 1);
}

TEST(LinuxBuild, PathsAreShownAsWritten) {
  char path[] = "area/net.TXT";
  EXPECT_EQ(OsShowPath(path), path);
  EXPECT_STREQ(path, "area/net.TXT");
}

TEST(LinuxBuild, SerialClockIsCalendarSeconds) {
  const time_t when = LocalTime(2024, 3, 15, 10, 20, 30);
  FakeClock clock(when);
  EXPECT_EQ(OsSerialClock(), static_cast<uint32_t>(when));
}

TEST(LinuxBuild, SearchTellsNoSizes) {
  ScratchDir dir;
  dir.Write("1.msg", std::string(300, 'x'));
  DIRFIND *find = DirFindFirst((dir / "*.msg").c_str(), 0);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(DirFindSize(find), -1);
  DirFindClose(find);
  EXPECT_EQ(DirFindSize(nullptr), -1);
}

TEST(LinuxBuild, SearchTellsRegularFilesFromLinksAndTheRest) {
  ScratchDir dir;
  dir.Write("1.msg");
  ASSERT_EQ(symlink("1.msg", (dir / "2.msg").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "3.msg").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir / "4.msg").c_str(), 0600), 0);
  std::string seen;
  DIRFIND *find = DirFindFirst((dir / "*.msg").c_str(), 0);
  ASSERT_NE(find, nullptr);
  do {
    seen += std::string(DirFindName(find)) + "=" + std::to_string(DirFindRegular(find)) + " ";
  } while (DirFindNext(find) == 0);
  DirFindClose(find);
  for (const char *entry : {"1.msg=1 ", "2.msg=0 ", "3.msg=0 ", "4.msg=0 "}) {
    EXPECT_NE(seen.find(entry), std::string::npos) << entry << " in " << seen;
  }
  EXPECT_EQ(DirFindRegular(nullptr), 0);
}

// The process id is asked once and kept: a forked child (the tests' own
// runs, a program that forks after a first log line) must not go on with
// its parent's, or its temporary file names would be its parent's.
TEST(LinuxBuild, ProcessIdIsTheCallersOwnAfterAFork) {
  ASSERT_EQ(OsProcessId(), static_cast<uint32_t>(getpid()));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(OsProcessId() == static_cast<uint32_t>(getpid()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child kept its parent's process id";
  EXPECT_EQ(OsProcessId(), static_cast<uint32_t>(getpid()));
}

}  // namespace
