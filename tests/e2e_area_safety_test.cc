// The real programs against inputs that must not stall or break a run: a
// FIFO wherever a file is read, a file-size limit below what a posting
// writes, and a Squish data file that is a link to someone else's file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A run that blocks on a FIFO would be ended at this bound and fail.
constexpr int kBound = 20;

const char kConfig[] = "ADDRESS: 2:280/5555\nFROM: Sysop\n";

class AreaSafety : public testing::Test {
 protected:
  RunResult Vantop(std::vector<std::string> args) { return Vantop(dir_, args); }
  static RunResult Vantop(const TempDir &dir, std::vector<std::string> args) {
    args.insert(args.begin(), VANTOP_BINARY);
    return RunBinary(VANTOP_BINARY, args, dir.path(), kBound);
  }
  RunResult Ferrol(std::vector<std::string> args) { return Ferrol(dir_, args); }
  static RunResult Ferrol(const TempDir &dir, std::vector<std::string> args) {
    args.insert(args.begin(), FERROL_BINARY);
    return RunBinary(FERROL_BINARY, args, dir.path(), kBound);
  }
  static void Fifo(const TempDir &dir, const std::string &name) {
    ASSERT_EQ(mkfifo(dir.Path(name).c_str(), 0644), 0) << name;
  }
  std::vector<std::string> Names(const std::string &sub) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_.Path(sub))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
};

TEST_F(AreaSafety, AFifoWhereAFileIsReadNeverStallsARun) {
  struct Case {
    const char *fifo;   // what is a FIFO
    std::string shown;  // its path as the program names it
    const char *area;   // AREA: setting
    std::vector<std::string> extra;
    int exit;
    const char *line;  // the error line, or "Done!"
  };
  const Case cases[] = {
      {"Vanto.Cfg", "Vanto.Cfg", "area", {}, 3, "Configuration file not found!"},
      {"post.txt", "post.txt", "area", {}, 3, "Text file not found!"},
      {"area/ORIGIN.", "area/ORIGIN.", "area", {}, 0, "Done!"},
      {"base.SQO", "base.SQO", "$base", {}, 0, "Done!"},
      {"names.lst", "names.lst", "area", {"-@names.lst"}, 6, "List file not found!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fifo);
    TempDir dir;
    fs::create_directory(dir.Path("area"));
    if (std::string(c.fifo) != "Vanto.Cfg") {
      dir.Write("Vanto.Cfg", std::string(kConfig) + "AREA: " + c.area + "\n");
    }
    if (std::string(c.fifo) != "post.txt") dir.Write("post.txt", "Hello\n");
    Fifo(dir, c.fifo);
    std::vector<std::string> args = {"-Tpost.txt", "-CVanto.Cfg"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = Vantop(dir, args);
    EXPECT_EQ(r.exit_code, c.exit) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.shown + ": not a regular file"), std::string::npos) << r.err;
    if (c.exit == 0) {
      // The built-in origin stood in for the one that could not be read.
      RunResult check = Ferrol(dir, {"check", std::string(c.area)});
      EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    }
  }
}

TEST_F(AreaSafety, FerrolNeverStallsOnAFifoInAnArea) {
  dir_.Write("Vanto.Cfg", std::string(kConfig) + "AREA: area\n");
  dir_.Write("post.txt", "Hello\n");
  ASSERT_EQ(Vantop({"-Tpost.txt", "-CVanto.Cfg"}).exit_code, 0);
  Fifo(dir_, "area/3.msg");
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"list", "area"}, {"show", "area", "3"}, {"check", "area"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = Ferrol(args);
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_LT(r.exit_code, 128) << "ended by the bound, not by ferrol";
    EXPECT_NE((r.out + r.err).find("3.msg"), std::string::npos) << r.out << r.err;
  }
  for (const char *file : {"fifo.sqd", "fifo.sqi"}) {
    SCOPED_TRACE(file);
    std::string other_file = std::string(file).substr(5) == "sqd" ? "fifo.sqi" : "fifo.sqd";
    dir_.Write(other_file, "");
    Fifo(dir_, file);
    for (const char *command : {"list", "check"}) {
      RunResult r = Ferrol({command, "$fifo"});
      EXPECT_NE(r.exit_code, 0) << command << r.out;
      EXPECT_LT(r.exit_code, 128) << command;
    }
    fs::remove(dir_.Path(file));
    fs::remove(dir_.Path(other_file));
  }
}

