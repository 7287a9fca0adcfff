// Configuration file: the setting-line parser and every keyword, the file
// reader and its pieces, and the sharing open of the front end's files.
#include "front/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <string>
#include <vector>

#include "front/strings.h"
#include "msgbase/msgbase.h"
#include "tests/support/front_fixture.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/temp_dir.h"

namespace {

std::string Repeat(char c, size_t n) { return std::string(n, c); }

int Parse(POSTCONFIG &pc, const std::string &line) { return ParseSettingLine(pc, line.c_str()); }

// Every piece the reader hands out for the given file content.
std::vector<std::string> Pieces(const std::string &content) {
  TempDir dir;
  std::string path = dir.Write("f", content);
  FILE *f = std::fopen(path.c_str(), "r");
  std::vector<std::string> pieces;
  PieceReader reader(f);
  char piece[PIECE_SIZE];
  while (reader.Next(piece)) pieces.push_back(piece);
  std::fclose(f);
  return pieces;
}

}  // namespace

TEST(ParseSettingLine, Results) {
  struct Case {
    std::string line;
    int result;
  } cases[] = {
      {"", 0},
      {" \t\r\n", 0},
      {"; a comment", 1},
      {";", 1},
      {"%also a comment", 1},
      {"  \t;indented comment", 1},
      {"TO:", 0},
      {"TO:\n", 0},
      {"TO:   \t \r\n", 0},
      {"TO:Joe", 0},  // no blank: an unknown keyword
      {"UNKNOWN: value", 0},
      {"MSGTYPE: netmail", 0},
      {"MSGTYPE: echomail extra", 0},
      {"NOSEENBY:", 0},
      {"NOSEENBY: x", 1},
      {"END OF CONFIG", -1},
      {"end of config\r\n", -1},
      {"  End   Of Config  \n", -1},
      {"END OF  CONFIG", 0},
      {"END OF", 0},
      {"END", 0},
      {"TO: Joe", 1},
      {std::string("TO: Jo\0e", 8), 1},
      {"to:\tJoe\n", 1},
  };
  for (const Case &c : cases) {
    ScopedPostConfig s;
    EXPECT_EQ(Parse(s.pc, c.line), c.result) << "[" << c.line << "]";
  }
}

TEST(ParseSettingLine, TextKeywordsCutAtTheirFields) {
  ScopedPostConfig s;
  EXPECT_EQ(Parse(s.pc, "to: John Doe\r\n"), 1);
  EXPECT_STREQ(s.pc.to_name, "John Doe");
  EXPECT_EQ(Parse(s.pc, "FROM: \t Sys  Op \t\n"), 1);
  EXPECT_STREQ(s.pc.from_name, "Sys  Op");
  EXPECT_EQ(Parse(s.pc, "Subj:   Weekly    news   \n"), 1);
  EXPECT_STREQ(s.pc.subject, "Weekly    news");
  EXPECT_EQ(Parse(s.pc, "ORIGIN: Our BBS"), 1);
  EXPECT_STREQ(s.pc.origin_text, "Our BBS");
  EXPECT_EQ(Parse(s.pc, "CHARSET: LATIN-1"), 1);
  EXPECT_STREQ(s.pc.charset, "LATIN-1");

  EXPECT_EQ(Parse(s.pc, "TO: " + Repeat('t', 100)), 1);
  EXPECT_EQ(std::string(s.pc.to_name), Repeat('t', 35));
  EXPECT_EQ(Parse(s.pc, "FROM: " + Repeat('f', 100)), 1);
  EXPECT_EQ(std::string(s.pc.from_name), Repeat('f', 35));
  EXPECT_EQ(Parse(s.pc, "SUBJ: " + Repeat('s', 100)), 1);
  EXPECT_EQ(std::string(s.pc.subject), Repeat('s', 71));
  EXPECT_EQ(Parse(s.pc, "ORIGIN: " + Repeat('o', 100)), 1);
  EXPECT_EQ(std::string(s.pc.origin_text), Repeat('o', 59));
  EXPECT_EQ(Parse(s.pc, "CHARSET: " + Repeat('c', 100)), 1);
  EXPECT_EQ(std::string(s.pc.charset), Repeat('c', 50));
}

