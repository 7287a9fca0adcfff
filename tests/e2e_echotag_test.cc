// End-to-end runs that name areas by echo tag, as a sysop's tosser lists
// them: the lookup in either form of list, refusals before anything is
// written, the toss logs the tosser reads, and one posting into several
// areas.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/run_binary.h"
#include "tests/support/stored_bytes.h"
#include "tests/support/vantop_test.h"

namespace {

const char kConfig[] =
    "ADDRESS: 2:280/5555\n"
    "ORIGIN: Test origin\n"
    "FROM: Sysop\n"
    "ECHOLOG: echotoss.log\n"
    "JAMLOG: echomail.jam\n";

const char kAreasBbs[] =
    "My Point System ! Sysop\n"
    "; local echoes\n"
    "msg       FIDOTEST   2:5020/1\n"
    "$sq       SQ.ECHO    2:5020/1\n"
    "P         PASS.ONLY  2:5020/1\n";

const char kTosser[] =
    "# tosser areas\n"
    "EchoArea    RU.LINUX  jam -b Jam -a 2:280/5555 -d \"Linux talk\"\n"
    "NetmailArea NETMAIL   net\n"
    "BadArea     BADMAIL   bad -b Squish\n"
    "EchoArea    OLD.ECHO  old -b Hudson\n";

const char kQuoted[] =
    "AKA 2:280/5555.0\n"
    "AREA \"JAM.QUOTED\" 2:280/5555.0 JAM \"qjam\"\n"
    "EXPORT 2:5020/1.0\n"
    "AREA \"PASS.QUOTED\" 2:280/5555.0 \"\" \"\"\n";

class EchoTag : public VantopTest {
 protected:
  void SetUp() override {
    dir_.Write("areas.bbs", kAreasBbs);
    dir_.Write("tosser.cfg", kTosser);
    dir_.Write("quoted.cfg", kQuoted);
    dir_.Write("t.txt", "Hello\n");
    Configure("");
  }

  void Configure(const std::string &more) {
    dir_.Write("Vanto.Cfg", std::string(kConfig) +
                                "AREAS: areas.bbs\nAREAS: tosser.cfg\nAREAS: quoted.cfg\n" + more);
  }

  std::string Log(const std::string &name) {
    return dir_.Exists(name) ? dir_.Read(name) : "<none>";
  }

  // Every file of the test's directory but its inputs.
  std::set<std::string> Made() {
    std::set<std::string> made;
    for (const std::string &name : Files("")) {
      if (name != "areas.bbs" && name != "tosser.cfg" && name != "quoted.cfg" && name != "t.txt" &&
          name != "Vanto.Cfg") {
        made.insert(name);
      }
    }
    return made;
  }

  // The messages a Squish or JAM base holds, from its header.
  uint32_t SquishCount(const std::string &base) { return Le32(dir_.Read(base + ".sqd"), 4); }
  uint32_t JamCount(const std::string &base) { return Le32(dir_.Read(base + ".jhr"), 12); }

  uintmax_t Size(const std::string &name) {
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(dir_.Path(name), ec);
    return ec ? 0 : size;
  }
};

std::string Writing(const std::string &area, unsigned parts = 1) {
  char first[16];
  std::snprintf(first, sizeof first, "01/%02u ", parts);
  std::string line = "Writing " + area + "  " + first;
  for (unsigned i = 1; i <= parts; ++i) {
    char step[16];
    std::snprintf(step, sizeof step, "%02u/%02u ", i, parts);
    line += std::string("\b\b\b\b\b\b") + step;
  }
  return line + "\n";
}

}  // namespace

