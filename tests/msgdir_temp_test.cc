// The temporary files new *.MSG messages are written to: a lock refused on
// one just made (another run's leftover removal held it at that moment)
// moves on to another name and leaves no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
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

}  // namespace
