// What every area shares, whatever its driver: the read position of a
// message, the refusal to close while a message is open, and the refusal of
// every change to an area opened read-only, tried alike on an area of each
// driver.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "msgbase/msgbase.h"
#include "tests/support/area_snapshot.h"
#include "tests/support/temp_dir.h"

namespace {

struct Kind {
  const char *name;
  uint16_t type;
  const char *path;  // inside the test's directory
};

void PrintTo(const Kind &kind, std::ostream *os) { *os << kind.name; }

const Kind kKinds[] = {
    {"*.MSG", AREA_MSGDIR, "area"},
    {"Squish", AREA_SQUISH, "base"},
    {"JAM", AREA_JAM, "base"},
};

class AreaHead : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    saved_ = mi;
    MBINIT init = {0, 2, 0};
    MbOpenLibrary(&init);
  }
  void TearDown() override { mi = saved_; }

  std::string AreaPath() const { return dir_.Path(GetParam().path); }
  MSGAREA *Open(uint16_t mode) { return MbOpenArea(AreaPath().c_str(), mode, GetParam().type); }

  // Makes the area with one message in it; the message's number.
  uint32_t MakeAreaWithOneMessage() {
    MSGAREA *area = Open(AREAMODE_OPEN_OR_CREATE);
    EXPECT_NE(area, nullptr);
    if (area == nullptr) return 0;
    XMSG x;
    std::memset(&x, 0, sizeof x);
    std::strcpy(x.fromName, "Sysop");
    std::strcpy(x.toName, "All");
    std::strcpy(x.subject, "Hello");
    x.origAddr = x.destAddr = {2, 280, 5555, 0};
    static const char kText[] = "Hello there.\r";
    const uint32_t length = sizeof kText - 1;
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
    EXPECT_NE(msg, nullptr);
    if (msg != nullptr) {
      EXPECT_EQ(area->ops->WriteMsg(msg, 0, &x, kText, length, length, 0, nullptr), 0);
      EXPECT_EQ(area->ops->CloseMsg(msg), 0);
    }
    const uint32_t number = area->ops->UidToNum(area, 1, UID_NEXT);
    EXPECT_NE(number, 0u);
    EXPECT_EQ(area->ops->CloseArea(area), 0);
    return number;
  }

  TempDir dir_;
  MBINIT saved_{};
};

// The position is the handle's, and a call that succeeds leaves no error
// behind from an earlier failure, on every driver alike. A close while the
// message is open is refused and leaves the area usable.
TEST_P(AreaHead, PositionAndCloseWhileAMessageIsOpen) {
  const uint32_t number = MakeAreaWithOneMessage();
  MSGAREA *area = Open(AREAMODE_EXISTING);
  ASSERT_NE(area, nullptr);
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, number);
  ASSERT_NE(msg, nullptr);

  ferrolerr = MBERR_NOTFOUND;
  EXPECT_EQ(area->ops->SetMsgPos(msg, 5), 0);
  EXPECT_EQ(ferrolerr, MBERR_NONE);
  ferrolerr = MBERR_NOTFOUND;
  EXPECT_EQ(area->ops->GetMsgPos(msg), 5u);
  EXPECT_EQ(ferrolerr, MBERR_NONE);
  EXPECT_EQ(area->ops->SetMsgPos(nullptr, 5), -1);
  EXPECT_EQ(ferrolerr, MBERR_BADHANDLE);
  EXPECT_EQ(area->ops->GetMsgPos(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(ferrolerr, MBERR_BADHANDLE);

  EXPECT_EQ(area->ops->CloseArea(area), -1);
  EXPECT_EQ(ferrolerr, MBERR_MSGSOPEN);
  EXPECT_EQ(CheckAreaHandle(area), 0);
  EXPECT_EQ(area->ops->GetMsgPos(msg), 5u);
  EXPECT_EQ(area->ops->CloseMsg(msg), 0);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
}

// A read-only area refuses a new message and a deletion with
// MBERR_WRITEFAIL, writes nothing, and still opens its messages to read.
TEST_P(AreaHead, ReadOnlyAreaRefusesEveryChange) {
  const uint32_t number = MakeAreaWithOneMessage();
  const auto before = SnapshotFiles(dir_.path());
  MSGAREA *area = Open(AREAMODE_READONLY);
  ASSERT_NE(area, nullptr);

  ferrolerr = MBERR_NONE;
  EXPECT_EQ(area->ops->OpenMsg(area, MSGMODE_CREATE, 0), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_WRITEFAIL);
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(area->ops->KillMsg(area, number), -1);
  EXPECT_EQ(ferrolerr, MBERR_WRITEFAIL);

  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, number);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(area->ops->CloseMsg(msg), 0);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_EQ(SnapshotFiles(dir_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Drivers, AreaHead, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind> &info) {
                           return std::string(info.param.name[0] == '*' ? "MsgDir"
                                                                        : info.param.name);
                         });

}  // namespace
