// Command line and defaults: both passes, the help screen, the attribute
// letters and addresses of switches, the to-name and subject rules and the
// program directory.
#include "front/cmdline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "msgbase/msgbase.h"
#include "tests/support/console_text.h"
#include "tests/support/front_fixture.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Runs the first pass; gives its result and what it printed.
int Scan(POSTCONFIG &pc, std::initializer_list<std::string> args, std::string *out = nullptr) {
  Argv a(args);
  CaptureStdout();
  int rc = ScanCommandLine(pc, a.argc(), a.argv());
  std::string printed = GetCapturedStdout();
  if (out != nullptr) *out = printed;
  return rc;
}

// Both passes, as the driver runs them around the files.
void ScanAndApply(POSTCONFIG &pc, std::initializer_list<std::string> args) {
  Argv a(args);
  CaptureStdout();
  ASSERT_EQ(ScanCommandLine(pc, a.argc(), a.argv()), 0) << GetCapturedStdout();
  GetCapturedStdout();
  ApplyCommandLine(pc, a.argc(), a.argv());
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

TEST(ScanCommandLine, HelpScreenForMissingOrBadArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"vantop"},
      {"vantop", "-?"},
      {"vantop", "/?"},
      {"vantop", "-Tt.txt", "-x"},
      {"vantop", "-Tt.txt", "-"},
      {"vantop", "-Tt.txt", "/"},
      {"vantop", "-Tt.txt", "plain"},
      {"vantop", "-Tt.txt", "-2"},
  };
  for (const auto &args : cases) {
    ScopedPostConfig s;
    Argv a(args);
    CaptureStdout();
    EXPECT_EQ(ScanCommandLine(s.pc, a.argc(), a.argv()), EXIT_HELP) << args.back();
    EXPECT_EQ(GetCapturedStdout(), kHelpScreen) << args.back();
  }
}

TEST(ScanCommandLine, FileSwitchesAreCaseBlindWithEitherIntroducer) {
  for (const char *intro : {"-", "/"}) {
    for (bool upper : {false, true}) {
      std::string i = intro;
      auto sw = [&](char c) { return i + static_cast<char>(upper ? std::toupper(c) : c); };
      ScopedPostConfig s;
      ASSERT_EQ(Scan(s.pc, {"vantop", sw('t') + "t.txt", sw('c') + "my.cfg", sw('@') + "names.lst",
                            sw('k')}),
                0);
      EXPECT_STREQ(s.pc.text_path, "t.txt");
      EXPECT_STREQ(s.pc.config_path, "my.cfg");
      EXPECT_STREQ(s.pc.list_path, "names.lst");
      EXPECT_TRUE(s.pc.list_mode);
      EXPECT_TRUE(s.pc.kill_text);
    }
  }
}

TEST(ScanCommandLine, DefaultsAndPartBuffer) {
  ScopedPostConfig s;
  ASSERT_EQ(Scan(s.pc, {"/opt/vanto/vantop", "-T"}), 0);
  EXPECT_STREQ(s.pc.text_path, "");  // an empty -T still counts
  EXPECT_STREQ(s.pc.program_dir, "/opt/vanto/");
  EXPECT_STREQ(s.pc.config_path, "/opt/vanto/Vanto.Cfg");
  EXPECT_STREQ(s.pc.list_path, "/opt/vanto/Vanto.Lst");
  EXPECT_STREQ(s.pc.to_name, "All");
  EXPECT_STREQ(s.pc.from_name, "Vanto/UNX 1.22");
  EXPECT_STREQ(s.pc.subject, "Automated Posting");
  EXPECT_STREQ(s.pc.charset, "IBMPC");
  EXPECT_EQ(s.pc.msg_kind, ECHOMAIL);
  EXPECT_EQ(s.pc.attr, static_cast<uint32_t>(A_LOCAL));
  EXPECT_EQ(s.pc.split_kb, 12);
  EXPECT_TRUE(s.pc.seen_by);
  EXPECT_FALSE(s.pc.list_mode);
  ASSERT_NE(s.pc.part_buffer, nullptr);
  for (size_t i = 0; i < PART_BUFFER_SIZE; ++i) ASSERT_EQ(s.pc.part_buffer[i], 0) << i;
}

TEST(ScanCommandLine, ListSwitchAloneKeepsDefaultList) {
  ScopedPostConfig s;
  ASSERT_EQ(Scan(s.pc, {"vantop", "-Tt", "-@"}), 0);
  EXPECT_TRUE(s.pc.list_mode);
  EXPECT_STREQ(s.pc.list_path, "./Vanto.Lst");
}

