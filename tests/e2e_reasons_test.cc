// End-to-end runs about the reason an error gives: an area the user may not
// write is refused with the system's reason, whatever file of the area the
// refusal met first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/area_snapshot.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace {

const char kConfig[] =
    "ADDRESS: 2:280/5555\n"
    "ORIGIN: Test origin\n"
    "SERIALFILE: NONE\n";

constexpr const char *kSetpriv = "/usr/bin/setpriv";

class Reasons : public testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("Vanto.Cfg", kConfig);
    dir_.Write("t.txt", "Hello\n");
  }
  RunResult Vantop(std::vector<std::string> args) {
    args.insert(args.begin(), "vantop");
    return RunBinary(VANTOP_BINARY, args, dir_.path());
  }
  // vantop as a user who may not write what the test made: as root (whom
  // no permission stops), through setpriv as nobody.
  RunResult VantopUnprivileged(std::vector<std::string> args) {
    if (geteuid() != 0) return Vantop(args);
    args.insert(args.begin(),
                {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", VANTOP_BINARY});
    return RunBinary(kSetpriv, args, dir_.path());
  }

  TempDir dir_;
};

// Areas and bases that are there but may not be written or read, and new
// ones in a directory that may not be written: "Permission denied" with the exit code
// of the step that met it, and nothing changed.
TEST_F(Reasons, AnAreaThatMayNotBeWrittenSaysPermissionDenied) {
  if (geteuid() == 0 && access(kSetpriv, X_OK) != 0) {
    GTEST_SKIP() << "running as root, and setpriv, needed to run vantop as another user, is "
                    "not installed";
  }
  ASSERT_EQ(Vantop({"-Tt.txt", "-Marea"}).exit_code, 0);
  ASSERT_EQ(Vantop({"-Tt.txt", "-M$base"}).exit_code, 0);
  ASSERT_EQ(mkdir(dir_.Path("closed").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.Path("unreadable").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.Path("area").c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir_.Path("closed").c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir_.Path("unreadable").c_str(), 0333), 0);
  for (const char *file : {"base.sqd", "base.sqi"}) {
    ASSERT_EQ(chmod(dir_.Path(file).c_str(), 0444), 0);
  }
  const auto before = SnapshotFiles(dir_.path());
  struct Case {
    const char *area;
    int exit_code;
    const char *error;
  };
  const Case cases[] = {
      // The area opens for listing; the message is refused at its create.
      {"area", 7, "Message write failed with error code "},
      {"$base", 5, "Message base open failed with error code 5!"},
      {"closed/new", 5, "Message base open failed with error code 5!"},
      {"$closed/new", 5, "Message base open failed with error code 5!"},
      // There, but its names may not be listed: not made again.
      {"unreadable", 5, "Message base open failed with error code 5!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.area);
    RunResult r = VantopUnprivileged({"-Tt.txt", "-CVanto.Cfg", std::string("-M") + c.area});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_NE(r.out.find(std::string("\n\aERROR: ") + c.error), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Done!"), std::string::npos);
    EXPECT_EQ(r.err, std::string("vantop: ") + c.area + ": Permission denied\n");
  }
  EXPECT_EQ(SnapshotFiles(dir_.path()), before);
  ASSERT_EQ(chmod(dir_.Path("area").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.Path("closed").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.Path("unreadable").c_str(), 0755), 0);
}

}  // namespace
