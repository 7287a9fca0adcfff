// The posting loop: splitting into parts, the messages each part becomes,
// names-list mode and failures, against a fake area that records every call.
#include "front/posting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front/header.h"
#include "front/msgid.h"
#include "front/textfile.h"
#include "msgbase/dates.h"
#include "msgbase/os/osclock.h"
#include "tests/support/front_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

// Tests load a text, post it through PostNamesList and compare the captured stdout and what the
// fakes stored in the one global Recorder. The fakes stand in for the area's open, write and close
// calls: a message enters rec.posted when it is opened and gets its header, control data and text
// from the two writes that follow. SetUp resets the recorder before each test, and Load must come
// before Post. The clock is faked too and moves on a second at each reading.
struct Posted {
  XMSG header;
  std::string control;
  std::string text;  // as appended, its NUL included
};

// A fake area: OpenMsg/WriteMsg/CloseMsg record what the loop hands over.
struct Recorder {
  std::vector<Posted> posted;
  int failOpenAt = -1;   // the OpenMsg call (0-based) that gives no handle
  int failWriteAt = -1;  // the WriteMsg call (0-based) that fails
  int opens = 0, writes = 0, openHandles = 0;
};
Recorder rec;

MSGHANDLE *FakeOpenMsg(MSGAREA *area, uint16_t mode, uint32_t number) {
  EXPECT_EQ(mode, MSGMODE_CREATE);
  EXPECT_EQ(number, 0u);
  // The count starts at 0 and only goes up, so the default of -1 never matches. A refused open
  // adds neither a posted entry nor a handle; with failOpenAt 2, two messages stand in rec.posted
  // when the third open fails.
  if (rec.opens++ == rec.failOpenAt) {
    ferrolerr = MBERR_BADFILE;
    return nullptr;
  }
  auto *m = new MSGHANDLE{};
  m->area = area;
  m->id = MSGHANDLE_ID;
  // The entry is made at open, before any write, so a message whose write fails still counts in
  // rec.posted.
  rec.posted.push_back({});
  ++rec.openHandles;
  return m;
}

int FakeWriteMsg(MSGHANDLE *, uint16_t append, const XMSG *xmsg, const char *text,
                 uint32_t textLength, uint32_t totalLength, uint32_t controlLength,
                 const char *control) {
  if (rec.writes++ == rec.failWriteAt) {
    ferrolerr = MBERR_WRITEFAIL;
    return -1;
  }
  // The handle is ignored and the last opened entry is filled, which is right only while messages
  // are written one after another.
  Posted &p = rec.posted.back();
  // An append of 0 marks the first write, which brings the header and control data without text;
  // the second brings the whole text at once, its closing NUL counted in the length.
  if (append == 0) {
    EXPECT_NE(xmsg, nullptr);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(controlLength, std::strlen(control) + 1);
    p.header = *xmsg;
    p.control = control;
  } else {
    EXPECT_EQ(xmsg, nullptr);
    EXPECT_EQ(textLength, totalLength);
    EXPECT_EQ(text[textLength - 1], '\0');
    p.text.assign(text, textLength);
  }
  return 0;
}

int FakeCloseMsg(MSGHANDLE *m) {
  --rec.openHandles;
  m->id = 0;
  delete m;
  return 0;
}

class PostingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = Recorder{};
    ops_.OpenMsg = FakeOpenMsg;
    ops_.WriteMsg = FakeWriteMsg;
    ops_.CloseMsg = FakeCloseMsg;
    area_.id = MSGAREA_ID;
    area_.ops = &ops_;
    POSTCONFIG &pc = cfg_.pc;
    pc.part_buffer = static_cast<char *>(std::calloc(PART_BUFFER_SIZE, 1));
    std::strcpy(pc.area_path, "area");
    std::strcpy(pc.subject, "Automated Posting");
    std::strcpy(pc.origin_text, "Origin");
    pc.origin_addr = {2, 280, 5555, 0, ""};
    pc.primary_addr = pc.origin_addr;
    pc.address_count = 1;
    savedClock_ = osclock.now;
    // A lambda used as a plain function pointer can capture nothing, which is why now_ is a static
    // member; it is not reset and so runs on from test to test.
    osclock.now = [] { return ++now_; };
    ASSERT_TRUE(UseSerialFile((dir_ / "Vanto.Ser").c_str()));
  }
  void TearDown() override {
    osclock.now = savedClock_;
    SetSerialClaimSpace("vanto-msgid");
  }

  // Loads text as the text file.
  void Load(const std::string &text) {
    std::string path = dir_.Write("text.txt", text);
    std::strcpy(cfg_.pc.text_path, path.c_str());
    testing::internal::CaptureStdout();
    ASSERT_EQ(LoadTextFile(cfg_.pc), 1);
    testing::internal::GetCapturedStdout();
  }
  std::string Post(int *result) {
    testing::internal::CaptureStdout();
    *result = PostNamesList(cfg_.pc, &area_);
    return testing::internal::GetCapturedStdout();
  }

  static std::string Lines(int count, int width) {
    std::string s;
    for (int i = 0; i < count; ++i) s += std::string(width - 1, 'a' + i % 26) + "\n";
    return s;
  }

  inline static time_t now_ = 1700000000;
  ScopedPostConfig cfg_;
  AREAOPS ops_{};
  MSGAREA area_{};
  ScratchDir dir_;
  time_t (*savedClock_)() = nullptr;
};

