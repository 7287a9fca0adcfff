// End-to-end runs of the built program as scheduled jobs use it: waiting for
// a base another program holds, the text from a pipe, dry runs that change
// nothing, quiet runs, the log of concurrent runs, and the opt-in kludges.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/area_snapshot.h"
#include "tests/support/child_process.h"
#include "tests/support/console_text.h"
#include "tests/support/run_binary.h"
#include "tests/support/stored_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vantop_test.h"

namespace {

const char kConfig[] =
    "ADDRESS: 2:280/5555\n"
    "AREA: area\n"
    "ORIGIN: Test origin\n"
    "FROM: Sysop\n";

const std::string kDone = "\nDone! (exit 0)\n";

class Unattended : public VantopTest {
 protected:
  // The control information of a stored *.MSG message, one item per entry.
  std::vector<std::string> Kludges(const std::string &name) {
    std::string file = dir_.Read(name);
    std::vector<std::string> items;
    for (size_t at = 190; at < file.size() && file[at] == '\x01';) {
      size_t end = file.find('\r', at);
      items.push_back(file.substr(at + 1, end - at - 1));
      at = end + 1;
    }
    return items;
  }
};

}  // namespace

// Another process holds the Squish area lock for 2 s: with WAIT: the run
// says what it waits for, takes the base once it is free and posts.
TEST_F(Unattended, WaitsForABusyBaseAndThenPosts) {
  dir_.Write("Vanto.Cfg", std::string(kConfig) + "AREA: $base\nWAIT: 30\n");
  dir_.Write("t.txt", "Hello\n");
  ASSERT_EQ(Run({"-Tt.txt"}).exit_code, 0);
  const std::string data = dir_.Path("base.sqd");
  ChildProcess holder([&](const Channel &parent) { return HoldAreaLock(data, parent, 2); });
  ASSERT_EQ(holder.channel().Receive(), '1');
  RunResult r = Run({"-Tt.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + "Reading t.txt\nWriting $base  01/01 \b\b\b\b\b\b01/01 \n" + kDone);
  EXPECT_EQ(r.err, "vantop: $base: locked by another program; waiting up to 30 s for the area\n");
  EXPECT_EQ(Le32(dir_.Read("base.sqd"), 4), 2u) << "both messages stored";
  EXPECT_EQ(holder.Finish(), 0);

  // The time runs out while the lock is held: the open fails as without it.
  ChildProcess keeper([&](const Channel &parent) { return HoldAreaLock(data, parent); });
  ASSERT_EQ(keeper.channel().Receive(), '1');
  r = Run({"-Tt.txt", "-B1"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out,
            kBanner + "Reading t.txt\n" + ErrorText("Message base open failed with error code 5"));
  EXPECT_EQ(r.err,
            "vantop: $base: locked by another program; waiting up to 1 s for the area\n"
            "vantop: $base: locked by another program\n");
  EXPECT_EQ(keeper.Finish(), 0);
  EXPECT_EQ(Le32(dir_.Read("base.sqd"), 4), 2u);
}

// -T- reads head and body from standard input; -K then deletes nothing.
TEST_F(Unattended, TextFromAPipe) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("-", "a file named -\n");
  RunResult r =
      RunBinary("/bin/sh",
                {"sh", "-c",
                 "printf 'SUBJ: Piped\\n\\nFrom a pipe\\n' | " VANTOP_BINARY " -CVanto.Cfg -T- -K"},
                dir_.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            kBanner + "Reading standard input\nWriting area  01/01 \b\b\b\b\b\b01/01 \n" + kDone);
  EXPECT_EQ(r.err, "");
  std::string stored = dir_.Read("area/2.msg");
  EXPECT_EQ(stored.substr(72, 6), std::string("Piped\0", 6));
  EXPECT_NE(stored.find("\x01"
                        "CHRS: IBMPC 2\rFrom a pipe\r\r--- Vanto/UNX v1.22\r"),
            std::string::npos);
  EXPECT_EQ(dir_.Read("-"), "a file named -\n");
}

// A dry run shows each message as ferrol show does and changes nothing: an
// existing area keeps its bytes and times, a missing one is not created.
TEST_F(Unattended, DryRunShowsTheMessagesAndWritesNothing) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "Hello\n");
  ASSERT_EQ(Run({"-Tt.txt"}).exit_code, 0);
  const auto before = SnapshotFiles(dir_.Path("area"));
  dir_.Write("u.txt", "SUBJ: Rules\nLine one\n\nLine two\n");
  RunResult r = Run({"-Tu.txt", "-D", "-K", "-FJoe"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(SnapshotFiles(dir_.Path("area")), before);
  EXPECT_TRUE(dir_.Exists("u.txt")) << "a dry run deletes nothing";
  // The dates and the MSGID serial are the run's own: checked for form.
  std::regex shown(
      "\nVanto/UNX v1\\.22 [^\n]*\n[^\n]*\n\nReading u\\.txt\n"
      "\nMessage 1 for area \\(dry run, not written\\)\n"
      "From:        Sysop, 2:280/5555\\.0\n"
      "To:          Joe, 2:280/5555\\.0\n"
      "Subject:     Rules\n"
      "Written:     \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"
      "Arrived:     \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"
      "Date text:   \\d\\d [A-Z][a-z]{2} \\d\\d  \\d\\d:\\d\\d:\\d\\d\n"  // from the stamp
      "Attributes:  LOCAL \\(0x0100\\)\n"
      "Reply to:    0\n"
      "Replies:     -\n"
      "Text size:   95 bytes\n"
      "\nControl information \\(2\\):\n"
      "  MSGID: 2:280/5555 [0-9a-f]{8}\n"
      "  CHRS: IBMPC 2\n"
      "\nText:\nLine one\n\nLine two\n\n"  // the empty line before the tear line
      "\nTrailer:\n--- Vanto/UNX v1\\.22\n \\* Origin: Test origin \\(2:280/5555\\)\n"
      "SEEN-BY: 280/5555\n"
      "\nDone! \\(exit 0\\)\n");
  EXPECT_TRUE(std::regex_match(r.out, shown)) << r.out;

  // A Squish base that is not there is not made.
  r = Run({"-Tu.txt", "-D", "-M$new"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Message 1 for $new (dry run, not written)\n"), std::string::npos);
  EXPECT_FALSE(dir_.Exists("new.sqd"));
  EXPECT_FALSE(dir_.Exists("new.sqi"));
}

// A quiet run prints nothing when it succeeds, and all of it when it fails.
TEST_F(Unattended, QuietRunsPrintOnlyFailures) {
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "Hello\n");
  RunResult r = Run({"-Tt.txt", "-Q"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir_.Exists("area/2.msg"));

  r = Run({"-Tabsent.txt", "/q"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, kBanner + "Reading absent.txt\n" + ErrorText("Text file not found"));
}

// Two runs logging into one file at once: whole lines only, one per message
// and one per run.
TEST_F(Unattended, LogOfConcurrentRunsHoldsWholeLines) {
  dir_.Write("Vanto.Cfg", std::string(kConfig) + "LOG: post.log\n");
  dir_.Write("a.txt", "SUBJ: From A\nText A\n");
  dir_.Write("b.txt", "SUBJ: From B\nText B\n");
  EXPECT_EQ(
      RunBinariesAtOnce(VANTOP_BINARY, {{"vantop", "-Ta.txt"}, {"vantop", "-Tb.txt"}}, dir_.path()),
      (std::vector<int>{0, 0}));
  const std::string stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d vantop\\[\\d+\\] ";
  const std::regex message(stamp +
                           "message area=\"area\" kind=ECHOMAIL to=\"All\" subject=\"From [AB]\" "
                           "part=1/1 msgid=\"2:280/5555 [0-9a-f]{8}\"");
  const std::regex run(stamp + "run area=\"area\" kind=ECHOMAIL messages=1 exit=0");
  std::string log = dir_.Read("post.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  std::istringstream lines(log);
  int messages = 0, runs = 0;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, message)) {
      ++messages;
    } else if (std::regex_match(line, run)) {
      ++runs;
    } else {
      ADD_FAILURE() << "not a whole log line: " << line;
    }
  }
  EXPECT_EQ(messages, 2);
  EXPECT_EQ(runs, 2);
}

// TZUTC: yes adds the offset of the local time zone; the CHRS level follows
// the character set; TEARLINE: replaces the tear line's text.
TEST_F(Unattended, TimeZoneCharsetLevelAndTearLine) {
  dir_.Write("Vanto.Cfg", std::string(kConfig) + "TZUTC: yes\nTEARLINE: Posted by cron\n");
  dir_.Write("t.txt", "Hello\n");
  struct Case {
    std::string tz;
    std::string charset;
    std::string tzutc;
    std::string chrs;
  } cases[] = {
      {"TZ=EST5", "-hIBMPC", "TZUTC: -0500", "CHRS: IBMPC 2"},
      {"TZ=CET-1", "-hUTF-8", "TZUTC: 0100", "CHRS: UTF-8 4"},
      {"TZ=UTC0", "-hASCII", "TZUTC: 0000", "CHRS: ASCII 1"},
      {"TZ=IST-5:30", "-hLATIN-1", "TZUTC: 0530", "CHRS: LATIN-1 2"},
  };
  int number = 2;
  for (const Case &c : cases) {
    RunResult r = Run({"-Tt.txt", c.charset}, RunOptions().Env({c.tz}));
    ASSERT_EQ(r.exit_code, 0) << c.tz;
    std::string name = "area/" + std::to_string(number++) + ".msg";
    std::vector<std::string> kludges = Kludges(name);
    ASSERT_EQ(kludges.size(), 3u) << c.tz;
    EXPECT_EQ(kludges[1], c.chrs);
    EXPECT_EQ(kludges[2], c.tzutc) << c.tz;
    EXPECT_NE(dir_.Read(name).find("Hello\r\r--- Posted by cron\r * Origin: "), std::string::npos);
  }

  // Without the keywords the kludges and the tear line stay as they were.
  dir_.Write("Vanto.Cfg", kConfig);
  ASSERT_EQ(Run({"-Tt.txt"}, RunOptions().Env({"TZ=EST5"})).exit_code, 0);
  std::string name = "area/" + std::to_string(number) + ".msg";
  EXPECT_EQ(Kludges(name).size(), 2u);
  EXPECT_NE(dir_.Read(name).find("Hello\r\r--- Vanto/UNX v1.22\r"), std::string::npos);
}

// --help adds the lines of the new switches after the help screen, which
// -? keeps as it is (exit 1); asked for, it ends with exit 0, as --version
// does after the version alone.
TEST_F(Unattended, HelpExtension) {
  RunResult r = Run({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.substr(0, kBanner.size() + kHelpScreen.size()), kBanner + kHelpScreen);
  std::string more = r.out.substr(kBanner.size() + kHelpScreen.size());
  for (const char *line : {"\t     -T-           Read the text from standard input\n",
                           "\t     -B<secs>      Wait up to secs seconds for a busy area (WAIT:)\n",
                           "\t     -D            Dry run: show the messages, write nothing\n",
                           "\t     -Q            Quiet: no output unless the run fails\n",
                           "\t     LOG: <path>   Append a line per run and per message\n",
                           "\t     TZUTC: yes    Add the TZUTC kludge\n"}) {
    EXPECT_NE(more.find(line), std::string::npos) << line;
  }
  EXPECT_NE(more.find("\t     --version     The version\n"), std::string::npos);
  EXPECT_EQ(more.find("Done!"), std::string::npos);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--version"}, {"-Tt.txt", "--version", "-Mx"}}) {
    r = Run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "vantop 1.22\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(dir_.Exists("x"));
  r = Run({"-?"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kBanner + kHelpScreen);
}
