// The wait for a busy area, with a fake driver whose open or lock is refused
// a given number of times, and the program's clock driven by the sleeps.
#include "front/areawait.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "msgbase/driver.h"
#include "msgbase/os/osclock.h"
#include "tests/support/front_fixture.h"

namespace {

// What the fake area does and what it saw.
struct Script {
  int refuseOpens = 0;   // opens refused (busy) before one succeeds
  int refuseLocks = 0;   // locks refused before one is granted
  bool damaged = false;  // each lock refused for damage, which it names
  int openErrno = EAGAIN;
  int opens = 0, locks = 0, closes = 0, sleeps = 0;
};
Script script;
time_t now = 1700000000;
unsigned sleptMs = 0;  // slept since the clock last moved on

int FakeLock(MSGAREA *) {
  ++script.locks;
  if (script.damaged) {
    MbNoteDamage("area.sqd: next_uid 4294967295 leaves no unused uid for a new message");
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  if (script.refuseLocks-- > 0) {
    errno = EAGAIN;
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  return 0;
}

int FakeClose(MSGAREA *area) {
  ++script.closes;
  delete area->ops;
  delete area;
  return 0;
}

MSGAREA *FakeOpen(const char *, uint16_t, uint16_t) {
  ++script.opens;
  if (script.refuseOpens-- > 0) {
    errno = script.openErrno;
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  MSGAREA *area = new MSGAREA{};
  area->id = MSGAREA_ID;
  area->ops = new AREAOPS{};
  area->ops->LockArea = FakeLock;
  area->ops->CloseArea = FakeClose;
  return area;
}

const MBDRIVER kFakeDriver = {"fake", FakeOpen, nullptr};

class AreaWait : public testing::Test {
 protected:
  void SetUp() override {
    script = Script{};
    sleptMs = 0;
    savedDriver_ = MbSetDriver(MBDRIVER_MSGDIR, &kFakeDriver);
    savedClock_ = osclock;
    osclock.now = [] { return now; };
    // Each sleep moves the program's clock on by its length.
    osclock.sleepMs = [](unsigned ms) {
      ++script.sleeps;
      sleptMs += ms;
      now += sleptMs / 1000;
      sleptMs %= 1000;
    };
  }
  void TearDown() override {
    MbSetDriver(MBDRIVER_MSGDIR, savedDriver_);
    osclock = savedClock_;
  }
  MSGAREA *Open(int waitSeconds, int *err) {
    pc_.pc.wait_seconds = waitSeconds;
    bool locked = false;
    return OpenAndLockArea(pc_.pc, "area", AREA_MSGDIR, err, &locked);
  }

  ScopedPostConfig pc_;
  const MBDRIVER *savedDriver_ = nullptr;
  OSCLOCK savedClock_ = kSystemClock;
};

}  // namespace

TEST_F(AreaWait, WithoutWaitOneOpenAndOneLockWhoseResultIsNotExamined) {
  script.refuseLocks = 1;
  int err = 0;
  MSGAREA *area = Open(0, &err);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(script.opens, 1);
  EXPECT_EQ(script.locks, 1);
  EXPECT_EQ(script.sleeps, 0);
  area->ops->CloseArea(area);

  script = Script{};
  script.refuseOpens = 1;
  EXPECT_EQ(Open(0, &err), nullptr);
  EXPECT_EQ(err, EAGAIN);
  EXPECT_EQ(script.opens, 1);
}

// A lock refused because the base is damaged where a posting relies on it
// ends the open, with or without a wait: the area is given back at once and
// never posted into unlocked.
TEST_F(AreaWait, ALockRefusedForDamageEndsTheOpen) {
  for (int wait : {0, 30}) {
    SCOPED_TRACE(wait);
    script = Script{};
    script.damaged = true;
    int err = 0;
    EXPECT_EQ(Open(wait, &err), nullptr);
    EXPECT_EQ(ferrolerr, MBERR_BADFILE);
    EXPECT_EQ(script.opens, 1);
    EXPECT_EQ(script.closes, 1);
    EXPECT_EQ(script.sleeps, 0);
    ASSERT_NE(MbDamageNote(), nullptr);
  }
}

TEST_F(AreaWait, RetriesARefusedOpenOrLockWithSleepsBetween) {
  script.refuseOpens = 3;
  script.refuseLocks = 2;
  int err = 0;
  MSGAREA *area = Open(30, &err);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(script.opens, 6);   // 3 refused, 2 whose lock was refused, 1 whole
  EXPECT_EQ(script.closes, 2);  // each area whose lock was refused is given back
  EXPECT_EQ(script.locks, 3);
  EXPECT_EQ(script.sleeps, 5);  // one between each two tries, never a spin
  area->ops->CloseArea(area);
}

TEST_F(AreaWait, GivesUpWhenTheTimeIsUpOrTheFailureIsNoLock) {
  script.refuseOpens = 1000;
  int err = 0;
  EXPECT_EQ(Open(2, &err), nullptr);
  EXPECT_EQ(err, EAGAIN);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  EXPECT_EQ(script.sleeps, 8);  // 2 s of 250 ms sleeps

  // A missing directory does not go away by waiting.
  script = Script{};
  script.refuseOpens = 1000;
  script.openErrno = ENOENT;
  EXPECT_EQ(Open(30, &err), nullptr);
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(script.opens, 1);
  EXPECT_EQ(script.sleeps, 0);
}
