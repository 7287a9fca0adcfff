// End-to-end runs of the built program in a fresh directory: exit codes and
// the exact bytes it prints on both streams, up to the opening of the
// message area.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vantop_test.h"

namespace {

// Sets no ORIGIN:, so a run that looks for an origin reads area/ORIGIN. and, finding none, reports
// the default text. The value "area" has to match a link made in SetUp, or the driver would create
// the directory and the run would not stop at the open.
const char kConfig[] = "ADDRESS: 2:280/5555\nAREA: area\n";

std::string Repeat(char c, size_t n) { return std::string(n, c); }

class EndToEnd : public VantopTest {
 protected:
  // These runs end at the area open. The *.MSG driver opens or creates any
  // directory it can, so the area paths they name are dangling links, which
  // it can neither open nor create.
  void SetUp() override {
    // The target's parent directory "missing" does not exist, so following a link gives ENOENT,
    // while creating a directory under the link's own name gives EEXIST. The name of 78 characters
    // is the longest AREA: value that OverLongPaths expects to pass the length check.
    for (const std::string &name : {std::string("area"), std::string("echo"), Repeat('a', 78)}) {
      ASSERT_EQ(symlink("missing/area", dir_.Path(name).c_str()), 0);
    }
  }
};

// Exit code 5 also stands for an area path that is too long, so this text is what proves that a
// run got as far as the open.
std::string OpenFailed() { return ErrorText("Message base open failed with error code 5"); }

// The stderr lines of a run that used the default origin text and then
// found the area path taken by a dangling link.
std::string OriginAndAreaLines(const std::string &area) {
  // The area appears twice because two separate messages are expected, in this order: first the
  // origin fallback, then the failed open. The reason is EEXIST, not ENOENT, because the link
  // itself occupies the name.
  return "vantop: no ORIGIN: set and no origin file for " + area +
         ": the default origin text is used\n"
         "vantop: " +
         area + ": " + std::strerror(EEXIST) + "\n";
}

}  // namespace

// No configuration or text file is written here, yet the runs end with 1 and not 3: switches are
// judged before any file is looked for. Where a value stands apart, the hint joins the two
// arguments as typed, so "/m" and "area" give "/marea".
TEST_F(EndToEnd, HelpScreen) {
  // What was wrong is said on standard error; the help screen stays as it is.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, ""},
      {{"-?"}, ""},
      {{"/?"}, ""},
      {{"-Tt.txt", "-x"}, "vantop: unknown switch -x\n"},
      {{"/Z"}, "vantop: unknown switch /Z\n"},
      {{"-Tt.txt", "-"}, "vantop: unknown switch -\n"},
      {{"t.txt"}, "vantop: not a switch: t.txt\n"},
      {{"-T", "t.txt"}, "vantop: switch -T takes its value without a space: -Tt.txt\n"},
      {{"-Tt.txt", "/m", "area"}, "vantop: switch /m takes its value without a space: /marea\n"},
  };
  for (const auto &c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kBanner + kHelpScreen);
    EXPECT_EQ(r.err, c.err);
  }
}

