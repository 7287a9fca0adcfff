// The *.MSG driver on the DOS build: files too short to be messages are
// passed over by the listing, found without regard to case.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/msgdir/msgdir.h"
#include "tests/support/scratch_dir.h"

namespace {

TEST(DosMsgDir, ShortFilesAreNotListed) {
  ScratchDir dir;
  mkdir((dir / "area").c_str(), 0755);
  dir.Write("area/1.MSG", std::string(190, 'a'));
  dir.Write("area/2.msg", std::string(100, 'b'));
  dir.Write("area/3.msg", std::string(191, 'c'));
  const MBINIT init = {0, 2, 0};
  MbOpenLibrary(&init);
  MSGAREA *area =
      MbOpenArea(("c:" + dir.path() + "\\Area\\").c_str(), AREAMODE_EXISTING, AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  const auto *data = static_cast<const MSGDIRDATA *>(area->driverData);
  EXPECT_EQ(std::vector<uint32_t>(data->numbers, data->numbers + area->msgCount),
            (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(area->ops->CloseArea(area), 0);
}

}  // namespace
