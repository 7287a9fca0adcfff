// ferrol check against a lock another program holds at the moment a file is
// opened (a writer changing the base): the check ends with exit 3 and the
// file named as held locked, as list and show end, and never counts the
// lock as a problem of the area (exit 1), also when the writer has let go
// by the time the check looks at the files again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ferrol/ferrol.h"
#include "msgbase/msgbase.h"
#include "tests/support/ferrol_run.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/squish_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

class FerrolLocks : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = mi;
    MBINIT init = {0, 2, 1};
    MbOpenLibrary(&init);
  }
  void TearDown() override { mi = saved_; }

  // One message posted into the area of the given type at path.
  void Posted(const std::string &path, uint16_t type) {
    MSGAREA *area = MbOpenArea(path.c_str(), AREAMODE_OPEN_OR_CREATE, type);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(PostMessage(area, MakeHeader("All", "First"), "", "Hello\r"), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
  }

  TempDir dir_;
  MBINIT saved_;
};

// The nth lock the check takes is refused, as at the moment a writer held
// the range; nobody holds it when the check asks about the file afterwards.
TEST_F(FerrolLocks, ALockRefusedDuringACheckEndsItWithExit3) {
  const std::string base = dir_.Path("base"), msgs = dir_.Path("msgs");
  const std::string damaged = dir_.Path("damaged");
  Posted(base, AREA_SQUISH | AREA_ECHO);
  Posted(msgs, AREA_MSGDIR | AREA_ECHO);
  Posted(damaged, AREA_SQUISH | AREA_ECHO);
  ASSERT_EQ(truncate((damaged + ".sqd").c_str(), 100), 0);  // the base header cut short
  struct Case {
    std::string area;
    int nth;  // the lock refused
    std::string err;
    int unrefused;  // check's exit code without the refusal
  } cases[] = {
      // The shared locks of the base's two files at its open.
      {"$" + base, 1, "ferrol: $" + base + ": held locked by another program\n", 0},
      {"$" + base, 2, "ferrol: $" + base + ": held locked by another program\n", 0},
      // The shared lock of the message file as it is read.
      {msgs, 1, "ferrol: " + msgs + "/2.msg: held locked by another program\n", 0},
      // A base the library refuses, checked on its own descriptors: their
      // first lock (after the two of the refused open).
      {"$" + damaged, 3, "ferrol: $" + damaged + ": held locked by another program\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.area + " lock " + std::to_string(c.nth));
    Output r;
    {
      OsCallsGuard guard;
      guard.RefuseLockOn(c.nth);
      r = Ferrol({"check", c.area});
      EXPECT_GE(guard.locks(), c.nth);
    }
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Without the refusal the same area is checked through.
    EXPECT_EQ(Ferrol({"check", c.area}).code, c.unrefused);
  }
}

}  // namespace