// The directory holds no configuration file either, so this also fixes the order: the missing -T
// is reported before the configuration is looked for. Both errors exit with 3, and only the text
// tells them apart.
TEST_F(EndToEnd, NoTextSwitch) {
  RunResult r = Run({"-K", "-Mx"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, kBanner + ErrorText("No text file supplied"));
  EXPECT_EQ(r.err,
            "vantop: no -T given: name the text file to post (-T<file>, or -T- for standard "
            "input)\n");
}

TEST_F(EndToEnd, MissingConfigurationFile) {
  dir_.Write("t.txt", "Hello\n");
  RunResult r = Run({"-Tt.txt"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, kBanner + ErrorText("Configuration file not found"));  // text not read
  // The second place looked in lies under the test directory, which therefore serves as the home
  // directory of the run. VANTO_SYSCONF_DIR must be a string literal, since it is joined to its
  // neighbours at compile time.
  EXPECT_EQ(r.err, "vantop: Vanto.Cfg not found; looked for ./Vanto.Cfg, " + dir_.path() +
                       "/.config/vanto/Vanto.Cfg, " VANTO_SYSCONF_DIR "/Vanto.Cfg\n");

  // With -C only the named file is tried, so the message gives that path and the system's reason
  // instead of a list of places.
  r = Run({"-Tt.txt", "-Cabsent.cfg"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, kBanner + ErrorText("Configuration file not found"));
  EXPECT_EQ(r.err, "vantop: absent.cfg: " + std::string(std::strerror(ENOENT)) + "\n");
}

TEST_F(EndToEnd, MissingTextFile) {
  dir_.Write("Vanto.Cfg", kConfig);
  RunResult r = Run({"-Tabsent.txt"});
  EXPECT_EQ(r.exit_code, 3);
  // The "Reading" line comes before the attempt to open the file, so it is expected even though
  // the file is absent.
  EXPECT_EQ(r.out, kBanner + "Reading absent.txt\n" + ErrorText("Text file not found"));
  EXPECT_EQ(r.err, "vantop: absent.txt: " + std::string(std::strerror(ENOENT)) + "\n");
}

TEST_F(EndToEnd, NoAddress) {
  dir_.Write("Vanto.Cfg", "AREA: area\n");
  dir_.Write("t.txt", "Hello\n");
  RunResult r = Run({"-Tt.txt"});
  EXPECT_EQ(r.exit_code, 4);
  // The address is checked after the text is read but before any origin file is tried, hence a
  // "Reading t.txt" line and no origin line.
  EXPECT_EQ(r.out, kBanner + "Reading t.txt\n" + ErrorText("No address set"));
  EXPECT_EQ(r.err, "vantop: no ADDRESS: in ./Vanto.Cfg and no -O given\n");
}

TEST_F(EndToEnd, ReachesTheAreaOpen) {
  // Every run that gets this far ends at the open with the library's error
  // code.
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("noaddr.cfg", "AREA: area\n");
  dir_.Write("t.txt", "Subject here\nHello\n");
  const std::string origin_and_area = OriginAndAreaLines("area");
  const std::string missing = std::strerror(ENOENT);
  // Two cases differ from the rest. With -N no origin is looked up, so its line and the fallback
  // notice are both absent. For $sq/base the "$" is dropped from the origin's file name, and the
  // open fails with ENOENT because no directory sq exists.
  struct Case {
    std::vector<std::string> args;
    std::string origin_line;
    std::string err;
  } cases[] = {
      {{"-Tt.txt"}, "Reading area/ORIGIN.\n", origin_and_area},
      {{"-Cnoaddr.cfg", "-Tt.txt", "-O2:280/5555"}, "Reading area/ORIGIN.\n", origin_and_area},
      {{"-Tt.txt", "-1"}, "Reading area/ORIGIN.\n", origin_and_area},
      {{"-Tt.txt", "-1", "-JSubj"}, "Reading area/ORIGIN.\n", origin_and_area},
      {{"-Tt.txt", "-N1:2/3"}, "", "vantop: area: " + std::string(std::strerror(EEXIST)) + "\n"},
      {{"-Tt.txt", "-M$sq/base"},
       "Reading sq/base.SQO\n",
       "vantop: no ORIGIN: set and no origin file for $sq/base: the default origin text is "
       "used\nvantop: $sq/base: " +
           missing + "\n"},
      {{"-Tt.txt", "-@" + Repeat('l', 200)}, "Reading area/ORIGIN.\n", origin_and_area},
  };
  for (const Case &c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 5) << c.args.back();
    EXPECT_EQ(r.out, kBanner + "Reading t.txt\n" + c.origin_line + OpenFailed()) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

TEST_F(EndToEnd, TextFileKeptWhenTheRunEndsEarly) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "Hello\n");
  RunResult r = Run({"-Tt.txt", "-K"});
  // Exit 5 shows that the run got past reading t.txt to the area open; without this check, the
  // file's survival would say nothing about -K.
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_TRUE(dir_.Exists("t.txt"));
}

TEST_F(EndToEnd, OverLongPaths) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "Hello\n");
  dir_.Write("long-area.cfg", "ADDRESS: 2:280/5555\nAREA: " + Repeat('a', 79) + "\n");
  // These 78 characters match the link made in SetUp, so this path passes the length check and
  // then fails at the open.
  dir_.Write("fit-area.cfg", "ADDRESS: 2:280/5555\nAREA: " + Repeat('a', 78) + "\n");
  const std::string t79 = Repeat('t', 79);
  // The cases sit on both sides of each limit: a text path of 79 passes and one of 80 does not,
  // while an AREA: value passes at 78 and fails at 79. Where both the text and configuration paths
  // are too long, the configuration is reported. With -Mecho the long AREA: value is replaced
  // before its length is checked.
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int exit_code;
    std::string after_banner;
  } cases[] = {
      {"text 80", {"-T" + Repeat('t', 80)}, 3, ErrorText("Text file path too long")},
      {"text 5000", {"-T" + Repeat('t', 5000)}, 3, ErrorText("Text file path too long")},
      {"text 79", {"-T" + t79}, 3, "Reading " + t79 + "\n" + ErrorText("Text file not found")},
      {"config 80",
       {"-Tt.txt", "-C" + Repeat('c', 80)},
       3,
       ErrorText("Configuration file path too long")},
      {"config before text",
       {"-T" + Repeat('t', 80), "-C" + Repeat('c', 80)},
       3,
       ErrorText("Configuration file path too long")},
      {"area config 79",
       {"-Tt.txt", "-Clong-area.cfg"},
       5,
       "Reading t.txt\n" + ErrorText("Message area path too long")},
      {"area config 78",
       {"-Tt.txt", "-Cfit-area.cfg"},
       5,
       "Reading t.txt\nReading " + Repeat('a', 78) + "/ORIGIN.\n" + OpenFailed()},
      {"area switch 80",
       {"-Tt.txt", "-M" + Repeat('m', 80)},
       5,
       "Reading t.txt\n" + ErrorText("Message area path too long")},
      {"area switch replaces",
       {"-Tt.txt", "-Clong-area.cfg", "-Mecho"},
       5,
       "Reading t.txt\nReading echo/ORIGIN.\n" + OpenFailed()},
  };
  for (const Case &c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.out, kBanner + c.after_banner) << c.name;
  }
}

TEST_F(EndToEnd, ProgramDirectoryTooLongForTheDefaultConfiguration) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "Hello\n");
  // Only argv[0] carries this long directory, which need not exist. The first run fails although
  // Vanto.Cfg is in the working directory, so the length check comes before that file is used.
  const std::string program = "/" + Repeat('d', 80) + "/vantop";
  RunResult r = Run({"-Tt.txt"}, RunOptions().Argv0(program));
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, kBanner + ErrorText("Configuration file path too long"));

  // Raised only when the default is used.
  r = Run({"-Tt.txt", "-CVanto.Cfg"}, RunOptions().Argv0(program));
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out, kBanner + "Reading t.txt\nReading area/ORIGIN.\n" + OpenFailed());
}
