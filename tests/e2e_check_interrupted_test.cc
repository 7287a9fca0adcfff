// ferrol check on a base that a killed posting left part way, before the
// next writer repairs it: an interrupted change, said on its own line with
// exit 6, not damage (exit 1); and the same problems where the next writer
// would not repair them stay damage. After the next posting the base is
// sound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/area_snapshot.h"
#include "tests/support/run_binary.h"
#include "tests/support/stored_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

class CheckInterrupted : public ::testing::Test {
 protected:
  void Post(const std::string &area) {
    dir_.Write("Vanto.Cfg",
               "ADDRESS: 2:280/5\nAREA: " + area + "\nFROM: Sysop\nSERIALFILE: NONE\n");
    dir_.Write("t.txt", "A message.\n");
    RunResult r = RunBinary(VANTOP_BINARY, {"vantop", "-Tt.txt", "-Q"}, dir_.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  RunResult Check(const std::string &area) {
    return RunBinary(FERROL_BINARY, {"ferrol", "check", area}, dir_.path());
  }
  void SetTime(const char *file, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.Path(file).c_str(), times, 0), 0);
  }
  TempDir dir_;
};

// A Squish posting killed between the previous message's link and the base
// header: the chain names a frame past end_offset.
TEST_F(CheckInterrupted, ATornSquishPostingIsNotDamage) {
  Post("$base");
  Post("$base");
  const std::string header = dir_.Read("base.sqd").substr(0, 256);
  Post("$base");
  std::string data = dir_.Read("base.sqd");
  dir_.Write("base.sqd", header + data.substr(256));
  // base.sqi keeps the third message's record behind the counted ones.

  const auto before = SnapshotFiles(dir_.path());
  RunResult r = Check("$base");
  EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
  const std::string verdict =
      "$base: interrupted change, repaired by the next posting (rolled back an interrupted "
      "posting: message 2's next link to ";
  EXPECT_NE(r.out.find("\n" + verdict), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("base.sqd: message chain: "), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(SnapshotFiles(dir_.path()), before);  // the check wrote nothing

  RunResult json = RunBinary(FERROL_BINARY, {"ferrol", "--json", "check", "$base"}, dir_.path());
  EXPECT_EQ(json.exit_code, 6);
  EXPECT_NE(json.out.find("\"sound\":false,\"interrupted\":\"rolled back an interrupted posting"),
            std::string::npos)
      << json.out;

  // The same chain with a header that counts it wrong as well: the repair
  // leaves problems, so it is damage.
  data = dir_.Read("base.sqd");
  data[4] = static_cast<char>(data[4] + 1);  // message_count
  dir_.Write("base.sqd", data);
  r = Check("$base");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.out.find("interrupted change"), std::string::npos) << r.out;
  data[4] = static_cast<char>(data[4] - 1);
  dir_.Write("base.sqd", data);

  Post("$base");
  r = Check("$base");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "$base: sound\n");
}

// A JAM posting killed between its index record and the base header leaves
// ActiveMsgs one short, with base.jdx no older than base.jhr: the next
// change counts again. The same count with base.jhr written later (a change
// that finished) is damage that no writer repairs.
TEST_F(CheckInterrupted, AJamCountLeftShortIsNotDamageWhenTheNextChangeCountsAgain) {
  Post("!base");
  Post("!base");
  std::string jhr = dir_.Read("base.jhr");
  jhr[12] = 1;  // ActiveMsgs 1 of 2
  dir_.Write("base.jhr", jhr);

  SetTime("base.jhr", 1000000000);
  SetTime("base.jdx", 1000000001);
  RunResult r = Check("!base");
  EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
  EXPECT_EQ(r.out,
            "base.jhr: base header: ActiveMsgs 1, but the index names 2 messages\n"
            "!base: interrupted change, repaired by the next posting (recounted the messages "
            "after an interrupted change: ActiveMsgs 2, not 1)\n");

  SetTime("base.jdx", 999999999);
  r = Check("!base");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.out,
            "base.jhr: base header: ActiveMsgs 1, but the index names 2 messages\n"
            "!base: 1 problem\n");

  SetTime("base.jdx", 1000000001);
  Post("!base");
  r = Check("!base");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "!base: sound\n");
}

}  // namespace
