// What a Squish posting and a reader going through a base read of its
// files: a posting under the area lock reads the index's end, not the whole
// index, also when the message limit makes it delete; a listing and a check
// read both files in windows; and a listing gives what opening each message
// gives, on damaged bases too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "msgbase/driver.h"
#include "msgbase/msgbase.h"
#include "msgbase/squish/sqcheck.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/squish/squish.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/squish_helpers.h"

namespace {

// Bytes and calls of reads on one file while a guard is in force.
int watchedFd = -1;
uint64_t bytesRead = 0;
int readCalls = 0;

void WatchReads(OsCallsGuard &guard, int fd) {
  watchedFd = fd;
  bytesRead = 0;
  readCalls = 0;
  guard.table().read = [](int f, void *buf, size_t count) {
    const ssize_t got = kSystemCalls.read(f, buf, count);
    if (f == watchedFd && got > 0) bytesRead += static_cast<uint64_t>(got), ++readCalls;
    return got;
  };
  guard.table().pread = [](int f, void *buf, size_t count, off_t offset) {
    const ssize_t got = kSystemCalls.pread(f, buf, count, offset);
    if (f == watchedFd && got > 0) bytesRead += static_cast<uint64_t>(got), ++readCalls;
    return got;
  };
}

class SquishFlatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MBINIT init = {0, 2, 1};
    MbOpenLibrary(&init);
    base_ = dir_ / "base";
  }

  MSGAREA *Open() { return MbOpenArea(base_.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_SQUISH); }

  void MakeBase(uint32_t n, uint32_t limit = 0, uint32_t kept = 0) {
    MSGAREA *area = Open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->LockArea(area), 0);
    for (uint32_t i = 1; i <= n; ++i) {
      const std::string number = std::to_string(i);
      ASSERT_EQ(PostSized(area, 20, 30, "m" + number), 0);
    }
    if (limit != 0) {
      ASSERT_EQ(SquishSetLimits(area, limit, kept, -1), 0);
    }
    ASSERT_EQ(area->ops->UnlockArea(area), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
  }

  ScratchDir dir_;
  std::string base_;
};

// A posting under the area lock into a base of thousands of messages reads
// no more of the index than the last two records it checks the last message
// against; the files end as a posting into a base read whole leaves them.
TEST_F(SquishFlatTest, APostingReadsOnlyTheIndexEnd) {
  const uint32_t n = 3000;
  MakeBase(n);
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  {
    OsCallsGuard guard;
    WatchReads(guard, SqData(area)->indexFd);
    ASSERT_EQ(area->ops->LockArea(area), 0);
    ASSERT_EQ(PostSized(area, 20, 30, "new"), 0);
    ASSERT_EQ(area->ops->UnlockArea(area), 0);
    EXPECT_LE(bytesRead, 2u * SQINDEX_SIZE);
  }
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  const Bytes index = ReadAll(base_ + ".sqi");
  ASSERT_EQ(index.size(), (n + 1) * SQINDEX_SIZE);
  EXPECT_EQ(IndexAt(index, n).message_uid, n + 1);
  EXPECT_EQ(IndexAt(index, n - 1).message_uid, n);
  EXPECT_TRUE(BaseIsSound(base_));
}

// The calls of postings each under a lock of its own (lock, post, unlock),
// as a run of the front end makes one: the index's length is asked once per
// lock, the data file's not at all while the header is as this process left
// it, the new index record and the header are each written once, at their
// offsets, and the byte goes back to the open's shared hold in one request.
// The files end as postings made any other way leave them.
struct CallCounts {
  int indexFd = -1;
  int dataFd = -1;
  int indexWrites = 0;
  int headerWrites = 0;
  int indexSeeks = 0;
  int dataSeeks = 0;
  int locks = 0;
};
CallCounts counts;

void CountCalls(OsCallsGuard &guard, int indexFd, int dataFd) {
  counts = CallCounts{};
  counts.indexFd = indexFd;
  counts.dataFd = dataFd;
  guard.table().write = [](int f, const void *buf, size_t n) {
    if (f == counts.indexFd) ++counts.indexWrites;
    if (f == counts.dataFd && kSystemCalls.lseek(f, 0, SEEK_CUR) == 0) ++counts.headerWrites;
    return kSystemCalls.write(f, buf, n);
  };
  guard.table().pwrite = [](int f, const void *buf, size_t n, off_t at) {
    if (f == counts.indexFd) ++counts.indexWrites;
    if (f == counts.dataFd && at == 0) ++counts.headerWrites;
    return kSystemCalls.pwrite(f, buf, n, at);
  };
  guard.table().lseek = [](int f, off_t at, int whence) {
    if (f == counts.indexFd) ++counts.indexSeeks;
    if (f == counts.dataFd) ++counts.dataSeeks;
    return kSystemCalls.lseek(f, at, whence);
  };
  guard.table().lock = [](int f, int cmd, struct flock *request) {
    ++counts.locks;
    return kSystemCalls.lock(f, cmd, request);
  };
}

