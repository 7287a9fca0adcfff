// How a JAM writer opens a base's files when the system refuses to open some
// of them for writing: base.jlr, which a posting never writes, is only read,
// so its refusal stops nothing; a refusal of a file the posting writes (a
// read-only file system, no permission) is reported with the system's
// reason, never as a damaged base.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "front/driver.h"
#include "msgbase/msgbase.h"
#include "tests/support/console_text.h"
#include "tests/support/front_fixture.h"
#include "tests/support/jam_helpers.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/temp_dir.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// The refusal in force: opens for writing (or creating) of paths that end in
// `suffix` fail with `err`, as a read-only file system (EROFS) or a file the
// user may not write (EACCES) refuses them. Opens for reading go through.
struct Refusal {
  const char *suffix = "";
  int err = 0;
  int refused = 0;
};
Refusal refusal;

int RefusingOpen(const char *path, int flags, mode_t mode) {
  const size_t n = std::strlen(path), m = std::strlen(refusal.suffix);
  const bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
  if (writes && n >= m && std::strcmp(path + n - m, refusal.suffix) == 0) {
    ++refusal.refused;
    errno = refusal.err;
    return -1;
  }
  return kSystemCalls.open(path, flags, mode);
}

XMSG Header() {
  XMSG x;
  std::memset(&x, 0, sizeof x);
  std::strcpy(x.fromName, "Sysop");
  std::strcpy(x.toName, "All");
  std::strcpy(x.subject, "Hello");
  x.origAddr = x.destAddr = {2, 280, 5555, 0};
  return x;
}

class JamOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    MBINIT init{0, 2, 1};
    MbOpenLibrary(&init);
    MSGAREA *area = MbOpenArea(Base().c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM | AREA_ECHO);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(JamPostOne(area, Header(), "", "First\r"), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
    dir_.Write("base.jlr", std::string(16, '\x01'));
  }
  std::string Base() const { return dir_.Path("base"); }
  std::string Files() const {
    std::string all;
    for (const char *ext : {"jhr", "jdt", "jdx", "jlr"}) {
      all += dir_.Read(std::string("base.") + ext) + "|";
    }
    return all;
  }
  TempDir dir_;
};

// base.jlr that may not be written: the writer opens and posts, and it is
// left as it was. Every file refused for writing: the open fails with the
// system's reason kept (MBERR_NOTFOUND and errno, not MBERR_BADFILE), and a
// reader still opens the base.
TEST_F(JamOpen, WhatIsRefusedForWritingIsReportedOnlyWhenThePostingWritesIt) {
  struct Case {
    const char *suffix;
    int err;
    bool writerOpens;
  } cases[] = {
      {".jlr", EACCES, true},
      {".jlr", EROFS, true},
      {"", EROFS, false},
      {"", EACCES, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.suffix) + " " + std::strerror(c.err));
    const std::string before = Files();
    OsCallsGuard guard;
    guard.table().open = RefusingOpen;
    refusal = {c.suffix, c.err, 0};
    errno = 0;
    MSGAREA *area = MbOpenArea(Base().c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM | AREA_ECHO);
    const int err = errno;
    if (c.writerOpens) {
      ASSERT_NE(area, nullptr) << std::strerror(err);
      EXPECT_EQ(JamPostOne(area, Header(), "", "Second\r"), 0);
      EXPECT_EQ(area->ops->CloseArea(area), 0);
      EXPECT_EQ(refusal.refused, 0);
      EXPECT_EQ(dir_.Read("base.jlr"), std::string(16, '\x01'));
      EXPECT_NE(Files(), before);
      EXPECT_TRUE(JamSound(Base()));
    } else {
      EXPECT_EQ(area, nullptr);
      EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
      EXPECT_EQ(err, c.err);
      EXPECT_EQ(Files(), before);
      MSGAREA *reader = MbOpenArea(Base().c_str(), AREAMODE_READONLY, AREA_JAM);
      ASSERT_NE(reader, nullptr);
      EXPECT_EQ(reader->ops->CloseArea(reader), 0);
    }
  }
}

