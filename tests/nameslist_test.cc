// The names list: the rules of its lines and its opening.
#include "front/nameslist.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "front/strings.h"
#include "msgbase/msgbase.h"
#include "tests/support/front_fixture.h"
#include "tests/support/temp_dir.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

std::string Repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

// Blank lines and comment lines both post nothing, but they leave different state. A blank line
// still sets msg_kind to the ECHOMAIL passed in, while a comment line leaves the earlier LOCAL
// alone. An address without a name, as in "  ,1:2/3", fills dest_addr and sets MATRIX, yet keeps
// "prev" as the name and does not post.
TEST(NamesList, LineRules) {
  struct Case {
    std::string line;
    bool posts;
    std::string to_name;
    int kind;
    DOMAINADDR dest;
  } cases[] = {
      {"Joe Bloggs\n", true, "Joe Bloggs", ECHOMAIL, {0, 0, 0, 0, ""}},
      {"   Jane Doe   ,  2:280/1\r\n", true, "Jane Doe", MATRIX, {2, 280, 1, 0, ""}},
      {"Sam,1:2/3.4@fidonet \t\n", true, "Sam", MATRIX, {1, 2, 3, 4, "fidonet"}},
      {"Pat,42\n", true, "Pat", MATRIX, {9, 99, 42, 0, ""}},
      {"\n", false, "prev", ECHOMAIL, {0, 0, 0, 0, ""}},
      {" \t \r\n", false, "prev", ECHOMAIL, {0, 0, 0, 0, ""}},
      {"  ,1:2/3\n", false, "prev", MATRIX, {1, 2, 3, 0, ""}},
      {Repeat('n', 40) + "\n", true, Repeat('n', 35), ECHOMAIL, {0, 0, 0, 0, ""}},
      {"; a comment, 1:2/3\n", false, "prev", LOCAL, {0, 0, 0, 0, ""}},
      {" \t% a comment\n", false, "prev", LOCAL, {0, 0, 0, 0, ""}},
      {"Ann ; not a comment\n", true, "Ann ; not a comment", ECHOMAIL, {0, 0, 0, 0, ""}},
      {"Ann\rBob\n", true, "Ann", ECHOMAIL, {0, 0, 0, 0, ""}},
  };
  for (const Case &c : cases) {
    ScopedPostConfig s;
    // Supplies the parts a short address omits: "42" becomes 9:99/42.
    s.pc.primary_addr = {9, 99, 1, 0, ""};
    CopyField(s.pc.to_name, "prev");
    s.pc.msg_kind = LOCAL;  // what the previous entry left
    // LOCAL was set above and ECHOMAIL is the argument, so the kind found afterwards shows whether
    // the line touched it.
    EXPECT_EQ(ApplyNamesListLine(s.pc, c.line.c_str(), ECHOMAIL), c.posts) << c.line;
    EXPECT_EQ(s.pc.to_name, c.to_name) << c.line;
    EXPECT_EQ(s.pc.msg_kind, c.kind) << c.line;
    EXPECT_EQ(s.pc.dest_addr.zone, c.dest.zone) << c.line;
    EXPECT_EQ(s.pc.dest_addr.net, c.dest.net) << c.line;
    EXPECT_EQ(s.pc.dest_addr.node, c.dest.node) << c.line;
    EXPECT_EQ(s.pc.dest_addr.point, c.dest.point) << c.line;
    EXPECT_STREQ(s.pc.dest_addr.domain, c.dest.domain) << c.line;
  }
}

TEST(NamesList, Opening) {
  TempDir dir;
  dir.Write("Vanto.Lst", "Joe\n");
  ScopedPostConfig s;
  CopyField(s.pc.list_path, dir.Path("Vanto.Lst"));
  int result = -1;
  CaptureStdout();
  FILE *list = OpenNamesList(s.pc, result);
  EXPECT_EQ(GetCapturedStdout(), "Reading " + dir.Path("Vanto.Lst") + "\n");
  // Stops the test here on failure, because fclose must not be given a null pointer.
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(result, LIST_OPENED);
  std::fclose(list);

  // result still holds LIST_OPENED, so the failed open has to overwrite it. The "Reading" line is
  // expected even though the file does not exist.
  CopyField(s.pc.list_path, dir.Path("absent.lst"));
  CaptureStdout();
  EXPECT_EQ(OpenNamesList(s.pc, result), nullptr);
  EXPECT_EQ(GetCapturedStdout(), "Reading " + dir.Path("absent.lst") + "\n");
  EXPECT_EQ(result, LIST_NOT_FOUND);

  // list_path still names absent.lst, so the flag alone decides the outcome: no output and a
  // different result code.
  s.pc.list_path_too_long = true;
  CaptureStdout();
  EXPECT_EQ(OpenNamesList(s.pc, result), nullptr);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(result, LIST_PATH_TOO_LONG);
}