TEST_F(SquishFlatTest, APostingUnderItsOwnLockMakesEachCallOnce) {
  const uint32_t n = 50;
  MakeBase(n);
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  for (int posting = 1; posting <= 3; ++posting) {
    SCOPED_TRACE("posting " + std::to_string(posting));
    OsCallsGuard guard;
    CountCalls(guard, SqData(area)->indexFd, SqData(area)->dataFd);
    ASSERT_EQ(area->ops->LockArea(area), 0);
    ASSERT_EQ(PostSized(area, 20, 30, "new" + std::to_string(posting)), 0);
    ASSERT_EQ(area->ops->UnlockArea(area), 0);
    EXPECT_EQ(counts.indexWrites, 1);
    EXPECT_EQ(counts.headerWrites, 1);
    EXPECT_EQ(counts.indexSeeks, 1);
    EXPECT_EQ(counts.dataSeeks, 0);
    EXPECT_EQ(counts.locks, 2);
  }
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  const Bytes index = ReadAll(base_ + ".sqi");
  ASSERT_EQ(index.size(), (n + 3) * SQINDEX_SIZE);
  for (uint32_t k = 0; k < n + 3; ++k) EXPECT_EQ(IndexAt(index, k).message_uid, k + 1);
  EXPECT_TRUE(BaseIsSound(base_));
}

// Under a message limit each posting deletes the oldest unprotected
// message, which moves every record behind it: those records are read, not
// the whole index, and the index ends exactly as the deletions and postings
// leave it, whether the area lock is held over the batch or each posting is
// a change of its own on an unlocked area.
TEST_F(SquishFlatTest, DeletionsUnderTheLimitReadOnlyTheRecordsTheyMove) {
  const uint32_t n = 400, kept = n - 10;
  for (bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "unlocked");
    MakeBase(n, n, kept);
    MSGAREA *area = Open();
    ASSERT_NE(area, nullptr);
    {
      OsCallsGuard guard;
      WatchReads(guard, SqData(area)->indexFd);
      if (locked) {
        ASSERT_EQ(area->ops->LockArea(area), 0);
      }
      for (uint32_t i = 1; i <= 3; ++i) {
        const std::string number = std::to_string(i);
        ASSERT_EQ(PostSized(area, 20, 30, "x" + number), 0);
        // An unlocked posting reopens the files: the new descriptor is watched.
        watchedFd = SqData(area)->indexFd;
      }
      if (locked) {
        ASSERT_EQ(area->ops->UnlockArea(area), 0);
      }
      // Each deletion reads the 10 records from its victim on, and each
      // posting the last two records it checks.
      EXPECT_LE(bytesRead, 3u * 12 * SQINDEX_SIZE);
    }
    ASSERT_EQ(area->ops->CloseArea(area), 0);
    std::vector<uint32_t> uids;
    for (uint32_t uid = 1; uid <= n + 3; ++uid) {
      if (uid < kept + 1 || uid > kept + 3) uids.push_back(uid);
    }
    const Bytes index = ReadAll(base_ + ".sqi");
    ASSERT_EQ(index.size(), n * SQINDEX_SIZE);
    for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(IndexAt(index, k).message_uid, uids[k]) << k;
    EXPECT_TRUE(BaseIsSound(base_));
    for (const char *ext : {".sqd", ".sqi"}) std::remove((base_ + ext).c_str());
  }
}

// A listing and a check of a base of thousands of messages read the data
// file in windows: a handful of reads, not one or three per message.
TEST_F(SquishFlatTest, ListAndCheckReadTheDataFileInWindows) {
  const uint32_t n = 3000;
  MakeBase(n);
  const uint64_t length = ReadAll(base_ + ".sqd").size();
  const int windows = static_cast<int>(length / (SQ_DATA_WINDOW / 2)) + 3;
  MSGAREA *area = MbOpenArea(base_.c_str(), AREAMODE_READONLY, AREA_SQUISH);
  ASSERT_NE(area, nullptr);
  {
    OsCallsGuard guard;
    WatchReads(guard, SqData(area)->dataFd);
    std::vector<MSGSUMMARY> list(n);
    ASSERT_EQ(MbListMsgs(area, 1, list.data(), n), n);
    const std::string last = std::to_string(n);
    EXPECT_EQ(std::string(list[n - 1].subject), "Subject m" + last);
    EXPECT_LE(readCalls, windows) << "listing";
    WatchReads(guard, SqData(area)->dataFd);
    ProblemList problems;
    EXPECT_EQ(SquishCheckArea(area, &problems), MBCHECK_SOUND);
    EXPECT_LE(readCalls, windows) << "check";
  }
  EXPECT_EQ(area->ops->CloseArea(area), 0);
}

