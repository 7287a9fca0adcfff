// The emulated OS/2 services: range locks with their time-out, the
// directory search with attributes and sizes, the path query, the date and
// time, and the run-time library's sharing open.
#include "msgbase/os/os2/os2api.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "msgbase/os/os.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sleep_recorder.h"

namespace {

// These tests call the emulated OS/2 services directly and check result codes, output fields and
// the sleeping they ask for. A shared fixture gives each test a scratch directory with a ten-byte
// file and swaps the real sleep for a recorder, so a one-minute time-out costs no real time. Lock
// tests run a second process and step it with one-character messages, because the answers depend
// on who holds which range. Search and path tests build on a derived fixture that fills a
// directory with awkward names and kinds of entry. Files are read back whole to show whose
// contents ended up under a name.
std::string ScratchRead(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Os2ApiTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  // Declared after dir because its initializer writes through dir; members are initialised in
  // declaration order.
  std::string file = dir.Write("area.sqd", "0123456789");
  // The recorder aborts if a second one is created while it lives, so a test on this fixture must
  // use this one.
  SleepRecorder sleeps;
};

TEST_F(Os2ApiTest, TimeOutIsSpentPollingThenGivenUp) {
  int fd = open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const FILELOCK range = {0, 1};
  OsCallsGuard guard;
  // Every lock request from the first on is refused, so each call has to run through its whole
  // time-out.
  guard.RefuseLocksFrom(1);
  struct Case {
    uint32_t timeout;
    uint32_t slept;
    // A time-out of 25 makes 4 requests around 3 sleeps: 10, 10 and a last one cut to 5, so the
    // total is exactly 25. 60000 gives 6000 sleeps and 6001 requests; 0 asks once and never
    // sleeps.
    int requests;
  } cases[] = {{0, 0, 1}, {25, 25, 4}, {60000, 60000, 6001}};
  int before = 0;
  for (const Case &c : cases) {
    sleeps.Clear();
    EXPECT_EQ(DosSetFileLocks(fd, nullptr, &range, c.timeout, 0), ERROR_LOCK_VIOLATION);
    EXPECT_EQ(sleeps.total(), c.slept) << c.timeout;
    EXPECT_EQ(guard.locks() - before, c.requests) << c.timeout;
    // The guard's count runs on across cases while the sleep totals are cleared, so each case is
    // measured as a difference.
    before = guard.locks();
  }
  close(fd);
}

TEST_F(Os2ApiTest, LocksAgainstAnotherProcess) {
  int fd = open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const FILELOCK first = {0, 1};
  const FILELOCK rest = {1, 9};
  ASSERT_EQ(DosSetFileLocks(fd, nullptr, &first, 0, 0), NO_ERROR);
  ChildProcess child([&](const Channel &parent) {
    int cfd = open(file.c_str(), O_RDWR);
    // The child must already hold bytes 1 to 9 when it reports, or the parent's later request for
    // them would be granted. A wrong result is kept in ok and reported by the exit code, so the
    // parent isn't left waiting for the message.
    bool ok = DosSetFileLocks(cfd, nullptr, &first, 0, 0) == ERROR_LOCK_VIOLATION &&
              DosSetFileLocks(cfd, nullptr, &rest, 0, 0) == NO_ERROR;
    parent.Send('1');
    if (parent.Receive() != '2') return 2;
    // Succeeds only if the parent's combined call released byte 0 even though its lock half was
    // refused.
    ok = ok && DosSetFileLocks(cfd, nullptr, &first, 0, 0) == NO_ERROR;
    return ok ? 0 : 1;
  });
  ASSERT_EQ(child.channel().Receive(), '1');
  // Releasing one range and taking another in one call.
  EXPECT_EQ(DosSetFileLocks(fd, &first, &rest, 0, 0), ERROR_LOCK_VIOLATION);
  child.channel().Send('2');
  EXPECT_EQ(child.Finish(), 0);
  close(fd);
}

TEST_F(Os2ApiTest, SharedLocksCoexist) {
  int fd = open(file.c_str(), O_RDWR);
  const FILELOCK range = {0, 4};
  ASSERT_EQ(DosSetFileLocks(fd, nullptr, &range, 0, LOCK_SHARED), NO_ERROR);
  ChildProcess child([&](const Channel &) {
    int cfd = open(file.c_str(), O_RDWR);
    // The parent's shared lock is still held here: a second shared lock fits beside it, an
    // exclusive one on the same bytes does not.
    return DosSetFileLocks(cfd, nullptr, &range, 0, LOCK_SHARED) == NO_ERROR &&
                   DosSetFileLocks(cfd, nullptr, &range, 0, 0) == ERROR_LOCK_VIOLATION
               ? 0
               : 1;
  });
  EXPECT_EQ(child.Finish(), 0);
  close(fd);
}

TEST_F(Os2ApiTest, BadHandlesAndEmptyRanges) {
  const FILELOCK range = {0, 1};
  const FILELOCK none = {5, 0};
  EXPECT_EQ(DosSetFileLocks(-1, nullptr, &range, 0, 0), ERROR_INVALID_HANDLE);
  int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A zero-length range and a null one both mean there is nothing to do, even on a handle opened
  // read-only.
  EXPECT_EQ(DosSetFileLocks(fd, &none, &none, 0, 0), NO_ERROR);
  EXPECT_EQ(DosSetFileLocks(fd, nullptr, nullptr, 0, 0), NO_ERROR);
  close(fd);
  // A closed handle fails at once in spite of the one-minute time-out; the zero sleep total below
  // proves that only a refused lock is waited for.
  EXPECT_EQ(DosSetFileLocks(fd, nullptr, &range, 60000, 0), ERROR_INVALID_HANDLE);
  EXPECT_EQ(sleeps.total(), 0u);
}

// A directory as an area might hold it: names in every case, files of all
// sizes, a directory that looks like a message, a name beyond 8.3.
class Os2FindTest : public Os2ApiTest {
 protected:
  void SetUp() override {
    area = dir / "area";
    mkdir(area.c_str(), 0755);
    dir.Write("area/1.msg", std::string(190, 'a'));
    dir.Write("area/2.MSG", std::string(10, 'b'));
    dir.Write("area/10.Msg", "");
    dir.Write("area/readme.txt", "x");
    dir.Write("area/LongerThanTwelve.msg", "12345");
    mkdir((area + "/3.msg").c_str(), 0755);
    // A named pipe matches *.msg but is neither file nor directory, so no listing may show it.
    mkfifo((area + "/4.msg").c_str(), 0644);
  }