// A posting that the file-size limit cuts: the write fails (the signal is
// ignored), the run says so with exit 7 and the system's reason, and the
// area holds what it held.
TEST_F(AreaSafety, AFileSizeLimitFailsTheRunAndKeepsTheArea) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
  dir_.Write("Vanto.Cfg", std::string(kConfig) + "AREA: area\n");
  dir_.Write("post.txt", "An earlier message.\n");
  ASSERT_EQ(Vantop({"-Tpost.txt", "-CVanto.Cfg"}).exit_code, 0);
  const std::string earlier = dir_.Read("area/2.msg");
  dir_.Write("post.txt", std::string(3000, 'x') + "\n");
  RunResult r = RunBinary("/usr/bin/prlimit",
                          {"prlimit", "--fsize=1000", VANTOP_BINARY, "-Tpost.txt", "-CVanto.Cfg"},
                          dir_.path(), kBound);
  EXPECT_EQ(r.exit_code, 7) << r.out;
  EXPECT_NE(r.out.find("Message write failed with error code 4!"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Done!"), std::string::npos);
  EXPECT_NE(r.err.find("vantop: area: File too large\n"), std::string::npos) << r.err;
  EXPECT_EQ(Names("area"), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(dir_.Read("area/2.msg"), earlier);
  ASSERT_EQ(Vantop({"-Tpost.txt", "-CVanto.Cfg"}).exit_code, 0);
  EXPECT_EQ(Names("area"), (std::vector<std::string>{"2.msg", "3.msg"}));
  EXPECT_EQ(Ferrol({"check", "area"}).exit_code, 0);
}

TEST_F(AreaSafety, AFileSizeLimitFailsASquishPostingAndKeepsTheBase) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
  dir_.Write("Vanto.Cfg", std::string(kConfig) + "AREA: $base\n");
  dir_.Write("post.txt", "An earlier message.\n");
  ASSERT_EQ(Vantop({"-Tpost.txt", "-CVanto.Cfg"}).exit_code, 0);
  const std::string shown = Ferrol({"show", "$base", "1"}).out;
  dir_.Write("post.txt", std::string(3000, 'x') + "\n");
  RunResult r = RunBinary("/usr/bin/prlimit",
                          {"prlimit", "--fsize=2000", VANTOP_BINARY, "-Tpost.txt", "-CVanto.Cfg"},
                          dir_.path(), kBound);
  EXPECT_EQ(r.exit_code, 7) << r.out;
  EXPECT_EQ(r.out.find("Done!"), std::string::npos);
  EXPECT_NE(r.err.find("vantop: $base: File too large\n"), std::string::npos) << r.err;
  EXPECT_EQ(Ferrol({"show", "$base", "1"}).out, shown);
  ASSERT_EQ(Vantop({"-Tpost.txt", "-CVanto.Cfg"}).exit_code, 0);
  RunResult check = Ferrol({"check", "$base"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
}

// A data file that is a link to a file elsewhere which holds bytes, with no
// index: never made new over those bytes.
TEST_F(AreaSafety, ALinkedDataFileThatHoldsBytesIsNeverMadeNew) {
  dir_.Write("Vanto.Cfg", std::string(kConfig) + "AREA: $base\n");
  dir_.Write("post.txt", "Hello\n");
  const std::string theirs = "someone else's file\n";
  dir_.Write("elsewhere", theirs);
  fs::create_symlink(dir_.Path("elsewhere"), dir_.Path("base.sqd"));
  RunResult r = Vantop({"-Tpost.txt", "-CVanto.Cfg"});
  EXPECT_NE(r.exit_code, 0) << r.out;
  EXPECT_EQ(dir_.Read("elsewhere"), theirs);
}
}  // namespace
