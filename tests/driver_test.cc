// The driver in-process: settings assembly with -1, the area type and path
// handed to the library, the out-of-memory exits and FinishRun.
#include "front/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/strings.h"
#include "front/textfile.h"
#include "msgbase/driver.h"
#include "msgbase/msgbase.h"
#include "tests/support/console_text.h"
#include "tests/support/front_fixture.h"
#include "tests/support/temp_dir.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// A driver that records how the area was asked for and refuses to open it.
struct OpenRequest {
  int count = 0;
  std::string path;
  uint16_t mode = 0;
  uint16_t type = 0;
  uint16_t default_zone = 0;
};
OpenRequest request;

MSGAREA *RefusingOpen(const char *path, uint16_t mode, uint16_t type) {
  ++request.count;
  request.path = path;
  request.mode = mode;
  request.type = type;
  request.default_zone = mi.defaultZone;
  ferrolerr = MBERR_BADFILE;
  return nullptr;
}

// Each built-in slot holds a copy of its driver's row whose open refuses:
// the names, files and origin files stay those of the format.
class RefusingDrivers {
 public:
  RefusingDrivers() {
    request = OpenRequest{};
    for (MBDRIVERSLOT slot : kSlots) {
      saved_[slot] = MbDriverAt(slot);
      refusing_[slot] = *saved_[slot];
      refusing_[slot].name = "refusing";
      refusing_[slot].OpenArea = RefusingOpen;
      MbSetDriver(slot, &refusing_[slot]);
    }
  }
  ~RefusingDrivers() {
    for (MBDRIVERSLOT slot : kSlots) MbSetDriver(slot, saved_[slot]);
  }

 private:
  static constexpr MBDRIVERSLOT kSlots[] = {MBDRIVER_MSGDIR, MBDRIVER_SQUISH, MBDRIVER_JAM};
  const MBDRIVER *saved_[3] = {};
  MBDRIVER refusing_[3];
};

int RunMain(const std::vector<std::string> &args, std::string &out) {
  Argv a(args);
  CaptureStdout();
  int rc = VantoMain(a.argc(), a.argv());
  out = GetCapturedStdout();
  return rc;
}

}  // namespace

