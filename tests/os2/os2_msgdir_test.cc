// The *.MSG driver on the OS/2 build: areas named with backslashes and in
// any case, listings that pass over files too short to be messages, and the
// pause every 128th listed number.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/msgdir/msgdir.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sleep_recorder.h"

namespace {

std::vector<uint32_t> Numbers(const MSGAREA *area) {
  const auto *data = static_cast<const MSGDIRDATA *>(area->driverData);
  return std::vector<uint32_t>(data->numbers, data->numbers + area->msgCount);
}

// Creates a new message with a header only; gives its number, 0 on failure.
uint32_t Post(MSGAREA *area) {
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  if (msg == nullptr) return 0;
  XMSG header = {};
  std::strcpy(header.fromName, "Sysop");
  const char text[] = "Hello\r";
  area->ops->WriteMsg(msg, 0, &header, nullptr, 0, sizeof text, 0, nullptr);
  area->ops->WriteMsg(msg, 1, nullptr, text, sizeof text, sizeof text, 0, nullptr);
  const uint32_t number = area->currentMsg;
  area->ops->CloseMsg(msg);
  return number;
}

off_t Size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class Os2MsgDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const MBINIT init = {0, 2, 0};
    MbOpenLibrary(&init);
    mkdir((dir / "area").c_str(), 0755);
  }
  ScratchDir dir;
};

TEST_F(Os2MsgDirTest, ShortFilesAreNotListedButKeepTheirNumbers) {
  dir.Write("area/1.msg", std::string(190, 'a'));
  dir.Write("area/2.MSG", std::string(189, 'b'));  // no complete header
  dir.Write("area/3.Msg", std::string(400, 'c'));
  dir.Write("area/5.msg", "");
  MSGAREA *area = MbOpenArea((dir.path() + "\\AREA").c_str(), AREAMODE_EXISTING, AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(Numbers(area), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(area->highestMsg, 5u);
  // The new message goes beyond the short files, which stay as they were.
  EXPECT_EQ(Post(area), 6u);
  EXPECT_GT(Size(dir / "area/6.msg"), 190);
  EXPECT_EQ(Size(dir / "area/2.MSG"), 189);
  EXPECT_EQ(Size(dir / "area/5.msg"), 0);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
}

TEST_F(Os2MsgDirTest, BackslashPathsInAnyCase) {
  MSGAREA *area =
      MbOpenArea(("C:" + dir.path() + "\\AREA\\Net").c_str(), AREAMODE_OPEN_OR_CREATE, AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  const auto *data = static_cast<const MSGDIRDATA *>(area->driverData);
  EXPECT_EQ(std::string(data->dirPath), "C:" + dir.path() + "\\AREA\\Net\\");
  EXPECT_EQ(Post(area), 2u);
  EXPECT_EQ(Post(area), 3u);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
  // The existing directory was found whatever its case; the new one is
  // named as written.
  EXPECT_GT(Size(dir / "area/Net/2.msg"), 190);
  EXPECT_GT(Size(dir / "area/Net/3.msg"), 190);

  area = MbOpenArea((dir.path() + "\\area\\net\\").c_str(), AREAMODE_EXISTING,
                    AREA_MSGDIR | AREA_ECHO);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(Numbers(area), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(Post(area), 4u);
  EXPECT_EQ(area->ops->CloseArea(area), 0);

  EXPECT_EQ(MbOpenArea((dir.path() + "\\nowhere").c_str(), AREAMODE_EXISTING, AREA_MSGDIR),
            nullptr);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
}

TEST_F(Os2MsgDirTest, ScanPausesAfterEvery128thListedNumber) {
  for (int i = 1; i <= 300; ++i)
    dir.Write("area/" + std::to_string(i) + ".msg", std::string(190, 'x'));
  SleepRecorder sleeps;
  MSGAREA *area = MbOpenArea((dir.path() + "\\area").c_str(), AREAMODE_EXISTING, AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->msgCount, 300u);
  EXPECT_EQ(sleeps.count(), 2);  // at 127 and at 255
  EXPECT_EQ(sleeps.total(), 2u);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
}

// With sharing on, the only lock a new message's create takes is the hold on
// its temporary file's first byte (the sharing open takes none here). When
// it is refused, the file just made is removed and another name taken.
TEST_F(Os2MsgDirTest, ARefusedHoldOnANewTemporaryFileLeavesNoFile) {
  const MBINIT init = {0, 2, 1};
  MbOpenLibrary(&init);
  MSGAREA *area =
      MbOpenArea((dir.path() + "\\area").c_str(), AREAMODE_EXISTING, AREA_MSGDIR | AREA_ECHO);
  ASSERT_NE(area, nullptr);
  {
    OsCallsGuard guard;
    guard.RefuseLockOn(1);
    EXPECT_EQ(Post(area), 2u);
    EXPECT_GE(guard.locks(), 2);
  }
  EXPECT_EQ(area->ops->CloseArea(area), 0);
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir / "area")) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"2.msg"});
}

}  // namespace
