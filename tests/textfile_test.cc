// The text file (head and body), the origin file and the -1 subject, and the
// bundled example text with its names list.
#include "front/textfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/config.h"
#include "front/nameslist.h"
#include "front/strings.h"
#include "msgbase/msgbase.h"
#include "tests/support/front_fixture.h"
#include "tests/support/temp_dir.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Copies the stored lines so that a whole body can be compared in one EXPECT_EQ. Each copy ends at
// the first NUL, and the carriage return that ends a stored line is kept, so expected values must
// spell out the "\r".
std::vector<std::string> Lines(const POSTCONFIG &pc) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < pc.line_count; ++i) lines.push_back(pc.lines[i]);
  return lines;
}

// Matches how text_total counts: every character including the carriage returns, but no
// terminating NULs. {"Hello\r", "\r"} gives 6 + 1 = 7.
size_t Total(const std::vector<std::string> &lines) {
  size_t total = 0;
  for (const std::string &l : lines) total += l.size();
  return total;
}

// Loads content as the text file; gives LoadTextFile's result and output.
int Load(TempDir &dir, POSTCONFIG &pc, const std::string &content, std::string *out = nullptr) {
  CopyField(pc.text_path, dir.Write("t.txt", content));
  // LoadTextFile prints as it runs. Googletest allows one stdout capture at a time, so each
  // capture has to be collected before the next begins.
  CaptureStdout();
  // The result is 1 for a loaded file, 0 for one that is absent and -1 when memory runs out.
  int rc = LoadTextFile(pc);
  std::string printed = GetCapturedStdout();
  if (out != nullptr) *out = printed;
  return rc;
}

}  // namespace

// The head lasts while lines are comments or accepted settings. An empty line or END OF CONFIG
// closes it and is itself dropped; any other line, even a setting with no value or a rejected one,
// closes it and becomes the first body line. In the body, blanks at line ends go, and so do empty
// lines before the first text and after the last, while empty lines in between stay as a bare
// "\r".
TEST(LoadTextFile, HeadAndBody) {
  struct Case {
    const char *name;
    std::string content;
    std::vector<std::string> lines;
    const char *to_name;
    int msg_kind;
  } cases[] = {
      {"setting first", "TO: Joe\nHello\n", {"Hello\r"}, "Joe", ECHOMAIL},
      {"comments in head", "; note\n%note\nTO: Joe\n\nHello\n", {"Hello\r"}, "Joe", ECHOMAIL},
      {"end of config", "END OF CONFIG\nTO: Joe\nHello\n", {"TO: Joe\r", "Hello\r"}, "", ECHOMAIL},
      {"bad msgtype", "MSGTYPE: netmail\nHello\n", {"MSGTYPE: netmail\r", "Hello\r"}, "", ECHOMAIL},
      {"good msgtype", "MSGTYPE: local\nHello\n", {"Hello\r"}, "", LOCAL},
      {"keyword without value", "TO:\nHello\n", {"TO:\r", "Hello\r"}, "", ECHOMAIL},
      {"empty line ends head", "\nTO: Joe\nHello\n", {"TO: Joe\r", "Hello\r"}, "", ECHOMAIL},
      {"blank lines",
       "\n \t\nHello  \n\n   \nWorld\t\n\n \n",
       {"Hello\r", "\r", "\r", "World\r"},
       "",
       ECHOMAIL},
      {"cr lf",
       "TO: Joe\r\n\r\nHello  \r\n\r\nWorld\r\n\r\n",
       {"Hello\r", "\r", "World\r"},
       "Joe",
       ECHOMAIL},
      {"no final newline", "Hello", {"Hello\r"}, "", ECHOMAIL},
      {"empty file", "", {}, "", ECHOMAIL},
      {"only head", "TO: Joe\nEND OF CONFIG\n\n\n", {}, "Joe", ECHOMAIL},
      {"binary bytes",
       std::string("\xff\xfe\x01\n\x80 x\n", 8),
       {"\xff\xfe\x01\r", "\x80 x\r"},
       "",
       ECHOMAIL},
      // A message cannot hold a NUL; the text after one is kept.
      {"NUL in line", std::string("ab\0cd\nef\n", 9), {"abcd\r", "ef\r"}, "", ECHOMAIL},
      {"carriage returns only", "Hello\rWorld\r\r", {"Hello\rWorld\r"}, "", ECHOMAIL},
  };
  // Every case gets its own directory and configuration, since a to_name or msg_kind set by one
  // head would otherwise carry over into the next case.
  for (const Case &c : cases) {
    TempDir dir;
    ScopedPostConfig s;
    EXPECT_EQ(Load(dir, s.pc, c.content), 1) << c.name;
    EXPECT_EQ(Lines(s.pc), c.lines) << c.name;
    EXPECT_EQ(s.pc.text_total, Total(c.lines)) << c.name;
    EXPECT_STREQ(s.pc.to_name, c.to_name) << c.name;
    EXPECT_EQ(s.pc.msg_kind, c.msg_kind) << c.name;
  }
}

