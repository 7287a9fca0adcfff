// Area lists: the lines of each form, includes, the order of the lists and
// what a damaged list gives.
#include "front/arealists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

bool Contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(AreaLists, LineOfEachForm) {
  const std::string bbs = "My Point System ! Sysop Name\r\n";
  struct Case {
    std::string list;  // the whole list file
    std::string tag;
    int status;
    std::string name;
    LISTEDKIND kind;
  } cases[] = {
      // AREAS.BBS-style lines, after the system line.
      {bbs + "/fido/msg/netmail      NETMAIL\r\n", "netmail", LOOKUP_FOUND, "/fido/msg/netmail",
       LISTED_NETMAIL},
      {bbs + "$/fido/squish/fidotest FIDOTEST   2:5020/1\r\n", "FidoTest", LOOKUP_FOUND,
       "$/fido/squish/fidotest", LISTED_ECHO},
      {bbs + "  !/fido/jam/ru.linux\tRU.LINUX 2:5020/1 2:5020/2  \n", "ru.linux", LOOKUP_FOUND,
       "!/fido/jam/ru.linux", LISTED_ECHO},
      {bbs + "P                      PASS.ONLY  2:5020/1\n", "PASS.ONLY", LOOKUP_PASSTHROUGH, "",
       LISTED_ECHO},
      {bbs + "#/fido/pass PASS.TWO 2:5020/1\n", "pass.two", LOOKUP_PASSTHROUGH, "", LISTED_ECHO},
      {bbs + "$ NOBASE\n", "NOBASE", LOOKUP_DAMAGED_LINE, "", LISTED_ECHO},
      {bbs + "$" + std::string(78, 'p') + " LONGEST\n", "LONGEST", LOOKUP_FOUND,
       std::string(1, '$') += std::string(78, 'p'), LISTED_ECHO},
      {bbs + "$" + std::string(79, 'p') + " TOOLONG\n", "TOOLONG", LOOKUP_DAMAGED_LINE, "",
       LISTED_ECHO},
      // Keyword, tag, path, options.
      {"EchoArea  FIDOTEST   /fido/squish/fidotest -b Squish -a 2:5020/999 -g A -d \"Test echo\"\n",
       "fidotest", LOOKUP_FOUND, "$/fido/squish/fidotest", LISTED_ECHO},
      {"echoarea RU.LINUX /fido/jam/ru.linux -B jam\n", "RU.LINUX", LOOKUP_FOUND,
       "!/fido/jam/ru.linux", LISTED_ECHO},
      {"NetmailArea NETMAIL  /fido/msg/netmail\n", "NETMAIL", LOOKUP_FOUND, "/fido/msg/netmail",
       LISTED_NETMAIL},
      {"LocalArea LOCAL.ONE /fido/msg/local -b Msg\n", "local.one", LOOKUP_FOUND, "/fido/msg/local",
       LISTED_LOCAL},
      {"EchoArea FLAGS /fido/jam/f -dupeCheck move -nopause -b Jam # -b Squish\n", "flags",
       LOOKUP_FOUND, "!/fido/jam/f", LISTED_ECHO},
      {"EchoArea SPACED \"/fido/my area\" -d \"-b\" -b Squish\n", "spaced", LOOKUP_FOUND,
       "$/fido/my area", LISTED_ECHO},
      {"EchoArea PASS.ONLY  PassThrough\n", "PASS.ONLY", LOOKUP_PASSTHROUGH, "", LISTED_ECHO},
      {"EchoArea PASS.B /fido/pass -b passthrough\n", "PASS.B", LOOKUP_PASSTHROUGH, "",
       LISTED_ECHO},
      {"BadArea BAD /fido/bad -b Squish\n", "bad", LOOKUP_TOSSER_AREA, "", LISTED_ECHO},
      {"DupeArea DUPES /fido/dupes\n", "DUPES", LOOKUP_TOSSER_AREA, "", LISTED_ECHO},
      {"EchoArea HUDSON.A /fido/hmb -b Hudson\n", "HUDSON.A", LOOKUP_UNKNOWN_TYPE, "", LISTED_ECHO},
      {"EchoArea NOPATH\n", "NOPATH", LOOKUP_DAMAGED_LINE, "", LISTED_ECHO},
      {"EchoArea NOTYPE /fido/x -b\n", "NOTYPE", LOOKUP_DAMAGED_LINE, "", LISTED_ECHO},
      {"EchoArea UNCLOSED /fido/x -d \"no end\n", "UNCLOSED", LOOKUP_DAMAGED_LINE, "", LISTED_ECHO},
      {"EchoArea MARKED $odd -b Msg\n", "MARKED", LOOKUP_DAMAGED_LINE, "", LISTED_ECHO},
      // Keyword, quoted tag, address, type, quoted path.
      {"NETMAIL \"NETMAIL\" 2:5020/999.0 MSG \"/fido/msg/netmail\"\n", "Netmail", LOOKUP_FOUND,
       "/fido/msg/netmail", LISTED_NETMAIL},
      {"AREA \"RU.LINUX\" 2:5020/999.0 JAM \"/fido/jam/ru.linux\"\n", "ru.linux", LOOKUP_FOUND,
       "!/fido/jam/ru.linux", LISTED_ECHO},
      {"LOCALAREA \"MY.LOCAL\" 2:5020/999.0 jam \"/fido/jam/my local\"\n", "my.local", LOOKUP_FOUND,
       "!/fido/jam/my local", LISTED_LOCAL},
      {"AREA \"PASS.Q\" 2:5020/999.0 \"\" \"\"\n", "PASS.Q", LOOKUP_PASSTHROUGH, "", LISTED_ECHO},
      {"AREA \"BAD\" 2:5020/999.0 MSG \"/fido/msg/bad\"\n", "Bad", LOOKUP_TOSSER_AREA, "",
       LISTED_ECHO},
      {"AREA \"DEFAULT\" 2:5020/999.0 JAM \"/fido/jam/default\"\n", "default", LOOKUP_TOSSER_AREA,
       "", LISTED_ECHO},
      {"AREA \"HMB\" 2:5020/999.0 HUDSON \"/fido/hmb\"\n", "HMB", LOOKUP_UNKNOWN_TYPE, "",
       LISTED_ECHO},
  };
  for (const Case &c : cases) {
    TempDir dir;
    std::string path = dir.Write("areas", c.list);
    ECHOTAGLOOKUP r = LookUpEchoTag(c.tag, {path});
    EXPECT_EQ(r.status, c.status) << c.list << r.reason;
    EXPECT_EQ(r.area.name, c.name) << c.list;
    if (c.status == LOOKUP_FOUND) {
      EXPECT_EQ(r.area.kind, c.kind) << c.list;
      EXPECT_EQ(r.reason, "") << c.list;
    } else {
      // A refusal names the line it came from.
      EXPECT_TRUE(Contains(r.reason, path + ":" + std::to_string(r.area.line) + ": ")) << r.reason;
    }
    EXPECT_EQ(r.area.file, path) << c.list;
    EXPECT_EQ(r.area.line, c.list.rfind(bbs, 0) == 0 ? 2u : 1u) << c.list;
  }
}