TEST(ParseSettingLine, CarriageReturnEndsTheValue) {
  ScopedPostConfig s;
  EXPECT_EQ(Parse(s.pc, "TO:\r\rJoe\rFROM: Ann\r"), 1);
  EXPECT_STREQ(s.pc.to_name, "Joe");
  EXPECT_STREQ(s.pc.from_name, "");
}

TEST(ParseSettingLine, Addresses) {
  ScopedPostConfig s;
  EXPECT_EQ(Parse(s.pc, "ADDRESS: 2:280/5555.0@fidonet"), 1);
  EXPECT_EQ(s.pc.address_count, 1);
  EXPECT_EQ(Parse(s.pc, "Address: 281/7"), 1);  // zone from the previous line
  EXPECT_EQ(s.pc.address_count, 2);
  for (const DOMAINADDR &a : {s.pc.primary_addr, s.pc.origin_addr}) {
    EXPECT_EQ(a.zone, 2);
    EXPECT_EQ(a.net, 281);
    EXPECT_EQ(a.node, 7);
    EXPECT_EQ(a.point, 0);
    EXPECT_STREQ(a.domain, "");
  }

  EXPECT_EQ(Parse(s.pc, "NETMAIL: 1:2/3.4"), 1);
  EXPECT_EQ(s.pc.msg_kind, MATRIX);
  EXPECT_EQ(s.pc.dest_addr.zone, 1);
  EXPECT_EQ(s.pc.dest_addr.net, 2);
  EXPECT_EQ(s.pc.dest_addr.node, 3);
  EXPECT_EQ(s.pc.dest_addr.point, 4);
  EXPECT_EQ(s.pc.address_count, 2);
}

TEST(ParseSettingLine, MessageTypes) {
  struct Case {
    const char *word;
    int kind;
  } cases[] = {
      {"ECHOMAIL", ECHOMAIL}, {"conference", CONFERENCE}, {"Local", LOCAL}, {"matrix", MATRIX}};
  for (const Case &c : cases) {
    ScopedPostConfig s;
    s.pc.msg_kind = 0;
    EXPECT_EQ(Parse(s.pc, std::string("MSGTYPE: ") + c.word + "\n"), 1);
    EXPECT_EQ(s.pc.msg_kind, c.kind) << c.word;
  }
  ScopedPostConfig s;
  s.pc.msg_kind = LOCAL;
  EXPECT_EQ(Parse(s.pc, "MSGTYPE: netmail"), 0);
  EXPECT_EQ(s.pc.msg_kind, LOCAL);
}

TEST(ParseSettingLine, NumbersAndFlags) {
  ScopedPostConfig s;
  struct Case {
    const char *line;
    int split_kb;
  } splits[] = {{"SPLIT: 17", 12}, {"SPLIT: -1", 12}, {"SPLIT: 0", 0},
                {"SPLIT: 16", 16}, {"SPLIT: x", 0},   {"SPLIT: 4kb", 4}};
  for (const Case &c : splits) {
    EXPECT_EQ(Parse(s.pc, c.line), 1);
    EXPECT_EQ(s.pc.split_kb, c.split_kb) << c.line;
  }
  EXPECT_EQ(Parse(s.pc, "FAKENET: -5"), 1);
  EXPECT_EQ(s.pc.fake_net, -5);
  EXPECT_EQ(Parse(s.pc, "FAKENET: 12abc"), 1);
  EXPECT_EQ(s.pc.fake_net, 12);
  EXPECT_EQ(Parse(s.pc, "FAKENET: 99999999999"), 1);
  EXPECT_EQ(s.pc.fake_net, INT32_MAX);
  EXPECT_EQ(Parse(s.pc, "FAKENET: -99999999999"), 1);
  EXPECT_EQ(s.pc.fake_net, INT32_MIN);

  EXPECT_EQ(Parse(s.pc, "NOSEENBY:"), 0);
  EXPECT_TRUE(s.pc.seen_by);
  EXPECT_EQ(Parse(s.pc, "NOSEENBY: yes"), 1);
  EXPECT_FALSE(s.pc.seen_by);

  EXPECT_EQ(Parse(s.pc, "ATTR: p"), 1);
  EXPECT_EQ(Parse(s.pc, "ATTR: C"), 1);
  EXPECT_EQ(s.pc.attr, static_cast<uint32_t>(A_LOCAL | A_PRIVATE | A_CRASH));
  EXPECT_EQ(Parse(s.pc, "ATTR: hl"), 1);
  EXPECT_EQ(s.pc.attr, static_cast<uint32_t>(A_PRIVATE | A_HOLD));
}