TEST(LoadTextFile, LongLinesBecomeSeveralLines) {
  TempDir dir;
  ScopedPostConfig s;
  ASSERT_EQ(Load(dir, s.pc, "Start\n" + Repeat('x', 5000) + "\n" + Repeat('y', 4095) + "\nEnd\n"),
            1);
  // 5000 splits into 4095 + 905. The line of exactly 4095 must stay one line: its newline, read
  // after a full piece, may not add an empty line before "End".
  EXPECT_EQ(Lines(s.pc),
            (std::vector<std::string>{"Start\r", Repeat('x', 4095) + "\r", Repeat('x', 905) + "\r",
                                      Repeat('y', 4095) + "\r", "End\r"}));

  // A megabyte on one line: pieces of 4095 characters, nothing larger held.
  ScopedPostConfig t;
  ASSERT_EQ(Load(dir, t.pc, Repeat('m', 1 << 20)), 1);
  // 1048576 / 4095 is 256 with 256 characters left over, so 257 lines. Each adds its own carriage
  // return, hence the line count on top of the text in the total below.
  EXPECT_EQ(t.pc.line_count, (size_t{1} << 20) / 4095 + 1);
  EXPECT_EQ(t.pc.text_total, (size_t{1} << 20) + t.pc.line_count);
}

TEST(LoadTextFile, KeepsEveryLine) {
  std::string content = "\n\n\n";  // dropped leading blanks
  for (int i = 0; i < 12000; ++i) content += "line " + std::to_string(i) + "\n";
  TempDir dir;
  ScopedPostConfig s;
  ASSERT_EQ(Load(dir, s.pc, content), 1);
  ASSERT_EQ(s.pc.line_count, 12000u);
  EXPECT_STREQ(s.pc.lines[0], "line 0\r");
  EXPECT_STREQ(s.pc.lines[9999], "line 9999\r");
  EXPECT_STREQ(s.pc.lines[11999], "line 11999\r");
  // Each "\n" is replaced by one "\r", so the total equals the file size less the three dropped
  // newlines.
  EXPECT_EQ(s.pc.text_total, content.size() - 3);
}

// An empty path is not the same as an empty file: it opens nothing, prints nothing and stores one
// line without even a carriage return, whereas an empty file stores no lines.
TEST(LoadTextFile, EmptyPathGivesOneEmptyLine) {
  ScopedPostConfig s;
  CaptureStdout();
  EXPECT_EQ(LoadTextFile(s.pc), 1);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(Lines(s.pc), std::vector<std::string>{""});
  EXPECT_EQ(s.pc.text_total, 0u);
}

TEST(LoadTextFile, ReportsWhatItReadsAndMissingFiles) {
  TempDir dir;
  ScopedPostConfig s;
  std::string out;
  ASSERT_EQ(Load(dir, s.pc, "Hi\n", &out), 1);
  EXPECT_EQ(out, "Reading " + dir.Path("t.txt") + "\n");

  ScopedPostConfig t;
  CopyField(t.pc.text_path, dir.Path("absent.txt"));
  CaptureStdout();
  EXPECT_EQ(LoadTextFile(t.pc), 0);
  // The path is announced even when the file turns out to be absent.
  EXPECT_EQ(GetCapturedStdout(), "Reading " + dir.Path("absent.txt") + "\n");
  EXPECT_EQ(t.pc.line_count, 0u);
}