TEST_F(PostingTest, TextThatFitsIsOneMessageWithItsTrailer) {
  Load("Hello\n\nWorld\n");
  int result = -1;
  std::string out = Post(&result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "Writing area  01/01 \b\b\b\b\b\b01/01 \n");
  ASSERT_EQ(rec.posted.size(), 1u);
  const Posted &p = rec.posted[0];
  // Line feeds come out as carriage returns, and the trailer starts with one of its own, hence the
  // empty line before the tear line. The NUL is added as a character because a plain literal would
  // end at it.
  EXPECT_EQ(p.text, std::string("Hello\r\rWorld\r\r--- Vanto/UNX v1.22\r * Origin: Origin "
                                "(2:280/5555)\rSEEN-BY: 280/5555\r") +
                        '\0');
  EXPECT_STREQ(p.header.subject, "Automated Posting");
  EXPECT_EQ(p.control.find("SPLIT"), std::string::npos);
  EXPECT_EQ(rec.openHandles, 0);
}

TEST_F(PostingTest, EmptyTextIsOneMessage) {
  Load("");
  // A MATRIX message gets no trailer, so an empty text leaves just the closing NUL.
  cfg_.pc.msg_kind = MATRIX;
  int result = -1;
  Post(&result);
  ASSERT_EQ(rec.posted.size(), 1u);
  EXPECT_EQ(rec.posted[0].text, std::string(1, '\0'));
}

// 30000 bytes of 100-byte lines with the default 12 KB: 12288 - trailer - 250
// holds 118 lines, so 3 parts; evening out gives parts of 100 lines each.
TEST_F(PostingTest, LongTextSplitsIntoEvenParts) {
  Load(Lines(300, 100));
  char trailer[TRAILER_MAX + 1];
  BuildTrailer(cfg_.pc, trailer);
  size_t size = 12288 - std::strlen(trailer) - 250;
  EXPECT_EQ(CountParts(cfg_.pc, size), 3u);

  int result = -1;
  std::string out = Post(&result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "Writing area  01/03 \b\b\b\b\b\b01/03 \b\b\b\b\b\b02/03 \b\b\b\b\b\b03/03 \n");
  ASSERT_EQ(rec.posted.size(), 3u);
  std::vector<uint32_t> serials;
  for (size_t i = 0; i < 3; ++i) {
    const Posted &p = rec.posted[i];
    EXPECT_EQ(p.text.size(), 100 * 100 + std::strlen(trailer) + 1) << "part " << i + 1;
    EXPECT_EQ(std::string(p.header.subject),
              "[" + std::to_string(i + 1) + " of 3] Automated Posting");
    char tail[32];
    std::snprintf(tail, sizeof tail, " %02zu/03 +++++++++++", i + 1);
    EXPECT_NE(p.control.find(tail), std::string::npos);
    // Offset 19 skips the mark byte, "MSGID: ", the ten characters of 2:280/5555 and a blank (1 +
    // 7 + 10 + 1); an origin address of another length would move the hex serial.
    serials.push_back(static_cast<uint32_t>(std::strtoul(p.control.c_str() + 19, nullptr, 16)));
    EXPECT_EQ(p.header.dateWritten.date, rec.posted[0].header.dateWritten.date);
  }
  EXPECT_LT(serials[0], serials[1]);
  EXPECT_LT(serials[1], serials[2]);
}