TEST(ParseSettingLine, AreaPaths) {
  ScopedPostConfig s;
  EXPECT_EQ(Parse(s.pc, "AREA: C:\\MAIL\\ECHO\\\\\\  \n"), 1);
  EXPECT_STREQ(s.pc.area_path, "C:\\MAIL\\ECHO");
  EXPECT_EQ(Parse(s.pc, "AREA: $/var/mail/echo"), 1);
  EXPECT_STREQ(s.pc.area_path, "$/var/mail/echo");

  // 78 characters fit; 79 are not cut but refused later.
  EXPECT_EQ(Parse(s.pc, "AREA: " + Repeat('a', 78)), 1);
  EXPECT_FALSE(s.pc.area_path_too_long);
  EXPECT_EQ(std::string(s.pc.area_path), Repeat('a', 78));
  EXPECT_EQ(Parse(s.pc, "AREA: " + Repeat('a', 79)), 1);
  EXPECT_TRUE(s.pc.area_path_too_long);
  EXPECT_STREQ(s.pc.area_path, "");
  // Backslashes at the end do not count against the limit.
  EXPECT_EQ(Parse(s.pc, "AREA: " + Repeat('a', 78) + "\\\\"), 1);
  EXPECT_FALSE(s.pc.area_path_too_long);
  EXPECT_EQ(std::string(s.pc.area_path), Repeat('a', 78));
}

TEST(PieceReader, SplitsLongLinesAndKeepsExactOnesWhole) {
  const std::string l4095 = Repeat('x', 4095);
  EXPECT_EQ(Pieces("a\nb\r\n\nc"), (std::vector<std::string>{"a\n", "b\r\n", "\n", "c"}));
  EXPECT_EQ(Pieces(Repeat('x', 5000) + "\n"),
            (std::vector<std::string>{l4095, Repeat('x', 905) + "\n"}));
  EXPECT_EQ(Pieces(l4095 + "\nnext\n"), (std::vector<std::string>{l4095, "next\n"}));
  EXPECT_EQ(Pieces(l4095 + "\r\n\nnext"), (std::vector<std::string>{l4095, "\n", "next"}));
  EXPECT_EQ(Pieces(Repeat('x', 4094) + "\r\n"),
            (std::vector<std::string>{Repeat('x', 4094) + "\r"}));
  EXPECT_EQ(Pieces(l4095 + l4095), (std::vector<std::string>{l4095, l4095}));
  EXPECT_EQ(Pieces(""), std::vector<std::string>{});
  // A NUL ends the piece as a text; the bytes after it up to the LF go with it.
  EXPECT_EQ(Pieces(std::string("ab\0cd\nef\n", 9)), (std::vector<std::string>{"ab", "ef\n"}));
}

TEST(ReadConfigFile, MissingFile) {
  TempDir dir;
  ScopedPostConfig s;
  CopyField(s.pc.config_path, dir.Path("absent.cfg"));
  EXPECT_EQ(ReadConfigFile(s.pc), 0);
}

