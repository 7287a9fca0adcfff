// The *.MSG driver on the DOS build: files too short to be messages are
// passed over by the listing, found without regard to case.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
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

// The DOS build puts a new message in place with the system's rename, which
// never replaces: a file another program made under the number stays, and
// no temporary file is left.
TEST(DosMsgDir, ANewMessageNeverReplacesAFileAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  mkdir((dir / "area").c_str(), 0755);
  dir.Write("area/2.msg", std::string(200, 'a'));
  const MBINIT init = {0, 2, 0};
  MbOpenLibrary(&init);
  MSGAREA *area =
      MbOpenArea(("c:" + dir.path() + "\\Area").c_str(), AREAMODE_EXISTING, AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  ASSERT_NE(msg, nullptr);
  ASSERT_EQ(area->ops->WriteMsg(msg, 1, nullptr, "new", 3, 3, 0, nullptr), 0);
  dir.Write("area/3.MSG", std::string(200, 'b'));  // another program takes 3 meanwhile
  ASSERT_EQ(area->ops->CloseMsg(msg), 0);
  EXPECT_EQ(area->currentMsg, 4u);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir / "area")) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"2.msg", "3.MSG", "4.msg"}));
}

}  // namespace
