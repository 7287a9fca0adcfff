// ferrol end to end: the real vantop posts, the real ferrol lists, shows and
// checks what landed, in text and JSON, and leaves every byte and every
// modification time of the area as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/area_snapshot.h"
#include "tests/support/json_reader.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace {

class FerrolEndToEnd : public testing::Test {
 protected:
  // Posts text with the configuration config; expects a clean run.
  void Post(const std::string &config, const std::string &text,
            std::vector<std::string> extra = {}) {
    dir_.Write("post.cfg", config);
    dir_.Write("post.txt", text);
    std::vector<std::string> args = {"vantop", "-Cpost.cfg", "-Tpost.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = RunBinary(VANTOP_BINARY, args, dir_.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
  }
  RunResult Ferrol(std::vector<std::string> args) {
    args.insert(args.begin(), "ferrol");
    return RunBinary(FERROL_BINARY, args, dir_.path());
  }
  JsonValue Json(std::vector<std::string> args, int code = 0) {
    args.insert(args.begin(), "--json");
    RunResult r = Ferrol(args);
    EXPECT_EQ(r.exit_code, code) << r.err;
    JsonValue v;
    std::string error;
    EXPECT_TRUE(ParseJson(r.out, &v, &error)) << error << "\n" << r.out;
    return v;
  }

  TempDir dir_;
};

const char kEchoConfig[] =
    "ADDRESS: 2:280/5555\n"
    "AREA: echo\n"
    "MSGTYPE: ECHOMAIL\n"
    "ORIGIN: Test origin\n"
    "FROM: Sysop\n"
    "TO: All\n"
    "SUBJ: Rules\n";

// A *.MSG file stores no zone: show takes it from the INTL line, else from
// a MSGID that names the origin, and only without either from --zone.
TEST_F(FerrolEndToEnd, ShowTakesAMsgFilesZoneFromItsKludges) {
  Post(kEchoConfig, "Echo\n");
  Post(kEchoConfig, "Netmail\n", {"-Mnet", "-N2:250/200"});
  Post(kEchoConfig, "Zone to zone\n", {"-Mnet", "-N1:100/1"});
  const struct {
    std::vector<std::string> args;
    const char *from;
    const char *to;
  } cases[] = {
      {{"show", "echo", "2"}, "Sysop, 2:280/5555.0", "All, 2:280/5555.0"},
      {{"show", "net", "2"}, "Sysop, 2:280/5555.0", "All, 2:250/200.0"},
      {{"--zone=7", "show", "net", "2"}, "Sysop, 2:280/5555.0", "All, 2:250/200.0"},
      {{"show", "net", "3"}, "Sysop, 2:280/5555.0", "All, 1:100/1.0"},
  };
  for (const auto &c : cases) {
    RunResult r = Ferrol(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("\nFrom:        ") + c.from + "\nTo:          " + c.to + "\n"),
              std::string::npos)
        << r.out;
  }
}

