// The checks of every format on an area with more problems than they keep:
// each counts them all and keeps the first PROBLEMS_KEPT, in the order it
// finds them, so that its memory does not grow with the damage.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "ferrol/areacheck.h"
#include "ferrol/reader.h"
#include "msgbase/jam/jamcheck.h"
#include "msgbase/msgbase.h"
#include "msgbase/problems.h"
#include "msgbase/squish/sqcheck.h"
#include "tests/support/jam_helpers.h"
#include "tests/support/squish_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

class CheckBound : public ::testing::Test {
 protected:
  void SetUp() override {
    MBINIT init{0, 2, 0};
    MbOpenLibrary(&init);
  }
  // The kept lines are the first ones found, and the rest is counted.
  static void ExpectBounded(const ProblemList &problems, uint64_t count, const std::string &first,
                            const std::string &last) {
    EXPECT_EQ(problems.count(), count);
    ASSERT_EQ(problems.size(), PROBLEMS_KEPT);
    EXPECT_EQ(problems.dropped(), count - PROBLEMS_KEPT);
    EXPECT_EQ(problems[0].rfind(first, 0), 0u) << problems[0];
    EXPECT_EQ(problems[PROBLEMS_KEPT - 1].rfind(last, 0), 0u) << problems[PROBLEMS_KEPT - 1];
  }

  TempDir dir_;
};

TEST_F(CheckBound, SquishIndexWithAWrongHashInEveryRecord) {
  const std::string base = dir_.Path("sq");
  MSGAREA *area = MbOpenArea(base.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_SQUISH);
  ASSERT_NE(area, nullptr);
  for (int i = 0; i < 130; ++i) ASSERT_EQ(PostSized(area, 20, 20, std::to_string(i)), 0);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  Bytes index = ReadAll(base + ".sqi");
  for (uint32_t k = 0; k < 130; ++k) Put32(index, k * 12 + 8, 0);
  WriteAll(base + ".sqi", index);
  ProblemList problems;
  EXPECT_EQ(SquishCheckBase(base.c_str(), &problems), MBCHECK_PROBLEMS);
  ExpectBounded(problems, 130, "index record 0: name_hash 0x00000000",
                "index record 99: name_hash 0x00000000");
}

TEST_F(CheckBound, JamIndexOfRecordsNamingNothing) {
  const std::string base = dir_.Path("jam");
  MSGAREA *area = MbOpenArea(base.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM | AREA_ECHO);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  dir_.Write("jam.jdx", std::string(500 * 8, '\0'));
  ProblemList problems;
  EXPECT_EQ(JamCheckBase(base.c_str(), &problems), MBCHECK_PROBLEMS);
  // Every record, and ActiveMsgs against them.
  ExpectBounded(problems, 501, "jdx: message 1: header offset 0",
                "jdx: message 100: header offset 0");
}

TEST_F(CheckBound, MsgAreaWithManyNamesThatAreNoMessages) {
  ASSERT_EQ(mkdir(dir_.Path("echo").c_str(), 0755), 0);
  for (int i = 0; i < 150; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "echo/x%03d.msg", i);
    dir_.Write(name, "");
  }
  ProblemList problems;
  std::string error;
  ASSERT_TRUE(CheckArea(ParseAreaName(dir_.Path("echo")), &problems, &error)) << error;
  // The first names in name order.
  ExpectBounded(problems, 150, dir_.Path("echo/x000.msg: not a message number"),
                dir_.Path("echo/x099.msg: not a message number"));
}

}  // namespace