// The listing of a read-only area gives, message by message, what opening
// each message for reading and reading its header give: the same fields,
// the same refusals, on a sound base and on bases damaged one field at a
// time, into slots that held other summaries before.
TEST_F(SquishFlatTest, AListingGivesWhatOpeningEachMessageGives) {
  MakeBase(5);
  const Bytes data = ReadAll(base_ + ".sqd");
  const Bytes index = ReadAll(base_ + ".sqi");
  const uint32_t frame[] = {IndexAt(index, 0).frame_offset, IndexAt(index, 1).frame_offset,
                            IndexAt(index, 2).frame_offset, IndexAt(index, 3).frame_offset,
                            IndexAt(index, 4).frame_offset};
  struct Case {
    const char *why;
    size_t at;  // offset in the data file, or in the index file when inIndex
    uint32_t value;
    bool inIndex;
    bool refuses;  // some message is refused
  } cases[] = {
      {"sound", 0, 0, false, false},
      {"message 2's frame id", frame[1], 0x12345678, false, true},
      {"message 3's next link skips message 4", frame[2] + 4, frame[4], false, true},
      {"message 4's prev link is cut", frame[3] + 8, 0, false, true},
      {"message 2's used_size beyond its frame", frame[1] + 16, 100000, false, true},
      {"message 5's frame_size past end_offset", frame[4] + 12, 100000, false, true},
      {"index record 3 names no frame", 3 * 12, 0, true, true},
      {"index record 2 names message 2's frame", 2 * 12, frame[1], true, true},
      {"index record 1 names a place inside the header", 1 * 12, 100, true, true},
      {"index record 4's uid", 4 * 12 + 4, 77, true, false},
  };
  const MBDRIVER *squish = MbDriverAt(MBDRIVER_SQUISH);
  ASSERT_NE(squish, nullptr);
  ASSERT_NE(squish->ListMsgs, nullptr);
  MBDRIVER oneByOne = *squish;
  oneByOne.ListMsgs = nullptr;
  auto list = [&](bool own) {
    if (!own) MbSetDriver(MBDRIVER_SQUISH, &oneByOne);
    // Slots holding an earlier listing's leftovers, as a caller's batch
    // does: every field a listing gives must be set anew.
    MSGSUMMARY stale;
    std::memset(&stale, 0xA5, sizeof stale);
    std::vector<MSGSUMMARY> got(8, stale);
    MSGAREA *area = MbOpenArea(base_.c_str(), AREAMODE_READONLY, AREA_SQUISH);
    if (area != nullptr) {
      got.resize(MbListMsgs(area, 1, got.data(), 8));
      area->ops->CloseArea(area);
    } else {
      got.clear();
    }
    if (!own) MbSetDriver(MBDRIVER_SQUISH, squish);
    return got;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    Bytes patched = c.inIndex ? index : data;
    if (c.at != 0) Put32(patched, c.at, c.value);
    WriteAll(base_ + (c.inIndex ? ".sqi" : ".sqd"), patched);
    const std::vector<MSGSUMMARY> own = list(true), each = list(false);
    ASSERT_EQ(own.size(), each.size());
    EXPECT_EQ(own.size(), 5u);
    int refused = 0;
    for (size_t i = 0; i < own.size(); ++i) {
      SCOPED_TRACE(i + 1);
      const MSGSUMMARY &a = own[i], &b = each[i];
      refused += b.error != MBERR_NONE;
      EXPECT_EQ(a.number, b.number);
      EXPECT_EQ(a.error, b.error);
      EXPECT_EQ(a.headerFailed, b.headerFailed);
      EXPECT_EQ(a.uid, b.uid);
      EXPECT_EQ(a.textLength, b.textLength);
      EXPECT_EQ(a.dateWritten.date, b.dateWritten.date);
      EXPECT_EQ(a.dateWritten.time, b.dateWritten.time);
      EXPECT_EQ(std::string(a.fromName, sizeof a.fromName),
                std::string(b.fromName, sizeof b.fromName));
      EXPECT_EQ(std::string(a.toName, sizeof a.toName), std::string(b.toName, sizeof b.toName));
      EXPECT_EQ(std::string(a.subject, sizeof a.subject), std::string(b.subject, sizeof b.subject));
    }
    EXPECT_EQ(refused != 0, c.refuses);
    WriteAll(base_ + (c.inIndex ? ".sqi" : ".sqd"), c.inIndex ? index : data);
  }
}

}  // namespace