  // Every entry a search of pathPattern hands out, by name, with its size.
  std::map<std::string, uint32_t> List(const std::string &pathPattern, uint32_t attributes) {
    std::map<std::string, uint32_t> seen;
    // Hides the fixture's scratch directory of the same name within this function.
    HDIR dir = nullptr;
    FILEFINDBUF found;
    uint32_t count = 1;
    APIRET rc = DosFindFirst(pathPattern.c_str(), &dir, attributes, &found, &count);
    // count goes in as the room for entries, here one, and comes back as the number found. At the
    // end of the search it is 0, together with ERROR_NO_MORE_FILES.
    while (rc == NO_ERROR && count == 1) {
      seen[found.achName] = found.cbFile;
      rc = DosFindNext(dir, &found, &count);
    }
    EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
    EXPECT_EQ(count, 0u);
    // A search that finds nothing leaves the handle null, and closing a null handle is an error.
    if (dir != nullptr) {
      EXPECT_EQ(DosFindClose(dir), NO_ERROR);
    }
    return seen;
  }

  std::string area;
};

TEST_F(Os2FindTest, NamesMatchWithoutRegardToCase) {
  const std::map<std::string, uint32_t> files = {
      {"1.msg", 190}, {"2.MSG", 10}, {"10.Msg", 0}, {"LongerThanTwelve.msg", 5}};
  EXPECT_EQ(List(area + "\\*.msg", FILE_NORMAL), files);
  EXPECT_EQ(List("C:" + area + "\\*.MSG", FILE_NORMAL), files);
  auto withDirectory = files;
  withDirectory["3.msg"] = 0;
  // FILE_DIRECTORY adds directories to the ordinary files; it does not limit the search to
  // directories.
  EXPECT_EQ(List(area + "\\*.msg", FILE_DIRECTORY), withDirectory);
  EXPECT_EQ(List(dir.path() + "\\AREA\\README.*", FILE_NORMAL),
            (std::map<std::string, uint32_t>{{"readme.txt", 1}}));
}

TEST_F(Os2FindTest, AttributesAndWriteTime) {
  const std::string ro = dir.Write("area/ro.msg", "r");
  chmod(ro.c_str(), 0444);
  const time_t when = LocalTime(2021, 6, 5, 14, 37, 58);
  struct timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, ro.c_str(), times, 0);
  const time_t old = LocalTime(1975, 1, 1, 12, 0, 0);
  struct timespec oldTimes[2] = {{old, 0}, {old, 0}};
  utimensat(AT_FDCWD, (area + "/1.msg").c_str(), oldTimes, 0);