// Each form of list finds its area, the tag in any case; the posting goes
// there, and the tosser is told the tag as the list spells it (and, for a
// JAM base, the message).
TEST_F(EchoTag, EachListFormFindsItsAreaInEitherCase) {
  struct Case {
    const char *tag;
    const char *area;  // as the progress line names it
    const char *stored;
    const char *echolog;
    const char *jamlog;
  } cases[] = {
      {"fidotest", "msg", "msg/2.msg", "FIDOTEST\n", "<none>"},
      {"Sq.Echo", "$sq", "sq.sqd", "SQ.ECHO\n", "<none>"},
      {"RU.LINUX", "!jam", "jam.jhr", "RU.LINUX\n", "jam 1\n"},
      {"jam.quoted", "!qjam", "qjam.jhr", "JAM.QUOTED\n", "qjam 1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tag);
    std::filesystem::remove(dir_.Path("echotoss.log"));
    std::filesystem::remove(dir_.Path("echomail.jam"));
    RunResult r = Run({"-Tt.txt", std::string("-A") + c.tag});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(Writing(c.area)), std::string::npos) << r.out;
    EXPECT_TRUE(dir_.Exists(c.stored));
    EXPECT_EQ(Log("echotoss.log"), c.echolog);
    EXPECT_EQ(Log("echomail.jam"), c.jamlog);
  }
}