TEST_F(FerrolEndToEnd, ShowsWhatVantopPostedIntoAMsgArea) {
  Post(kEchoConfig, "First line\n\nSecond paragraph\n");
  Post(kEchoConfig, "Another\n", {"-JSecond_posting"});
  const std::string area = dir_.Path("echo");
  const auto before = SnapshotFiles(area);

  RunResult list = Ferrol({"list", "echo"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.err, "");
  EXPECT_NE(list.out.find("\n    2       2  "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  Sysop                 All                   Rules    "),
            std::string::npos);
  EXPECT_NE(list.out.find("\n    3       3  "), std::string::npos);
  EXPECT_NE(list.out.find("Second posting"), std::string::npos);

  RunResult show = Ferrol({"--zone=2", "show", "echo", "2"});
  EXPECT_EQ(show.exit_code, 0) << show.err;
  const std::string &s = show.out;
  EXPECT_EQ(s.rfind("Message 2 of echo (*.MSG, uid 2)\nFrom:        Sysop, 2:280/5555.0\n", 0), 0u)
      << s;
  EXPECT_NE(s.find("\nAttributes:  LOCAL (0x0100)\n"), std::string::npos);
  EXPECT_NE(s.find("\nControl information (2):\n  MSGID: 2:280/5555 "), std::string::npos) << s;
  EXPECT_NE(s.find("\n  CHRS: IBMPC 2\n\nText:"), std::string::npos) << s;
  EXPECT_NE(s.find("\nText:\nFirst line\n\nSecond paragraph\n\n\nTrailer:\n--- Vanto/UNX v1.22\n"
                   " * Origin: Test origin (2:280/5555)\nSEEN-BY: 280/5555\n"),
            std::string::npos)
      << s;

  RunResult check = Ferrol({"check", "echo"});
  EXPECT_EQ(check.exit_code, 0);
  EXPECT_EQ(check.out, "echo: sound\n");

  JsonValue l = Json({"list", "echo"});
  ASSERT_EQ(l["messages"].array.size(), 2u);
  EXPECT_EQ(l["messages"].array[1]["subject"].string, "Second posting");
  JsonValue m = Json({"show", "echo", "3"});
  EXPECT_EQ(m["uid"].number, 3);
  EXPECT_EQ(m["text"].array.size(), 2u);  // "Another" and the empty line before the tear
  EXPECT_EQ(m["trailer"]["seen_by"].array[0].string, "SEEN-BY: 280/5555");
  EXPECT_TRUE(Json({"check", "echo"})["sound"].boolean);

  EXPECT_EQ(SnapshotFiles(area), before) << "ferrol changed the area";
}

TEST_F(FerrolEndToEnd, NetmailAddressesCarryTheirZonesAndPoints) {
  Post("ADDRESS: 2:280/5555.7\nAREA: net\nNETMAIL: 1:123/456.3\nFROM: Sysop\nTO: Joe\n",
       "Hello Joe\n");
  JsonValue m = Json({"--zone=2", "show", "net", "2"});
  EXPECT_EQ(m["orig"]["zone"].number, 2);
  EXPECT_EQ(m["orig"]["point"].number, 7);
  EXPECT_EQ(m["dest"]["zone"].number, 1);
  EXPECT_EQ(m["dest"]["net"].number, 123);
  EXPECT_EQ(m["dest"]["node"].number, 456);
  EXPECT_EQ(m["dest"]["point"].number, 3);
  ASSERT_GE(m["control"].array.size(), 3u);
  EXPECT_EQ(m["control"].array[0].string, "INTL 1:123/456 2:280/5555");
  EXPECT_EQ(m["trailer"]["tear"].kind, JsonValue::kNull);
}

TEST_F(FerrolEndToEnd, SplitPartsAreListedInOrder) {
  std::string text;
  for (int i = 0; i < 60; ++i)
    text += "A line of about forty characters, number " + std::to_string(i) + "\n";
  Post(kEchoConfig, text, {"-S1"});
  JsonValue l = Json({"list", "echo"});
  const size_t parts = l["messages"].array.size();
  ASSERT_GE(parts, 2u);
  for (size_t i = 0; i < parts; ++i) {
    EXPECT_EQ(l["messages"].array[i]["number"].number, static_cast<double>(i + 2));
    const std::string part = std::to_string(i + 1), of = std::to_string(parts);
    EXPECT_EQ(l["messages"].array[i]["subject"].string, "[" + part + " of " + of + "] Rules");
  }
}

TEST_F(FerrolEndToEnd, AFileLockedByAnotherProgramIsReportedNotWaitedFor) {
  Post(kEchoConfig, "Text\n");
  int fd = open(dir_.Path("echo/2.msg").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  const std::string held =
      "echo/2.msg: held locked by another program (process " + std::to_string(getpid()) + ")";

  // A held lock ends a check as it ends list and show (exit 3), whatever
  // file it is on: it is no problem of the area.
  RunResult check = Ferrol({"check", "echo"});
  EXPECT_EQ(check.exit_code, 3);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err, "ferrol: " + held + "\n");
  RunResult list = Ferrol({"list", "echo"});
  EXPECT_EQ(list.exit_code, 5);
  EXPECT_EQ(list.err, "ferrol: " + held + "\n");
  close(fd);
  EXPECT_EQ(Ferrol({"check", "echo"}).exit_code, 0);
}

const char kSquishConfig[] =
    "ADDRESS: 2:280/5555\n"
    "AREA: $echo\n"
    "MSGTYPE: ECHOMAIL\n"
    "ORIGIN: Test origin\n"
    "FROM: Sysop\n"
    "TO: All\n"
    "SUBJ: Rules\n";

TEST_F(FerrolEndToEnd, ShowsWhatVantopPostedIntoASquishBase) {
  Post(kSquishConfig, "First line\n\nSecond paragraph\n");
  Post(kSquishConfig, "Another\n", {"-JSecond_posting"});
  const auto before = SnapshotFiles(dir_.path());

  RunResult list = Ferrol({"list", "$echo"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("\n    1       1  "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\n    2       2  "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Second posting"), std::string::npos);

  RunResult show = Ferrol({"--zone=2", "show", "$echo", "1"});
  EXPECT_EQ(show.exit_code, 0) << show.err;
  const std::string &s = show.out;
  EXPECT_EQ(s.rfind("Message 1 of $echo (Squish, uid 1)\nFrom:        Sysop, 2:280/5555.0\n", 0),
            0u)
      << s;
  EXPECT_NE(s.find("\nControl information (2):\n  MSGID: 2:280/5555 "), std::string::npos) << s;
  EXPECT_NE(s.find("\nText:\nFirst line\n\nSecond paragraph\n\n\nTrailer:\n--- Vanto/UNX v1.22\n"
                   " * Origin: Test origin (2:280/5555)\nSEEN-BY: 280/5555\n"),
            std::string::npos)
      << s;

  RunResult check = Ferrol({"check", "$echo"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_EQ(check.out, "$echo: sound\n");
  JsonValue l = Json({"list", "$echo"});
  EXPECT_EQ(l["format"].string, "Squish");
  ASSERT_EQ(l["messages"].array.size(), 2u);
  EXPECT_EQ(l["messages"].array[1]["uid"].number, 2);
  JsonValue m = Json({"show", "$echo", "2"});
  EXPECT_EQ(m["text"].array[0].string, "Another");
  EXPECT_TRUE(Json({"check", "$echo"})["sound"].boolean);

  EXPECT_EQ(SnapshotFiles(dir_.path()), before) << "ferrol changed the base";
}

// While a writer holds a base locked for a batch (the byte-0 lock), ferrol's
// sharing open is refused and it says so at once; it neither waits nor reads
// a base in the middle of a change.
TEST_F(FerrolEndToEnd, ABaseLockedByAWriterIsReportedNotRead) {
  Post(kSquishConfig, "Text\n");
  int fd = open(dir_.Path("echo.sqd").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  const std::string held = "ferrol: echo.sqd: held locked by another program (process " +
                           std::to_string(getpid()) + ")\n";
  for (const char *command : {"list", "check"}) {
    RunResult r = Ferrol({command, "$echo"});
    EXPECT_EQ(r.exit_code, 3) << command;
    EXPECT_EQ(r.err, held);
  }
  close(fd);
  EXPECT_EQ(Ferrol({"check", "$echo"}).exit_code, 0);
}

TEST_F(FerrolEndToEnd, AMissingAreaIsAnErrorAndStaysMissing) {
  RunResult r = Ferrol({"list", "nowhere"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ferrol: nowhere: No such file or directory\n");
  EXPECT_FALSE(dir_.Exists("nowhere"));
  RunResult usage = Ferrol({"list"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.err, "ferrol: list needs an area\nTry 'ferrol --help'.\n");
}

}  // namespace
