// The read side of a Squish base opened read-only: the header read once at
// the open, the index read in windows, each message with one read of its
// frame and message headers, and the check of each message against the
// index rather than its neighbours' frames, which still refuses a frame the
// index and the chain disagree about.
#include <gtest/gtest.h>

#include <string>

#include "msgbase/msgbase.h"
#include "msgbase/squish/sqdriver.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/squish_helpers.h"

namespace {

class SquishReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MBINIT init = {0, 2, 1};
    MbOpenLibrary(&init);
    base_ = dir_ / "base";
  }

  void MakeBase(int n) {
    MSGAREA *area = MbOpenArea(base_.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_SQUISH);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->LockArea(area), 0);
    for (int i = 1; i <= n; ++i) {
      const std::string number = std::to_string(i);
      ASSERT_EQ(PostSized(area, 20, 30, "m" + number), 0);
    }
    ASSERT_EQ(area->ops->UnlockArea(area), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
  }

  MSGAREA *OpenReadOnly() { return MbOpenArea(base_.c_str(), AREAMODE_READONLY, AREA_SQUISH); }

  // The subject of message n as a reader gets it, or "" when it is refused;
  // with whole set, the subject, control information and text as one string.
  static std::string Subject(MSGAREA *area, uint32_t n, bool whole = false) {
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, n);
    if (msg == nullptr) return "";
    XMSG x{};
    bool read = area->ops->ReadMsg(msg, &x, 0, 0, nullptr, 0, nullptr) == 0;
    std::string got = x.subject;
    if (read && whole) {
      char control[64] = {}, text[64] = {};
      const int32_t n =
          area->ops->ReadMsg(msg, nullptr, 0, sizeof text, text, sizeof control, control);
      read = n >= 0;
      got.append("|").append(control).append("|").append(text, read ? n : 0);
    }
    area->ops->CloseMsg(msg);
    return read ? got : "";
  }

  ScratchDir dir_;
  std::string base_;
};

// Calls on each of the base's two files while a reader goes through it.
struct Calls {
  int preads, reads, seeks;
};
int dataFd, indexFd;
Calls dataCalls, indexCalls;

Calls *CallsOn(int fd) { return fd == dataFd ? &dataCalls : fd == indexFd ? &indexCalls : nullptr; }

// Going through the base in order, header, control information and text of
// every message, reads the data file in windows (no header re-read, no
// neighbour frames, no read per message), and the index in a few windows
// for all of it.
TEST_F(SquishReadTest, ReadingInOrderReadsInWindows) {
  const uint32_t n = SQ_INDEX_WINDOW + 200;
  MakeBase(static_cast<int>(n));
  MSGAREA *area = OpenReadOnly();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->msgCount, n);
  dataFd = SqData(area)->dataFd;
  indexFd = SqData(area)->indexFd;
  dataCalls = indexCalls = {};
  {
    OsCallsGuard guard;
    guard.table().pread = [](int fd, void *buf, size_t count, off_t offset) {
      if (Calls *c = CallsOn(fd)) ++c->preads;
      return kSystemCalls.pread(fd, buf, count, offset);
    };
    guard.table().read = [](int fd, void *buf, size_t count) {
      if (Calls *c = CallsOn(fd)) ++c->reads;
      return kSystemCalls.read(fd, buf, count);
    };
    guard.table().lseek = [](int fd, off_t offset, int whence) {
      if (Calls *c = CallsOn(fd)) ++c->seeks;
      return kSystemCalls.lseek(fd, offset, whence);
    };
    for (uint32_t k = 1; k <= n; ++k) {
      const std::string number = std::to_string(k), tag = "m" + number;
      const std::string control = MakeControl(20, tag), text = MakeText(30, tag);
      ASSERT_EQ(Subject(area, k, true), "Subject " + tag + "|" + control + "|" + text + '\0');
      ASSERT_EQ(area->ops->NumToUid(area, k), k);
    }
  }
  // The first message is read on its own, and its control information and
  // text come from the file; from then on the reader asks for bodies, and
  // each window reaches at least SQ_DATA_WINDOW bytes less one read-ahead
  // further.
  const uint64_t length = ReadAll(base_ + ".sqd").size();
  const uint64_t step = SQ_DATA_WINDOW - sizeof(SQAREADATA::readAhead);
  EXPECT_LE(dataCalls.preads, static_cast<int>(2 + (length + step - 1) / step));
  EXPECT_EQ(dataCalls.seeks, 1);
  EXPECT_EQ(dataCalls.reads, 2);
  // Three records around message 1, then two windows, each one read.
  EXPECT_EQ(indexCalls.preads, 3);
  EXPECT_EQ(indexCalls.seeks, 0);
  EXPECT_EQ(indexCalls.reads, 0);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
}

