// Library frame: the initialisation record, dispatch by area type and the
// identity checks, exercised through a fake driver that counts its calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "msgbase/driver.h"
#include "msgbase/msgbase.h"

namespace {

struct FakeCalls {
  int opens = 0;
  int validates = 0;
  std::string lastPath;
  uint16_t lastMode = 0xFFFF;
  uint16_t lastType = 0xFFFF;
};

FakeCalls calls[3];

template <int Slot>
MSGAREA *FakeOpen(const char *path, uint16_t mode, uint16_t type) {
  FakeCalls &c = calls[Slot];
  ++c.opens;
  c.lastPath = path;
  c.lastMode = mode;
  c.lastType = type;
  if (std::strcmp(path, "missing") == 0) {
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  auto *area = new MSGAREA{};
  area->id = MSGAREA_ID;
  area->kind = static_cast<uint16_t>(Slot);
  area->isEcho = (type & AREA_ECHO) ? 1 : 0;
  return area;
}

template <int Slot>
uint16_t FakeValidate(const char *path) {
  ++calls[Slot].validates;
  return std::strcmp(path, "present") == 0 ? 1 : 0;
}

const MBDRIVER kFakeDrivers[3] = {
    {"fake-msgdir", FakeOpen<0>, FakeValidate<0>},
    {"fake-squish", FakeOpen<1>, FakeValidate<1>},
    {"fake-jam", FakeOpen<2>, FakeValidate<2>},
};

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      calls[i] = FakeCalls{};
      saved_[i] = MbSetDriver(static_cast<MBDRIVERSLOT>(i), &kFakeDrivers[i]);
    }
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) MbSetDriver(static_cast<MBDRIVERSLOT>(i), saved_[i]);
  }
  const MBDRIVER *saved_[3] = {};
};

TEST_F(FrameTest, OpenLibraryOverwritesSharing) {
  for (uint16_t passed : {0, 1, 7}) {
    MBINIT init = {9, 2, passed};
    EXPECT_EQ(MbOpenLibrary(&init), 0);
    EXPECT_EQ(mi.reserved, 9);
    EXPECT_EQ(mi.defaultZone, 2);
    EXPECT_EQ(mi.sharing, 1) << "passed " << passed;
  }
  EXPECT_EQ(MbCloseLibrary(), 0);
}

TEST_F(FrameTest, OpenAreaDispatchesByTypeBits) {
  struct Case {
    uint16_t type;
    int slot;
  } cases[] = {
      {0, 0},
      {AREA_MSGDIR, 0},
      {AREA_ECHO, 0},
      {AREA_MSGDIR | AREA_ECHO, 0},
      {AREA_SQUISH, 1},
      {AREA_SQUISH | AREA_ECHO, 1},
      {AREA_SQUISH | AREA_MSGDIR, 1},
      {AREA_SQUISH | AREA_JAM, 1},
      {AREA_JAM, 2},
      {AREA_JAM | AREA_ECHO, 2},
  };
  for (const Case &c : cases) {
    int before[3] = {calls[0].opens, calls[1].opens, calls[2].opens};
    MSGAREA *area = MbOpenArea("some/area", AREAMODE_OPEN_OR_CREATE, c.type);
    ASSERT_NE(area, nullptr) << "type " << c.type;
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(calls[s].opens - before[s], s == c.slot ? 1 : 0) << "type " << c.type;
    }
    EXPECT_EQ(calls[c.slot].lastPath, "some/area");
    EXPECT_EQ(calls[c.slot].lastMode, AREAMODE_OPEN_OR_CREATE);
    EXPECT_EQ(calls[c.slot].lastType, c.type);
    EXPECT_EQ(area->isEcho, (c.type & AREA_ECHO) ? 1 : 0);
    delete area;
  }
}

TEST_F(FrameTest, OpenAreaFailurePassesDriverCode) {
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(MbOpenArea("missing", AREAMODE_EXISTING, AREA_SQUISH), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
}

TEST_F(FrameTest, EmptyDriverSlotFailsTheOpen) {
  MbSetDriver(MBDRIVER_JAM, nullptr);
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(MbOpenArea("x", AREAMODE_OPEN_OR_CREATE, AREA_JAM), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  EXPECT_EQ(MbValidateArea(AREA_JAM, "present"), 0);
}

TEST_F(FrameTest, ValidateAreaDispatchesLikeOpen) {
  EXPECT_EQ(MbValidateArea(AREA_SQUISH | AREA_ECHO, "present"), 1);
  EXPECT_EQ(MbValidateArea(AREA_MSGDIR, "absent"), 0);
  EXPECT_EQ(calls[1].validates, 1);
  EXPECT_EQ(calls[0].validates, 1);
  EXPECT_EQ(calls[2].validates, 0);
}

TEST(IdentityChecks, AreaHandle) {
  MSGAREA area{};
  area.id = MSGAREA_ID;
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(CheckAreaHandle(&area), 0);
  EXPECT_EQ(ferrolerr, MBERR_NONE);

  for (const MSGAREA *bad :
       {static_cast<const MSGAREA *>(nullptr), static_cast<const MSGAREA *>(&area)}) {
    area.id = 0;  // a closed handle
    ferrolerr = MBERR_NONE;
    EXPECT_EQ(CheckAreaHandle(bad), 1);
    EXPECT_EQ(ferrolerr, MBERR_BADHANDLE);
  }
  area.id = MSGHANDLE_ID;  // a message handle's word is not an area's
  EXPECT_EQ(CheckAreaHandle(&area), 1);
}

TEST(IdentityChecks, MessageHandleNeedsLiveAreaToo) {
  MSGAREA area{};
  area.id = MSGAREA_ID;
  MSGHANDLE msg{};
  msg.area = &area;
  msg.id = MSGHANDLE_ID;
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(CheckMsgHandle(&msg), 0);

  struct Case {
    const char *what;
    uint32_t msgId;
    MSGAREA *owner;
    uint32_t areaId;
  } cases[] = {
      {"closed message", 0, &area, MSGAREA_ID},
      {"foreign word", MSGAREA_ID, &area, MSGAREA_ID},
      {"no area", MSGHANDLE_ID, nullptr, MSGAREA_ID},
      {"closed area", MSGHANDLE_ID, &area, 0},
  };
  for (const Case &c : cases) {
    msg.id = c.msgId;
    msg.area = c.owner;
    area.id = c.areaId;
    ferrolerr = MBERR_NONE;
    EXPECT_EQ(CheckMsgHandle(&msg), 1) << c.what;
    EXPECT_EQ(ferrolerr, MBERR_BADHANDLE) << c.what;
  }
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(CheckMsgHandle(nullptr), 1);
  EXPECT_EQ(ferrolerr, MBERR_BADHANDLE);
}

}  // namespace