TEST_F(PostingTest, NoSplittingPostsTheWholeTextAsOneMessage) {
  // Far past the part buffer's first size: it grows, and nothing is cut.
  cfg_.pc.split_kb = 0;
  Load(Lines(600, 100));
  int result = -1;
  Post(&result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(rec.posted.size(), 1u);
  std::string expected;
  for (int i = 0; i < 600; ++i) expected += std::string(99, 'a' + i % 26) + "\r";
  expected += "\r--- Vanto/UNX v1.22\r * Origin: Origin (2:280/5555)\rSEEN-BY: 280/5555\r";
  expected += '\0';
  EXPECT_EQ(rec.posted[0].text, expected);
  EXPECT_EQ(rec.posted[0].header.subject, std::string("Automated Posting"));
}

TEST_F(PostingTest, LongLineFormsAPartOfItsOwn) {
  // 1 KB without a trailer leaves 1024 - 250 = 774 bytes for text. Five lines fill 500 and the
  // 3001 bytes of the long one do not fit behind them, so a part ends there; the long line then
  // goes out uncut although it exceeds the limit.
  cfg_.pc.split_kb = 1;
  cfg_.pc.msg_kind = MATRIX;
  Load(Lines(5, 100) + std::string(3000, 'x') + "\n" + Lines(5, 100));
  int result = -1;
  Post(&result);
  ASSERT_EQ(rec.posted.size(), 3u);
  EXPECT_EQ(rec.posted[0].text.size(), 5 * 100 + 1u);
  EXPECT_EQ(rec.posted[1].text, std::string(3000, 'x') + "\r" + '\0');
  EXPECT_EQ(rec.posted[2].text.size(), 5 * 100 + 1u);
}

TEST_F(PostingTest, FileAttachOnlyOnTheFirstPartForEveryRecipient) {
  // The 70-byte trailer leaves 1024 - 70 - 250 = 704 bytes, or seven lines a part; 30 lines then
  // need five parts, evened out to six lines each.
  cfg_.pc.split_kb = 1;
  cfg_.pc.attr = A_LOCAL | A_FILE;
  cfg_.pc.list_mode = true;
  std::strcpy(cfg_.pc.list_path, dir_.Write("names.lst", "First\nSecond\n").c_str());
  Load(Lines(30, 100));
  int result = -1;
  Post(&result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(rec.posted.size(), 10u);  // 5 parts of 6 lines per recipient
  for (size_t i = 0; i < rec.posted.size(); ++i) {
    // Only message 0 may carry A_FILE: message 5, the first part for the second name, must go
    // without it.
    bool first = i == 0;
    EXPECT_EQ((rec.posted[i].header.attributes & A_FILE) != 0, first) << "message " << i;
  }
}

TEST_F(PostingTest, NamesListPostsOncePerName) {
  cfg_.pc.list_mode = true;
  // Blanks around a name are dropped, and blank lines are skipped without taking a number. A comma
  // brings an address, which turns that one message into netmail; 1:2/3.4 is node 3, point 4.
  std::strcpy(cfg_.pc.list_path,
              dir_.Write("names.lst", "  Ann Smith\n\n   \nBob Jones  ,  1:2/3.4\nCarl\n").c_str());
  Load("Text\n");
  int result = -1;
  std::string out = Post(&result);
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find("List message   1 to: Ann Smith\n"), std::string::npos);
  EXPECT_NE(out.find("List message   2 to: Bob Jones\n"), std::string::npos);
  EXPECT_NE(out.find("List message   3 to: Carl\n"), std::string::npos);
  ASSERT_EQ(rec.posted.size(), 3u);
  EXPECT_STREQ(rec.posted[1].header.toName, "Bob Jones");
  EXPECT_EQ(rec.posted[1].header.destAddr.node, 3);
  EXPECT_EQ(rec.posted[1].header.destAddr.point, 4);
  EXPECT_EQ(rec.posted[1].text, std::string("Text\r") + '\0');       // netmail: no trailer
  EXPECT_NE(rec.posted[2].text.find("SEEN-BY"), std::string::npos);  // back to echomail
}

TEST_F(PostingTest, BlankOrMissingNamesList) {
  cfg_.pc.list_mode = true;
  // A list of blank lines alone is no error and posts nothing, whereas a missing one ends with
  // LIST_NOT_FOUND after the "Reading" line.
  std::strcpy(cfg_.pc.list_path, dir_.Write("names.lst", "\n  \n\t\n").c_str());
  Load("Text\n");
  int result = -1;
  Post(&result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(rec.posted.empty());

  std::strcpy(cfg_.pc.list_path, (dir_ / "absent.lst").c_str());
  std::string out = Post(&result);
  EXPECT_EQ(result, LIST_NOT_FOUND);
  EXPECT_EQ(out, "Reading " + dir_ / "absent.lst" + "\n");
}

TEST_F(PostingTest, FailedCreateOrWriteStopsThePosting) {
  cfg_.pc.split_kb = 1;
  Load(Lines(30, 100));
  // Each message takes two writes, so write 3 is the text of the second message and fails with two
  // entries in rec.posted. Write 0 is the first header and leaves one.
  struct Case {
    int failOpenAt, failWriteAt;
    size_t postedBefore;
    uint16_t code;
  } cases[] = {
      {0, -1, 0, MBERR_BADFILE},
      {2, -1, 2, MBERR_BADFILE},
      {-1, 0, 1, MBERR_WRITEFAIL},
      {-1, 3, 2, MBERR_WRITEFAIL},
  };
  for (const Case &c : cases) {
    rec = Recorder{};
    rec.failOpenAt = c.failOpenAt;
    rec.failWriteAt = c.failWriteAt;
    int result = -1;
    Post(&result);
    EXPECT_EQ(result, POST_WRITE_FAILED);
    EXPECT_EQ(ferrolerr, c.code);
    EXPECT_EQ(rec.posted.size(), c.postedBefore);
    EXPECT_EQ(rec.openHandles, 0) << "a failed message is still closed";
  }
}

}  // namespace