TEST(ReadConfigFile, ReadsEveryLineToTheEnd) {
  TempDir dir;
  dir.Write("v.cfg",
            "; sample\r\n"
            "ADDRESS: 2:280/5555\r\n"
            "garbage line\n"
            "MSGTYPE: netmail\n"
            "END OF CONFIG\n"
            "FROM: After The End\n"
            "SUBJ: last line without newline");
  ScopedPostConfig s;
  CopyField(s.pc.config_path, dir.Path("v.cfg"));
  EXPECT_EQ(ReadConfigFile(s.pc), 1);
  EXPECT_EQ(s.pc.address_count, 1);
  EXPECT_EQ(s.pc.primary_addr.node, 5555);
  EXPECT_EQ(s.pc.msg_kind, ECHOMAIL);
  EXPECT_STREQ(s.pc.from_name, "After The End");
  EXPECT_STREQ(s.pc.subject, "last line without newline");
}

TEST(ReadConfigFile, LongLineIsReadAsTwoPieces) {
  // The first 4095 characters are a comment; the rest of the line is parsed
  // as a line of its own.
  std::string line = "; " + Repeat('x', 4093) + Repeat(' ', 896) + "TO: Piece";
  ASSERT_EQ(line.size(), 5000u);
  TempDir dir;
  dir.Write("v.cfg", line + "\nFROM: Next\n");
  ScopedPostConfig s;
  CopyField(s.pc.config_path, dir.Path("v.cfg"));
  EXPECT_EQ(ReadConfigFile(s.pc), 1);
  EXPECT_STREQ(s.pc.to_name, "Piece");
  EXPECT_STREQ(s.pc.from_name, "Next");
}

TEST(ReadConfigFile, BinaryBytesAndCarriageReturnOnlyLines) {
  TempDir dir;
  std::string content("\0\0TO: Hidden\n\xff\xfe\x01garbage\n", 24);
  content += Repeat('\r', 9000) + "\nFROM: A\rSUBJ: B\r\n";
  dir.Write("v.cfg", content);
  ScopedPostConfig s;
  CopyField(s.pc.config_path, dir.Path("v.cfg"));
  EXPECT_EQ(ReadConfigFile(s.pc), 1);
  EXPECT_STREQ(s.pc.to_name, "");  // behind a NUL
  EXPECT_STREQ(s.pc.from_name, "A");
  EXPECT_STREQ(s.pc.subject, "");  // a CR ends the line's value
}

