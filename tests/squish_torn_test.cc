// The Squish driver against interrupted and failed postings: the order of
// its writes, what a run that stops at any write leaves, the repair of a
// torn posting at the next locked open, failures reported as failures, and
// bases written by other programs that the driver must take as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/squish/squish.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/squish_helpers.h"

namespace {

class SquishTornTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MBINIT init = {0, 2, 1};
    MbOpenLibrary(&init);
    base_ = dir_ / "base";
  }

  std::string DataPath() const { return base_ + ".sqd"; }
  std::string IndexPath() const { return base_ + ".sqi"; }
  Bytes Data() const { return ReadAll(DataPath()); }
  Bytes Index() const { return ReadAll(IndexPath()); }

  MSGAREA *Open(uint16_t mode = AREAMODE_OPEN_OR_CREATE) {
    return MbOpenArea(base_.c_str(), mode, AREA_SQUISH);
  }

  // A base of n messages tagged m1..mn, posted under the area lock.
  void MakeBase(int n) {
    MSGAREA *area = Open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->LockArea(area), 0);
    for (int i = 1; i <= n; ++i) ASSERT_EQ(PostSized(area, 40, 100, "m" + std::to_string(i)), 0);
    ASSERT_EQ(area->ops->UnlockArea(area), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
  }

  void SetLimits(int64_t limit, int64_t protectedCount) {
    MSGAREA *area = Open(AREAMODE_EXISTING);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(SquishSetLimits(area, limit, protectedCount, -1), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
  }

  // The subjects of all messages, read through the library.
  std::vector<std::string> Subjects() {
    std::vector<std::string> subjects;
    MSGAREA *area = Open(AREAMODE_EXISTING);
    if (area == nullptr) return {"<unopenable>"};
    for (uint32_t n = 1; n <= area->msgCount; ++n) {
      MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, n);
      XMSG x{};
      if (msg == nullptr || area->ops->ReadMsg(msg, &x, 0, 0, nullptr, 0, nullptr) < 0) {
        subjects.push_back("<unreadable>");
      } else {
        subjects.emplace_back(x.subject);
      }
      if (msg != nullptr) area->ops->CloseMsg(msg);
    }
    area->ops->CloseArea(area);
    return subjects;
  }

  ScratchDir dir_;
  std::string base_;
};

// frame_kind is another program's to set: a message frame marked free (or
// anything else) is still deleted by the message limit when its links say
// it is message 1.
TEST_F(SquishTornTest, FrameKindIsNeverTested) {
  MakeBase(3);
  SetLimits(3, 0);
  Bytes data = Data();
  Put16(data, 256 + kFrameKind, SQFRAME_FREE);
  Put16(data, 662 + kFrameKind, 7);
  WriteAll(DataPath(), data);
  MSGAREA *area = Open(AREAMODE_EXISTING);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->LockArea(area), 0);
  EXPECT_EQ(PostSized(area, 40, 100, "m4"), 0) << ferrolerr;
  ASSERT_EQ(area->ops->UnlockArea(area), 0);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"Subject m2", "Subject m3", "Subject m4"}));
  EXPECT_TRUE(BaseIsSound(base_));
}

}  // namespace
