// Listing a JAM base many messages at a time: a read-only area's summaries,
// read from its windows with no message handle, against the same base listed
// through a writable area, which reads each message through its operations
// as a reader of one message does. Names and subjects cut to their fields,
// control bytes, trailers, dates on many days, messages deleted both ways,
// and headers damaged in each way a listing must report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "msgbase/dates.h"
#include "msgbase/msgbase.h"
#include "msgbase/structrw/jamrec.h"
#include "tests/support/fake_clock.h"
#include "tests/support/jam_helpers.h"
#include "tests/support/stored_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

struct Listed {
  std::vector<MSGSUMMARY> all;
  std::vector<uint32_t> calls;  // the count each call gave
};

Listed ListAll(MSGAREA *area, uint32_t batch) {
  Listed listed;
  std::vector<MSGSUMMARY> list(batch);
  for (uint32_t from = 1;;) {
    const uint32_t got = MbListMsgs(area, from, list.data(), batch);
    listed.calls.push_back(got);
    if (got == 0) break;
    listed.all.insert(listed.all.end(), list.begin(), list.begin() + got);
    from = list[got - 1].number + 1;
  }
  return listed;
}

std::string Describe(const MSGSUMMARY &m) {
  if (m.error != MBERR_NONE) {
    return std::to_string(m.number) + " error " + std::to_string(m.error) +
           (m.headerFailed ? " in header" : "");
  }
  return std::to_string(m.number) + "/" + std::to_string(m.uid) + " " +
         std::to_string(m.dateWritten.date) + ":" + std::to_string(m.dateWritten.time) + " [" +
         std::string(m.fromName, strnlen(m.fromName, sizeof m.fromName)) + "][" +
         std::string(m.toName, strnlen(m.toName, sizeof m.toName)) + "][" +
         std::string(m.subject, strnlen(m.subject, sizeof m.subject)) + "] " +
         std::to_string(m.textLength);
}

std::vector<std::string> Describe(const std::vector<MSGSUMMARY> &all) {
  std::vector<std::string> lines;
  for (const MSGSUMMARY &m : all) lines.push_back(Describe(m));
  return lines;
}

class JamListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MBINIT init{0, 2, 0};
    MbOpenLibrary(&init);
  }
  std::string Base() const { return dir_.Path("base"); }

  // The offset in base.jhr of message n's header, from its index record.
  uint32_t HeaderOffset(uint32_t n) const {
    const std::string jdx = dir_.Read("base.jdx");
    uint32_t offset;
    std::memcpy(&offset, jdx.data() + (n - 1) * JAMINDEX_SIZE + 4, 4);
    return offset;
  }
  void Patch(uint32_t at, const std::string &bytes) const {
    std::string jhr = dir_.Read("base.jhr");
    jhr.replace(at, bytes.size(), bytes);
    dir_.Write("base.jhr", jhr);
  }

  TempDir dir_;
  FakeClock clock_{LocalTime(2026, 12, 16, 12, 0, 0)};
};