// -M wins over a tag, and a tag over AREA:; the command line's -A replaces
// the configuration's ECHOTAG:.
TEST_F(EchoTag, PrecedenceOfPathAndTags) {
  Configure("AREA: plain\nECHOTAG: FIDOTEST\n");
  RunResult r = Run({"-Tt.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(dir_.Exists("msg/2.msg"));
  EXPECT_FALSE(dir_.Exists("plain"));

  r = Run({"-Tt.txt", "-ASQ.ECHO"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(SquishCount("sq"), 1u);
  EXPECT_EQ(Files("msg").size(), 1u) << "ECHOTAG: replaced by -A";

  // A text whose head names the area by tag is obeyed, and told.
  dir_.Write("tagged.txt", "ECHOTAG: SQ.ECHO\nHello\n");
  r = Run({"-Ttagged.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(
      r.err,
      "vantop: tagged.txt:1: ECHOTAG: SQ.ECHO taken from the text's head; end a head with END "
      "OF CONFIG\n");
  EXPECT_EQ(SquishCount("sq"), 2u);

  r = Run({"-Tt.txt", "-ASQ.ECHO", "-Mplain"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("vantop: -Mplain given: the echo tags are not looked up\n"), 0u) << r.err;
  EXPECT_TRUE(dir_.Exists("plain/2.msg"));
  EXPECT_EQ(SquishCount("sq"), 2u);
  EXPECT_EQ(Log("echotoss.log"), "FIDOTEST\nSQ.ECHO\nSQ.ECHO\n")
      << "an area named by path has no tag";
}

// A tag that names no area this program may post into refuses the run
// before anything is written: the area error and its exit code, and on
// standard error the tag, why, and every list searched.
TEST_F(EchoTag, RefusedTagsWriteNothing) {
  const std::string lists = "areas.bbs, tosser.cfg, quoted.cfg";
  struct Case {
    std::vector<std::string> tags;
    std::string err;
  } cases[] = {
      {{"-ANOPE"}, "vantop: echo tag NOPE: no area \"NOPE\" in " + lists + "\n"},
      {{"-Apass.only"},
       "vantop: echo tag pass.only: areas.bbs:5: \"PASS.ONLY\" is a passthrough area, with no "
       "message base here\nvantop: area lists searched: areas.bbs\n"},
      {{"-APASS.QUOTED"},
       "vantop: echo tag PASS.QUOTED: quoted.cfg:4: \"PASS.QUOTED\" is a passthrough area, with "
       "no message base here\nvantop: area lists searched: " +
           lists + "\n"},
      {{"-Abadmail"},
       "vantop: echo tag badmail: tosser.cfg:4: \"BADMAIL\" is the tosser's own area (BadArea), "
       "not one to post into\nvantop: area lists searched: areas.bbs, tosser.cfg\n"},
      {{"-Aold.echo"},
       "vantop: echo tag old.echo: tosser.cfg:5: \"OLD.ECHO\" is of type \"Hudson\", which this "
       "program cannot write\nvantop: area lists searched: areas.bbs, tosser.cfg\n"},
      // A cross-posting with one tag refused posts into none of its areas.
      {{"-AFIDOTEST", "-ASQ.ECHO,NOPE"},
       "vantop: echo tag NOPE: no area \"NOPE\" in " + lists + "\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tags.back());
    std::vector<std::string> args = {"-Tt.txt"};
    args.insert(args.end(), c.tags.begin(), c.tags.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.out, kBanner + "Reading t.txt\n" +
                         ErrorText("Message base open failed with error code 5"));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Made(), std::set<std::string>{}) << "nothing written, no serial file either";
  }
}

// A netmail area named by tag takes netmail: to the destination given, or
// refused when none is.
TEST_F(EchoTag, NetmailAreaByTag) {
  RunResult r = Run({"-Tt.txt", "-Anetmail"});
  EXPECT_EQ(r.exit_code, 9);
  EXPECT_EQ(r.out, kBanner + "Reading t.txt\n" + ErrorText("No destination address set"));
  EXPECT_EQ(r.err,
            "vantop: echo tag NETMAIL names a netmail area (net): give the destination with "
            "-N<address> or NETMAIL:\n");
  EXPECT_EQ(Made(), std::set<std::string>{});

  r = Run({"-Tt.txt", "-Anetmail", "-N2:5020/7"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(Files("net"), std::vector<std::string>{"2.msg"});
  const std::string msg = dir_.Read("net/2.msg");
  EXPECT_EQ(msg.substr(166, 2), U16(7)) << "destination node";
  EXPECT_EQ(msg.substr(174, 2), U16(5020)) << "destination net";
  EXPECT_EQ(msg.find("SEEN-BY"), std::string::npos);
  EXPECT_EQ(Log("echotoss.log"), "<none>") << "netmail is not echomail to export";
}

// One posting (in parts) into a *.MSG, a Squish and a JAM area; the Squish
// base is damaged, so its area fails and the others are stored: the exit
// code is that area's, each area has its log line, and the tosser hears of
// the areas stored only.
TEST_F(EchoTag, CrossPostingGoesOnPastAFailedArea) {
  std::string text;
  for (int i = 0; i < 300; ++i)
    text += "Line " + std::to_string(i) + " of a text long enough to split\n";
  dir_.Write("t.txt", text);
  dir_.Write("sq.sqd", std::string(300, 'x'));
  dir_.Write("sq.sqi", "");
  Configure("LOG: run.log\nSPLIT: 4\n");
  RunResult r = Run({"-Tt.txt", "-AFIDOTEST,SQ.ECHO", "-ARU.LINUX"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_NE(r.out.find(Writing("msg", 4)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(ErrorText("Message base open failed with error code 2")), std::string::npos);
  EXPECT_NE(r.out.find(Writing("!jam", 4)), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Done!"), std::string::npos);
  EXPECT_EQ(Files("msg").size(), 4u);
  EXPECT_EQ(JamCount("jam"), 4u);
  EXPECT_EQ(dir_.Read("sq.sqd"), std::string(300, 'x')) << "the damaged base is left alone";
  EXPECT_EQ(Log("echotoss.log"), "FIDOTEST\nRU.LINUX\n");
  EXPECT_EQ(Log("echomail.jam"), "jam 1\njam 2\njam 3\njam 4\n");

  // The run log: the messages of each area, then its run line.
  std::istringstream log(dir_.Read("run.log"));
  std::vector<std::string> runs;
  for (std::string line; std::getline(log, line);) {
    if (line.find(" run area=") != std::string::npos)
      runs.push_back(line.substr(line.find(" run ")));
  }
  EXPECT_EQ(runs, (std::vector<std::string>{
                      " run area=\"msg\" kind=ECHOMAIL messages=4 exit=0",
                      " run area=\"$sq\" kind=ECHOMAIL messages=0 exit=5",
                      " run area=\"!jam\" kind=ECHOMAIL messages=4 exit=0",
                  }));

  // Each area's messages carry MSGIDs of their own.
  std::set<std::string> msgids;
  for (const std::string &name : Files("msg")) {
    const std::string m = dir_.Read("msg/" + name);
    msgids.insert(m.substr(m.find("\x01MSGID: "), 30));
  }
  const std::string jdt = dir_.Read("jam.jhr");
  for (size_t at = jdt.find("2:280/5555 "); at != std::string::npos;
       at = jdt.find("2:280/5555 ", at + 1)) {
    msgids.insert("\x01MSGID: " + jdt.substr(at, 19));
  }
  EXPECT_EQ(msgids.size(), 8u);

  // A log that cannot be written is a warning: the posting is stored.
  Configure("ECHOLOG: nodir/echotoss.log\n");
  r = Run({"-Tt.txt", "-AFIDOTEST"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "vantop: nodir/echotoss.log: No such file or directory; the tosser is not told of this "
            "posting\n");
  EXPECT_EQ(Files("msg").size(), 5u);

  // A dry run tells the tosser nothing.
  std::filesystem::remove(dir_.Path("echotoss.log"));
  r = Run({"-Tt.txt", "-AFIDOTEST", "-D"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Log("echotoss.log"), "<none>");
}

// A toss log another program holds locked (a tosser reading it) is waited
// for, and runs that append at the same time never mix their lines.
TEST_F(EchoTag, TossLogAppendsAreWholeLines) {
  const std::string path = dir_.Path("echotoss.log");
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &whole), 0);
  ASSERT_EQ(write(fd, "HELD", 4), 4);

  std::vector<std::vector<std::string>> runs;
  for (const char *tag : {"FIDOTEST", "SQ.ECHO", "RU.LINUX", "JAM.QUOTED"}) {
    runs.push_back({"vantop", "-Tt.txt", std::string("-A") + tag});
  }
  std::vector<int> codes;
  std::thread posting([&] { codes = RunBinariesAtOnce(VANTOP_BINARY, runs, dir_.path()); });
  // Every run stores its message and then turns to the log: the holder
  // ends its line once all four have stored (and a moment more), or after a
  // minute at most. A run that comes to the log later finds it free.
  auto stored = [&] {
    return std::filesystem::exists(dir_.Path("msg/2.msg")) && Size("sq.sqi") >= 12 &&
           Size("jam.jdx") >= 8 && Size("qjam.jdx") >= 8;
  };
  for (int i = 0; i < 600 && !stored(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(write(fd, " LINE\n", 6), 6);
  close(fd);
  posting.join();
  EXPECT_EQ(codes, (std::vector<int>{0, 0, 0, 0}));

  std::istringstream log(dir_.Read("echotoss.log"));
  std::string first;
  std::getline(log, first);
  EXPECT_EQ(first, "HELD LINE");
  std::multiset<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.insert(line);
  EXPECT_EQ(lines, (std::multiset<std::string>{"FIDOTEST", "SQ.ECHO", "RU.LINUX", "JAM.QUOTED"}));
}

// Without pacing, a names list of 300 takes its serials from the serial file
// as fast as it posts: every MSGID distinct and in order, none below the
// clock when the run began. Claims need the pacing: PACE: none is then
// refused with a warning.
TEST_F(EchoTag, UnpacedNamesListTakesDistinctSerials) {
  std::string names;
  for (int i = 0; i < 300; ++i) names += "Reader " + std::to_string(i) + "\n";
  dir_.Write("names.lst", names);
  Configure("PACE: none\nAREA: $bulk\n");
  RunResult r = Run({"-Tt.txt", "-@names.lst"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(SquishCount("bulk"), 300u);
  const std::string sqd = dir_.Read("bulk.sqd");
  std::vector<unsigned long> serials;
  for (size_t at = sqd.find("\x01MSGID: 2:280/5555 "); at != std::string::npos;
       at = sqd.find("\x01MSGID: 2:280/5555 ", at + 1)) {
    serials.push_back(std::strtoul(sqd.substr(at + 19, 8).c_str(), nullptr, 16));
  }
  ASSERT_EQ(serials.size(), 300u);
  for (size_t i = 1; i < serials.size(); ++i) EXPECT_LT(serials[i - 1], serials[i]) << i;
  EXPECT_GE(static_cast<time_t>(serials.front()), from_);

  Configure("PACE: none\nAREA: $bulk\nSERIALFILE: NONE\n");
  r = Run({"-Tt.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "vantop: PACE: none needs a serial file (SERIALFILE: NONE given): each part waits for "
            "the clock's next second\n");
  EXPECT_EQ(SquishCount("bulk"), 301u);
}