TEST(OpenShared, Modes) {
  TempDir dir;
  std::string path = dir.Write("f", "old\n");
  char buf[16] = "";

  FILE *r = OpenShared(path.c_str(), "r");
  ASSERT_NE(r, nullptr);
  ASSERT_NE(std::fgets(buf, sizeof buf, r), nullptr);
  EXPECT_STREQ(buf, "old\n");
  EXPECT_EQ(std::fputs("x", r), EOF);  // read-only
  std::fclose(r);

  EXPECT_EQ(OpenShared(dir.Path("absent").c_str(), "r"), nullptr);
  EXPECT_EQ(OpenShared(path.c_str(), "x"), nullptr);
  EXPECT_EQ(OpenShared(path.c_str(), ""), nullptr);

  FILE *a = OpenShared(path.c_str(), "a");
  ASSERT_NE(a, nullptr);
  std::fputs("more\n", a);
  std::fclose(a);
  EXPECT_EQ(dir.Read("f"), "old\nmore\n");

  FILE *w = OpenShared(dir.Path("new").c_str(), "w");
  ASSERT_NE(w, nullptr);
  std::fputs("fresh", w);
  std::fclose(w);
  EXPECT_EQ(dir.Read("new"), "fresh");
  struct stat st;
  ASSERT_EQ(stat(dir.Path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0600, 0600u);  // created readable and writable by its owner

  for (const char *mode : {"r+", "rb+"}) {
    dir.Write("f", "old\nmore\n");
    FILE *rw = OpenShared(path.c_str(), mode);
    ASSERT_NE(rw, nullptr) << mode;
    ASSERT_NE(std::fgets(buf, sizeof buf, rw), nullptr);
    EXPECT_STREQ(buf, "old\n");
    std::fseek(rw, 0, SEEK_SET);
    EXPECT_NE(std::fputs("new", rw), EOF) << mode;
    std::fclose(rw);
  }
  EXPECT_EQ(dir.Read("f"), "new\nmore\n");

  FILE *trunc = OpenShared(path.c_str(), "w+");
  ASSERT_NE(trunc, nullptr);
  std::fclose(trunc);
  EXPECT_EQ(dir.Read("f"), "");
}

// The reads of an input file, and a read that hands out at most 100 bytes a
// call, as the system's generated files answer.
struct InputReads {
  static int &Count() {
    static int count = 0;
    return count;
  }
  static ssize_t Counted(int fd, void *buf, size_t count) {
    ++Count();
    return kSystemCalls.read(fd, buf, count);
  }
  static ssize_t InPieces(int fd, void *buf, size_t count) {
    ++Count();
    return kSystemCalls.read(fd, buf, count < 100 ? count : 100);
  }
};

// Everything a stream of OpenInput reads, and the reads it took.
std::string ReadAll(const std::string &path, ssize_t (*read)(int, void *, size_t), int &reads,
                    const std::string &appended = "") {
  OsCallsGuard guard;
  guard.table().read = read;
  InputReads::Count() = 0;
  FILE *file = OpenInput(path.c_str());
  if (file == nullptr) return "(not opened)";
  if (!appended.empty()) {
    // Grown after the open looked at its length.
    FILE *more = std::fopen(path.c_str(), "a");
    std::fputs(appended.c_str(), more);
    std::fclose(more);
  }
  std::string text;
  for (int c; (c = std::getc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  reads = InputReads::Count();
  return text;
}

// An input file is read to its end whatever its length against the stream's
// buffer, also when the reads come short of it or it grows after the open;
// a read that reaches the length the open saw ends it without one more read.
TEST(OpenInput, ReadsTheWholeFile) {
  TempDir dir;
  for (size_t length : {0, 1, 701, 8191, 8192, 8193, 3 * 8192 + 5}) {
    std::string content;
    for (size_t i = 0; i < length; ++i) content += static_cast<char>('a' + i % 26);
    const std::string path = dir.Write("f", content);
    int reads = 0;
    EXPECT_EQ(ReadAll(path, InputReads::Counted, reads), content) << length;
    EXPECT_EQ(ReadAll(path, InputReads::InPieces, reads), content) << length;
    EXPECT_EQ(ReadAll(path, InputReads::Counted, reads, "grown\n"), content + "grown\n") << length;
  }
  const std::string path = dir.Write("f", std::string(701, 'a'));
  int reads = 0;
  ASSERT_EQ(ReadAll(path, InputReads::Counted, reads), std::string(701, 'a'));
  EXPECT_EQ(reads, 1);
}

TEST(ReadConfigFile, BundledExample) {
  ScopedPostConfig s;
  CopyField(s.pc.config_path, VANTO_SOURCE_DIR "/examples/Vanto.Cfg");
  ASSERT_EQ(ReadConfigFile(s.pc), 1);
  EXPECT_EQ(s.pc.address_count, 1);
  EXPECT_EQ(s.pc.primary_addr.zone, 2);
  EXPECT_EQ(s.pc.primary_addr.net, 280);
  EXPECT_EQ(s.pc.primary_addr.node, 5555);
  EXPECT_STREQ(s.pc.area_path, "example-area");
  EXPECT_EQ(s.pc.msg_kind, ECHOMAIL);
  EXPECT_STREQ(s.pc.origin_text, "Vanto example system, somewhere in Region 28");
  EXPECT_STREQ(s.pc.from_name, "Vanto Example");
  EXPECT_STREQ(s.pc.subject, "Example announcement");
  EXPECT_EQ(s.pc.attr, static_cast<uint32_t>(A_LOCAL));  // the commented-out settings stay off
  EXPECT_TRUE(s.pc.seen_by);
}
