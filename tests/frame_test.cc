// Library frame: initialisation record and identity checks.
#include <gtest/gtest.h>

#include "msgbase/msgbase.h"

TEST(Frame, OpenLibraryForcesSharingOn) {
  MBINIT init = {0, 2, 0};
  EXPECT_EQ(MbOpenLibrary(&init), 0);
  EXPECT_EQ(mi.defaultZone, 2);
  EXPECT_EQ(mi.sharing, 1);
}