// A tosser configuration's other lines are not areas, and an AREAS.BBS
// list's system line is not one either.
TEST(AreaLists, OnlyAreaLinesAreAreas) {
  TempDir dir;
  std::string tosser = dir.Write("tosser.cfg",
                                 "# tosser setup\r\n"
                                 "AKA 2:5020/999.0\r\n"
                                 "AREA \"RU.LINUX\" 2:5020/999.0 JAM \"/fido/jam/ru.linux\"\r\n"
                                 "EXPORT 2:5020/1.0\r\n"
                                 "DESCRIPTION Linux talk\r\n"
                                 "#EchoArea OLD.ECHO /fido/old\r\n");
  for (const char *tag : {"2:5020/999.0", "2:5020/1.0", "Linux", "OLD.ECHO"}) {
    ECHOTAGLOOKUP r = LookUpEchoTag(tag, {tosser});
    EXPECT_EQ(r.status, LOOKUP_NOT_FOUND) << tag << " " << r.area.name;
    EXPECT_EQ(r.reason, std::string("no area \"") += std::string(tag) + "\" in " + tosser) << tag;
  }
  EXPECT_EQ(LookUpEchoTag("ru.linux", {tosser}).area.line, 3u);

  std::string bbs = dir.Write("areas.bbs",
                              "; my areas\n"
                              "\n"
                              "$/fido/sys SYSTAG\n"
                              "; $/fido/gone GONE\n"
                              "$/fido/real REAL\n");
  EXPECT_EQ(LookUpEchoTag("SYSTAG", {bbs}).status, LOOKUP_NOT_FOUND);
  EXPECT_EQ(LookUpEchoTag("GONE", {bbs}).status, LOOKUP_NOT_FOUND);
  ECHOTAGLOOKUP real = LookUpEchoTag("real", {bbs});
  EXPECT_EQ(real.status, LOOKUP_FOUND);
  EXPECT_EQ(real.area.name, "$/fido/real");
  EXPECT_EQ(real.area.line, 5u);
}