// The posting program on a read-only file system: exit 5, and standard
// error gives the system's reason.
TEST_F(JamOpen, APostingOnAReadOnlyFileSystemSaysSo) {
  dir_.Write("v.cfg", "ADDRESS: 2:280/5555\nORIGIN: O\nSERIALFILE: NONE\n");
  dir_.Write("t.txt", "Hello\n");
  const std::string before = Files();
  Argv args({"vantop", "-T" + dir_.Path("t.txt"), "-C" + dir_.Path("v.cfg"), "-M!" + Base()});
  OsCallsGuard guard;
  guard.table().open = RefusingOpen;
  refusal = {"", EROFS, 0};
  CaptureStdout();
  CaptureStderr();
  const int code = VantoMain(args.argc(), args.argv());
  const std::string err = GetCapturedStderr();
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(code, 5);
  EXPECT_NE(out.find(ErrorText("Message base open failed with error code 5")), std::string::npos)
      << out;
  EXPECT_EQ(err, "vantop: !" + Base() + ": Read-only file system\n");
  EXPECT_EQ(Files(), before);
}

// Another process at work on the same new base while this open makes it:
// the one of each case below, done once at the moment the hooked call
// comes (a create of base.jdt, the first byte lock).
std::string racedBase;
bool raceDone = false;

int OpenAfterAnotherMadeText(const char *path, int flags, mode_t mode) {
  const size_t n = std::strlen(path);
  if (!raceDone && (flags & O_EXCL) != 0 && n >= 4 && std::strcmp(path + n - 4, ".jdt") == 0) {
    raceDone = true;
    const int fd = kSystemCalls.open(path, O_RDWR | O_CREAT, 0666);
    if (fd >= 0) kSystemCalls.close(fd);
  }
  return kSystemCalls.open(path, flags, mode);
}

int LockAfterAnotherPosted(int fd, int cmd, struct flock *request) {
  if (!raceDone && request->l_type == F_WRLCK) {
    raceDone = true;
    MSGAREA *other = MbOpenArea(racedBase.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM | AREA_ECHO);
    if (other != nullptr) {
      JamPostOne(other, Header(), "", "Theirs\r");
      other->ops->CloseArea(other);
    }
  }
  return kSystemCalls.lock(fd, cmd, request);
}

// A new base that another process takes up while this open makes it: one
// that made base.jdt in between has it opened as it is, and one that made
// the base and posted into it before this open got the byte keeps its base
// header and its message (this open reads the base rather than write a new
// header over it). Either way the posting that follows is the base's next
// message.
TEST(JamNewBase, AnotherProcessMakingTheSameBaseIsKept) {
  struct Case {
    const char *what;
    bool hookLock;
    uint32_t theirs;
  } cases[] = {{"base.jdt made in between", false, 0}, {"base made and posted into", true, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    racedBase = dir.Path("base");
    raceDone = false;
    MBINIT init{0, 2, 1};
    MbOpenLibrary(&init);
    MSGAREA *area;
    {
      OsCallsGuard guard;
      if (c.hookLock) {
        guard.table().lock = LockAfterAnotherPosted;
      } else {
        guard.table().open = OpenAfterAnotherMadeText;
      }
      area = MbOpenArea(racedBase.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM | AREA_ECHO);
    }
    EXPECT_TRUE(raceDone);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->msgCount, c.theirs);
    EXPECT_EQ(JamPostOne(area, Header(), "", "Ours\r"), 0);
    EXPECT_EQ(area->msgCount, c.theirs + 1);
    EXPECT_EQ(area->highestMsg, c.theirs + 1);
    EXPECT_EQ(area->ops->CloseArea(area), 0);
    EXPECT_TRUE(JamSound(racedBase));
    const std::string jdt = dir.Read("base.jdt");
    EXPECT_EQ(jdt.find("Theirs") != std::string::npos, c.theirs == 1) << jdt;
    EXPECT_NE(jdt.find("Ours"), std::string::npos) << jdt;
  }
}

}  // namespace
