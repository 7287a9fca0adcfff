// The last step of a Squish or JAM check, where every message must read
// whole: the driver's own pass through the area's windows gives, line for
// line and in the same order, what reading each message on its own gives,
// on a sound base and on bases damaged one message at a time (also a
// message torn after the open). On a sound base the pass reads no message
// on its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ferrol/reader.h"
#include "msgbase/driver.h"
#include "msgbase/msgbase.h"
#include "tests/support/jam_helpers.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/squish_helpers.h"

namespace {

// ferrol's reading of messages, counting the messages it is asked to read.
class CountingReader : public MBCHECKREADER {
 public:
  explicit CountingReader(const ReadArea &area) : area_(area) {}
  MSGAREA *Area() override { return area_.area(); }
  std::vector<uint32_t> Numbers() override { return area_.Numbers(); }
  std::string ReadMsg(uint32_t number, bool body, bool *held) override {
    ++reads;
    MSGVIEW view;
    std::string why;
    const bool read = ReadMessage(area_.area(), number, body, &view, &why);
    *held = view.locked;
    return read ? std::string() : why;
  }
  std::string DiagnoseFile(const std::string &file) override { return ::DiagnoseFile(file); }
  std::string HeldLocked(const std::string &file) override { return ::HeldLocked(file); }
  int reads = 0;

 private:
  const ReadArea &area_;
};

// A damage to a base: value put at offset at of a file (none when file is
// null), or the file cut to cut bytes once the area is open (a writer
// tearing a message under the reader).
struct Damage {
  const char *why;
  const char *file;  // ".sqd", ".sqi", ".jhr", ".jdx", ".jdt" or null
  size_t at;
  uint32_t value;
  const char *cutFile;  // cut after the open, or null
  size_t cut;
};

struct Outcome {
  std::vector<std::string> lines;
  int reads = 0;
};

class CheckEveryMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MBINIT init = {0, 2, 1};
    MbOpenLibrary(&init);
    base_ = dir_ / "base";
  }

  // The last step of the check on the base as named, through the driver's
  // own pass (own) or with its row's pass taken out.
  Outcome Check(const std::string &given, MBDRIVERSLOT slot, bool own, const Damage &d) {
    const MBDRIVER *driver = MbDriverAt(slot);
    MBDRIVER oneByOne = *driver;
    oneByOne.CheckMsgs = nullptr;
    if (!own) MbSetDriver(slot, &oneByOne);
    Outcome out;
    {
      ReadArea area;
      std::string error;
      EXPECT_TRUE(area.Open(ParseAreaName(given), &error)) << error;
      if (d.cutFile != nullptr) {
        EXPECT_EQ(::truncate((base_ + d.cutFile).c_str(), static_cast<off_t>(d.cut)), 0);
      }
      CountingReader reader(area);
      ProblemList problems;
      MbCheckEveryMessage(&reader, "base", &problems);
      out.lines.assign(problems.begin(), problems.end());
      out.reads = reader.reads;
    }
    if (!own) MbSetDriver(slot, driver);
    return out;
  }

  // Each damage to the files as saved: the driver's pass and the reading of
  // each message give the same lines; damages marked refused give some.
  void Compare(const std::string &given, MBDRIVERSLOT slot, const std::vector<std::string> &exts,
               const std::vector<Damage> &damages, const std::vector<bool> &refused) {
    std::vector<Bytes> saved;
    for (const std::string &ext : exts) saved.push_back(ReadAll(base_ + ext));
    auto write = [&](const Damage *d) {
      for (size_t f = 0; f < exts.size(); ++f) {
        Bytes bytes = saved[f];
        if (d != nullptr && d->file != nullptr && exts[f] == d->file) Put32(bytes, d->at, d->value);
        WriteAll(base_ + exts[f], bytes);
      }
    };
    for (size_t i = 0; i < damages.size(); ++i) {
      const Damage &d = damages[i];
      SCOPED_TRACE(d.why);
      write(&d);
      const Outcome own = Check(given, slot, true, d);
      write(&d);
      const Outcome each = Check(given, slot, false, d);
      write(nullptr);
      EXPECT_EQ(own.lines, each.lines);
      EXPECT_EQ(!each.lines.empty(), refused[i]);
      if (d.file == nullptr && d.cutFile == nullptr) {
        EXPECT_EQ(own.reads, 0) << "a sound base's messages read on their own";
        EXPECT_GT(each.reads, 0);
      }
    }
  }

  ScratchDir dir_;
  std::string base_;
};