TEST(ScanCommandLine, FirstLineSwitchIsAccepted) {
  ScopedPostConfig s;
  ASSERT_EQ(Scan(s.pc, {"vantop", "-1", "-Tt"}), 0);
  EXPECT_TRUE(s.pc.first_line_subject);
}

TEST(ScanCommandLine, NoTextSwitch) {
  ScopedPostConfig s;
  std::string out;
  EXPECT_EQ(Scan(s.pc, {"vantop", "-K", "-MArea", "-JSubj"}, &out), EXIT_NOFILE);
  EXPECT_EQ(out, ErrorText("No text file supplied"));
}

TEST(ScanCommandLine, PartBufferRefused) {
  ScopedPostConfig s;
  RefuseAllocAfter refuse(0);
  std::string out;
  EXPECT_EQ(Scan(s.pc, {"vantop", "-Tt"}, &out), EXIT_NOMEMORY);
  EXPECT_EQ(out, ErrorText("Out of memory"));
  EXPECT_EQ(s.pc.part_buffer, nullptr);
}

TEST(ScanCommandLine, OverLongPathsAreMarkedNotCut) {
  const std::string fits = Repeat('p', 79);
  const std::string longer = Repeat('p', 80);
  ScopedPostConfig s;
  ASSERT_EQ(Scan(s.pc, {"vantop", "-T" + longer, "-C" + longer, "-@" + longer}), 0);
  EXPECT_TRUE(s.pc.text_path_too_long);
  EXPECT_TRUE(s.pc.config_path_too_long);
  EXPECT_TRUE(s.pc.list_path_too_long);
  EXPECT_STREQ(s.pc.text_path, "");

  // A later value that fits replaces the long one.
  ScopedPostConfig t;
  ASSERT_EQ(Scan(t.pc, {"vantop", "-T" + longer, "-T" + fits, "-C" + longer, "-C" + fits}), 0);
  EXPECT_FALSE(t.pc.text_path_too_long);
  EXPECT_FALSE(t.pc.config_path_too_long);
  EXPECT_EQ(t.pc.text_path, fits);
  EXPECT_EQ(t.pc.config_path, fits);
}

TEST(ScanCommandLine, ProgramDirectoryTooLongForDefaultFiles) {
  struct Case {
    size_t dir_length;  // with its separator
    bool too_long;
  } cases[] = {{70, false}, {71, true}, {79, true}, {80, true}, {300, true}};
  for (const Case &c : cases) {
    ScopedPostConfig s;
    std::string program = Repeat('d', c.dir_length - 1) + "/vantop";
    ASSERT_EQ(Scan(s.pc, {program, "-Tt"}), 0);
    EXPECT_EQ(s.pc.config_path_too_long, c.too_long) << c.dir_length;
    EXPECT_EQ(s.pc.list_path_too_long, c.too_long) << c.dir_length;
    if (!c.too_long) {
      EXPECT_EQ(s.pc.config_path, program.substr(0, c.dir_length) + "Vanto.Cfg");
    }
  }
  // A -C that fits takes the configuration off the long directory.
  ScopedPostConfig s;
  ASSERT_EQ(Scan(s.pc, {Repeat('d', 200) + "/vantop", "-Tt", "-Cv.cfg"}), 0);
  EXPECT_FALSE(s.pc.config_path_too_long);
  EXPECT_TRUE(s.pc.list_path_too_long);
}

TEST(ProgramDirectory, Cases) {
  struct Case {
    const char *path;
    const char *dir;
  } cases[] = {
      {"vantop", "./"},
      {"/vantop", "./"},
      {"./vantop", "./"},
      {"/usr/local/bin/vantop", "/usr/local/bin/"},
      {"C:\\VANTO\\VANTOP.EXE", "C:\\VANTO\\"},
      {"a/b\\vantop", "a/b\\"},
      {"a\\b/vantop", "a\\b/"},
      {"dir/", "dir/"},
      {"", "./"},
  };
  for (const Case &c : cases) {
    ScopedPostConfig s;
    EXPECT_TRUE(ProgramDirectory(s.pc, c.path)) << c.path;
    EXPECT_STREQ(s.pc.program_dir, c.dir) << c.path;
  }
  ScopedPostConfig s;
  EXPECT_TRUE(ProgramDirectory(s.pc, (Repeat('x', 78) + "/v").c_str()));
  EXPECT_FALSE(ProgramDirectory(s.pc, (Repeat('x', 79) + "/v").c_str()));
  EXPECT_STREQ(s.pc.program_dir, "");
}