TEST(AreaLists, IncludeAtItsPlace) {
  TempDir dir;
  // The included file lies beside the list: relative to it, not to the
  // directory the program runs in. Its other lines are skipped even though
  // it holds no area keyword of its own.
  dir.Write("links.cfg", "Link Some Node\nAka 2:5020/1\n");
  dir.Write("echoes.cfg",
            "EchoArea FIRST /fido/first -b Squish\n"
            "include links.cfg\n"
            "EchoArea TWICE /fido/included -b Jam\n");
  std::string main = dir.Write("main.cfg",
                               "EchoArea BEFORE /fido/before\n"
                               "Include \"" +
                                   dir.Path("echoes.cfg") +
                                   "\"\n"
                                   "EchoArea TWICE /fido/main -b Jam\n");
  struct {
    const char *tag;
    std::string name;
    std::string file;
    size_t line;
  } cases[] = {
      {"before", "/fido/before", main, 1},
      {"first", "$/fido/first", dir.Path("echoes.cfg"), 1},
      {"twice", "!/fido/included", dir.Path("echoes.cfg"), 3},  // the first line wins
  };
  for (const auto &c : cases) {
    ECHOTAGLOOKUP r = LookUpEchoTag(c.tag, {main});
    EXPECT_EQ(r.status, LOOKUP_FOUND) << c.tag << r.reason;
    EXPECT_EQ(r.area.name, c.name) << c.tag;
    EXPECT_EQ(r.area.file, c.file) << c.tag;
    EXPECT_EQ(r.area.line, c.line) << c.tag;
  }
  ECHOTAGLOOKUP miss = LookUpEchoTag("2:5020/1", {main});
  EXPECT_EQ(miss.status, LOOKUP_NOT_FOUND);
  std::vector<std::string> searched = {main, dir.Path("echoes.cfg"), dir.Path("links.cfg")};
  EXPECT_EQ(miss.searched, searched);

  // An include relative to the list's own directory.
  std::filesystem::create_directory(dir.Path("sub"));
  dir.Write("sub/areas.cfg", "EchoArea DEEP /fido/deep -b Jam\n");
  std::string rel = dir.Write("rel.cfg", "include sub/areas.cfg\n");
  EXPECT_EQ(LookUpEchoTag("DEEP", {rel}).area.name, "!/fido/deep");
}

TEST(AreaLists, IncludeLoopAndDepth) {
  TempDir dir;
  std::string self = dir.Write("self.cfg", "EchoArea A /fido/a\ninclude self.cfg\n");
  dir.Write("b.cfg", "include ./c.cfg\n");
  dir.Write("c.cfg", "include b.cfg\n");
  std::string loop = dir.Write("a.cfg", "include b.cfg\n");
  for (const std::string &list : {self, loop}) {
    ECHOTAGLOOKUP r = LookUpEchoTag("A", {list});
    EXPECT_EQ(r.status, LOOKUP_LIST_ERROR) << list;
    EXPECT_TRUE(Contains(r.reason, list + ":")) << r.reason;
    EXPECT_TRUE(Contains(r.reason, "include loop")) << r.reason;
  }

  // A chain of includes n0 to n8: the deepest allowed is read, one more is
  // refused.
  for (int i = 0; i < AREALIST_MAX_INCLUDE_DEPTH; ++i) {
    std::string n = std::to_string(i);
    std::string next = std::to_string(i + 1);
    std::string text = "EchoArea N";
    text += n;
    text += " /fido/n\ninclude n";
    text += next;
    text += ".cfg\n";
    dir.Write(std::string("n") += n + ".cfg", text);
  }
  std::string bottom = std::string("n") += std::to_string(AREALIST_MAX_INCLUDE_DEPTH) + ".cfg";
  dir.Write(bottom, "EchoArea BOTTOM /fido/bottom -b Squish\n");
  ECHOTAGLOOKUP deep = LookUpEchoTag("bottom", {dir.Path("n0.cfg")});
  EXPECT_EQ(deep.status, LOOKUP_FOUND) << deep.reason;
  EXPECT_EQ(deep.area.file, dir.Path(bottom));

  std::string top = dir.Write("top.cfg", "include n0.cfg\n");
  ECHOTAGLOOKUP too_deep = LookUpEchoTag("bottom", {top});
  EXPECT_EQ(too_deep.status, LOOKUP_LIST_ERROR);
  EXPECT_TRUE(Contains(too_deep.reason, "nests more than 8 files deep")) << too_deep.reason;
}