TEST_F(CheckEveryMessageTest, SquishPassSaysWhatEachReadSays) {
  {
    MSGAREA *area = MbOpenArea(base_.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_SQUISH);
    ASSERT_NE(area, nullptr);
    for (uint32_t i = 1; i <= 5; ++i) {
      std::string tag = "m";
      tag += std::to_string(i);
      ASSERT_EQ(PostSized(area, 20, 300, tag), 0);
    }
    ASSERT_EQ(area->ops->CloseArea(area), 0);
  }
  const Bytes index = ReadAll(base_ + ".sqi");
  uint32_t frame[5];
  for (uint32_t k = 0; k < 5; ++k) frame[k] = IndexAt(index, k).frame_offset;
  const size_t body = SQHDR_SIZE + XMSG_SIZE;  // the frame header and message header
  const std::vector<Damage> damages = {
      {"sound", nullptr, 0, 0, nullptr, 0},
      {"message 2's frame id", ".sqd", frame[1], 0x12345678, nullptr, 0},
      {"message 2's used_size lies past its frame", ".sqd", frame[1] + kUsedSize, 100000, nullptr,
       0},
      {"message 3's control_size lies past its used_size", ".sqd", frame[2] + kControlSize, 5000,
       nullptr, 0},
      {"message 5's frame_size past end_offset", ".sqd", frame[4] + kFrameSize, 100000, nullptr, 0},
      {"index record 3 names a place inside the base header", ".sqi", 3 * 12, 100, nullptr, 0},
      {"message 5's text torn", nullptr, 0, 0, ".sqd", frame[4] + body + 20 + 100},
      {"message 5's control information torn", nullptr, 0, 0, ".sqd", frame[4] + body + 5},
      {"message 5's message header torn", nullptr, 0, 0, ".sqd", frame[4] + SQHDR_SIZE + 100},
  };
  const std::vector<bool> refused = {false, true, true, true, true, true, false, true, true};
  Compare("$" + base_, MBDRIVER_SQUISH, {".sqd", ".sqi"}, damages, refused);
}

TEST_F(CheckEveryMessageTest, JamPassSaysWhatEachReadSays) {
  XMSG header{};
  std::strcpy(header.fromName, "Sysop");
  std::strcpy(header.toName, "All");
  std::strcpy(header.subject, "Rules");
  header.origAddr = header.destAddr = {2, 280, 5555, 0};
  const std::string text(400, 'x');
  {
    MSGAREA *area = MbOpenArea(base_.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM | AREA_ECHO);
    ASSERT_NE(area, nullptr);
    for (int i = 0; i < 5; ++i) {
      std::string control = "\x01MSGID: 2:280/5555 1234567";
      control += std::to_string(i);
      ASSERT_EQ(JamPostOne(area, header, control, text + "\rSEEN-BY: 280/5555\r"), 0);
    }
    ASSERT_EQ(area->ops->CloseArea(area), 0);
  }
  const Bytes jdx = ReadAll(base_ + ".jdx");
  const Bytes jhr = ReadAll(base_ + ".jhr");
  uint32_t at[5];
  for (uint32_t k = 0; k < 5; ++k) at[k] = Le32(jdx, k * 8 + 4);
  const size_t jdt = ReadAll(base_ + ".jdt").size();
  const std::vector<Damage> damages = {
      {"sound", nullptr, 0, 0, nullptr, 0},
      {"message 2's header signature", ".jhr", at[1], 0x12345678, nullptr, 0},
      {"message 3's text runs out of base.jdt", ".jhr", at[2] + 64, 100000, nullptr, 0},
      {"message 3's MessageNumber", ".jhr", at[2] + 48, 9, nullptr, 0},
      {"message 4's SubfieldLen past base.jhr", ".jhr", at[3] + 8, 100000, nullptr, 0},
      {"message 2's first subfield runs past SubfieldLen", ".jhr", at[1] + JAMHDR_SIZE + 4, 100000,
       nullptr, 0},
      {"message 2 deleted by its header", ".jhr", at[1] + 52,
       Le32(jhr, at[1] + 52) | JAMATTR_DELETED, nullptr, 0},
      {"message 4 deleted from the index", ".jdx", 3 * 8 + 4, 0xFFFFFFFF, nullptr, 0},
      {"message 5's text torn", nullptr, 0, 0, ".jdt", jdt - 100},
      {"base.jdt emptied", nullptr, 0, 0, ".jdt", 0},
  };
  const std::vector<bool> refused = {false, true, true, true, true, true, false, false, true, true};
  Compare("!" + base_, MBDRIVER_JAM, {".jhr", ".jdx", ".jdt"}, damages, refused);
}

}  // namespace