TEST_F(JamListTest, ReadOnlyListingGivesWhatReadingEachMessageGives) {
  constexpr uint32_t kCount = 40;
  MSGAREA *writer = MbOpenArea(Base().c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM | AREA_ECHO);
  ASSERT_NE(writer, nullptr);
  for (uint32_t i = 1; i <= kCount; ++i) {
    XMSG x{};
    const std::string from = i % 5 == 0 ? std::string(35, 'F') : "From " + std::to_string(i);
    const std::string to = i % 7 == 0 ? "To\x01"
                                        "ctl\x7F"
                                      : "To " + std::to_string(i);
    const std::string subject = i % 3 == 0 ? std::string(71, 'S') : "Subject " + std::to_string(i);
    std::strcpy(x.fromName, from.c_str());
    std::strcpy(x.toName, to.c_str());
    std::strcpy(x.subject, subject.c_str());
    x.origAddr = x.destAddr = {2, 280, 5555, 0};
    // Runs of messages on one day, then the next day; odd seconds too.
    struct tm t {};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 1 + static_cast<int>(i / 4);
    t.tm_hour = static_cast<int>(i % 24);
    t.tm_min = static_cast<int>(i * 7 % 60);
    t.tm_sec = static_cast<int>(i * 13 % 60);
    TmToStamp(&t, &x.dateWritten);
    std::string text = "Body " + std::to_string(i) + "\r";
    if (i % 2 == 0) text += "SEEN-BY: 280/5555 281/" + std::to_string(i) + "\r";
    if (i % 4 == 0) text += "\x01PATH: 280/5555\r";
    ASSERT_EQ(JamPostOne(writer, x, "\x01MSGID: 2:280/5555 0000000" + std::to_string(i % 10), text),
              0);
  }
  ASSERT_EQ(writer->ops->KillMsg(writer, 9), 0);
  ASSERT_EQ(writer->ops->CloseArea(writer), 0);

  // Damage, each in one message: a broken signature, subfields running past
  // the header file, a subfield running past its header's SubfieldLen (the
  // header's SubfieldLen cut short), text past base.jdt; and a header marked
  // deleted whose index record still names it (as other programs delete),
  // with text past base.jdt too, which no longer matters.
  Patch(HeaderOffset(12), "XXXX");
  Patch(HeaderOffset(15) + 8, U32(0x00F00000));
  Patch(HeaderOffset(18) + 8, U32(3));
  Patch(HeaderOffset(21) + 64, U32(0x7FFFFFFF));
  std::string deletedAttr = dir_.Read("base.jhr").substr(HeaderOffset(24) + 52, 4);
  deletedAttr[3] = static_cast<char>(deletedAttr[3] | 0x80);
  Patch(HeaderOffset(24) + 52, deletedAttr);
  Patch(HeaderOffset(24) + 64, U32(0x7FFFFFFF));

  MSGAREA *reader = MbOpenArea(Base().c_str(), AREAMODE_READONLY, AREA_JAM | AREA_ECHO);
  MSGAREA *each = MbOpenArea(Base().c_str(), AREAMODE_EXISTING, AREA_JAM | AREA_ECHO);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(each, nullptr);
  const Listed expected = ListAll(each, 1000);
  ASSERT_EQ(expected.all.size(), kCount - 2);  // 9 and 24 are gone
  EXPECT_EQ(Describe(expected.all[10]), "12 error 2");
  EXPECT_EQ(Describe(expected.all[13]), "15 error 2");
  EXPECT_EQ(Describe(expected.all[16]), "18 error 2");
  EXPECT_EQ(Describe(expected.all[19]), "21 error 2");
  EXPECT_EQ(expected.all[21].number, 23u);
  EXPECT_EQ(expected.all[22].number, 25u);
  // What the messages read as: names cut to their fields, control bytes
  // kept, the trailer's lines counted in the text.
  const MSGSUMMARY &fifth = expected.all[4], &seventh = expected.all[6];
  EXPECT_EQ(std::string(fifth.fromName), std::string(35, 'F'));
  EXPECT_EQ(std::string(seventh.toName),
            "To\x01"
            "ctl\x7F");
  EXPECT_EQ(std::string(expected.all[2].subject), std::string(71, 'S'));
  EXPECT_EQ(expected.all[3].textLength - expected.all[2].textLength,
            std::strlen("SEEN-BY: 280/5555 281/4\r\x01PATH: 280/5555\r"));
  for (uint32_t batch : {1u, 7u, 1000u}) {
    reader->currentMsg = 33;
    const Listed got = ListAll(reader, batch);
    EXPECT_EQ(Describe(got.all), Describe(expected.all)) << "batch " << batch;
    EXPECT_EQ(got.calls.back(), 0u);
    EXPECT_EQ(reader->currentMsg, 33u);
  }
  // From a number inside the base, and past its end.
  MSGSUMMARY one[2];
  ASSERT_EQ(MbListMsgs(reader, 9, one, 2), 2u);
  EXPECT_EQ(one[0].number, 10u);
  EXPECT_EQ(one[1].number, 11u);
  EXPECT_EQ(MbListMsgs(reader, kCount + 1, one, 2), 0u);
  EXPECT_EQ(MbListMsgs(nullptr, 1, one, 2), 0u);
  EXPECT_EQ(ferrolerr, MBERR_BADHANDLE);
  EXPECT_EQ(reader->ops->CloseArea(reader), 0);
  EXPECT_EQ(each->ops->CloseArea(each), 0);
}

}  // namespace