TEST(Driver, AreaTypeAndPathHandedToTheLibrary) {
  TempDir dir;
  std::string text = dir.Write("t.txt", "Hello\n");
  std::string area = dir.Path("area");
  struct Case {
    std::string config;
    std::vector<std::string> switches;
    std::string path;
    uint16_t type;
    uint16_t zone;
    bool reads_origin;
  } cases[] = {
      {"AREA: " + area, {}, area, AREA_MSGDIR | AREA_ECHO, 3, true},
      {"AREA: " + area + "\\\\", {}, area, AREA_MSGDIR | AREA_ECHO, 3, true},
      {"AREA: $" + area, {}, area, AREA_SQUISH, 3, true},
      {"AREA: !" + area, {}, area, AREA_JAM | AREA_ECHO, 3, true},
      {"AREA: " + area, {"-N4:5/6"}, area, AREA_MSGDIR, 2, false},
      {"AREA: $" + area, {"-N4:5/6"}, area, AREA_SQUISH, 2, false},
      {"AREA: !" + area, {"-N4:5/6"}, area, AREA_JAM, 2, false},
      {"AREA: !" + area + "\nMSGTYPE: LOCAL", {}, area, AREA_JAM | AREA_LOCAL, 3, false},
      {"AREA: !" + area + "\nMSGTYPE: CONFERENCE", {}, area, AREA_JAM | AREA_ECHO, 3, false},
      {"AREA: $" + area + "\nMSGTYPE: LOCAL", {}, area, AREA_SQUISH, 3, false},
      {"AREA: " + area + "\nMSGTYPE: LOCAL", {}, area, AREA_MSGDIR | AREA_ECHO, 3, false},
      {"AREA: " + area + "\nMSGTYPE: CONFERENCE", {}, area, AREA_MSGDIR | AREA_ECHO, 3, false},
      {"AREA: " + area + "\nORIGIN: Set", {}, area, AREA_MSGDIR | AREA_ECHO, 3, false},
      {"AREA: other", {"-M" + area}, area, AREA_MSGDIR | AREA_ECHO, 3, true},
  };
  for (const Case &c : cases) {
    std::string config = dir.Write("v.cfg", "ADDRESS: 2:280/5555\n" + c.config + "\n");
    std::vector<std::string> args = {"vantop", "-T" + text, "-C" + config, "-O3:1/1"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    RefusingDrivers drivers;
    std::string out;
    EXPECT_EQ(RunMain(args, out), EXIT_AREAOPEN) << c.config;
    std::string origin_line;
    if (c.reads_origin) {
      const std::string origin = (c.type & AREA_SQUISH) ? area + ".SQO"
                                 : (c.type & AREA_JAM)  ? area + ".JAO"
                                                        : area + "/ORIGIN.";
      origin_line = "Reading " + origin + "\n";
    }
    EXPECT_EQ(out, kBanner + "Reading " + text + "\n" + origin_line +
                       ErrorText("Message base open failed with error code 2"))
        << c.config;
    EXPECT_EQ(request.count, 1);
    EXPECT_EQ(request.path, c.path) << c.config;
    EXPECT_EQ(request.mode, AREAMODE_OPEN_OR_CREATE);
    EXPECT_EQ(request.type, c.type) << c.config;
    EXPECT_EQ(request.default_zone, c.zone) << c.config;
  }
}

TEST(Driver, OverLongAreaPathNeverReachesTheLibrary) {
  TempDir dir;
  std::string text = dir.Write("t.txt", "Hello\n");
  std::string config =
      dir.Write("v.cfg", "ADDRESS: 2:280/5555\nAREA: " + std::string(79, 'a') + "\n");
  RefusingDrivers drivers;
  std::string out;
  EXPECT_EQ(RunMain({"vantop", "-T" + text, "-C" + config}, out), EXIT_AREAOPEN);
  EXPECT_EQ(out, kBanner + "Reading " + text + "\n" + ErrorText("Message area path too long"));
  EXPECT_EQ(request.count, 0);
}

TEST(Driver, FirstLineBecomesSubjectUnlessSubjectSwitch) {
  TempDir dir;
  std::string text = dir.Write("t.txt", "SUBJ: From the head\n\nNew release  \nBody line\n");
  std::string config = dir.Write("v.cfg", "ADDRESS: 2:280/5555\nSUBJ: From the config\n");
  struct Case {
    std::vector<std::string> switches;
    std::string subject;
    std::vector<std::string> lines;
  } cases[] = {
      {{"-1"}, "New release", {"Body line\r"}},
      {{"-1", "-JGiven_here"}, "Given here", {"New release\r", "Body line\r"}},
      {{"-JGiven", "-1"}, "Given", {"New release\r", "Body line\r"}},
      {{}, "From the head", {"New release\r", "Body line\r"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"vantop", "-T" + text, "-C" + config};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    Argv a(args);
    ScopedPostConfig s;
    CaptureStdout();
    ASSERT_EQ(PrepareRun(s.pc, a.argc(), a.argv()), 0);
    GetCapturedStdout();
    EXPECT_EQ(s.pc.subject, c.subject);
    std::vector<std::string> lines(s.pc.lines, s.pc.lines + s.pc.line_count);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(s.pc.text_total, c.lines.size() == 1 ? 10u : 22u);
  }
}

TEST(Driver, OutOfMemory) {
  TempDir dir;
  std::string text = dir.Write("t.txt", "one\ntwo\n");
  std::string config = dir.Write("v.cfg", "ADDRESS: 2:280/5555\n");
  std::vector<std::string> args = {"vantop", "-T" + text, "-C" + config};
  std::string out;
  {
    RefuseAllocAfter refuse(0);  // the part buffer
    EXPECT_EQ(RunMain(args, out), EXIT_NOMEMORY);
    EXPECT_EQ(out, kBanner + ErrorText("Out of memory"));
  }
  {
    RefuseAllocAfter refuse(3);  // part buffer, line table, first line; not the second
    EXPECT_EQ(RunMain(args, out), EXIT_NOMEMORY);
    EXPECT_EQ(out, kBanner + "Reading " + text + "\n" + ErrorText("Out of memory"));
  }
}

TEST(FinishRun, ReleasesAndReports) {
  TempDir dir;
  for (int status : {EXIT_DONE, EXIT_NOLIST, EXIT_HELP}) {
    POSTCONFIG pc;
    InitPostConfig(pc);
    CopyField(pc.text_path, dir.Write("t.txt", "a\nb\nc\n"));
    Argv a({"vantop", "-T" + std::string(pc.text_path)});
    CaptureStdout();
    ASSERT_EQ(ScanCommandLine(pc, a.argc(), a.argv()), 0);
    ASSERT_EQ(LoadTextFile(pc), 1);
    GetCapturedStdout();
    CaptureStdout();
    EXPECT_EQ(FinishRun(pc, status), status);
    EXPECT_EQ(GetCapturedStdout(), status == EXIT_DONE ? "\nDone! (exit 0)\n" : "");
    EXPECT_EQ(pc.lines, nullptr);
    EXPECT_EQ(pc.part_buffer, nullptr);
  }
}