// A frame whose links disagree with the index is refused to a reader,
// whether it is read in order or on its own; its neighbours still read.
TEST_F(SquishReadTest, AFrameTheIndexDisagreesWithIsRefused) {
  MakeBase(4);
  const Bytes data = ReadAll(base_ + ".sqd");
  const Bytes index = ReadAll(base_ + ".sqi");
  const uint32_t frame[] = {IndexAt(index, 0).frame_offset, IndexAt(index, 1).frame_offset,
                            IndexAt(index, 2).frame_offset, IndexAt(index, 3).frame_offset};
  struct Case {
    const char *why;
    size_t at;  // offset in the data file (or the index file when inIndex)
    uint32_t value;
    bool inIndex;
    std::string subjects;  // messages 1 to 4: their tags, '-' for refused
  } cases[] = {
      {"message 2's next link skips message 3", frame[1] + 4, frame[3], false, "1-34"},
      {"message 2's prev link names no message", frame[1] + 8, frame[2], false, "1-34"},
      {"message 3's prev link is cut", frame[2] + 8, 0, false, "12-4"},
      {"index record 2 names message 2's frame", 2 * 12, frame[1], true, "1---"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    Bytes patched = c.inIndex ? index : data;
    Put32(patched, c.at, c.value);
    WriteAll(base_ + (c.inIndex ? ".sqi" : ".sqd"), patched);
    for (bool inOrder : {true, false}) {
      MSGAREA *area = OpenReadOnly();
      ASSERT_NE(area, nullptr);
      std::string got;
      for (uint32_t k = 1; k <= 4; ++k) {
        // Out of order: each message straight after a look at message 4.
        if (!inOrder) Subject(area, 4);
        const std::string subject = Subject(area, k);
        got += subject.empty() ? "-" : subject.substr(subject.size() - 1);
      }
      EXPECT_EQ(got, c.subjects) << (inOrder ? "in order" : "out of order");
      EXPECT_EQ(area->ops->CloseArea(area), 0);
    }
    WriteAll(base_ + (c.inIndex ? ".sqi" : ".sqd"), c.inIndex ? index : data);
  }
}

// A base opened for one message (MbOpenAreaForOne) opens message n exactly
// when the base opened whole does: not past the count, not past the end of
// an index file cut short, not 0; and it reads what the whole base reads.
// (Message 3, whose next link names a frame the cut index no longer has,
// is read or refused as the whole base does.)
TEST_F(SquishReadTest, ABaseOpenedForOneMessageOpensWhatTheWholeBaseHolds) {
  MakeBase(4);
  Bytes index = ReadAll(base_ + ".sqi");
  index.resize(3 * 12);  // message 4 has no index record
  WriteAll(base_ + ".sqi", index);
  MSGAREA *whole = OpenReadOnly();
  ASSERT_NE(whole, nullptr);
  for (uint32_t n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    MSGAREA *one = MbOpenAreaForOne(base_.c_str(), AREA_SQUISH, n);
    ASSERT_NE(one, nullptr);
    const std::string expected = n <= 2 ? "Subject m" + std::to_string(n) + "|" : "";
    const std::string got = Subject(one, n, true);
    if (n != 3) {
      EXPECT_EQ(got.substr(0, got.find('|') + 1), expected);
    }
    EXPECT_EQ(got, Subject(whole, n, true));
    EXPECT_EQ(one->ops->OpenMsg(one, MSGMODE_CREATE, 0), nullptr) << "read-only";
    EXPECT_EQ(one->ops->CloseArea(one), 0);
  }
  EXPECT_EQ(whole->ops->CloseArea(whole), 0);
  EXPECT_EQ(MbOpenAreaForOne(base_.c_str(), AREA_SQUISH, 0), nullptr);
  EXPECT_EQ(MbOpenAreaForOne((dir_ / "absent").c_str(), AREA_SQUISH, 1), nullptr);
}

}  // namespace