  HDIR h = nullptr;
  FILEFINDBUF found;
  uint32_t count = 1;
  ASSERT_EQ(DosFindFirst((area + "\\RO.MSG").c_str(), &h, FILE_NORMAL, &found, &count), NO_ERROR);
  EXPECT_EQ(found.attrFile, FILE_READONLY | FILE_ARCHIVED);
  // Year since 1980, month and day packed from bit 9, bit 5 and bit 0: 2021 gives 41, so the word
  // is 20992 + 192 + 5 = 21189.
  EXPECT_EQ(found.fdateLastWrite, (41 << 9) | (6 << 5) | 5);
  // Seconds are stored halved to fit five bits: 58 becomes 29, and the word is 28672 + 1184 + 29 =
  // 29885.
  EXPECT_EQ(found.ftimeLastWrite, (14 << 11) | (37 << 5) | 29);
  EXPECT_EQ(DosFindClose(h), NO_ERROR);

  ASSERT_EQ(DosFindFirst((area + "\\1.msg").c_str(), &h, FILE_NORMAL, &found, &count), NO_ERROR);
  EXPECT_EQ(found.attrFile, FILE_ARCHIVED);
  EXPECT_EQ(found.fdateLastWrite, (1 << 5) | 1);  // before 1980: 1 January 1980
  // The time is reset along with the date: the file was stamped at noon, yet midnight comes back.
  EXPECT_EQ(found.ftimeLastWrite, 0);
  EXPECT_EQ(DosFindClose(h), NO_ERROR);
}

