// The directory search: the wildcard matcher, the find-first/find-next
// listing of a directory, and the two existence tests.
#include "msgbase/os/dirfind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/scratch_dir.h"

namespace {

// The matching rules written out literally, recursion and all; fine for the
// short texts of the cross-check below.
bool ReferenceMatch(const char *name, const char *pattern) {
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') {
    if (pattern[1] == '\0') return true;
    char c = pattern[1];
    for (const char *at = name; *at != '\0'; ++at) {
      if ((*at == c || c == '?') && ReferenceMatch(at + 1, pattern + 2)) return true;
    }
    return false;
  }
  if (*name == '\0' || (*pattern != '?' && *pattern != *name)) return false;
  return ReferenceMatch(name + 1, pattern + 1);
}

TEST(WildMatch, Cases) {
  struct Case {
    const char *name;
    const char *pattern;
    int match;
  };
  const Case cases[] = {
      {"12.msg", "*.msg", 1},
      {"12.MSG", "*.msg", 0},      // case matters
      {"12.msg.bak", "*.msg", 0},  // anchored at the end
      {".msg", "*.msg", 1},
      {"1.msg", "?.msg", 1},
      {"10.msg", "?.msg", 0},
      {"a", "?", 1},
      {"", "?", 0},
      {"ab", "?", 0},
      {"ab", "**", 0},  // the second star is a literal
      {"a*", "**", 1},
      {"x*y", "**y", 1},
      {"xy", "**y", 0},
      {"x*yz", "***", 1},  // star, literal star, final star
      {"xyz", "***", 0},
      {"", "", 1},
      {"a", "", 0},
      {"", "*", 1},
      {"anything", "*", 1},
      {"", "*?", 0},
      {"abc", "*?", 1},
      {"abcbc", "a*bc", 1},  // needs the run to grow past the first "bc"
      {"mississippi", "m*iss*ppi", 1},
      {"aaa", "*a*a*a", 1},
      {"aa", "*a*a*a", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " vs " + c.pattern);
    EXPECT_EQ(WildMatch(c.name, c.pattern), c.match);
  }
  EXPECT_EQ(WildMatch(nullptr, "*"), 0);
  EXPECT_EQ(WildMatch("a", nullptr), 0);
}

// Every pattern over "ab*?" up to 5 characters against every name over
// "ab*" up to 5 characters agrees with the rules as written.
TEST(WildMatch, AgreesWithTheRulesOnAllShortTexts) {
  auto all = [](const std::string &alphabet, size_t maxLen) {
    std::vector<std::string> out = {""};
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i].size() == maxLen) continue;
      for (char c : alphabet) out.push_back(out[i] + c);
    }
    return out;
  };
  std::vector<std::string> names = all("ab*", 5);
  int mismatches = 0;
  for (const std::string &pattern : all("ab*?", 5)) {
    for (const std::string &name : names) {
      bool expected = ReferenceMatch(name.c_str(), pattern.c_str());
      if (WildMatch(name.c_str(), pattern.c_str()) != (expected ? 1 : 0) && ++mismatches <= 5) {
        ADD_FAILURE() << "\"" << name << "\" vs \"" << pattern << "\"";
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Many stars against a long name that almost matches: run in a child under
// an alarm, so a matcher that explodes fails the test instead of hanging it.
TEST(WildMatch, HostilePatternFinishesFast) {
  ChildProcess child([](const Channel &) {
    std::string name(255, 'a');
    std::string pattern;
    for (int i = 0; i < 400; ++i) pattern += "*a";
    if (WildMatch(name.c_str(), (pattern + "b").c_str()) != 0) return 1;
    std::string fewer;
    for (int i = 0; i < 100; ++i) fewer += "*a";
    if (WildMatch(name.c_str(), (fewer + "*").c_str()) != 1) return 2;
    if (WildMatch((name + "b").c_str(), (fewer + "b").c_str()) != 1) return 3;
    return 0;
  });
  EXPECT_EQ(child.Finish(), 0);
}

class DirFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name :
         {"1.msg", "2.msg", "10.msg", "readme.txt", "12.MSG", "3.msg.bak", "1234567890123.msg"}) {
      dir.Write(name);
    }
  }

  // Every name a search of pattern hands out.
  static std::multiset<std::string> Listing(const std::string &pattern) {
    std::multiset<std::string> names;
    DIRFIND *find = DirFindFirst(pattern.c_str(), 0);
    if (find == nullptr) return names;
    do {
      names.insert(DirFindName(find));
    } while (DirFindNext(find) == 0);
    EXPECT_EQ(DirFindNext(find), -1);  // stays at the end
    DirFindClose(find);
    return names;
  }

  // dir's path spelled with "/." steps (and a doubled slash) to exactly
  // `length` characters.
  std::string LongSpelling(size_t length) const {
    std::string path = dir.path();
    while (path.size() + 2 <= length) path += "/.";
    if (path.size() < length) path += "/";
    return path;
  }

  ScratchDir dir;
};

