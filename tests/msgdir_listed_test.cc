// Reading the message files an area's scan listed. A file the scan saw as a
// regular file of its own is opened without asking its type again, so
// whatever takes its place afterwards must still never stall a reader, never
// be read as a message, and never open without the shared lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "msgbase/msgbase.h"
#include "msgbase/structrw/omsg.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

// A message file from the given sender with a line of text.
std::string MessageFile(const char *from) {
  OMSG h{};
  std::snprintf(h.from_name, sizeof h.from_name, "%s", from);
  std::snprintf(h.subject, sizeof h.subject, "Notes");
  h.date_written = h.date_arrived = {0x5A21, 0x6000};
  uint8_t head[OMSG_SIZE];
  pack_omsg(head, &h);
  return std::string(reinterpret_cast<const char *>(head), sizeof head) + "Text\r";
}

// What a reader makes of message 3 in a child process, so that an open that
// waits is ended by the child's alarm: the sender's name, "refused" when the
// open fails, "unreadable" when the open succeeds but the header read fails.
std::string ReadInChild(MSGAREA *area) {
  ChildProcess child([&](const Channel &parent) {
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, 3);
    std::string what = "refused";
    XMSG x;
    if (msg != nullptr) {
      what = area->ops->ReadMsg(msg, &x, 0, 0, nullptr, 0, nullptr) < 0 ? "unreadable" : x.fromName;
      area->ops->CloseMsg(msg);
    }
    for (char c : what) parent.Send(c);
    parent.Send('\n');
    return 0;
  });
  std::string got;
  for (char c; (c = child.channel().Receive()) != 0 && c != '\n';) got += c;
  EXPECT_EQ(child.Finish(), 0) << "the reader did not finish (stalled on an open or a read)";
  return got;
}

class MsgDirListed : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = mi;
    MBINIT init = {0, 2, 1};
    MbOpenLibrary(&init);
    dir_.Write("2.msg", MessageFile("Second"));
    dir_.Write("elsewhere", MessageFile("Elsewhere"));
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  }
  void TearDown() override { mi = saved_; }

  MSGAREA *OpenArea() { return MbOpenArea(dir_.path().c_str(), AREAMODE_READONLY, AREA_MSGDIR); }
  std::string Three() const { return dir_ / "3.msg"; }

  ScratchDir dir_;
  MBINIT saved_;
};

// The scan lists 3.msg as a regular file; then something else takes its
// place before the reader opens it.
TEST_F(MsgDirListed, WhatTakesAListedFilesPlaceIsReadOnlyIfItIsAMessage) {
  struct Case {
    const char *what;
    std::function<int(const char *)> replace;  // 0 when done
    const char *read;
  } cases[] = {
      {"a link to a message", [](const char *f) { return symlink("elsewhere", f); }, "Elsewhere"},
      {"a link to a FIFO", [](const char *f) { return symlink("fifo", f); }, "refused"},
      {"a FIFO", [](const char *f) { return mkfifo(f, 0600); }, "unreadable"},
      {"a directory", [](const char *f) { return mkdir(f, 0700); }, "unreadable"},
      {"nothing", [](const char *) { return 0; }, "refused"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("3.msg", MessageFile("Third"));
    MSGAREA *area = OpenArea();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->msgCount, 2u);
    ASSERT_EQ(unlink(Three().c_str()), 0);
    ASSERT_EQ(c.replace(Three().c_str()), 0);
    EXPECT_EQ(ReadInChild(area), c.read);
    EXPECT_EQ(area->ops->CloseArea(area), 0);
    rmdir(Three().c_str());
    unlink(Three().c_str());
  }
}

// What the scan itself sees: only the entry of the very name that is opened
// tells its type, and a link is followed and asked.
TEST_F(MsgDirListed, OnlyTheOpenedNamesOwnEntryIsTrusted) {
  struct Case {
    const char *what;
    std::function<int()> make;  // 0 when done
    const char *read;
  } cases[] = {
      {"a link to a message", [&] { return symlink("elsewhere", Three().c_str()); }, "Elsewhere"},
      {"a regular 003.msg beside a FIFO 3.msg",
       [&] {
         dir_.Write("003.msg", MessageFile("Padded"));
         return mkfifo(Three().c_str(), 0600);
       },
       "refused"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.make(), 0);
    MSGAREA *area = OpenArea();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(ReadInChild(area), c.read);
    EXPECT_EQ(area->ops->CloseArea(area), 0);
    unlink(Three().c_str());
    unlink((dir_ / "003.msg").c_str());
  }
}

// A listed file open for reading keeps other programs' exclusive locks out,
// as every file the sharing rule opens does.
TEST_F(MsgDirListed, AListedFileOpenForReadingHoldsTheSharedLock) {
  MSGAREA *area = OpenArea();
  ASSERT_NE(area, nullptr);
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, 2);
  ASSERT_NE(msg, nullptr);
  const std::string file = dir_ / "2.msg";
  ChildProcess other([&](const Channel &) {
    int fd = open(file.c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fd >= 0 && fcntl(fd, F_SETLK, &lock) != 0 ? 0 : 1;
  });
  EXPECT_EQ(other.Finish(), 0) << "another program's exclusive lock was granted";
  EXPECT_EQ(area->ops->CloseMsg(msg), 0);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
}

}  // namespace
