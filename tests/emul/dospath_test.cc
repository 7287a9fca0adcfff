// The DOS-family file system the OS/2 and DOS builds run on: how their paths
// map onto this machine's, and the file system calls that map them. The code
// is the same in both builds; it is tested in the OS/2 one.
#include "msgbase/os/emul/dospath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "msgbase/os/oscalls.h"
#include "tests/support/scratch_dir.h"

namespace {

// The DOS-family spelling of a path of this machine: drive C:, backslashes.
std::string Dos(const std::string &path) {
  std::string s = "C:" + path;
  for (char &c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

std::string Map(const std::string &path) {
  char out[DOSPATH_MAX];
  if (DosMapPath(path.c_str(), out, sizeof out) != 0) return "<error>";
  return out;
}

class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir / "example-area").c_str(), 0755);
    dir.Write("example-area/2.msg", "two");
    mkdir((dir / "area").c_str(), 0755);
    dir.Write("area/ORIGIN", "An origin\n");
    mkdir((dir / "dup").c_str(), 0755);
    dir.Write("dup/abc");
    dir.Write("dup/ABC");
    dir.Write("dup/aBc");
  }
  ScratchDir dir;
};

TEST_F(DosPathTest, MapsOntoThisFileSystem) {
  const std::string d = dir.path();
  struct Case {
    std::string path;
    std::string mapped;
  } cases[] = {
      // Names in any case find the entry that exists.
      {Dos(d) + "\\EXAMPLE-AREA\\2.MSG", d + "/example-area/2.msg"},
      {d + "\\Example-Area\\", d + "/example-area/"},
      {d + "/example-area\\\\2.Msg", d + "/example-area/2.msg"},  // "/" too, runs count once
      // From the first name that does not exist on, the path is as written.
      {Dos(d) + "\\Example-Area\\NEW\\3.MSG", d + "/example-area/NEW/3.MSG"},
      {Dos(d) + "\\AREA\\ORIGIN.", d + "/area/ORIGIN"},  // "NAME." is NAME
      {Dos(d) + "\\AREA\\..\\Area", d + "/area/../area"},
      // Several names that differ in case only: the exact one, else the least.
      {d + "\\dup\\aBc", d + "/dup/aBc"},
      {d + "\\dup\\Abc", d + "/dup/ABC"},
      // Drives: every drive's root is this machine's root, its current
      // directory the working directory.
      {"C:\\", "/"},
      {"q:\\", "/"},
      {"\\", "/"},
      {"C:", "."},
      {"C:zz-no-such\\x.txt", "zz-no-such/x.txt"},
      {"zz-no-such", "zz-no-such"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(Map(c.path), c.mapped) << c.path;
}

TEST_F(DosPathTest, NameWithDotFindsItselfFirst) {
  dir.Write("area/ORIGIN.", "exact");
  EXPECT_EQ(Map(dir.path() + "\\area\\origin."), dir.path() + "/area/ORIGIN.");
}

TEST_F(DosPathTest, PathThatDoesNotFitIsRefused) {
  const std::string longPath(DOSPATH_MAX, 'a');
  char out[DOSPATH_MAX];
  errno = 0;
  EXPECT_EQ(DosMapPath(longPath.c_str(), out, sizeof out), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(DosMapPath("C:\\", out, 1), -1);
  EXPECT_EQ(DosMapPath("ab", out, 3), 0);
  EXPECT_STREQ(out, "ab");
  errno = 0;
  EXPECT_EQ(DosMapPath(nullptr, out, sizeof out), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(IsDriveRoot, Cases) {
  struct Case {
    const char *path;
    int root;
  } cases[] = {
      {"C:", 1},     {"c:\\", 1}, {"Z:", 1}, {"C:/", 0}, {"C:\\x", 0},
      {"C:\\\\", 0}, {"1:", 0},   {"\\", 0}, {"", 0},    {"C", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(IsDriveRoot(c.path), c.root) << c.path;
  EXPECT_EQ(IsDriveRoot(nullptr), 0);
}

// The build's own calls (what every test guard restores) map their paths.
TEST_F(DosPathTest, SystemCallsMapPaths) {
  EXPECT_EQ(oscalls.open, kSystemCalls.open);
  const std::string area = Dos(dir.path()) + "\\EXAMPLE-AREA";

  int fd = oscalls.open((area + "\\2.MSG").c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  char buf[8] = {};
  EXPECT_EQ(oscalls.read(fd, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "two");
  oscalls.close(fd);

  // An exclusive create of a name that exists in another case fails, as on a
  // file system that ignores case.
  errno = 0;
  EXPECT_EQ(oscalls.open((area + "\\2.MSG").c_str(), O_RDWR | O_CREAT | O_EXCL, 0666), -1);
  EXPECT_EQ(errno, EEXIST);

  EXPECT_EQ(oscalls.mkdir((area + "\\Sub").c_str(), 0755), 0);
  struct stat st;
  EXPECT_EQ(stat((dir / "example-area/Sub").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  EXPECT_EQ(oscalls.unlink((area + "\\2.msG").c_str()), 0);
  EXPECT_NE(access((dir / "example-area/2.msg").c_str(), F_OK), 0);

  const std::string longPath(DOSPATH_MAX + 10, 'a');
  errno = 0;
  EXPECT_EQ(oscalls.open(longPath.c_str(), O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(oscalls.unlink(longPath.c_str()), -1);
  EXPECT_EQ(oscalls.mkdir(longPath.c_str(), 0755), -1);
}

}  // namespace