TEST_F(DirFindTest, ListsMatchingNamesCutToTwelve) {
  std::multiset<std::string> expected = {"1.msg", "2.msg", "10.msg", "123456789012"};
  EXPECT_EQ(Listing(dir / "*.msg"), expected);
  EXPECT_EQ(Listing(dir / "?.msg"), (std::multiset<std::string>{"1.msg", "2.msg"}));
  EXPECT_EQ(Listing(dir / "*.txt"), (std::multiset<std::string>{"readme.txt"}));
}

// A search for two patterns hands out each entry that matches either once,
// telling which pattern it matched; with nothing for one of them, the other
// alone.
TEST_F(DirFindTest, TwoPatternsAreSearchedTogether) {
  dir.Write("vt00ab12.tmp");
  dir.Write("notes.tmp");
  struct Case {
    const char *first, *second;
    std::multiset<std::string> matched;  // "name=pattern"
  } cases[] = {
      {"*.msg", "vt*.tmp", {"1.msg=0", "2.msg=0", "10.msg=0", "123456789012=0", "vt00ab12.tmp=1"}},
      {"*.xyz", "*.txt", {"readme.txt=1"}},
      {"*.txt", "*.xyz", {"readme.txt=0"}},
      {"*.txt", "*.t*", {"readme.txt=0", "notes.tmp=1", "vt00ab12.tmp=1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.second);
    std::multiset<std::string> seen;
    DIRFIND *find = DirFindFirstOf((dir / c.first).c_str(), (dir / c.second).c_str(), 0);
    ASSERT_NE(find, nullptr);
    do {
      seen.insert(std::string(DirFindName(find)) + "=" + std::to_string(DirFindWhich(find)));
    } while (DirFindNext(find) == 0);
    EXPECT_EQ(DirFindNext(find), -1);
    DirFindClose(find);
    EXPECT_EQ(seen, c.matched);
  }
  EXPECT_EQ(DirFindFirstOf((dir / "*.xyz").c_str(), (dir / "*.abc").c_str(), 0), nullptr);
  EXPECT_EQ(DirFindWhich(nullptr), -1);
}

// A directory larger than one read of entries is listed whole, each entry
// once.
TEST_F(DirFindTest, ALargeDirectoryIsListedWhole) {
  std::multiset<std::string> expected = {"1.msg", "2.msg", "10.msg", "123456789012"};
  for (int i = 0; i < 2000; ++i) {
    // Long names fill many reads with few files; only the short ones match.
    const std::string number = std::to_string(100 + i);
    dir.Write(number + std::string(200, 'x'));
    if (i % 3 == 0) {
      dir.Write(number + ".msg");
      expected.insert(number + ".msg");
    }
  }
  EXPECT_EQ(Listing(dir / "*.msg"), expected);
}

TEST_F(DirFindTest, NothingToListGivesNull) {
  EXPECT_EQ(DirFindFirst((dir / "*.xyz").c_str(), 0), nullptr);
  EXPECT_EQ(DirFindFirst((dir / "absent/*.msg").c_str(), 0), nullptr);
  EXPECT_EQ(DirFindFirst((dir / "readme.txt/*").c_str(), 0), nullptr);  // not a directory
  EXPECT_EQ(DirFindFirst(nullptr, 0), nullptr);
  EXPECT_EQ(DirFindNext(nullptr), -1);
  EXPECT_EQ(DirFindName(nullptr), nullptr);
  DirFindClose(nullptr);
}

TEST_F(DirFindTest, PatternWithoutSlashListsCurrentDirectory) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::multiset<std::string> names = Listing("?.msg");
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(names, (std::multiset<std::string>{"1.msg", "2.msg"}));
}

TEST_F(DirFindTest, RootDirectoryIsListed) {
  EXPECT_EQ(Listing("/tm?").count("tmp"), 1u);
  EXPECT_EQ(DirFileExists("/tm?"), 1);
}

// The directory and the wildcard each have 1023 characters of room; a longer
// one is refused whole, even where the same directory spelled shorter lists.
TEST_F(DirFindTest, OverlongPatternPartsAreRefused) {
  EXPECT_EQ(Listing(LongSpelling(1023) + "/?.msg").size(), 2u);
  EXPECT_EQ(DirFindFirst((LongSpelling(1024) + "/?.msg").c_str(), 0), nullptr);
  EXPECT_EQ(DirFindFirst((LongSpelling(3000) + "/?.msg").c_str(), 0), nullptr);
  std::string wild = dir / (std::string(1023, '*') + "*");  // 1024 characters
  EXPECT_EQ(DirFindFirst(wild.c_str(), 0), nullptr);
  EXPECT_EQ(DirFindFirst(std::string(5000, 'x').c_str(), 0), nullptr);
}

TEST_F(DirFindTest, FileExists) {
  ASSERT_EQ(symlink("nowhere", (dir / "5.msg").c_str()), 0);  // dangling, still an entry
  struct Case {
    std::string path;
    int exists;
  };
  const Case cases[] = {
      {dir / "1.msg", 1},        {dir / "10.msg", 1}, {dir / "5.msg", 1},    {dir / "3.msg", 0},
      {dir / "1.MSG", 0},  // exact name, case matters
      {dir / "absent/1.msg", 0}, {dir / "", 0},       {dir / "*.msg", 1},    {dir / "?.MSG", 0},
      {dir / "??.MSG", 1},       {dir / "*.xyz", 0},  {dir / "absent/*", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DirFileExists(c.path.c_str()), c.exists);
  }
  EXPECT_EQ(DirFileExists(nullptr), 0);
}

// An exact name is answered without listing the directory: through a
// directory spelled too long to list, it is still found.
TEST_F(DirFindTest, ExactNameIsNotAListing) {
  std::string far = LongSpelling(2000);
  EXPECT_EQ(DirFileExists((far + "/1.msg").c_str()), 1);
  EXPECT_EQ(DirFileExists((far + "/3.msg").c_str()), 0);
  EXPECT_EQ(DirFileExists((far + "/?.msg").c_str()), 0);  // a wildcard must list
}

TEST_F(DirFindTest, PathExists) {
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(PathExists(dir.path().c_str()), 1);
  EXPECT_EQ(PathExists((dir / "1.msg").c_str()), 1);
  EXPECT_EQ(PathExists((dir / "absent").c_str()), 0);
  EXPECT_EQ(PathExists((dir / "1.msg/x").c_str()), 0);
  EXPECT_EQ(PathExists(nullptr), 0);
  {
    ScopedInterrupt bound(kBoundSeconds * 1000);  // a blocking open fails the test, not hangs it
    EXPECT_EQ(PathExists((dir / "fifo").c_str()), 1);
  }
  OsCallsGuard guard;
  guard.FailOpenOn(1);
  EXPECT_EQ(PathExists(dir.path().c_str()), 0);
  EXPECT_EQ(guard.opens(), 1);
  EXPECT_EQ(PathExists(dir.path().c_str()), 1);  // opened and closed again
}

}  // namespace
