// Sharing and locking between two real processes, the trailing-separator
// helpers, and the primitives' answers when a system call fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"
#include "tests/support/child_process.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/scratch_dir.h"

namespace {

std::string Contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class ShareTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string file = dir.Write("area.sqd", "0123456789");
};

// Both processes hold the file through ShareOpen; an exclusive lock on any
// part of it is then refused to either, until the other closes it.
TEST_F(ShareTest, SharedOpensCoexistAndBlockExclusiveLocks) {
  ChildProcess child([&](const Channel &parent) {
    int fd = ShareOpen(file.c_str(), O_RDONLY, 0, 0);
    if (fd < 0) return 1;
    parent.Send('o');
    parent.Receive();
    close(fd);
    return 0;
  });
  ASSERT_EQ(child.channel().Receive(), 'o');

  int fd = ShareOpen(file.c_str(), O_RDWR, 0, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(LockRange(fd, 0, 1), -1);
  EXPECT_EQ(LockRange(fd, 7, 2), -1);
  EXPECT_EQ(LockRange(fd, 100, 1), -1);  // the shared lock reaches past the end

  child.channel().Send('q');
  EXPECT_EQ(child.Finish(), 0);
  EXPECT_EQ(LockRange(fd, 0, 1), 0);  // refused only because of the other process
  close(fd);
}

// The waiting lock is granted exactly when the other process lets go: the
// child announces its close just before making it, and that announcement must
// already be waiting when LockRangeWait returns. Afterwards the lock really is
// held: the child's own ShareOpen is refused.
TEST_F(ShareTest, LockRangeWaitReturnsOnlyAfterOtherProcessCloses) {
  ChildProcess child([&](const Channel &parent) {
    int fd = ShareOpen(file.c_str(), O_RDONLY, 0, 0);
    if (fd < 0) return 1;
    parent.Send('o');
    if (parent.Receive() != 'w') return 2;
    parent.Send('c');
    close(fd);
    if (parent.Receive() != 'x') return 3;
    int again = ShareOpen(file.c_str(), O_RDONLY, 0, 0);
    parent.Send(again < 0 ? 'r' : 'g');
    if (again >= 0) close(again);
    parent.Receive();
    return 0;
  });
  const Channel &link = child.channel();
  ASSERT_EQ(link.Receive(), 'o');
  int fd = ShareOpen(file.c_str(), O_RDWR, 0, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(LockRange(fd, 0, 1), -1);

  link.Send('w');
  int rc;
  {
    ScopedInterrupt bound(kBoundSeconds * 1000);
    rc = LockRangeWait(fd, 0, 1);
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(link.Pending(), 'c');

  link.Send('x');
  EXPECT_EQ(link.Receive(), 'r');
  link.Send('q');
  EXPECT_EQ(child.Finish(), 0);
  close(fd);
}

TEST_F(ShareTest, LockRangeWaitFailsWhenItsWaitIsInterrupted) {
  ChildProcess child([&](const Channel &parent) {
    int fd = ShareOpen(file.c_str(), O_RDONLY, 0, 0);
    if (fd < 0) return 1;
    parent.Send('o');
    parent.Receive();
    close(fd);
    return 0;
  });
  ASSERT_EQ(child.channel().Receive(), 'o');
  int fd = ShareOpen(file.c_str(), O_RDWR, 0, 0);
  ASSERT_GE(fd, 0);
  int rc, err;
  {
    ScopedInterrupt bound(50);
    rc = LockRangeWait(fd, 0, 1);
    err = errno;
  }
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, EINTR);
  child.channel().Send('q');
  EXPECT_EQ(child.Finish(), 0);
  close(fd);
}

// While another process holds an exclusive lock on byte 0, every kind of
// ShareOpen of the file is refused, leaves no descriptor behind and, asked to
// truncate, leaves the other program's data alone.
TEST_F(ShareTest, OpenIsRefusedWhileOtherProcessHoldsExclusiveLock) {
  ChildProcess child([&](const Channel &parent) {
    int fd = ShareOpen(file.c_str(), O_RDWR, 0, 0);
    if (fd < 0) return 1;
    if (LockRange(fd, 0, 1) != 0) return 2;  // own lock over own shared lock
    parent.Send('l');
    parent.Receive();
    close(fd);
    return 0;
  });
  ASSERT_EQ(child.channel().Receive(), 'l');

  int before = OpenDescriptorCount();
  for (int flags : {O_RDONLY, O_RDWR, O_WRONLY, O_RDWR | O_CREAT | O_TRUNC, O_WRONLY | O_TRUNC}) {
    SCOPED_TRACE(flags);
    errno = 0;
    EXPECT_EQ(ShareOpen(file.c_str(), flags, 0, 0666), -1);
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
  EXPECT_EQ(Contents(file), "0123456789");

  child.channel().Send('q');
  EXPECT_EQ(child.Finish(), 0);
  int fd = ShareOpen(file.c_str(), O_RDWR | O_TRUNC, 0, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Contents(file), "");
  close(fd);
}

// A process's own range lock sits on top of its own shared lock; releasing it
// lets another process open the file and take the same range.
TEST_F(ShareTest, UnlockRangeLetsOtherProcessLock) {
  ChildProcess child([&](const Channel &parent) {
    int held = -1;
    while (parent.Receive() == 't') {
      int fd = ShareOpen(file.c_str(), O_RDWR, 0, 0);
      if (fd < 0) {
        parent.Send('r');
      } else if (LockRange(fd, 0, 1) == 0) {
        held = fd;
        parent.Send('L');
      } else {
        close(fd);
        parent.Send('s');
      }
    }
    if (held >= 0) close(held);
    return 0;
  });
  const Channel &link = child.channel();
  int fd = ShareOpen(file.c_str(), O_RDWR, 0, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(LockRange(fd, 0, 1), 0);

  link.Send('t');
  EXPECT_EQ(link.Receive(), 'r');
  EXPECT_EQ(UnlockRange(fd, 0, 1), 0);
  link.Send('t');
  EXPECT_EQ(link.Receive(), 'L');
  EXPECT_EQ(LockRange(fd, 0, 1), -1);  // now the other process holds it

  link.Send('q');
  EXPECT_EQ(child.Finish(), 0);
  close(fd);
}

TEST_F(ShareTest, OwnOpensAndLocksNeverConflict) {
  int first = ShareOpen(file.c_str(), O_RDWR, 0, 0);
  int second = ShareOpen(file.c_str(), O_RDONLY, 0, 0);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(LockRange(first, 0, 1), 0);
  EXPECT_EQ(LockRangeWait(first, 0, 0), 0);  // whole file, does not wait on itself
  EXPECT_EQ(UnlockRange(first, 0, 0), 0);
  close(second);
  close(first);
}

TEST_F(ShareTest, MissingFileAndBadHandleAreFailures) {
  EXPECT_EQ(ShareOpen((dir / "absent").c_str(), O_RDONLY, 0, 0), -1);
  EXPECT_EQ(LockRange(-1, 0, 1), -1);
  EXPECT_EQ(LockRangeWait(-1, 0, 1), -1);
  EXPECT_EQ(UnlockRange(-1, 0, 1), -1);
  int fd = ShareOpen((dir / "new").c_str(), O_RDWR | O_CREAT, 0, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
}

// Only regular files open, and a FIFO without a writer answers at once: a
// FIFO or a device put where a file belongs must not stall a run.
TEST_F(ShareTest, OnlyRegularFilesOpenAndNothingWaits) {
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  struct Case {
    std::string path;
    int flags;
    int error;
  };
  const Case cases[] = {
      {dir / "fifo", O_RDONLY, ENODEV},
      {dir / "fifo", O_RDWR | O_CREAT, ENODEV},
      {dir / "fifo", O_WRONLY | O_CREAT | O_TRUNC, ENXIO},  // no reader: refused by the open
      {"/dev/null", O_RDWR, ENODEV},
      {dir.path(), O_RDONLY, EISDIR},
  };
  const int before = OpenDescriptorCount();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.flags));
    errno = 0;
    EXPECT_EQ(ShareOpen(c.path.c_str(), c.flags, 0, 0644), -1);
    EXPECT_EQ(errno, c.error);
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
  int fd = ShareOpen(file.c_str(), O_RDONLY, 0, 0);
  ASSERT_GE(fd, 0);
  char byte;
  EXPECT_EQ(read(fd, &byte, 1), 1);  // a regular file reads as ever
  close(fd);
}

TEST(TrailingChar, Cases) {
  struct Case {
    const char *text;
    const char *added;    // after AddTrailingChar(text, '/')
    const char *removed;  // after RemoveTrailingChar(text, '/')
  };
  const Case cases[] = {
      {"", "", ""},
      {"area", "area/", "area"},
      {"area/", "area/", "area"},
      {"/", "/", ""},
      {"area//", "area//", "area/"},  // one occurrence only
      {"c:\\area", "c:\\area/", "c:\\area"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    char buf[32];
    std::strcpy(buf, c.text);
    EXPECT_EQ(AddTrailingChar(buf, '/'), buf);
    EXPECT_STREQ(buf, c.added);
    std::strcpy(buf, c.text);
    EXPECT_EQ(RemoveTrailingChar(buf, '/'), buf);
    EXPECT_STREQ(buf, c.removed);
  }
  EXPECT_EQ(AddTrailingChar(nullptr, '/'), nullptr);
  EXPECT_EQ(RemoveTrailingChar(nullptr, '/'), nullptr);
}

TEST_F(ShareTest, RefusedLockReachesTheCaller) {
  OsCallsGuard guard;
  guard.RefuseLocksFrom(2, EACCES);
  int fd = ShareOpen(file.c_str(), O_RDWR, 0, 0);  // first lock: granted
  ASSERT_GE(fd, 0);
  EXPECT_EQ(LockRange(fd, 0, 1), -1);
  EXPECT_EQ(LockRangeWait(fd, 0, 1), -1);
  EXPECT_EQ(UnlockRange(fd, 0, 1), 0);  // releases still pass
  EXPECT_EQ(guard.locks(), 3);
  close(fd);
}

TEST_F(ShareTest, RefusedShareLockLeavesNothingOpen) {
  OsCallsGuard guard;
  guard.RefuseLocksFrom(1);
  int before = OpenDescriptorCount();
  EXPECT_EQ(ShareOpen(file.c_str(), O_RDWR | O_TRUNC, 0, 0), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(OpenDescriptorCount(), before);
  EXPECT_EQ(Contents(file), "0123456789");
}

TEST_F(ShareTest, FailedOpenAndFailedCutAreFailures) {
  {
    OsCallsGuard guard;
    guard.FailOpenOn(1, EMFILE);
    EXPECT_EQ(ShareOpen(file.c_str(), O_RDONLY, 0, 0), -1);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_EQ(guard.opens(), 1);
    EXPECT_EQ(guard.locks(), 0);  // nothing to lock
  }
  {
    OsCallsGuard guard;
    guard.table().ftruncate = [](int, off_t) {
      errno = EIO;
      return -1;
    };
    int before = OpenDescriptorCount();
    EXPECT_EQ(ShareOpen(file.c_str(), O_RDWR | O_TRUNC, 0, 0), -1);
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
  EXPECT_EQ(oscalls.open, kSystemCalls.open);  // the guard put the system back
  EXPECT_EQ(oscalls.ftruncate, kSystemCalls.ftruncate);
}

TEST_F(ShareTest, ShortWriteTransfersHalfOnTheChosenCall) {
  OsCallsGuard guard;
  guard.ShortWriteOn(2);
  int fd = ShareOpen(file.c_str(), O_RDWR | O_TRUNC, 0, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(oscalls.write(fd, "abcd", 4), 4);
  EXPECT_EQ(oscalls.write(fd, "efgh", 4), 2);
  EXPECT_EQ(oscalls.write(fd, "ijkl", 4), 4);
  close(fd);
  EXPECT_EQ(Contents(file), "abcdefijkl");
}

}  // namespace
