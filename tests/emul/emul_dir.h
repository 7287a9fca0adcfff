// What the directory tests of the OS/2 and DOS test programs share: an area
// of a few *.MSG files in a scratch directory (a subdirectory named like a
// message among them, and a plain file beside the area), and the search of
// two patterns that both builds make one after the other.
#ifndef VANTO_TESTS_EMUL_DIR_H
#define VANTO_TESTS_EMUL_DIR_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msgbase/os/dirfind.h"
#include "tests/support/scratch_dir.h"

class EmulDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir / "Area").c_str(), 0755);
    dir.Write("Area/1.msg", std::string(190, 'a'));
    dir.Write("Area/2.MSG", std::string(189, 'b'));
    dir.Write("Area/123456789.msg", "c");
    mkdir((dir / "Area/3.msg").c_str(), 0755);
    dir.Write("plain", "x");
  }

  // Two patterns are searched one after the other, each entry told by the
  // pattern it matched; a first pattern with no match leaves the second.
  void ExpectTwoPatternsSearchedInTurn() {
    dir.Write("Area/VT00AB12.TMP", "leftover");
    for (const char *first : {"*.Msg", "*.sqd"}) {
      SCOPED_TRACE(first);
      std::vector<std::string> seen;
      DIRFIND *find = DirFindFirstOf((dir.path() + "\\area\\" + first).c_str(),
                                     (dir.path() + "\\area\\vt*.tmp").c_str(), 0);
      ASSERT_NE(find, nullptr);
      do {
        seen.push_back(std::string(DirFindName(find)) + "=" + std::to_string(DirFindWhich(find)));
      } while (DirFindNext(find) == 0);
      EXPECT_EQ(DirFindNext(find), -1);
      DirFindClose(find);
      std::vector<std::string> want;
      if (std::string(first) == "*.Msg") {
        std::vector<std::string> messages = {"1.msg=0", "2.MSG=0", "123456789.ms=0"};
        std::sort(seen.begin(), seen.begin() + 3);
        std::sort(messages.begin(), messages.end());
        want = messages;
      }
      want.push_back("VT00AB12.TMP=1");
      EXPECT_EQ(seen, want);
    }
    EXPECT_EQ(DirFindFirstOf((dir.path() + "\\area\\*.sqd").c_str(),
                             (dir.path() + "\\area\\*.sqi").c_str(), 0),
              nullptr);
  }

  ScratchDir dir;
};

#endif  // VANTO_TESTS_EMUL_DIR_H
