// Reading a JAM base a window at a time: ferrol show reads what one message
// needs, whatever the size of the base; ferrol check goes through the
// index, the headers and the texts in large reads rather than several per
// message; and texts read through the text window, forward and backward
// and across the window's edges, are the bytes stored.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ferrol/reader.h"
#include "msgbase/jam/jamdriver.h"
#include "msgbase/msgbase.h"
#include "msgbase/structrw/jamrec.h"
#include "tests/support/ferrol_run.h"
#include "tests/support/jam_helpers.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/stored_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

// A sound base of texts.size() messages numbered from 1, each with its
// names and subject and the given text, written byte by byte.
void WriteBase(const TempDir &dir, const std::vector<std::string> &texts) {
  std::string jhr(JAMBASE_SIZE, '\0'), jdt, jdx;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string fields = Subfield(JAMSFLD_SENDERNAME, "Sysop") +
                               Subfield(JAMSFLD_RECEIVERNAME, "Reader " + std::to_string(i)) +
                               Subfield(JAMSFLD_SUBJECT, "Window " + std::to_string(i + 1));
    JAMHDR h{};
    h.signature = JAM_SIGNATURE;
    h.revision = JAMHDR_REVISION;
    h.subfield_len = static_cast<uint32_t>(fields.size());
    h.msgid_crc = h.reply_crc = h.password_crc = JAM_NO_CRC;
    h.date_written = h.date_processed = 1700000000;
    h.message_number = static_cast<uint32_t>(i + 1);
    h.attribute = JAMATTR_LOCAL | JAMATTR_TYPEECHO;
    h.txt_offset = static_cast<uint32_t>(jdt.size());
    h.txt_len = static_cast<uint32_t>(texts[i].size());
    JAMINDEX record{0, static_cast<uint32_t>(jhr.size())};
    uint8_t fixed[JAMHDR_SIZE], index[JAMINDEX_SIZE];
    write_jamhdr(fixed, &h);
    write_jamindex(index, &record);
    jhr.append(reinterpret_cast<char *>(fixed), sizeof fixed);
    jhr += fields;
    jdt += texts[i];
    jdx.append(reinterpret_cast<char *>(index), sizeof index);
  }
  JAMBASE base{};
  base.signature = JAM_SIGNATURE;
  base.active_msgs = static_cast<uint32_t>(texts.size());
  base.password_crc = JAM_NO_CRC;
  base.base_msg_num = 1;
  write_jambase(reinterpret_cast<uint8_t *>(jhr.data()), &base);
  dir.Write("base.jhr", jhr);
  dir.Write("base.jdt", jdt);
  dir.Write("base.jdx", jdx);
  dir.Write("base.jlr", "");
}

std::vector<std::string> ShortTexts(size_t n) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < n; ++i) texts.push_back("Text of message " + std::to_string(i + 1) + "\r");
  return texts;
}

// "!base" of the base in dir, as ferrol names it.
std::string Marked(const TempDir &dir) {
  std::string area = dir.Path("base");
  area.insert(area.begin(), '!');
  return area;
}

int preads = 0;

// preads the library makes while ferrol runs args in this process.
int PreadsOf(const std::vector<std::string> &args, Output *output) {
  OsCallsGuard guard;
  preads = 0;
  guard.table().pread = [](int fd, void *buf, size_t count, off_t offset) {
    ++preads;
    return kSystemCalls.pread(fd, buf, count, offset);
  };
  *output = Ferrol(args);
  return preads;
}

class JamWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MBINIT init{0, 2, 0};
    MbOpenLibrary(&init);
  }
  TempDir small_, large_;
};

// Showing a message of a base of 6,000 messages (its headers filling several
// of the reader's header windows) reads the files as often as showing one of
// a base of 10. Checking it reads them a window at a time: a few reads more
// than for the base of 10, where reading message by message would make
// thousands.
TEST_F(JamWindowTest, ShowAndCheckReadAsOftenInALargeBaseAsInASmallOne) {
  WriteBase(small_, ShortTexts(10));
  WriteBase(large_, ShortTexts(6000));
  for (const char *shown : {"1", "5", "10"}) {
    Output small, large;
    const int smallReads = PreadsOf({"show", Marked(small_), shown}, &small);
    const int largeReads = PreadsOf({"show", Marked(large_), shown}, &large);
    ASSERT_EQ(small.code, 0) << small.err;
    ASSERT_EQ(large.code, 0) << large.err;
    EXPECT_NE(large.out.find("Text of message " + std::string(shown) + "\n"), std::string::npos)
        << large.out;
    EXPECT_EQ(largeReads, smallReads) << "show " << shown;
  }
  Output small, large;
  const int smallReads = PreadsOf({"check", Marked(small_)}, &small);
  const int largeReads = PreadsOf({"check", Marked(large_)}, &large);
  EXPECT_EQ(small.out, Marked(small_) + ": sound\n");
  EXPECT_EQ(large.out, Marked(large_) + ": sound\n");
  EXPECT_LT(largeReads, smallReads + 20);
}

// Texts of 300,000 bytes, so that the text window (1 MB) ends inside
// one, and one longer than the window, read message after message through
// a read-only area in both directions: every text is the bytes stored.
TEST_F(JamWindowTest, TextsReadThroughTheWindowAreTheBytesStored) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < 7; ++i) {
    std::string text(i == 4 ? JAM_TEXT_WINDOW + 5000 : 300000, '\0');
    for (size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>('a' + (k * 7 + i) % 26);
    texts.push_back(text);
  }
  WriteBase(small_, texts);
  EXPECT_TRUE(JamSound(small_.Path("base")));
  ReadArea area;
  std::string error;
  ASSERT_TRUE(area.Open(ParseAreaName(Marked(small_)), &error)) << error;
  const std::vector<uint32_t> order = {1, 2, 3, 4, 5, 6, 7, 6, 3, 1, 7, 2};
  for (uint32_t number : order) {
    MSGVIEW view;
    ASSERT_TRUE(ReadMessage(area.area(), number, true, &view, &error)) << number << ": " << error;
    EXPECT_TRUE(view.text == texts[number - 1]) << "message " << number;
  }
}

}  // namespace
