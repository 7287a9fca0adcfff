// The temporary files new *.MSG messages are written to: a lock refused on
// one just made (another run's leftover removal held it at that moment)
// moves on to another name and leaves no file behind; one removed before it
// was held still gives its message, and never puts another file in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/scratch_dir.h"

namespace {

std::vector<std::string> Files(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Posts one message with a header and a line of text; its number, 0 when
// the posting failed.
uint32_t Post(MSGAREA *area) {
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  if (msg == nullptr) return 0;
  XMSG header = {};
  std::strcpy(header.fromName, "Sysop");
  const char text[] = "Hello\r";
  bool written =
      area->ops->WriteMsg(msg, 0, &header, nullptr, 0, sizeof text, 0, nullptr) == 0 &&
      area->ops->WriteMsg(msg, 1, nullptr, text, sizeof text, sizeof text, 0, nullptr) == 0;
  const uint32_t number = area->currentMsg;
  return area->ops->CloseMsg(msg) == 0 && written ? number : 0;
}

class MsgDirTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = mi;
    MBINIT init = {0, 2, 1};
    MbOpenLibrary(&init);
  }
  void TearDown() override { mi = saved_; }
  ScratchDir dir_;
  MBINIT saved_;
};

// The create of a new message takes one lock on its temporary file: the
// hold on its first byte. It is refused when another run's leftover removal
// has just opened the file and holds that byte: the message is then stored
// under its number all the same, and the directory holds nothing else (the
// remover removes the file it holds).
TEST_F(MsgDirTemp, ARefusedHoldOnANewTemporaryFileLeavesNoFile) {
  MSGAREA *area = MbOpenArea(dir_.path().c_str(), AREAMODE_OPEN_OR_CREATE, AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  {
    OsCallsGuard guard;
    guard.RefuseLockOn(1);
    EXPECT_EQ(Post(area), 2u);
    EXPECT_GE(guard.locks(), 2);  // the next name was made and held
  }
  EXPECT_EQ(Files(dir_.path()), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(area->ops->CloseArea(area), 0);
}

// Another run's leftover removal, run whole between the create of a new
// temporary file and its hold: at the first lock of a file named vt*.tmp,
// the name is removed; with reuse, another writer then makes a file of the
// same name at once.
struct Removal {
  bool reuse = false;
  bool done = false;
} removal;

int RemovingLock(int fd, int cmd, struct flock *request) {
  char self[32], path[4096];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(self, path, sizeof path - 1);
  if (!removal.done && n > 0) {
    path[n] = '\0';
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.rfind("vt", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp") {
      removal.done = true;
      EXPECT_EQ(kSystemCalls.unlink(path), 0);
      if (removal.reuse) {
        int other = kSystemCalls.open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
        EXPECT_GE(other, 0);
        EXPECT_EQ(kSystemCalls.write(other, "theirs", 6), 6);
        kSystemCalls.close(other);
      }
    }
  }
  return kSystemCalls.lock(fd, cmd, request);
}

int NoLinkOpen(int, const char *) {
  errno = ENOSYS;
  return -1;
}

std::string Contents(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The file the message was written to lost its name before it was held:
// the message is stored whole under its number all the same, and a file of
// another writer that took the name meanwhile stays as it is, neither put in
// place nor removed. Whether the system links a file through its descriptor
// or the driver looks at the file's link count before the link by name.
TEST_F(MsgDirTemp, ANewFileRemovedBeforeItWasHeldStillGivesTheMessage) {
  // The bytes a message posted without any removal has.
  std::string want;
  {
    ScratchDir clean;
    MSGAREA *area = MbOpenArea(clean.path().c_str(), AREAMODE_OPEN_OR_CREATE, AREA_MSGDIR);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(Post(area), 2u);
    EXPECT_EQ(area->ops->CloseArea(area), 0);
    want = Contents(clean.path() + "/2.msg");
    ASSERT_FALSE(want.empty());
  }
  for (bool reuse : {false, true}) {
    for (bool linksOpenFiles : {true, false}) {
      SCOPED_TRACE(std::to_string(reuse) + "/" + std::to_string(linksOpenFiles));
      ScratchDir dir;
      MSGAREA *area = MbOpenArea(dir.path().c_str(), AREAMODE_OPEN_OR_CREATE, AREA_MSGDIR);
      ASSERT_NE(area, nullptr);
      std::vector<std::string> others;
      {
        OsCallsGuard guard;
        removal = Removal{reuse, false};
        guard.table().lock = RemovingLock;
        if (!linksOpenFiles) guard.table().linkOpen = NoLinkOpen;
        EXPECT_EQ(Post(area), 2u);
        EXPECT_TRUE(removal.done);
      }
      EXPECT_EQ(Contents(dir.path() + "/2.msg"), want);
      std::vector<std::string> files = Files(dir.path());
      ASSERT_EQ(files.size(), reuse ? 2u : 1u);
      EXPECT_EQ(files[0], "2.msg");
      if (reuse) {
        EXPECT_EQ(Contents(dir.path() + "/" + files[1]), "theirs");
      }
      EXPECT_EQ(area->ops->CloseArea(area), 0);
    }
  }
}

}  // namespace