TEST_F(Os2FindTest, NothingFoundAndBadArguments) {
  // Starts as a non-null junk value, so the null check below shows that the failed search itself
  // cleared it.
  HDIR h = reinterpret_cast<HDIR>(&h);
  FILEFINDBUF found;
  uint32_t count = 1;
  EXPECT_EQ(DosFindFirst((area + "\\*.sqd").c_str(), &h, FILE_NORMAL, &found, &count),
            ERROR_NO_MORE_FILES);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(count, 0u);
  // The failed search set count to 0, which as input is a bad parameter, so it is restored before
  // the next call.
  count = 1;
  EXPECT_EQ(DosFindFirst((dir.path() + "\\nowhere\\*.msg").c_str(), &h, 0, &found, &count),
            ERROR_PATH_NOT_FOUND);
  count = 0;
  EXPECT_EQ(DosFindFirst((area + "\\*").c_str(), &h, 0, &found, &count), ERROR_INVALID_PARAMETER);
  count = 1;
  EXPECT_EQ(DosFindFirst((area + "\\" + std::string(300, 'x')).c_str(), &h, 0, &found, &count),
            ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(DosFindNext(nullptr, &found, &count), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFindClose(nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(Os2FindTest, PathQuery) {
  FILESTATUS info;
  ASSERT_EQ(DosQueryPathInfo((dir.path() + "\\AREA").c_str(), FIL_STANDARD, &info), NO_ERROR);
  EXPECT_EQ(info.attrFile, FILE_DIRECTORY);
  ASSERT_EQ(DosQueryPathInfo((area + "\\1.MSG").c_str(), FIL_STANDARD, &info), NO_ERROR);
  EXPECT_EQ(info.attrFile, FILE_ARCHIVED);
  EXPECT_EQ(info.cbFile, 190u);
  EXPECT_EQ(DosQueryPathInfo((area + "\\9.msg").c_str(), FIL_STANDARD, &info),
            ERROR_FILE_NOT_FOUND);
  // A file in the middle of the path gives path not found; only a missing last part gives file not
  // found.
  EXPECT_EQ(DosQueryPathInfo((area + "\\1.msg\\x").c_str(), FIL_STANDARD, &info),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosQueryPathInfo((area + "\\4.msg").c_str(), FIL_STANDARD, &info),
            ERROR_FILE_NOT_FOUND);  // not a kind of file the system knows
  EXPECT_EQ(DosQueryPathInfo(area.c_str(), 2, &info), ERROR_INVALID_PARAMETER);
}

TEST_F(Os2ApiTest, DateAndTimeOfTheProgramsClock) {
  {
    // Scoped so that the scripted clock is gone before the system clock is read below.
    FakeClock clock(LocalTime(2024, 2, 29, 23, 59, 58));
    DATETIME now;
    ASSERT_EQ(DosGetDateTime(&now), NO_ERROR);
    EXPECT_EQ(now.hours, 23);
    EXPECT_EQ(now.minutes, 59);
    EXPECT_EQ(now.seconds, 58);
    EXPECT_EQ(now.hundredths, 0);  // a scripted clock has whole seconds
    EXPECT_EQ(now.day, 29);
    EXPECT_EQ(now.month, 2);
    EXPECT_EQ(now.year, 2024);
    EXPECT_EQ(now.weekday, 4);  // Thursday
  }
  // The system's clock: date, time and hundredths from one reading.
  const time_t before = time(nullptr);
  DATETIME now;
  ASSERT_EQ(DosGetDateTime(&now), NO_ERROR);
  struct tm t;
  localtime_r(&before, &t);
  EXPECT_LT(now.hundredths, 100);
  EXPECT_EQ(now.year, t.tm_year + 1900);
  // Adding a day before the remainder keeps the difference right over midnight: 23:59:59 before
  // and 00:00:01 now gives 1 + 86400 - 86399 = 2. Two seconds of delay are allowed.
  EXPECT_LE(((now.hours * 60 + now.minutes) * 60 + now.seconds + 86400 -
             ((t.tm_hour * 60 + t.tm_min) * 60 + t.tm_sec)) %
                86400,
            2);
  EXPECT_EQ(DosGetDateTime(nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Os2ApiTest, SleepGoesThroughTheSeam) {
  EXPECT_EQ(DosSleep(7), NO_ERROR);
  EXPECT_EQ(sleeps.total(), 7u);
  EXPECT_EQ(sleeps.count(), 1);
}

// Deny-none: the open takes no lock, so other programs lock and open freely.
TEST_F(Os2ApiTest, SharingOpenDeniesNothing) {
  int fd = Os2SharingOpen(file.c_str(), O_RDONLY, OS2_DENYNONE, 0);
  ASSERT_GE(fd, 0);
  ChildProcess child([&](const Channel &) {
    int cfd = open(file.c_str(), O_RDWR);
    return LockRange(cfd, 0, 10) == 0 ? 0 : 1;
  });
  EXPECT_EQ(child.Finish(), 0);
  close(fd);
  // Cleared first, so that the EINVAL below can only come from this call.
  errno = 0;
  EXPECT_EQ(Os2SharingOpen(file.c_str(), O_RDONLY, 0x10, 0), -1);  // deny read-write
  EXPECT_EQ(errno, EINVAL);
}

// DosMove never replaces a file, which is how a finished message takes
// its number on OS/2; PublishFile deletes first only when asked to replace.
TEST_F(Os2ApiTest, MoveRefusesAnExistingNameAndPublishReplacesOnlyWhenAsked) {
  ScratchDir dir;
  dir.Write("temp", "new");
  dir.Write("2.msg", "theirs");
  // The target differs from the existing file only in case and still counts as taken.
  EXPECT_EQ(DosMove((dir / "temp").c_str(), (dir / "2.MSG").c_str()), ERROR_ACCESS_DENIED);
  errno = 0;
  EXPECT_EQ(PublishFile((dir / "temp").c_str(), (dir / "2.msg").c_str(), 0), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ScratchRead(dir / "2.msg"), "theirs");
  // This also shows that the refused attempts left temp in place with its contents.
  EXPECT_EQ(PublishFile((dir / "temp").c_str(), (dir / "3.msg").c_str(), 0), 0);
  EXPECT_EQ(ScratchRead(dir / "3.msg"), "new");
  // Publishing moves the file rather than copying it, so temp has to be written again for the
  // replacing case.
  EXPECT_EQ(access((dir / "temp").c_str(), F_OK), -1);
  dir.Write("temp", "newer");
  EXPECT_EQ(PublishFile((dir / "temp").c_str(), (dir / "2.msg").c_str(), 1), 0);
  EXPECT_EQ(ScratchRead(dir / "2.msg"), "newer");
  EXPECT_EQ(DosMove((dir / "absent").c_str(), (dir / "4.msg").c_str()), ERROR_FILE_NOT_FOUND);
}

}  // namespace
