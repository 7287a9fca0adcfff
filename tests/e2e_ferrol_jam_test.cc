// ferrol on JAM bases: list, show and check of a base written through the
// library, with "!base" or the bare path; nothing is written and no lock
// is needed, also while a tosser holds byte 0 of base.jhr; damaged bases are
// checked with each problem on the file it is in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "msgbase/dates.h"
#include "msgbase/msgbase.h"
#include "msgbase/structrw/jamrec.h"
#include "tests/support/area_snapshot.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/jam_helpers.h"
#include "tests/support/run_binary.h"
#include "tests/support/stored_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

class FerrolJam : public ::testing::Test {
 protected:
  void SetUp() override {
    MBINIT init{0, 2, 0};
    MbOpenLibrary(&init);
    FakeClock clock(LocalTime(2026, 12, 16, 12, 0, 0));
    MSGAREA *area =
        MbOpenArea(dir_.Path("base").c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM | AREA_ECHO);
    ASSERT_NE(area, nullptr);
    const char *to[] = {"All", "Mary Smith", "Bob"};
    for (const char *name : to) {
      XMSG x;
      std::memset(&x, 0, sizeof x);
      std::strcpy(x.fromName, "Sysop");
      std::strcpy(x.toName, name);
      std::strcpy(x.subject, "Rules");
      x.origAddr = x.destAddr = {2, 280, 5555, 0};
      struct tm t {};
      t.tm_year = 126;
      t.tm_mon = 11;
      t.tm_mday = 16;
      t.tm_hour = 10;
      TmToStamp(&t, &x.dateWritten);
      ASSERT_EQ(JamPostOne(area, x,
                           "\x01MSGID: 2:280/5555 0000abcd\x01"
                           "CHRS: IBMPC 2",
                           "Line\r\r--- T\r * Origin: O (2:280/5555)\rSEEN-BY: 280/5555\r"),
                0);
    }
    ASSERT_EQ(area->ops->KillMsg(area, 2), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
  }
  RunResult Ferrol(std::vector<std::string> args) {
    args.insert(args.begin(), "ferrol");
    return RunBinary(FERROL_BINARY, args, dir_.path());
  }

  TempDir dir_;
};

TEST_F(FerrolJam, ListsShowsAndChecksWithoutWritingOrLocking) {
  const auto before = SnapshotFiles(dir_.path());
  // A tosser holds byte 0 of base.jhr all the while: readers take no lock.
  const std::string jhr = dir_.Path("base.jhr");
  ChildProcess tosser([&](const Channel &parent) {
    int fd = open(jhr.c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) return 1;
    parent.Send('1');
    return parent.Receive(-1) == 0 ? 0 : 2;
  });
  ASSERT_EQ(tosser.channel().Receive(), '1');

  for (const char *name : {"!base", "base"}) {
    SCOPED_TRACE(name);
    RunResult list = Ferrol({"list", name});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    // A base named without its "!" is read as that base, and said so.
    EXPECT_EQ(list.err, name[0] == '!' ? "" : "ferrol: base: read as the JAM base !base\n");
    const std::string row = "  2026-12-16 10:00:00  Sysop                 ";
    EXPECT_NE(list.out.find("\n    1       1" + row + "All    "), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("\n    2       2"), std::string::npos) << "deleted";
    EXPECT_NE(list.out.find("\n    3       3" + row + "Bob    "), std::string::npos) << list.out;
  }
  RunResult show = Ferrol({"show", "!base", "3"});
  EXPECT_EQ(show.exit_code, 0) << show.err;
  EXPECT_EQ(show.out.rfind("Message 3 of !base (JAM, uid 3)\n", 0), 0u) << show.out;
  EXPECT_NE(show.out.find("\nControl information (2):\n  MSGID: 2:280/5555 0000abcd\n"
                          "  CHRS: IBMPC 2\n"),
            std::string::npos)
      << show.out;
  EXPECT_NE(show.out.find("SEEN-BY: 280/5555"), std::string::npos) << show.out;
  RunResult gone = Ferrol({"show", "!base", "2"});
  EXPECT_EQ(gone.exit_code, 4) << gone.err;

  RunResult check = Ferrol({"check", "!base"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "!base: sound\n");
  EXPECT_EQ(tosser.Finish(), 0);
  EXPECT_EQ(SnapshotFiles(dir_.path()), before);
}

TEST_F(FerrolJam, CheckReportsEachDamageOnItsFile) {
  const std::string jhr = dir_.Read("base.jhr"), jdt = dir_.Read("base.jdt");
  const std::string jdx = dir_.Read("base.jdx");
  const uint32_t third = Le32(jdx, 20);  // message 3's header
  struct Case {
    const char *file;
    std::string content;
    std::string line;  // the first problem ferrol check prints
  } cases[] = {
      {"base.jhr", jhr.substr(0, 1000), "base.jhr: base header: 1000 bytes, shorter than 1024"},
      {"base.jdx", jdx + "\x01", "base.jdx: length 25 is not a whole number of 8-byte records"},
      {"base.jdx", jdx.substr(0, 16) + U32(0) + U32(0x10000000),
       "base.jdx: message 3: header offset 268435456 outside the headers of base.jhr"},
      {"base.jdt", jdt.substr(0, 10), "base.jdt: message 1: text at 0 of "},
      {"base.jhr", jhr.substr(0, third + 8) + U32(9999) + jhr.substr(third + 12),
       "base.jhr: message 3 at " + std::to_string(third) + ": SubfieldLen 9999 runs past"},
      {"base.jhr", jhr.substr(0, 12) + U32(5) + jhr.substr(16),
       "base.jhr: base header: ActiveMsgs 5, but the index names 2 messages"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    dir_.Write("base.jhr", jhr);
    dir_.Write("base.jdt", jdt);
    dir_.Write("base.jdx", jdx);
    dir_.Write(c.file, c.content);
    // base.jhr later than base.jdx, as a complete change leaves them: a
    // count that disagrees is then damage, not a change stopped before its
    // base header (which the next posting counts again).
    const struct timespec earlier[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.Path("base.jdx").c_str(), earlier, 0), 0);
    RunResult check = Ferrol({"check", "!base"});
    EXPECT_EQ(check.exit_code, 1) << check.out << check.err;
    EXPECT_EQ(check.out.rfind(c.line, 0), 0u) << check.out;
  }
  dir_.Write("base.jdt", jdt);
  ::unlink(dir_.Path("base.jdx").c_str());
  RunResult missing = Ferrol({"check", "!base"});
  EXPECT_EQ(missing.exit_code, 3);
  EXPECT_NE(missing.err.find("base.jdx: No such file or directory"), std::string::npos)
      << missing.err;
}

// A maintenance program deleted message 3 by its header's DELETED mark and
// kept its index record, and deleted message 2 by its record's offset alone,
// lowering ActiveMsgs to 1 and writing base.jdx last. list and check take
// the base as it is, show says a deleted number is deleted, and vantop's
// next posting counts the live messages only.
TEST_F(FerrolJam, MessagesAnotherProgramDeletedAreSkippedEverywhere) {
  std::string jhr = dir_.Read("base.jhr"), jdx = dir_.Read("base.jdx");
  JamDeleteAsOthersDo(&jhr, &jdx, {3}, {});
  // Message 2, which the set-up deleted, as such a program leaves its record.
  jdx.replace(8, 8, U32(JamNameCrc("mary smith", 10)) + U32(0xFFFFFFFF));
  dir_.Write("base.jhr", jhr);
  dir_.Write("base.jdx", jdx);
  JamIndexChangedLater(dir_.Path("base.jhr"), dir_.Path("base.jdx"));

  RunResult list = Ferrol({"list", "!base"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.err, "");
  EXPECT_NE(list.out.find("\n    1       1  2026-12-16 10:00:00  Sysop"), std::string::npos)
      << list.out;
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2) << list.out;
  for (const char *n : {"2", "3"}) {
    RunResult show = Ferrol({"show", "!base", n});
    EXPECT_EQ(show.exit_code, 4);
    EXPECT_EQ(show.out, "");
    EXPECT_EQ(show.err, std::string("ferrol: base.jhr: message ") + n +
                            " is deleted (the area holds 1 message, numbered 1 to 1)\n");
  }
  RunResult none = Ferrol({"show", "!base", "4"});
  EXPECT_EQ(none.exit_code, 4);
  EXPECT_EQ(none.err,
            "ferrol: base.jhr: no message 4 (the area holds 1 message, numbered 1 to 1)\n");
  RunResult check = Ferrol({"check", "!base"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_EQ(check.out, "!base: sound\n");

  dir_.Write("Vanto.Cfg", "ADDRESS: 2:280/5555\nAREA: !base\nORIGIN: O\nFROM: Sysop\n");
  dir_.Write("t.txt", "New\n");
  RunResult post = RunBinary(VANTOP_BINARY, {"vantop", "-Tt.txt"}, dir_.path());
  EXPECT_EQ(post.exit_code, 0) << post.out;
  EXPECT_EQ(post.err, "");  // nothing to recount
  EXPECT_EQ(Le32(dir_.Read("base.jhr"), 12), 2u);
  check = Ferrol({"check", "!base"});
  EXPECT_EQ(check.out, "!base: sound\n");
  list = Ferrol({"list", "!base"});
  EXPECT_NE(list.out.find("\n    4       4  "), std::string::npos) << list.out;
}

// A base with 150 index records naming offset 0 and no base.jlr: check
// counts every problem, prints the first 100 and says how many more, in
// text and in JSON.
TEST_F(FerrolJam, CheckKeepsTheFirstHundredProblemsAndCountsTheRest) {
  std::string zeros(150 * 8, '\0');
  dir_.Write("base.jdx", zeros);
  ASSERT_EQ(unlink(dir_.Path("base.jlr").c_str()), 0);
  RunResult check = Ferrol({"check", "!base"});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_EQ(
      check.out.rfind("base.jlr: missing (another program may take the base for absent "
                      "and make it new)\n"
                      "base.jdx: message 1: header offset 0 outside the headers of base.jhr\n",
                      0),
      0u)
      << check.out.substr(0, 300);
  const std::string tail =
      "base.jdx: message 99: header offset 0 outside the headers of base.jhr\n"
      "!base: 52 more problems not shown\n"
      "!base: 152 problems\n";
  ASSERT_GE(check.out.size(), tail.size());
  EXPECT_EQ(check.out.substr(check.out.size() - tail.size()), tail);
  EXPECT_EQ(std::count(check.out.begin(), check.out.end(), '\n'), 102);
  RunResult json = Ferrol({"--json", "check", "!base"});
  EXPECT_EQ(json.exit_code, 1);
  const std::string end = "outside the headers of base.jhr\"],\n\"more_problems\":52}\n";
  ASSERT_GE(json.out.size(), end.size());
  EXPECT_EQ(json.out.substr(json.out.size() - end.size()), end);
}

}  // namespace