TEST(LoadTextFile, OutOfMemory) {
  // Refused: the line table (0 granted), the third line (table + 2 lines).
  struct Case {
    int granted;
    size_t kept;
  } cases[] = {{0, 0}, {1, 0}, {3, 2}};
  // With one allocation granted, the table exists but the first line is refused, so nothing is
  // kept. With three, "one" and "two" stay stored and counted after the failure.
  for (const Case &c : cases) {
    TempDir dir;
    ScopedPostConfig s;
    std::string out;
    RefuseAllocAfter refuse(c.granted);
    EXPECT_EQ(Load(dir, s.pc, "one\ntwo\nthree\nfour\n", &out), -1) << c.granted;
    // Searched for rather than compared whole, because the "Reading" line comes first in the
    // output.
    EXPECT_NE(out.find("\n\aERROR: Out of memory!\n\n"), std::string::npos) << out;
    EXPECT_EQ(s.pc.line_count, c.kept);
  }
}

// Only the first line counts, and a carriage return or a NUL ends it too, unlike in the text file,
// where text after a NUL is kept.
TEST(ReadOriginFile, Cases) {
  // The cut at 59 leaves a blank at the end, which goes too.
  const std::string seventy = Repeat('o', 58) + " " + Repeat('p', 11);
  struct Case {
    const char *name;
    std::string content;
    std::string origin;
  } cases[] = {
      {"blanks around", " \t  Our BBS, somewhere  \t\r\n second line\n", "Our BBS, somewhere"},
      {"seventy characters", seventy + "\n", Repeat('o', 58)},
      {"empty file", "", ""},
      {"only newline", "\n", ""},
      {"carriage return inside", "First\rSecond\n", "First"},
      {"NUL inside", std::string("Fi\0rst\n", 7), "Fi"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    dir.Write("ORIGIN.", c.content);
    ScopedPostConfig s;
    CopyField(s.pc.area_path, dir.path());
    CaptureStdout();
    // The result tells whether the file could be read, not whether it held an origin: an empty
    // file still gives 1.
    EXPECT_EQ(ReadOriginFile(s.pc), 1) << c.name;
    EXPECT_EQ(GetCapturedStdout(), "Reading " + dir.path() + "/ORIGIN.\n") << c.name;
    EXPECT_EQ(s.pc.origin_text, c.origin) << c.name;
  }
}

// A leading "$" selects the area's own .SQO file; any other path is a directory holding "ORIGIN.",
// with a slash added only if missing. Both files exist here with different text, so picking the
// wrong one shows.
TEST(ReadOriginFile, PathsByAreaKind) {
  TempDir dir;
  dir.Write("echo.SQO", "Squish origin\n");
  dir.Write("ORIGIN.", "Directory origin\n");
  const std::string echo = dir.Path("echo");
  struct Case {
    std::string area;
    std::string printed;
    int result;
    std::string origin;
  } cases[] = {
      {"$" + echo, dir.Path("echo.SQO"), 1, "Squish origin"},
      {dir.path() + "/", dir.Path("ORIGIN."), 1, "Directory origin"},
      {dir.Path("absent"), dir.Path("absent/ORIGIN."), 0, "untouched"},
      {"", "ORIGIN.", 0, "untouched"},  // the working directory, not the root
  };
  for (const Case &c : cases) {
    ScopedPostConfig s;
    CopyField(s.pc.area_path, c.area);
    // A marker that shows a failed read leaves the earlier origin alone.
    CopyField(s.pc.origin_text, "untouched");
    CaptureStdout();
    EXPECT_EQ(ReadOriginFile(s.pc), c.result) << c.area;
    EXPECT_EQ(GetCapturedStdout(), "Reading " + c.printed + "\n");
    EXPECT_EQ(s.pc.origin_text, c.origin) << c.area;
  }
}

TEST(SubjectFromFirstLine, TakesTheFirstBodyLine) {
  TempDir dir;
  ScopedPostConfig s;
  ASSERT_EQ(Load(dir, s.pc, "TO: Joe\n\nMeeting on Friday  \n\nBring snacks.\n"), 1);
  SubjectFromFirstLine(s.pc);
  EXPECT_STREQ(s.pc.subject, "Meeting on Friday");
  EXPECT_EQ(Lines(s.pc), (std::vector<std::string>{"\r", "Bring snacks.\r"}));
  // The bare "\r" counts 1 and "Bring snacks.\r" 14. The empty line that followed the subject
  // stays in the body.
  EXPECT_EQ(s.pc.text_total, 15u);

  // Cut at 71, then the blanks the cut leaves at the end go.
  ScopedPostConfig t;
  // 68 letters and 3 blanks make exactly 71, so the cut falls right after the blanks.
  std::string first = Repeat('s', 68) + "   " + Repeat('t', 20);
  ASSERT_EQ(Load(dir, t.pc, first + "\n"), 1);
  SubjectFromFirstLine(t.pc);
  EXPECT_EQ(std::string(t.pc.subject), Repeat('s', 68));
  // The whole line is used up; the 20 letters beyond the cut do not return to the body.
  EXPECT_EQ(t.pc.line_count, 0u);
  EXPECT_EQ(t.pc.text_total, 0u);

  // A stored line of several CR-ended lines gives up only the first.
  ScopedPostConfig u;
  ASSERT_EQ(Load(dir, u.pc, "One\rTwo\n"), 1);
  SubjectFromFirstLine(u.pc);
  EXPECT_STREQ(u.pc.subject, "One");
  EXPECT_EQ(Lines(u.pc), std::vector<std::string>{"Two\r"});
  EXPECT_EQ(u.pc.text_total, 4u);
}

// A body can be empty in two ways, no lines at all or one empty line, and both must leave an
// earlier subject in place.
TEST(SubjectFromFirstLine, EmptyBodyChangesNothing) {
  TempDir dir;
  ScopedPostConfig s;
  CopyField(s.pc.subject, "Kept");
  ASSERT_EQ(Load(dir, s.pc, "TO: Joe\n\n\n"), 1);
  SubjectFromFirstLine(s.pc);
  EXPECT_STREQ(s.pc.subject, "Kept");
  EXPECT_EQ(s.pc.line_count, 0u);

  ScopedPostConfig t;  // -T with no name: one empty line
  CopyField(t.pc.subject, "Kept");
  ASSERT_EQ(LoadTextFile(t.pc), 1);
  SubjectFromFirstLine(t.pc);
  EXPECT_STREQ(t.pc.subject, "Kept");
  EXPECT_EQ(Lines(t.pc), std::vector<std::string>{""});
}

TEST(LoadTextFile, BundledExample) {
  ScopedPostConfig s;
  CopyField(s.pc.text_path, VANTO_SOURCE_DIR "/examples/example.txt");
  CaptureStdout();
  ASSERT_EQ(LoadTextFile(s.pc), 1);
  GetCapturedStdout();
  EXPECT_STREQ(s.pc.to_name, "All Sysops");
  EXPECT_STREQ(s.pc.subject, "Weekly echo rules reminder");
  // Guards the two lookups below: with no lines, line_count - 1 would wrap around to a huge index.
  ASSERT_GT(s.pc.line_count, 0u);
  EXPECT_STREQ(s.pc.lines[0], "Hello everyone,\r");
  EXPECT_STREQ(s.pc.lines[s.pc.line_count - 1], "Thank you, and happy posting!\r");

  // The names list: two names for the configured kind, echomail; its
  // netmail entry is a comment, which the echomail example could not post.
  FILE *list = std::fopen(VANTO_SOURCE_DIR "/examples/Vanto.Lst", "r");
  ASSERT_NE(list, nullptr);
  char line[PIECE_SIZE];
  std::vector<std::string> names;
  while (std::fgets(line, sizeof line, list) != nullptr) {
    // Each accepted line overwrites to_name, so the name is copied at once, and the "All Sysops"
    // check has to come before this loop.
    if (ApplyNamesListLine(s.pc, line, ECHOMAIL)) names.push_back(s.pc.to_name);
  }
  std::fclose(list);
  EXPECT_EQ(names, (std::vector<std::string>{"John Smith", "Mary Jones"}));
  EXPECT_EQ(s.pc.msg_kind, ECHOMAIL);
}