TEST(ApplyCommandLine, SplitValues) {
  struct Case {
    const char *value;
    int kb;
  } cases[] = {{"17", 12},          {"-1", 12},          {"0", 0},   {"", 0},
               {"abc", 0},          {"16", 16},          {"5kb", 5}, {" 8", 8},
               {"99999999999", 12}, {"-99999999999", 12}};
  for (const Case &c : cases) {
    ScopedPostConfig s;
    ScanAndApply(s.pc, {"vantop", "-Tt", std::string("-S") + c.value});
    EXPECT_EQ(s.pc.split_kb, c.kb) << c.value;
  }
}

TEST(ApplyCommandLine, AttributeLetters) {
  struct Case {
    const char *letters;
    uint32_t attr;
  } cases[] = {
      {"", A_LOCAL},
      {"l", 0},
      {"ch", A_LOCAL | A_HOLD},
      {"hc", A_LOCAL | A_CRASH},
      {"CDFKPRU", A_LOCAL | A_CRASH | A_DIRECT | A_FILE | A_KILL | A_PRIVATE | A_FRQ | A_URQ},
      {"xyz!", A_LOCAL},
      {"pl", A_PRIVATE},
  };
  for (const Case &c : cases) {
    ScopedPostConfig s;
    s.pc.attr = A_LOCAL | A_KILL | A_DIRECT;  // as an ATTR: line might have left it
    ScanAndApply(s.pc, {"vantop", "-Tt", std::string("-P") + c.letters});
    EXPECT_EQ(s.pc.attr, c.attr) << c.letters;
  }
}