TEST(AreaLists, ListsSearchedInOrder) {
  TempDir dir;
  std::string first = dir.Write("areas.bbs", "System\n$/fido/one ONE\n$/fido/shared SHARED\n");
  std::string second =
      dir.Write("tosser.cfg", "EchoArea TWO /fido/two -b Jam\nEchoArea SHARED /fido/other\n");
  std::string missing = dir.Path("missing.cfg");

  ECHOTAGLOOKUP two = LookUpEchoTag("two", {first, second});
  EXPECT_EQ(two.status, LOOKUP_FOUND);
  EXPECT_EQ(two.area.name, "!/fido/two");
  EXPECT_EQ(two.searched, (std::vector<std::string>{first, second}));
  EXPECT_EQ(LookUpEchoTag("shared", {first, second}).area.name, "$/fido/shared");

  // Found before a list that cannot be read is reached.
  ECHOTAGLOOKUP one = LookUpEchoTag("ONE", {first, missing});
  EXPECT_EQ(one.status, LOOKUP_FOUND);
  EXPECT_EQ(one.searched, std::vector<std::string>{first});

  // A list that cannot be read refuses the lookup, even when a later list
  // has the tag: the unread one may name the area otherwise.
  ECHOTAGLOOKUP unread = LookUpEchoTag("two", {first, missing, second});
  EXPECT_EQ(unread.status, LOOKUP_LIST_ERROR);
  EXPECT_EQ(unread.reason, missing + ": No such file or directory");
  ECHOTAGLOOKUP directory = LookUpEchoTag("two", {dir.path()});
  EXPECT_EQ(directory.status, LOOKUP_LIST_ERROR);
  EXPECT_EQ(directory.reason, dir.path() + ": Is a directory");

  ECHOTAGLOOKUP none = LookUpEchoTag("THREE", {first, second});
  EXPECT_EQ(none.status, LOOKUP_NOT_FOUND);
  EXPECT_EQ(none.reason, std::string("no area \"THREE\" in ") += first + ", " + second);
}

TEST(AreaLists, DamagedLines) {
  TempDir dir;
  std::string text = "EchoArea LONG /fido/";
  text += std::string(5000, 'x');
  text += " -b Squish\n";
  text += "EchoArea\n";
  text += "EchoArea \"\" /fido/untagged\n";
  text += std::string("EchoArea NUL /fido/nul\0 -b Jam\n", 31);
  text += "include\n";
  text += "AREA \"OPEN 2:5020/999.0 JAM /fido/open\n";
  text += "EchoArea GOOD /fido/good -b Jam\n";
  std::string list = dir.Write("tosser.cfg", text);
  struct {
    const char *tag;
    int status;
    std::string reason;
  } cases[] = {
      {"long", LOOKUP_DAMAGED_LINE, list + ":1: \"LONG\": line longer than 4095 characters"},
      {"nul", LOOKUP_DAMAGED_LINE, list + ":4: \"NUL\": line holds a NUL byte"},
      {"good", LOOKUP_FOUND, ""},
  };
  for (const auto &c : cases) {
    ECHOTAGLOOKUP r = LookUpEchoTag(c.tag, {list});
    EXPECT_EQ(r.status, c.status) << c.tag;
    EXPECT_EQ(r.reason, c.reason) << c.tag;
    EXPECT_EQ(r.warnings, (std::vector<std::string>{list + ":2: EchoArea line without a tag",
                                                    list + ":3: EchoArea line without a tag",
                                                    list + ":5: include without a file",
                                                    list + ":6: AREA line without a tag: a quote "
                                                           "is not closed"}));
  }

  // An include that cannot be followed names the line that asked for it,
  // and the lookup is refused: the file may hold the tag.
  struct {
    std::string include;
    std::string reason;
  } includes[] = {
      {"include gone.cfg",
       ":2: include \"gone.cfg\": " + dir.Path("gone.cfg") + ": No such file or directory"},
      {"include \"tosser.cfg", ":2: include: a quote is not closed"},
      {"include " + std::string(5000, 'i'), ":2: line longer than 4095 characters"},
  };
  for (const auto &c : includes) {
    std::string outer = dir.Write("outer.cfg", "EchoArea GOOD /fido/good\n" + c.include + "\n");
    ECHOTAGLOOKUP r = LookUpEchoTag("elsewhere", {outer});
    EXPECT_EQ(r.status, LOOKUP_LIST_ERROR) << c.include;
    EXPECT_EQ(r.reason, outer + c.reason);
  }

  // An AREAS.BBS line without a tag is a warning; the others still serve.
  std::string bbs = dir.Write("areas.bbs", "System\n$/fido/lonely\n!/fido/jam/ok OK\n");
  ECHOTAGLOOKUP ok = LookUpEchoTag("ok", {bbs});
  EXPECT_EQ(ok.status, LOOKUP_FOUND);
  EXPECT_EQ(ok.warnings, std::vector<std::string>{bbs + ":2: area line without a tag"});
}
