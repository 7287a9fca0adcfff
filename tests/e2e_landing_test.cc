// End-to-end runs about where a posting lands: an area path that names a
// Squish or JAM base without its "$" or "!" is refused before anything is
// made (ferrol reads it as that base), and settings in a text's head that
// move the posting are said on standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/area_snapshot.h"
#include "tests/support/console_text.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace {

const char kConfig[] =
    "ADDRESS: 2:280/5555\n"
    "ORIGIN: Test origin\n"
    "FROM: Sysop\n";

class Landing : public testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("Vanto.Cfg", kConfig);
    dir_.Write("t.txt", "Hello\n");
  }
  RunResult Vantop(std::vector<std::string> args) {
    args.insert(args.begin(), "vantop");
    return RunBinary(VANTOP_BINARY, args, dir_.path());
  }
  // The messages of a *.MSG area (none when it is not there).
  int Messages(const std::string &area) {
    int n = 0;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir_.Path(area), ec)) {
      n += e.path().extension() == ".msg";
    }
    return n;
  }
  RunResult Ferrol(std::vector<std::string> args) {
    args.insert(args.begin(), "ferrol");
    return RunBinary(FERROL_BINARY, args, dir_.path());
  }

  TempDir dir_;
};

// echo/general where only a base of that name stands: a *.MSG area made
// there would hold messages no program looks for. Refused through -M and
// AREA:, in a real run and a dry run, with nothing made (no directory, no
// serial file).
TEST_F(Landing, AnAreaPathBesideABaseIsRefused) {
  ASSERT_EQ(mkdir(dir_.Path("echo").c_str(), 0755), 0);
  dir_.Write("area.cfg", std::string(kConfig) + "AREA: echo/general\n");
  const std::string refused =
      kBanner + "Reading t.txt\n" + ErrorText("Message base open failed with error code 5");
  struct Case {
    const char *mark;
    const char *kind;
  };
  for (const Case &c : {Case{"$", "Squish"}, Case{"!", "JAM"}}) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(Vantop({"-Tt.txt", std::string("-M") + c.mark + "echo/general"}).exit_code, 0);
    ASSERT_EQ(unlink(dir_.Path("Vanto.Ser").c_str()), 0);
    const auto before = SnapshotFiles(dir_.path());
    const std::string why = std::string("vantop: echo/general: no such *.MSG area, and a ") +
                            c.kind + " base of that name is there: write " + c.mark +
                            "echo/general to post into it, quoted on a command line ('-M" + c.mark +
                            "echo/general'), where the shell takes an unquoted " + c.mark + "\n";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-Tt.txt", "-Mecho/general"},
          {"-Tt.txt", "-Carea.cfg"},
          {"-Tt.txt", "-Mecho/general", "-D"},
          {"-Tt.txt", "-Carea.cfg", "-D", "-Q"}}) {
      SCOPED_TRACE(args[1] + " " + (args.size() > 2 ? args[2] : ""));
      RunResult r = Vantop(args);
      EXPECT_EQ(r.exit_code, 5);
      EXPECT_EQ(r.out, refused);
      EXPECT_EQ(r.err, why);
    }
    EXPECT_EQ(SnapshotFiles(dir_.path()), before);
    EXPECT_FALSE(dir_.Exists("echo/general"));

    // ferrol reads the name as the base, and says so.
    RunResult list = Ferrol({"list", "echo/general"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.err, std::string("ferrol: echo/general: read as the ") + c.kind + " base " +
                            c.mark + "echo/general\n");
    EXPECT_EQ(list.out, Ferrol({"list", std::string(c.mark) + "echo/general"}).out);
    RunResult check = Ferrol({"--json", "check", "echo/general"});
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_NE(check.out.find(std::string("\"format\":\"") + c.kind + "\""), std::string::npos)
        << check.out;
    for (const char *ext : {".sqd", ".sqi", ".jhr", ".jdt", ".jdx", ".jlr"}) {
      unlink(dir_.Path(std::string("echo/general") + ext).c_str());
    }
    unlink(dir_.Path("Vanto.Ser").c_str());
  }

  // Where the directory is there too, it is the *.MSG area that was meant.
  ASSERT_EQ(Vantop({"-Tt.txt", "-M$echo/both"}).exit_code, 0);
  ASSERT_EQ(mkdir(dir_.Path("echo/both").c_str(), 0755), 0);
  RunResult r = Vantop({"-Tt.txt", "-Mecho/both"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Messages("echo/both"), 1);
}

// A head closed by its first line of text that sets the area, the kind or a
// netmail address: kept, and each such line named on standard error, even
// with -Q. Closed by END OF CONFIG the head is deliberate and draws nothing.
TEST_F(Landing, SettingsFromATextsHeadThatMoveThePostingAreSaid) {
  struct Case {
    const char *text;
    const char *area;  // where the message landed
    const char *err;
  };
  const Case cases[] = {
      {"Area: FIDOTEST\nSubj: Rules\n\nBe nice.\n", "FIDOTEST",
       "vantop: rules.txt:1: AREA: FIDOTEST taken from the text's head; end a head with END OF "
       "CONFIG\n"},
      {"subj: Rules\nmsgtype: LOCAL\nNETMAIL:  2:280/1 \nBe nice.\n", "area",
       "vantop: rules.txt:2: MSGTYPE: LOCAL taken from the text's head; end a head with END OF "
       "CONFIG\n"
       "vantop: rules.txt:3: NETMAIL: 2:280/1 taken from the text's head; end a head with END OF "
       "CONFIG\n"},
      {"AREA: FIDOTEST\n", "FIDOTEST",  // a head that ends with the file
       "vantop: rules.txt:1: AREA: FIDOTEST taken from the text's head; end a head with END OF "
       "CONFIG\n"},
      {"Area: FIDOTEST\nMSGTYPE: LOCAL\nEND OF CONFIG\nBe nice.\n", "FIDOTEST", ""},
      {"Subj: Rules\nFrom: Moderator\nBe nice.\n", "area", ""},
  };
  dir_.Write("Vanto.Cfg", std::string(kConfig) + "AREA: area\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    dir_.Write("rules.txt", c.text);
    // -Q holds back standard output only.
    const std::vector<bool> runs =
        &c == &cases[0] ? std::vector<bool>{false, true} : std::vector<bool>{false};
    for (bool quiet : runs) {
      std::vector<std::string> args = {"-Trules.txt"};
      if (quiet) args.push_back("-Q");
      RunResult r = Vantop(args);
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out.empty(), quiet);
    }
    EXPECT_EQ(Messages(c.area), &c == &cases[0] ? 2 : 1);
    std::filesystem::remove_all(dir_.Path("area"));
    std::filesystem::remove_all(dir_.Path("FIDOTEST"));
  }
}

}  // namespace