TEST(ApplyCommandLine, ToNameRule) {
  const std::string f30 = Repeat('f', 30);
  const std::string f34 = Repeat('f', 34);
  const std::string f35 = Repeat('f', 35);
  struct Case {
    std::vector<std::string> switches;
    std::string to_name;
  } cases[] = {
      {{}, "All"},
      {{"-FJohn", "-LSmith"}, "John Smith"},
      {{"/fJohn", "/lSmith"}, "John Smith"},
      {{"-FJohn", "-LNLN"}, "John"},
      {{"-FJohn", "-Lnln"}, "John nln"},
      {{"-LSmith"}, " Smith"},
      {{"-FJohn"}, "John"},
      {{"-FMary_Ann", "-LVan_Dyke"}, "Mary Ann Van Dyke"},
      {{"-F" + f30, "-LSmithson"}, f30 + " Smit"},
      {{"-F" + f34, "-LSmith"}, f34 + " "},
      {{"-F" + f35, "-LSmith"}, f35},
      {{"-F" + f35 + "extra"}, f35},
      {{"-FFirst", "-FSecond"}, "Second"},
  };
  for (const Case &c : cases) {
    ScopedPostConfig s;
    std::vector<std::string> args = {"vantop", "-Tt"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    Argv a(args);
    CaptureStdout();
    ASSERT_EQ(ScanCommandLine(s.pc, a.argc(), a.argv()), 0);
    GetCapturedStdout();
    ApplyCommandLine(s.pc, a.argc(), a.argv());
    EXPECT_EQ(s.pc.to_name, c.to_name);
  }
}

TEST(ApplyCommandLine, SubjectAndSenderUnderscores) {
  struct Case {
    std::vector<std::string> switches;
    std::string subject;
  } cases[] = {
      {{"-JWeekly_News"}, "Weekly News"},
      {{"-JFILE_LIST.ZIP", "-Pf"}, "FILE_LIST.ZIP"},
      {{"-JFILE_LIST.ZIP", "-Pr"}, "FILE_LIST.ZIP"},
      {{"-JFILE_LIST.ZIP", "-Pu"}, "FILE_LIST.ZIP"},
      {{"-JA_B", "-Pckp"}, "A B"},
      {{"-J" + Repeat('s', 80)}, Repeat('s', 71)},
  };
  for (const Case &c : cases) {
    ScopedPostConfig s;
    std::vector<std::string> args = {"vantop", "-Tt"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    Argv a(args);
    CaptureStdout();
    ASSERT_EQ(ScanCommandLine(s.pc, a.argc(), a.argv()), 0);
    GetCapturedStdout();
    ApplyCommandLine(s.pc, a.argc(), a.argv());
    EXPECT_EQ(s.pc.subject, c.subject);
  }
  // A subject from the files keeps its underscores: the rule is -J's.
  ScopedPostConfig s;
  ScanAndApply(s.pc, {"vantop", "-Tt", "-WSys_Op_" + Repeat('w', 40)});
  EXPECT_EQ(std::string(s.pc.from_name), "Sys Op " + Repeat('w', 28));
  EXPECT_STREQ(s.pc.subject, "Automated Posting");
}

TEST(ApplyCommandLine, SubjectSwitchCancelsFirstLineSwitch) {
  ScopedPostConfig s;
  ScanAndApply(s.pc, {"vantop", "-1", "-Tt", "-JNews"});
  EXPECT_FALSE(s.pc.first_line_subject);
  ScopedPostConfig t;
  ScanAndApply(t.pc, {"vantop", "-1", "-Tt"});
  EXPECT_TRUE(t.pc.first_line_subject);
}

TEST(ApplyCommandLine, OriginAndNetmailAddresses) {
  // No ADDRESS: configured: -O sets both addresses and counts.
  ScopedPostConfig s;
  ScanAndApply(s.pc, {"vantop", "-Tt", "-O2:280/5555.1@fidonet"});
  EXPECT_EQ(s.pc.address_count, 1);
  EXPECT_EQ(s.pc.primary_addr.zone, 2);
  EXPECT_EQ(s.pc.primary_addr.net, 280);
  EXPECT_EQ(s.pc.primary_addr.node, 5555);
  EXPECT_EQ(s.pc.primary_addr.point, 1);
  EXPECT_STREQ(s.pc.primary_addr.domain, "fidonet");
  EXPECT_STREQ(s.pc.origin_addr.domain, "fidonet");

  // With one configured: only the origin changes, zone defaults to primary.
  ScopedPostConfig t;
  t.pc.primary_addr = {2, 280, 5555, 0, ""};
  t.pc.address_count = 1;
  ScanAndApply(t.pc, {"vantop", "-Tt", "-O281/7", "-N3:1/2"});
  EXPECT_EQ(t.pc.address_count, 2);
  EXPECT_EQ(t.pc.primary_addr.node, 5555);
  EXPECT_EQ(t.pc.origin_addr.zone, 2);
  EXPECT_EQ(t.pc.origin_addr.net, 281);
  EXPECT_EQ(t.pc.origin_addr.node, 7);
  EXPECT_EQ(t.pc.msg_kind, MATRIX);
  EXPECT_EQ(t.pc.dest_addr.zone, 3);
  EXPECT_EQ(t.pc.dest_addr.net, 1);
  EXPECT_EQ(t.pc.dest_addr.node, 2);

  // A long address text is parsed whole; its domain is cut at 63.
  ScopedPostConfig u;
  ScanAndApply(u.pc, {"vantop", "-Tt", "-N" + Repeat(' ', 100) + "1:2/3.0@" + Repeat('d', 200)});
  EXPECT_EQ(u.pc.dest_addr.node, 3);
  EXPECT_EQ(std::string(u.pc.dest_addr.domain), Repeat('d', 63));
}

TEST(ApplyCommandLine, AreaAndCharset) {
  ScopedPostConfig s;
  ScanAndApply(s.pc, {"vantop", "-Tt", "-MC:\\MAIL\\ECHO\\\\", "-hLATIN-1"});
  EXPECT_STREQ(s.pc.area_path, "C:\\MAIL\\ECHO");
  EXPECT_STREQ(s.pc.charset, "LATIN-1");

  ScopedPostConfig t;
  ScanAndApply(t.pc, {"vantop", "-Tt", "-M" + Repeat('a', 79), "-h" + Repeat('c', 60)});
  EXPECT_FALSE(t.pc.area_path_too_long);
  EXPECT_EQ(std::string(t.pc.area_path), Repeat('a', 79));
  EXPECT_EQ(std::string(t.pc.charset), Repeat('c', 50));

  ScopedPostConfig u;
  ScanAndApply(u.pc, {"vantop", "-Tt", "-M" + Repeat('a', 80)});
  EXPECT_TRUE(u.pc.area_path_too_long);
  EXPECT_STREQ(u.pc.area_path, "");

  // A -M that fits replaces an AREA: value that was too long.
  ScopedPostConfig v;
  v.pc.area_path_too_long = true;
  ScanAndApply(v.pc, {"vantop", "-Tt", "-Mecho"});
  EXPECT_FALSE(v.pc.area_path_too_long);
  EXPECT_STREQ(v.pc.area_path, "echo");
}

TEST(ApplyCommandLine, SecondPassSkipsFirstPassSwitches) {
  ScopedPostConfig s;
  ScanAndApply(s.pc, {"vantop", "-Tt", "-Cc.cfg", "-K", "-1"});
  EXPECT_STREQ(s.pc.to_name, "All");
  EXPECT_STREQ(s.pc.subject, "Automated Posting");
  EXPECT_EQ(s.pc.address_count, 0);
  EXPECT_STREQ(s.pc.area_path, "");
}
