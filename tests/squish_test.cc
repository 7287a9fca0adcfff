// The Squish driver in one process: the bytes of new bases and posted
// messages, free-frame reuse and merging, the message limit, deletion, the
// header merge of two handles, reading back, the open modes and their mends,
// injected short writes and refused locks, and damaged bases. Every test that
// writes ends with the consistency check of the base (TearDown).
#include "msgbase/squish/squish.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/os/oscalls.h"
#include "msgbase/squish/sqcheck.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/structrw/squishrec.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/squish_helpers.h"

namespace {

class SquishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MBINIT init = {0, 2, 1};
    MbOpenLibrary(&init);
    base_ = dir_ / "base";
  }
  void TearDown() override {
    if (checkAtEnd_ && FileExists(DataPath())) {
      EXPECT_TRUE(BaseIsSound(base_));
    }
  }

  std::string DataPath() const { return base_ + ".sqd"; }
  std::string IndexPath() const { return base_ + ".sqi"; }
  Bytes Data() const { return ReadAll(DataPath()); }
  Bytes Index() const { return ReadAll(IndexPath()); }

  MSGAREA *Open(uint16_t mode = AREAMODE_OPEN_OR_CREATE, uint16_t type = AREA_SQUISH) {
    return MbOpenArea(base_.c_str(), mode, type);
  }

  // A base of n messages of 238 + k + t bytes each, posted under the area
  // lock; message i is tagged "m<i>".
  void MakeBase(int n, uint32_t k = 40, uint32_t t = 100) {
    MSGAREA *area = Open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->LockArea(area), 0);
    for (int i = 1; i <= n; ++i) {
      const std::string number = std::to_string(i);
      ASSERT_EQ(PostSized(area, k, t, "m" + number), 0);
    }
    ASSERT_EQ(area->ops->UnlockArea(area), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
  }

  // The subject of message n, read through the library.
  std::string SubjectOf(MSGAREA *area, uint32_t n) {
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, n);
    if (msg == nullptr) return "<none>";
    XMSG x{};
    int32_t rc = area->ops->ReadMsg(msg, &x, 0, 0, nullptr, 0, nullptr);
    area->ops->CloseMsg(msg);
    return rc < 0 ? "<unreadable>" : std::string(x.subject);
  }

  ScratchDir dir_;
  std::string base_;
  bool checkAtEnd_ = true;
};

// ---------------------------------------------------------------------------
// Opening and creating.

TEST_F(SquishTest, NewBaseIsTheHeaderAloneAndAnEmptyIndex) {
  ferrolerr = MBERR_BADLINK;  // an open that succeeds leaves the code alone
  MSGAREA *area = Open(AREAMODE_OPEN_OR_CREATE, AREA_SQUISH | AREA_ECHO);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(ferrolerr, MBERR_BADLINK);
  EXPECT_EQ(area->kind, AREA_SQUISH);
  EXPECT_EQ(area->headerSize, XMSG_SIZE);
  EXPECT_EQ(area->recordSize, sizeof(MSGAREA));
  EXPECT_EQ(area->isEcho, 1);
  EXPECT_EQ(area->msgCount, 0u);
  EXPECT_EQ(area->locked, 0);
  ASSERT_EQ(area->ops->CloseArea(area), 0);

  Bytes expected(256, 0);
  Put16(expected, 0, 256);
  Put32(expected, kNextUid, 1);
  std::memcpy(&expected[kBasePath], base_.c_str(), base_.size());
  Put32(expected, kEndOffset, 256);
  Put16(expected, kFrameHeaderSize, 28);
  EXPECT_EQ(Data(), expected);
  EXPECT_TRUE(FileExists(IndexPath()));
  EXPECT_TRUE(Index().empty());
  EXPECT_EQ(MbValidateArea(AREA_SQUISH, base_.c_str()), 1);
}

TEST_F(SquishTest, OpenModes) {
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(Open(AREAMODE_EXISTING), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(Open(7), nullptr);  // any other mode is "existing"
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  EXPECT_FALSE(FileExists(DataPath()));
  EXPECT_EQ(MbValidateArea(AREA_SQUISH, base_.c_str()), 0);

  MakeBase(2);
  MSGAREA *area = Open(AREAMODE_EXISTING);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->msgCount, 2u);
  ASSERT_EQ(area->ops->CloseArea(area), 0);

  area = Open(AREAMODE_CREATE);  // cuts both files
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->msgCount, 0u);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_EQ(Data().size(), 256u);
  EXPECT_TRUE(Index().empty());

  // Only the index present: the data file is made and the index cut.
  WriteAll(IndexPath(), Bytes(24, 7));
  ::unlink(DataPath().c_str());
  area = Open();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_EQ(Data().size(), 256u);
  EXPECT_TRUE(Index().empty());

  ::unlink(IndexPath().c_str());
  EXPECT_EQ(MbValidateArea(AREA_SQUISH, base_.c_str()), 0);
  checkAtEnd_ = false;  // half a base now
}

// A base is made new only over an empty data file: one that holds any bytes
// (a header whose index was lost, a creation cut inside its header, or a
// file elsewhere that a symbolic link names) is refused and left as it was.
TEST_F(SquishTest, OnlyAnEmptyDataFileIsMadeNew) {
  const std::string elsewhere = dir_ / "elsewhere.txt";
  const struct {
    const char *name;
    std::function<void()> make;
    bool withIndex;
  } cases[] = {
      {"a header alone, index lost",
       [this] {
         MakeBase(1);
         Bytes header = Data();
         header.resize(256);
         WriteAll(DataPath(), header);
       },
       false},
      {"frames, index lost", [this] { MakeBase(2); }, false},
      {"a cut header, empty index", [this] { WriteAll(DataPath(), Bytes(100, 0xEE)); }, true},
      {"a cut header, index with records",
       [this] {
         WriteAll(DataPath(), Bytes(100, 0xEE));
         WriteAll(IndexPath(), Bytes(12, 1));
       },
       true},
      {"a symbolic link to a small file",
       [&] {
         WriteAll(elsewhere, Bytes(40, 'x'));
         ASSERT_EQ(::symlink(elsewhere.c_str(), DataPath().c_str()), 0);
       },
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(DataPath().c_str());
    ::unlink(IndexPath().c_str());
    c.make();
    if (!c.withIndex) ::unlink(IndexPath().c_str());
    if (c.withIndex && !FileExists(IndexPath())) WriteAll(IndexPath(), Bytes());
    const Bytes data = Data(), index = Index();
    const Bytes other = ReadAll(elsewhere);
    ferrolerr = MBERR_NONE;
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(ferrolerr, MBERR_BADFILE);
    EXPECT_EQ(Data(), data);
    EXPECT_EQ(ReadAll(elsewhere), other);
    EXPECT_EQ(FileExists(IndexPath()), c.withIndex);
    if (c.withIndex) {
      EXPECT_EQ(Index(), index);
    }
  }
  ::unlink(DataPath().c_str());
  checkAtEnd_ = false;

  // An empty data file (a creation stopped before its header) is made new.
  WriteAll(DataPath(), Bytes());
  WriteAll(IndexPath(), Bytes());
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_EQ(Data().size(), 256u);
  EXPECT_EQ(Le32(Data(), kEndOffset), 256u);
  checkAtEnd_ = true;
}

TEST_F(SquishTest, BaseWhoseLastWriterStoppedEarlyStillOpens) {
  // The last message's text never arrived (its writer ended between placing
  // it and closing it): the file stops short of end_offset inside that
  // frame. The base is usable, and the next message fills the gap's place.
  MakeBase(2);
  Bytes data = Data();
  data.resize(662 + 28 + 238 + 40 + 30);
  WriteAll(DataPath(), data);
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(PostSized(area, 40, 100, "m3"), 0);
  EXPECT_EQ(SubjectOf(area, 2), "Subject m2");
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_EQ(Data().size(), 1474u);
}

TEST_F(SquishTest, BasePathLongerThan79IsRefused) {
  std::string fits = dir_.path() + "/";
  fits += std::string(79 - fits.size(), 'p');
  ASSERT_EQ(fits.size(), 79u);
  MSGAREA *area = MbOpenArea(fits.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_SQUISH);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_TRUE(BaseIsSound(fits));

  std::string tooLong = fits + "q";
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(MbOpenArea(tooLong.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_SQUISH), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  EXPECT_FALSE(FileExists(tooLong + ".sqd"));
  EXPECT_EQ(MbValidateArea(AREA_SQUISH, tooLong.c_str()), 0);
}

// ---------------------------------------------------------------------------
// Posting.

class PostingTest : public SquishTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool locked() const { return GetParam(); }
  MSGAREA *OpenForPosting() {
    MSGAREA *area = Open();
    if (area != nullptr && locked()) {
      EXPECT_EQ(area->ops->LockArea(area), 0);
    }
    return area;
  }
  void Finish(MSGAREA *area) {
    if (locked()) {
      EXPECT_EQ(area->ops->UnlockArea(area), 0);
    }
    EXPECT_EQ(area->ops->CloseArea(area), 0);
  }
};

TEST_P(PostingTest, FirstAndSecondMessageBytes) {
  XMSG header = MakeHeader("Sysop", "Hello");
  std::string control = MakeControl(40, "one");
  std::string text = MakeText(100, "one");

  MSGAREA *area = OpenForPosting();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(PostMessage(area, header, control, text), 0);
  EXPECT_EQ(area->msgCount, 1u);
  Finish(area);

  Bytes data = Data();
  ASSERT_EQ(data.size(), 662u);
  FrameView f = FrameAt(data, 256);
  EXPECT_EQ(f.id, SQHDR_FRAME_ID);
  EXPECT_EQ(f.next, 0u);
  EXPECT_EQ(f.prev, 0u);
  EXPECT_EQ(f.size, 378u);
  EXPECT_EQ(f.used, 378u);
  EXPECT_EQ(f.control, 40u);
  EXPECT_EQ(f.kind, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&data[284 + 40])), "Sysop");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&data[284 + 76])), "Hello");
  EXPECT_EQ(std::memcmp(&data[522], control.c_str(), 40), 0);
  EXPECT_EQ(std::memcmp(&data[562], text.c_str(), 100), 0);
  EXPECT_EQ(Le32(data, kEndOffset), 662u);
  EXPECT_EQ(Le32(data, kFirstMessage), 256u);
  EXPECT_EQ(Le32(data, kLastMessage), 256u);
  EXPECT_EQ(Le32(data, kNextUid), 2u);
  EXPECT_EQ(Le32(data, kMessageCount), 1u);
  EXPECT_EQ(Le32(data, kHighestMessage), 1u);
  Bytes index = Index();
  ASSERT_EQ(index.size(), 12u);
  SQINDEX r = IndexAt(index, 0);
  EXPECT_EQ(r.frame_offset, 256u);
  EXPECT_EQ(r.message_uid, 1u);
  EXPECT_EQ(r.name_hash, SquishNameHash("Sysop"));

  area = OpenForPosting();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(PostMessage(area, MakeHeader("All", "Second"), control, text), 0);
  Finish(area);
  data = Data();
  EXPECT_EQ(FrameAt(data, 256).next, 662u);
  FrameView second = FrameAt(data, 662);
  EXPECT_EQ(second.prev, 256u);
  EXPECT_EQ(second.next, 0u);
  EXPECT_EQ(Le32(data, kLastMessage), 662u);
  EXPECT_EQ(Le32(data, kEndOffset), 1068u);
  EXPECT_EQ(Le32(data, kMessageCount), 2u);
  r = IndexAt(Index(), 1);
  EXPECT_EQ(r.frame_offset, 662u);
  EXPECT_EQ(r.message_uid, 2u);
  EXPECT_EQ(r.name_hash, 0x682Cu);
}

TEST_P(PostingTest, ReadFlagSetsBitThirtyOneOfTheHash) {
  MSGAREA *area = OpenForPosting();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(PostMessage(area, MakeHeader("abc", "read", A_READ | A_PRIVATE), "", "x"), 0);
  Finish(area);
  EXPECT_EQ(IndexAt(Index(), 0).name_hash, 0x80006783u);
  EXPECT_EQ(FrameAt(Data(), 256).control, 0u);
}

TEST_P(PostingTest, FreeFrameIsReusedWithoutSplitting) {
  MSGAREA *area = OpenForPosting();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(PostSized(area, 100, 162, "big"), 0);  // needs 500
  ASSERT_EQ(area->ops->KillMsg(area, 1), 0);
  ASSERT_EQ(PostSized(area, 62, 100, "small"), 0);  // needs 400
  Finish(area);

  Bytes data = Data();
  FrameView f = FrameAt(data, 256);
  EXPECT_EQ(f.size, 500u);
  EXPECT_EQ(f.used, 400u);
  EXPECT_EQ(f.control, 62u);
  EXPECT_EQ(f.kind, 0);
  EXPECT_EQ(Le32(data, kFirstFree), 0u);
  EXPECT_EQ(Le32(data, kLastFree), 0u);
  EXPECT_EQ(Le32(data, kEndOffset), 784u);
  EXPECT_EQ(Le32(data, kMessageCount), 1u);
  SQINDEX r = IndexAt(Index(), 0);
  EXPECT_EQ(r.frame_offset, 256u);
  EXPECT_EQ(r.message_uid, 2u);
}

TEST_P(PostingTest, MessageLimitDeletesTheOldestUnprotected) {
  MakeBase(3);
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(SquishSetLimits(area, 3, 1, -1), 0);
  ASSERT_EQ(area->ops->CloseArea(area), 0);

  // Empty free chain before the deletion: the new message goes to the end
  // and message 2's frame stays free for later.
  area = OpenForPosting();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(PostSized(area, 40, 100, "m4"), 0);
  EXPECT_EQ(area->msgCount, 3u);
  EXPECT_EQ(SubjectOf(area, 1), "Subject m1");
  EXPECT_EQ(SubjectOf(area, 2), "Subject m3");
  EXPECT_EQ(SubjectOf(area, 3), "Subject m4");
  Finish(area);
  Bytes data = Data();
  EXPECT_EQ(Le32(data, kFirstFree), 662u);
  EXPECT_EQ(Le32(data, kLastFree), 662u);
  EXPECT_EQ(FrameAt(data, 662).kind, SQFRAME_FREE);
  EXPECT_EQ(Le32(data, kLastMessage), 1474u);
  EXPECT_EQ(Le32(data, kEndOffset), 1880u);
  EXPECT_EQ(Le32(data, kNextUid), 5u);
  Bytes index = Index();
  ASSERT_EQ(index.size(), 36u);
  EXPECT_EQ(IndexAt(index, 0).message_uid, 1u);
  EXPECT_EQ(IndexAt(index, 1).message_uid, 3u);
  EXPECT_EQ(IndexAt(index, 2).message_uid, 4u);

  // Now the free chain holds that frame when the next deletion comes: the
  // walk starts there and the new message takes it.
  area = OpenForPosting();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(PostSized(area, 40, 100, "m5"), 0);
  EXPECT_EQ(SubjectOf(area, 2), "Subject m4");
  EXPECT_EQ(SubjectOf(area, 3), "Subject m5");
  Finish(area);
  data = Data();
  EXPECT_EQ(IndexAt(Index(), 2).frame_offset, 662u);
  EXPECT_EQ(IndexAt(Index(), 2).message_uid, 5u);
  EXPECT_EQ(Le32(data, kFirstFree), 1068u);  // message 3's old frame, deleted
  EXPECT_EQ(Le32(data, kLastFree), 1068u);
  EXPECT_EQ(Le32(data, kEndOffset), 1880u);
  EXPECT_EQ(Le32(data, kProtectedCount), 1u);
  EXPECT_EQ(Le32(data, kMessageLimit), 3u);
}

TEST_P(PostingTest, MergedNeighboursServeALargerMessage) {
  // Two free frames of 150 bytes that follow each other in the file and in
  // the free chain; a message needing 300 takes both as one frame of 328.
  Bytes data(256 + 2 * (28 + 150), 0);
  Put16(data, 0, 256);
  Put32(data, kNextUid, 1);
  std::memcpy(&data[kBasePath], base_.c_str(), base_.size());
  Put32(data, kFirstFree, 256);
  Put32(data, kLastFree, 434);
  Put32(data, kEndOffset, 612);
  Put16(data, kFrameHeaderSize, 28);
  for (uint32_t at : {256u, 434u}) {
    Put32(data, at + kFrameId, SQHDR_FRAME_ID);
    Put32(data, at + kNextOffset, at == 256 ? 434 : 0);
    Put32(data, at + kPrevOffset, at == 256 ? 0 : 256);
    Put32(data, at + kFrameSize, 150);
    Put16(data, at + kFrameKind, SQFRAME_FREE);
  }
  WriteAll(DataPath(), data);
  WriteAll(IndexPath(), Bytes());

  MSGAREA *area = OpenForPosting();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(PostSized(area, 30, 32, "merged"), 0);
  Finish(area);
  data = Data();
  FrameView f = FrameAt(data, 256);
  EXPECT_EQ(f.size, 328u);
  EXPECT_EQ(f.used, 300u);
  EXPECT_EQ(Le32(data, kFirstFree), 0u);
  EXPECT_EQ(Le32(data, kLastFree), 0u);
  EXPECT_EQ(Le32(data, kEndOffset), 612u);
}

// Each message is linked whole, under the area lock too: its index record
// and the header reach the files when its text is complete.
TEST_P(PostingTest, HeaderAndIndexReachTheFilesWithEachMessage) {
  MSGAREA *area = OpenForPosting();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(PostSized(area, 40, 100, "m1"), 0);
  Bytes header = Data();
  header.resize(256);
  EXPECT_EQ(Le32(header, kMessageCount), 1u);
  EXPECT_EQ(Index().size(), 12u);
  if (locked()) {
    ASSERT_EQ(area->ops->UnlockArea(area), 0);
    EXPECT_EQ(area->ops->UnlockArea(area), -1);  // not locked any more
  }
  EXPECT_EQ(Le32(Data(), kMessageCount), 1u);
  EXPECT_EQ(Index().size(), 12u);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
}

INSTANTIATE_TEST_SUITE_P(LockedAndUnlocked, PostingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? std::string("Locked") : std::string("Unlocked");
                         });

TEST_F(SquishTest, AllocFrameMergesInMemoryOnly) {
  // Free frames of 100 at 256 and 384, adjacent in file and chain.
  Bytes data(512, 0);
  Put16(data, 0, 256);
  Put32(data, kNextUid, 1);
  std::memcpy(&data[kBasePath], base_.c_str(), base_.size());
  Put32(data, kFirstFree, 256);
  Put32(data, kLastFree, 384);
  Put32(data, kEndOffset, 512);
  Put16(data, kFrameHeaderSize, 28);
  for (uint32_t at : {256u, 384u}) {
    Put32(data, at + kFrameId, SQHDR_FRAME_ID);
    Put32(data, at + kNextOffset, at == 256 ? 384 : 0);
    Put32(data, at + kPrevOffset, at == 256 ? 0 : 256);
    Put32(data, at + kFrameSize, 100);
    Put16(data, at + kFrameKind, SQFRAME_FREE);
  }
  WriteAll(DataPath(), data);
  WriteAll(IndexPath(), Bytes());

  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->LockArea(area), 0);
  SQMSGHANDLE handle{};
  uint32_t at = 0, absorbed = 0;
  SQHDR chosen{};
  ASSERT_EQ(SquishAllocFrame(area, 200, 0, &handle, &at, &chosen, &absorbed), 0);
  EXPECT_EQ(at, 256u);
  EXPECT_EQ(chosen.frame_size, 228u);  // 100 + 28 + 100
  EXPECT_EQ(chosen.next_offset, 0u);
  EXPECT_EQ(absorbed, 384u);
  // Too big for the pair: the merge is dropped and the frame goes to the end.
  ASSERT_EQ(SquishAllocFrame(area, 300, 0, &handle, &at, &chosen, &absorbed), 0);
  EXPECT_EQ(at, 512u);
  EXPECT_EQ(absorbed, 0u);
  ASSERT_EQ(area->ops->UnlockArea(area), 0);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_EQ(Data(), data);  // choosing changes nothing
}

// Each posting's record reaches the file at its link, and the unlock does
// not write it again; records changed in the cache only go back at the
// unlock, in batches.
TEST_F(SquishTest, IndexGoesBackInBatchesAtUnlock) {
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->LockArea(area), 0);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(PostSized(area, 2, 1, "n"), 0);
  static int indexFd;
  static std::vector<size_t> indexWrites;
  indexFd = SqData(area)->indexFd;
  auto unlockWatched = [area] {
    indexWrites.clear();
    OsCallsGuard guard;
    guard.table().write = [](int fd, const void *buf, size_t count) -> ssize_t {
      if (fd == indexFd) indexWrites.push_back(count);
      return kSystemCalls.write(fd, buf, count);
    };
    guard.table().pwrite = [](int fd, const void *buf, size_t count, off_t at) -> ssize_t {
      if (fd == indexFd) indexWrites.push_back(count);
      return kSystemCalls.pwrite(fd, buf, count, at);
    };
    return area->ops->UnlockArea(area);
  };
  ASSERT_EQ(unlockWatched(), 0);
  EXPECT_EQ(indexWrites, std::vector<size_t>{});
  // Every record put into the cache again, as a change of each message's
  // addressee would.
  ASSERT_EQ(area->ops->LockArea(area), 0);
  ASSERT_EQ(SquishCacheIndexFrom(area, 0), 0);
  for (uint32_t k = 0; k < 3000; ++k) {
    SQINDEX record = SquishCachedRecord(SqData(area), k);
    ASSERT_EQ(SquishPutIndex(area, &record, k), 0);
  }
  ASSERT_EQ(unlockWatched(), 0);
  EXPECT_EQ(indexWrites, (std::vector<size_t>{2730 * 12, 270 * 12}));
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_EQ(Index().size(), 36000u);
  EXPECT_EQ(Le32(Data(), kMessageCount), 3000u);
}

// ---------------------------------------------------------------------------
// Deletion.

class KillTest : public PostingTest {};

TEST_P(KillTest, FirstOfThree) {
  MakeBase(3);  // frames at 256, 662, 1068
  Bytes indexBefore = Index();
  MSGAREA *area = OpenForPosting();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->KillMsg(area, 1), 0);
  EXPECT_EQ(area->msgCount, 2u);
  Finish(area);

  Bytes data = Data();
  EXPECT_EQ(Le32(data, kFirstMessage), 662u);
  EXPECT_EQ(FrameAt(data, 662).prev, 0u);
  FrameView freed = FrameAt(data, 256);
  EXPECT_EQ(freed.kind, SQFRAME_FREE);
  EXPECT_EQ(freed.next, 0u);
  EXPECT_EQ(freed.prev, 0u);
  EXPECT_EQ(freed.size, 378u);  // sizes stay
  EXPECT_EQ(freed.used, 378u);
  EXPECT_EQ(freed.control, 40u);
  EXPECT_EQ(Le32(data, kFirstFree), 256u);
  EXPECT_EQ(Le32(data, kLastFree), 256u);
  EXPECT_EQ(Le32(data, kMessageCount), 2u);
  EXPECT_EQ(Le32(data, kHighestMessage), 2u);
  EXPECT_EQ(Le32(data, kNextUid), 4u);
  Bytes index = Index();
  ASSERT_EQ(index.size(), 36u);
  EXPECT_EQ(Bytes(index.begin(), index.begin() + 24),
            Bytes(indexBefore.begin() + 12, indexBefore.end()));
  EXPECT_EQ(Bytes(index.begin() + 24, index.end()), Bytes(12, 0));
}

TEST_P(KillTest, LastThenMiddleIntoAFreeChain) {
  MakeBase(3);
  MSGAREA *area = OpenForPosting();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->KillMsg(area, 3), 0);
  ASSERT_EQ(area->ops->KillMsg(area, 1), 0);
  Finish(area);
  Bytes data = Data();
  EXPECT_EQ(Le32(data, kFirstMessage), 662u);
  EXPECT_EQ(Le32(data, kLastMessage), 662u);
  EXPECT_EQ(FrameAt(data, 662).next, 0u);
  EXPECT_EQ(FrameAt(data, 662).prev, 0u);
  // Freed frames join at the tail, in the order they were freed.
  EXPECT_EQ(Le32(data, kFirstFree), 1068u);
  EXPECT_EQ(Le32(data, kLastFree), 256u);
  EXPECT_EQ(FrameAt(data, 1068).next, 256u);
  EXPECT_EQ(FrameAt(data, 256).prev, 1068u);
  EXPECT_EQ(FrameAt(data, 256).next, 0u);
  EXPECT_EQ(Index().size(), 36u);
  EXPECT_EQ(IndexAt(Index(), 0).message_uid, 2u);
}

TEST_P(KillTest, NumberOutOfRangeChangesNothing) {
  MakeBase(3);
  Bytes data = Data();
  Bytes index = Index();
  MSGAREA *area = OpenForPosting();
  ASSERT_NE(area, nullptr);
  for (uint32_t n : {0u, 4u, 0xFFFFFFFFu}) {
    ferrolerr = MBERR_NONE;
    EXPECT_EQ(area->ops->KillMsg(area, n), -1) << n;
    EXPECT_EQ(ferrolerr, MBERR_BADFILE) << n;
  }
  Finish(area);
  EXPECT_EQ(Data(), data);
  EXPECT_EQ(Index(), index);
}

INSTANTIATE_TEST_SUITE_P(LockedAndUnlocked, KillTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? std::string("Locked") : std::string("Unlocked");
                         });

TEST_F(SquishTest, KillingTheCurrentMessageMovesTheReadingPosition) {
  MakeBase(3);
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(SubjectOf(area, 3), "Subject m3");  // message 3 is current
  ASSERT_EQ(area->ops->KillMsg(area, 3), 0);
  EXPECT_EQ(area->currentMsg, 2u);
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, MSGNUM_CURRENT);
  ASSERT_NE(msg, nullptr);
  XMSG x{};
  ASSERT_EQ(area->ops->ReadMsg(msg, &x, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_STREQ(x.subject, "Subject m2");
  area->ops->CloseMsg(msg);

  EXPECT_EQ(SubjectOf(area, 1), "Subject m1");
  ASSERT_EQ(area->ops->KillMsg(area, 1), 0);
  EXPECT_EQ(area->currentMsg, 0u);  // before the first message
  msg = area->ops->OpenMsg(area, MSGMODE_READ, MSGNUM_NEXT);
  ASSERT_NE(msg, nullptr);
  ASSERT_EQ(area->ops->ReadMsg(msg, &x, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_STREQ(x.subject, "Subject m2");
  area->ops->CloseMsg(msg);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
}

// ---------------------------------------------------------------------------
// The header merge and the limit rule.

TEST_F(SquishTest, TwoHandlesMergeTheirCounters) {
  MakeBase(5);
  MSGAREA *a = Open();
  MSGAREA *b = Open();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(PostSized(a, 40, 100, "from A"), 0);
  EXPECT_EQ(Le32(Data(), kMessageCount), 6u);
  EXPECT_EQ(b->msgCount, 5u);  // B has not looked since
  ASSERT_EQ(PostSized(b, 40, 100, "from B"), 0);
  EXPECT_EQ(b->msgCount, 7u);
  Bytes data = Data();
  EXPECT_EQ(Le32(data, kMessageCount), 7u);
  EXPECT_EQ(Le32(data, kHighestMessage), 7u);
  EXPECT_EQ(Le32(data, kNextUid), 8u);
  uint32_t aFrame = IndexAt(Index(), 5).frame_offset;
  uint32_t bFrame = IndexAt(Index(), 6).frame_offset;
  EXPECT_EQ(bFrame, aFrame + 28 + 378);  // B appended behind A's frame
  EXPECT_EQ(Le32(data, kLastMessage), bFrame);
  ASSERT_EQ(a->ops->CloseArea(a), 0);
  ASSERT_EQ(b->ops->CloseArea(b), 0);
  EXPECT_EQ(Le32(Data(), kMessageCount), 7u);
}

TEST_F(SquishTest, LimitRuleClearsALimitThatCannotMakeRoom) {
  struct Case {
    uint32_t limit, protectedCount, expectLimit, expectProtected;
  } cases[] = {{10, 9, 0, 0}, {10, 8, 10, 8}, {1, 0, 0, 0}, {2, 0, 2, 0}};
  for (const Case &c : cases) {
    MakeBase(0);
    Bytes data = Data();
    Put32(data, kMessageLimit, c.limit);
    Put32(data, kProtectedCount, c.protectedCount);
    WriteAll(DataPath(), data);
    MSGAREA *area = Open();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(SqData(area)->messageLimit, c.expectLimit);
    EXPECT_EQ(SqData(area)->protectedCount, c.expectProtected);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
    data = Data();
    EXPECT_EQ(Le32(data, kMessageLimit), c.expectLimit) << c.limit << "/" << c.protectedCount;
    EXPECT_EQ(Le32(data, kProtectedCount), c.expectProtected);
  }
}

TEST_F(SquishTest, SetLimitsLeavesFieldsGivenAsMinusOne) {
  MakeBase(1);
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(SquishSetLimits(area, 50, 5, 7), 0);
  ASSERT_EQ(SquishSetLimits(area, -1, 6, -1), 0);
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(SquishSetLimits(area, 0x100000000LL, -1, -1), -1);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  EXPECT_EQ(SquishSetLimits(area, -1, -1, 70000), -1);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  Bytes data = Data();
  EXPECT_EQ(Le32(data, kMessageLimit), 50u);
  EXPECT_EQ(Le32(data, kProtectedCount), 6u);
  EXPECT_EQ(Le16(data, kAuxLimit), 7u);
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(SquishSetLimits(nullptr, 1, 1, 1), -1);
  EXPECT_EQ(ferrolerr, MBERR_BADHANDLE);
}

// ---------------------------------------------------------------------------
// Reading back and the slots no posting uses.

TEST_F(SquishTest, PostedMessagesReadBack) {
  struct Posted {
    XMSG header;
    std::string control;
    std::string text;
  };
  std::vector<Posted> posted = {
      {MakeHeader("Sysop", "First"), MakeControl(40, "a"), MakeText(100, "a")},
      {MakeHeader("All", "Second", A_READ), "", MakeText(1, "b")},
      {MakeHeader("Someone Else", "Third", A_KILL | A_PRIVATE), MakeControl(77, "c"),
       MakeText(5000, "c")},
  };
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->LockArea(area), 0);
  for (const Posted &p : posted) ASSERT_EQ(PostMessage(area, p.header, p.control, p.text), 0);
  ASSERT_EQ(area->ops->UnlockArea(area), 0);

  for (uint32_t n = 1; n <= posted.size(); ++n) {
    const Posted &p = posted[n - 1];
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, n);
    ASSERT_NE(msg, nullptr) << n;
    uint32_t k = p.control.empty() ? 0 : static_cast<uint32_t>(p.control.size() + 1);
    uint32_t t = static_cast<uint32_t>(p.text.size() + 1);
    EXPECT_EQ(area->ops->GetTextLength(msg), t);
    EXPECT_EQ(area->ops->GetControlLength(msg), k);
    XMSG x{};
    std::vector<char> text(t + 10, '#');
    std::vector<char> control(k + 10, '#');
    ASSERT_EQ(area->ops->ReadMsg(msg, &x, 0, t + 10, text.data(), k + 10, control.data()),
              static_cast<int32_t>(t));
    EXPECT_EQ(x.attributes, p.header.attributes);
    EXPECT_STREQ(x.toName, p.header.toName);
    EXPECT_STREQ(x.fromName, p.header.fromName);
    EXPECT_STREQ(x.subject, p.header.subject);
    EXPECT_STREQ(x.dateText, p.header.dateText);
    EXPECT_EQ(x.origAddr.net, 280);
    EXPECT_EQ(x.dateWritten.date, 0x266F);
    EXPECT_EQ(std::string(text.data(), t), std::string(p.text.c_str(), t));
    EXPECT_EQ(text[t], '#');
    if (k != 0) {
      EXPECT_EQ(std::string(control.data(), k), std::string(p.control.c_str(), k));
    }
    EXPECT_EQ(area->ops->GetMsgPos(msg), t);
    // A window in the middle, and an offset past the end.
    if (t > 30) {
      char window[20];
      ASSERT_EQ(area->ops->ReadMsg(msg, nullptr, 10, 20, window, 0, nullptr), 20);
      EXPECT_EQ(std::string(window, 20), p.text.substr(10, 20));
      EXPECT_EQ(area->ops->GetMsgPos(msg), 30u);
    }
    EXPECT_EQ(area->ops->ReadMsg(msg, nullptr, t + 5, 10, text.data(), 0, nullptr), 0);
    EXPECT_EQ(area->ops->SetMsgPos(msg, 3), 0);
    EXPECT_EQ(area->ops->GetMsgPos(msg), 3u);
    ASSERT_EQ(area->ops->CloseMsg(msg), 0);
  }
  EXPECT_EQ(IndexAt(Index(), 1).name_hash, 0x80000000u | 0x682Cu);

  // Relative numbers move from the current message.
  EXPECT_EQ(SubjectOf(area, 1), "First");
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, MSGNUM_NEXT);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(area->currentMsg, 2u);
  area->ops->CloseMsg(msg);
  msg = area->ops->OpenMsg(area, MSGMODE_READ, MSGNUM_PREVIOUS);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(area->currentMsg, 1u);
  area->ops->CloseMsg(msg);
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(area->ops->OpenMsg(area, MSGMODE_READ, MSGNUM_PREVIOUS), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  for (uint32_t bad : {0u, 4u}) {
    ferrolerr = MBERR_NONE;
    EXPECT_EQ(area->ops->OpenMsg(area, MSGMODE_READ, bad), nullptr);
    EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  }
  ASSERT_EQ(area->ops->CloseArea(area), 0);
}

TEST_F(SquishTest, UidLookupsAndTheHighWaterMark) {
  MakeBase(4);  // uids 1..4
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->KillMsg(area, 2), 0);  // uids 1, 3, 4 as messages 1-3
  EXPECT_EQ(area->ops->NumToUid(area, 2), 3u);
  EXPECT_EQ(area->ops->NumToUid(area, 0), 0u);
  EXPECT_EQ(area->ops->NumToUid(area, 4), 0u);
  struct Case {
    uint32_t uid;
    uint16_t kind;
    uint32_t number;
  } cases[] = {
      {3, UID_EXACT, 2},     {2, UID_EXACT, 0},    {2, UID_NEXT, 2},  {2, UID_PREVIOUS, 1},
      {0, UID_PREVIOUS, 0},  {0, UID_NEXT, 1},     {4, UID_EXACT, 3}, {99, UID_NEXT, 0},
      {99, UID_PREVIOUS, 3}, {1, UID_PREVIOUS, 1}, {4, 7, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(area->ops->UidToNum(area, c.uid, c.kind), c.number) << c.uid << "/" << c.kind;
  }

  EXPECT_EQ(area->ops->GetHighWaterMark(area), 0u);
  ASSERT_EQ(area->ops->SetHighWaterMark(area, 2), 0);
  EXPECT_EQ(area->highWater, 3u);
  EXPECT_EQ(area->ops->GetHighWaterMark(area), 2u);
  ASSERT_EQ(area->ops->KillMsg(area, 2), 0);  // the mark's message goes
  EXPECT_EQ(area->ops->GetHighWaterMark(area), 1u);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_EQ(Le32(Data(), kHighWaterUid), 3u);
}

TEST_F(SquishTest, TextShorterOrLongerThanDeclared) {
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  XMSG header = MakeHeader("Sysop", "Short");

  // 60 of 100 bytes: the close reaches the declared end with one zero byte.
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  ASSERT_NE(msg, nullptr);
  ASSERT_EQ(area->ops->WriteMsg(msg, 0, &header, nullptr, 0, 100, 4, "abc"), 0);
  // The frame reaches its declared end as soon as it is placed.
  EXPECT_EQ(Data().size(), 256u + 28 + 238 + 4 + 100);
  std::string sixty(60, 's');
  ASSERT_EQ(area->ops->WriteMsg(msg, 1, nullptr, sixty.c_str(), 60, 60, 0, nullptr), 0);
  ASSERT_EQ(area->ops->CloseMsg(msg), 0);
  Bytes data = Data();
  ASSERT_EQ(data.size(), 256u + 28 + 238 + 4 + 100);
  EXPECT_EQ(data[256 + 28 + 238 + 4 + 59], 's');
  EXPECT_EQ(data.back(), 0);

  // 20 bytes into a total of 10: cut at the total, still a success.
  msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  ASSERT_EQ(area->ops->WriteMsg(msg, 0, &header, nullptr, 0, 10, 0, nullptr), 0);
  std::string twenty(20, 't');
  ASSERT_EQ(area->ops->WriteMsg(msg, 1, nullptr, twenty.c_str(), 20, 20, 0, nullptr), 0);
  ASSERT_EQ(area->ops->CloseMsg(msg), 0);
  EXPECT_EQ(FrameAt(Data(), 626).used, 248u);

  // Control lengths: too long is cut to the string and its NUL, too short
  // stays (the NUL is then not stored); text in the first write counts.
  struct Case {
    const char *control;
    uint32_t length;
    uint32_t stored;
  } cases[] = {{"abc", 10, 4}, {"abcdef", 3, 3}, {"abc", 0, 0}};
  for (const Case &c : cases) {
    msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
    ASSERT_EQ(area->ops->WriteMsg(msg, 0, &header, "hi", 3, 3, c.length, c.control), 0);
    EXPECT_EQ(area->ops->GetControlLength(msg), c.stored);
    char back[3] = {};
    EXPECT_EQ(area->ops->ReadMsg(msg, nullptr, 0, 3, back, 0, nullptr), 3);
    EXPECT_STREQ(back, "hi");
    ASSERT_EQ(area->ops->CloseMsg(msg), 0);
  }
  ASSERT_EQ(area->ops->CloseArea(area), 0);
}

TEST_F(SquishTest, WritesThatCannotPlaceAMessageChangeNothing) {
  MakeBase(1);
  Bytes data = Data();
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  ASSERT_NE(msg, nullptr);
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(area->ops->WriteMsg(msg, 1, nullptr, "text", 5, 5, 0, nullptr), -1);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);  // no frame yet
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(area->ops->WriteMsg(msg, 0, nullptr, nullptr, 0, 5, 0, nullptr), -1);
  EXPECT_EQ(ferrolerr, MBERR_BADFILE);  // no header to index
  ASSERT_EQ(area->ops->CloseMsg(msg), 0);
  EXPECT_EQ(Data(), data);

  // A second first write starts over in place; the message is stored once.
  msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  XMSG header = MakeHeader("Sysop", "Once");
  ASSERT_EQ(area->ops->WriteMsg(msg, 0, &header, "abc", 4, 4, 0, nullptr), 0);
  ASSERT_EQ(area->ops->WriteMsg(msg, 0, &header, "xyz", 4, 4, 0, nullptr), 0);
  ASSERT_EQ(area->ops->CloseMsg(msg), 0);
  EXPECT_EQ(area->msgCount, 2u);

  for (uint32_t n : {3u, MSGNUM_CURRENT}) {
    ferrolerr = MBERR_NONE;
    EXPECT_EQ(area->ops->OpenMsg(area, MSGMODE_CREATE, n), nullptr);
    EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  }
  ASSERT_EQ(area->ops->CloseArea(area), 0);
}

TEST_F(SquishTest, ReplacingAMessageKeepsItsNumberAndUid) {
  MakeBase(3);
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 2);
  ASSERT_NE(msg, nullptr);
  XMSG header = MakeHeader("Replacement", "Replaced");
  std::string text = MakeText(300, "r");
  ASSERT_EQ(area->ops->WriteMsg(msg, 0, &header, nullptr, 0, 300, 0, nullptr), 0);
  ASSERT_EQ(area->ops->WriteMsg(msg, 1, nullptr, text.c_str(), 300, 300, 0, nullptr), 0);
  ASSERT_EQ(area->ops->CloseMsg(msg), 0);
  EXPECT_EQ(area->msgCount, 3u);
  EXPECT_EQ(SubjectOf(area, 1), "Subject m1");
  EXPECT_EQ(SubjectOf(area, 2), "Replaced");
  EXPECT_EQ(SubjectOf(area, 3), "Subject m3");
  ASSERT_EQ(area->ops->CloseArea(area), 0);

  Bytes data = Data();
  SQINDEX r = IndexAt(Index(), 1);
  EXPECT_EQ(r.frame_offset, 1474u);  // new frame at the end
  EXPECT_EQ(r.message_uid, 2u);
  EXPECT_EQ(r.name_hash, SquishNameHash("Replacement"));
  EXPECT_EQ(FrameAt(data, 256).next, 1474u);
  EXPECT_EQ(FrameAt(data, 1068).prev, 1474u);
  EXPECT_EQ(FrameAt(data, 662).kind, SQFRAME_FREE);
  EXPECT_EQ(Le32(data, kFirstFree), 662u);
  EXPECT_EQ(Le32(data, kNextUid), 4u);
}

TEST_F(SquishTest, WritingAnExistingMessageInPlace) {
  MakeBase(2);
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READWRITE, 1);
  ASSERT_NE(msg, nullptr);
  XMSG header = MakeHeader("abc", "Seen", A_READ);
  ASSERT_EQ(area->ops->WriteMsg(msg, 0, &header, "XY", 2, 2, 9, "ignored"), 0);
  char text[5] = {};
  ASSERT_EQ(area->ops->ReadMsg(msg, nullptr, 0, 4, text, 0, nullptr), 4);
  EXPECT_EQ(std::string(text, 4), "XYxt");
  ASSERT_EQ(area->ops->CloseMsg(msg), 0);
  EXPECT_EQ(IndexAt(Index(), 0).name_hash, 0x80006783u);  // the index follows

  msg = area->ops->OpenMsg(area, MSGMODE_READ, 2);
  ASSERT_NE(msg, nullptr);
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(area->ops->WriteMsg(msg, 1, nullptr, "no", 2, 2, 0, nullptr), -1);
  EXPECT_EQ(ferrolerr, MBERR_BADHANDLE);
  ASSERT_EQ(area->ops->CloseMsg(msg), 0);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
}

TEST_F(SquishTest, CloseAreaWithAnOpenMessage) {
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->LockArea(area), 0);
  EXPECT_EQ(area->ops->LockArea(area), 0);  // again: nothing changes
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  XMSG header = MakeHeader("Sysop", "Open");
  ASSERT_EQ(area->ops->WriteMsg(msg, 0, &header, nullptr, 0, 5, 0, nullptr), 0);
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(area->ops->CloseArea(area), -1);
  EXPECT_EQ(ferrolerr, MBERR_MSGSOPEN);
  EXPECT_EQ(area->locked, 0);
  EXPECT_EQ(area->id, MSGAREA_ID);
  EXPECT_EQ(Le32(Data(), kMessageCount), 1u);  // the header is written all the same
  ASSERT_EQ(area->ops->WriteMsg(msg, 1, nullptr, "text", 5, 5, 0, nullptr), 0);
  ASSERT_EQ(area->ops->CloseMsg(msg), 0);
  ASSERT_EQ(area->ops->CloseArea(area), 0);

  // Null handles are refused before anything is touched.
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(SquishCloseArea(nullptr), -1);
  EXPECT_EQ(ferrolerr, MBERR_BADHANDLE);
  EXPECT_EQ(SquishWriteMsg(nullptr, 0, &header, nullptr, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(SquishReadMsg(nullptr, nullptr, 0, 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(SquishNumToUid(nullptr, 1), 0xFFFFFFFFu);
  EXPECT_EQ(SquishLockArea(nullptr), -1);
}

// ---------------------------------------------------------------------------
// Injected failures.

// A short write while a message is posted gives -1 with a code, and what was
// stored before stays. A new message is linked only once its text is whole:
// the frame goes past end_offset, then its index record past the count, the
// previous frame's link and the base header. A failure anywhere leaves the
// base as it was, the previous messages only, byte for byte.
TEST_F(SquishTest, ShortWriteDuringAPosting) {
  struct Case {
    const char *name;
    bool locked;
    int failingCall;  // which WriteMsg call (1 or 2)
    int nthWrite;     // which write within that call
    uint16_t code;
    uint32_t storedAfter;
  } cases[] = {
      {"frame head", true, 1, 1, MBERR_WRITEFAIL, 2},
      {"frame head, unlocked", false, 1, 1, MBERR_WRITEFAIL, 2},
      {"frame end, unlocked", false, 1, 2, MBERR_WRITEFAIL, 2},
      {"text", true, 2, 1, MBERR_WRITEFAIL, 2},
      {"text, unlocked", false, 2, 1, MBERR_WRITEFAIL, 2},
      {"index record", true, 2, 2, MBERR_WRITEFAIL, 2},
      {"link", true, 2, 3, MBERR_WRITEFAIL, 2},
      {"base header", true, 2, 4, MBERR_WRITEFAIL, 2},
      {"link, unlocked", false, 2, 2, MBERR_WRITEFAIL, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(DataPath().c_str());
    ::unlink(IndexPath().c_str());
    MakeBase(2);
    Bytes before = Data();
    MSGAREA *area = Open();
    ASSERT_NE(area, nullptr);
    if (c.locked) {
      ASSERT_EQ(area->ops->LockArea(area), 0);
    }
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
    XMSG header = MakeHeader("Sysop", "Cut");
    std::string control = MakeControl(40, "x");
    std::string text = MakeText(100, "x");
    int rc[2];
    for (int call = 1; call <= 2; ++call) {
      OsCallsGuard guard;
      if (c.failingCall == call) guard.ShortWriteOn(c.nthWrite);
      ferrolerr = MBERR_NONE;
      rc[call - 1] =
          call == 1 ? area->ops->WriteMsg(msg, 0, &header, nullptr, 0, 100, 40, control.c_str())
                    : area->ops->WriteMsg(msg, 1, nullptr, text.c_str(), 100, 100, 0, nullptr);
      if (c.failingCall == call) {
        EXPECT_EQ(rc[call - 1], -1);
        EXPECT_EQ(ferrolerr, c.code);
      }
    }
    if (c.failingCall == 1) {
      EXPECT_EQ(rc[1], -1);  // nothing placed to append to
    } else {
      EXPECT_EQ(rc[0], 0);
    }
    ASSERT_EQ(area->ops->CloseMsg(msg), 0);
    EXPECT_EQ(area->msgCount, c.storedAfter);
    EXPECT_EQ(SubjectOf(area, 1), "Subject m1");
    EXPECT_EQ(SubjectOf(area, 2), "Subject m2");
    if (c.locked) {
      ASSERT_EQ(area->ops->UnlockArea(area), 0);
    }
    ASSERT_EQ(area->ops->CloseArea(area), 0);
    Bytes after = Data();
    EXPECT_EQ(Le32(after, kEndOffset), c.storedAfter == 3 ? 1474u : 1068u);
    // The two messages' frames are byte for byte as before, but for the
    // second one's next link when a third was linked behind it.
    Bytes a(after.begin() + 256, after.begin() + 1068);
    Bytes b(before.begin() + 256, before.begin() + 1068);
    if (c.storedAfter == 3) Put32(b, 662 - 256 + kNextOffset, 1068);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(BaseIsSound(base_));
  }
}

// Control information too large to go out with the frame's head follows in
// a write of its own: stored whole, and a short write there fails the
// posting like one of the head.
TEST_F(SquishTest, LargeControlInformationIsStoredWholeOrNotAtAll) {
  MakeBase(1);
  std::string control = MakeControl(3000, "big");
  std::string text = MakeText(100, "big");
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->LockArea(area), 0);
  ASSERT_EQ(PostMessage(area, MakeHeader("Sysop", "Big"), control, text), 0);
  {
    OsCallsGuard guard;
    guard.ShortWriteOn(2);
    ferrolerr = MBERR_NONE;
    EXPECT_EQ(PostMessage(area, MakeHeader("Sysop", "Cut"), control, text), -1);
    EXPECT_EQ(ferrolerr, MBERR_WRITEFAIL);
    EXPECT_EQ(guard.writes(), 2);
  }
  EXPECT_EQ(area->msgCount, 2u);
  ASSERT_EQ(area->ops->UnlockArea(area), 0);

  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, 2);
  ASSERT_NE(msg, nullptr);
  ASSERT_EQ(area->ops->GetControlLength(msg), 3000u);
  std::vector<char> readControl(3000);
  std::vector<char> readText(100);
  XMSG x{};
  ASSERT_EQ(area->ops->ReadMsg(msg, &x, 0, 100, readText.data(), 3000, readControl.data()), 100);
  EXPECT_STREQ(x.subject, "Big");
  EXPECT_EQ(std::string(readControl.data(), 3000), std::string(control.c_str(), 3000));
  EXPECT_EQ(std::string(readText.data(), 100), std::string(text.c_str(), 100));
  ASSERT_EQ(area->ops->CloseMsg(msg), 0);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
}

// Under the area lock a posting after the first writes its frame head, the
// previous frame's link and the text, one write each, at their offsets: no
// seek, and no read of the previous frame, whose header is known.
TEST_F(SquishTest, LockedPostingNeitherSeeksNorReadsTheDataFile) {
  MakeBase(1);
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->LockArea(area), 0);
  ASSERT_EQ(PostSized(area, 40, 100, "m2"), 0);
  static int dataFd;
  static int seeks, reads;
  dataFd = SqData(area)->dataFd;
  seeks = reads = 0;
  {
    OsCallsGuard guard;
    guard.table().lseek = [](int fd, off_t offset, int whence) {
      if (fd == dataFd) ++seeks;
      return kSystemCalls.lseek(fd, offset, whence);
    };
    guard.table().read = [](int fd, void *buf, size_t count) {
      if (fd == dataFd) ++reads;
      return kSystemCalls.read(fd, buf, count);
    };
    guard.table().pread = [](int fd, void *buf, size_t count, off_t offset) {
      if (fd == dataFd) ++reads;
      return kSystemCalls.pread(fd, buf, count, offset);
    };
    ASSERT_EQ(PostSized(area, 40, 100, "m3"), 0);
    // Frame head, text, index record, the previous frame's link, and the
    // base header, each at its offset.
    EXPECT_EQ(guard.writes(), 5);
  }
  EXPECT_EQ(seeks, 0);
  EXPECT_EQ(reads, 0);
  ASSERT_EQ(area->ops->UnlockArea(area), 0);
  EXPECT_EQ(SubjectOf(area, 3), "Subject m3");
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  Bytes data = Data();
  EXPECT_EQ(FrameAt(data, 662).next, 1068u);
  EXPECT_EQ(FrameAt(data, 1068).prev, 662u);
}

// The per-call lock of an unlocked base, refused at two points: the reopening
// of the files, and the byte lock after it. The write fails with a code, the
// area stays usable, and nothing was written.
TEST_F(SquishTest, RefusedPerCallLockFailsTheWriteCleanly) {
  MakeBase(1);
  Bytes data = Data();
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  struct Case {
    int refuseFrom;
    int err;
    uint16_t code;
  } cases[] = {
      {1, EDEADLK, MBERR_NOTFOUND},  // every lock: the reopening's share check fails
      {4, EINTR, MBERR_BADFILE},     // the byte after the reopening
  };
  for (const Case &c : cases) {
    {
      OsCallsGuard guard;
      guard.RefuseLocksFrom(c.refuseFrom, c.err);
      ferrolerr = MBERR_NONE;
      EXPECT_EQ(PostSized(area, 40, 100, "refused"), -1);
      EXPECT_EQ(ferrolerr, c.code);
    }
    EXPECT_EQ(area->id, MSGAREA_ID);
    EXPECT_EQ(Data(), data);
  }
  ASSERT_EQ(PostSized(area, 40, 100, "m2"), 0);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_EQ(Le32(Data(), kMessageCount), 2u);
}

TEST_F(SquishTest, SharingOffTakesNoLocks) {
  MakeBase(1);
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  mi.sharing = 0;
  int locks;
  {
    OsCallsGuard guard;
    ASSERT_EQ(area->ops->LockArea(area), 0);
    ASSERT_EQ(PostSized(area, 40, 100, "m2"), 0);
    ASSERT_EQ(area->ops->UnlockArea(area), 0);
    ASSERT_EQ(PostSized(area, 40, 100, "m3"), 0);
    locks = guard.locks();
  }
  mi.sharing = 1;
  // The share locks of the files reopened once (the unlocked posting's text
  // follows within the same change), each taken at the reopening and again
  // once the old descriptors closed.
  EXPECT_EQ(locks, 4);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
}

// ---------------------------------------------------------------------------
// Damaged bases.

// kOpKill3 and kOpRead2 take the base's last and second message; in the base
// with a free chain (one message) both take message 1.
enum Op { kOpOpen, kOpLock, kOpPost, kOpPostLarge, kOpKill2, kOpKill3, kOpRead2 };

struct DamageCase {
  const char *name;
  bool withFreeChain;  // base: message 3 only, frames 256 and 662 free
  std::function<void(Bytes &data, Bytes &index)> damage;
  Op op;
  uint16_t code;
};

TEST_F(SquishTest, DamagedBasesAreRefusedUntouched) {
  const DamageCase cases[] = {
      {"frame_id of message 2", false, [](Bytes &d, Bytes &) { d[662] ^= 0xFF; }, kOpKill2,
       MBERR_BADFILE},
      {"frame_id of message 2, read", false, [](Bytes &d, Bytes &) { d[662] ^= 0xFF; }, kOpRead2,
       MBERR_BADFILE},
      {"message chain loops", false, [](Bytes &d, Bytes &) { Put32(d, 1068 + kNextOffset, 256); },
       kOpKill3, MBERR_BADFILE},
      {"message chain loops, post", false,
       [](Bytes &d, Bytes &) { Put32(d, 1068 + kNextOffset, 256); }, kOpPost, MBERR_BADFILE},
      {"free chain loops", true, [](Bytes &d, Bytes &) { Put32(d, 662 + kNextOffset, 256); },
       kOpPostLarge, MBERR_BADFILE},
      {"free chain back link wrong", true,
       [](Bytes &d, Bytes &) { Put32(d, 662 + kPrevOffset, 1068); }, kOpPostLarge, MBERR_BADFILE},
      {"link past the end", false,
       [](Bytes &d, Bytes &) { Put32(d, 662 + kNextOffset, 0xFFFFFF00); }, kOpKill2, MBERR_BADFILE},
      {"link into the header", false, [](Bytes &d, Bytes &) { Put32(d, 662 + kPrevOffset, 100); },
       kOpKill2, MBERR_BADFILE},
      {"frame size past the end", false,
       [](Bytes &d, Bytes &) { Put32(d, 1068 + kFrameSize, 0xFFFFFF00); }, kOpPost, MBERR_BADFILE},
      {"chain end past end_offset", false,
       [](Bytes &d, Bytes &) { Put32(d, kLastMessage, 0x7FFFFFF0); }, kOpOpen, MBERR_BADFILE},
      {"chain ends unpaired", false, [](Bytes &d, Bytes &) { Put32(d, kFirstMessage, 0); }, kOpOpen,
       MBERR_BADFILE},
      {"base_header_length", false, [](Bytes &d, Bytes &) { Put16(d, 0, 0); }, kOpOpen,
       MBERR_BADFILE},
      {"frame_header_size", false, [](Bytes &d, Bytes &) { Put16(d, kFrameHeaderSize, 32); },
       kOpOpen, MBERR_BADFILE},
      {"end_offset inside the header", false, [](Bytes &d, Bytes &) { Put32(d, kEndOffset, 100); },
       kOpOpen, MBERR_BADFILE},
      {"index short of the count", false, [](Bytes &, Bytes &i) { i.resize(i.size() - 7); },
       kOpLock, MBERR_BADFILE},
      {"index offset at no frame", false, [](Bytes &, Bytes &i) { Put32(i, 12, 700); }, kOpKill2,
       MBERR_BADFILE},
      {"index offset at no frame, read", false, [](Bytes &, Bytes &i) { Put32(i, 12, 700); },
       kOpRead2, MBERR_BADFILE},
      {"index offset at another message", false, [](Bytes &, Bytes &i) { Put32(i, 12, 1068); },
       kOpKill2, MBERR_BADFILE},
      {"index offset at a free frame", true, [](Bytes &, Bytes &i) { Put32(i, 0, 662); }, kOpKill3,
       MBERR_BADFILE},
      {"index offset at a free frame, read", true, [](Bytes &, Bytes &i) { Put32(i, 0, 662); },
       kOpRead2, MBERR_BADFILE},
      {"end_offset far past the file", false,
       [](Bytes &d, Bytes &) { Put32(d, kEndOffset, 0xF0000000); }, kOpOpen, MBERR_BADFILE},
      {"data file truncated in the last frame header", false,
       [](Bytes &d, Bytes &) { d.resize(1078); }, kOpOpen, MBERR_BADFILE},
      {"data file truncated in the middle frame", false, [](Bytes &d, Bytes &) { d.resize(700); },
       kOpOpen, MBERR_BADFILE},
      {"more messages than index records", false,
       [](Bytes &d, Bytes &) { Put32(d, kMessageCount, 5); }, kOpLock, MBERR_BADFILE},
      {"more messages than index records, post", false,
       [](Bytes &d, Bytes &) { Put32(d, kMessageCount, 5); }, kOpPost, MBERR_BADFILE},
  };
  checkAtEnd_ = false;
  for (const DamageCase &c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(DataPath().c_str());
    ::unlink(IndexPath().c_str());
    MakeBase(3);
    if (c.withFreeChain) {
      MSGAREA *area = Open();
      ASSERT_NE(area, nullptr);
      ASSERT_EQ(area->ops->KillMsg(area, 1), 0);
      ASSERT_EQ(area->ops->KillMsg(area, 1), 0);
      ASSERT_EQ(area->ops->CloseArea(area), 0);
    }
    Bytes data = Data();
    Bytes index = Index();
    c.damage(data, index);
    WriteAll(DataPath(), data);
    WriteAll(IndexPath(), index);

    ferrolerr = MBERR_NONE;
    MSGAREA *area = Open();
    if (c.op == kOpOpen) {
      EXPECT_EQ(area, nullptr);
      EXPECT_EQ(ferrolerr, c.code);
    } else {
      ASSERT_NE(area, nullptr);
      int rc = 0;
      switch (c.op) {
        case kOpLock:
          rc = area->ops->LockArea(area);
          break;
        case kOpPost:
          rc = PostSized(area, 40, 100, "new");
          break;
        case kOpPostLarge:  // larger than any free frame, even merged
          rc = PostSized(area, 40, 2000, "new");
          break;
        case kOpKill2:
          rc = area->ops->KillMsg(area, 2);
          break;
        case kOpKill3:
          rc = area->ops->KillMsg(area, c.withFreeChain ? 1 : 3);
          break;
        case kOpRead2: {
          MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, c.withFreeChain ? 1 : 2);
          rc = msg == nullptr ? -1 : 0;
          if (msg != nullptr) area->ops->CloseMsg(msg);
          break;
        }
        default:
          break;
      }
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(ferrolerr, c.code);
      EXPECT_EQ(area->locked, 0);
      EXPECT_EQ(area->ops->CloseArea(area), 0);
    }
    EXPECT_EQ(Data(), data);
    EXPECT_EQ(Index(), index);
    EXPECT_FALSE(BaseIsSound(base_));
  }
}

// Every byte of the header, the frame headers and the index flipped in turn:
// whatever the damage, each operation either works or fails with a code,
// and the checker reports what it sees. Under the sanitizers this also shows
// that no damage leads to a read or write outside memory.
TEST_F(SquishTest, SingleByteCorruptionsNeverCrashOrHang) {
  MakeBase(3);
  const Bytes data = Data();
  const Bytes index = Index();
  std::vector<std::pair<bool, size_t>> spots;  // (in index file, offset)
  for (size_t i = 0; i < 256; ++i) spots.push_back({false, i});
  for (size_t frame : {256u, 662u, 1068u}) {
    for (size_t i = 0; i < 28; ++i) spots.push_back({false, frame + i});
  }
  for (size_t i = 0; i < index.size(); ++i) spots.push_back({true, i});

  checkAtEnd_ = false;
  int refusedOpens = 0;
  int failedOps = 0;
  for (const auto &[inIndex, at] : spots) {
    Bytes d = data;
    Bytes x = index;
    (inIndex ? x : d)[at] ^= 0xFF;
    WriteAll(DataPath(), d);
    WriteAll(IndexPath(), x);
    SCOPED_TRACE((inIndex ? "index byte " : "data byte ") + std::to_string(at));

    ferrolerr = MBERR_NONE;
    MSGAREA *area = Open();
    if (area == nullptr) {
      EXPECT_NE(ferrolerr, MBERR_NONE);
      ++refusedOpens;
      continue;
    }
    auto attempt = [&](const char *what, const std::function<int()> &op) {
      ferrolerr = MBERR_NONE;
      if (op() != 0) {
        ++failedOps;
        EXPECT_NE(ferrolerr, MBERR_NONE) << what;
      }
    };
    attempt("read 2", [&] {
      MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, 2);
      if (msg == nullptr) return -1;
      char text[200];
      int32_t rc = area->ops->ReadMsg(msg, nullptr, 0, sizeof text, text, 0, nullptr);
      area->ops->CloseMsg(msg);
      return rc < 0 ? -1 : 0;
    });
    attempt("kill 2", [&] { return area->ops->KillMsg(area, 2); });
    attempt("post", [&] { return PostSized(area, 40, 100, "new"); });
    attempt("lock", [&] { return area->ops->LockArea(area); });
    if (area->locked) {
      attempt("post locked", [&] { return PostSized(area, 40, 150, "newer"); });
      attempt("kill 1 locked", [&] { return area->ops->KillMsg(area, 1); });
      area->ops->UnlockArea(area);
    }
    EXPECT_EQ(area->ops->CloseArea(area), 0);
    ProblemList problems;
    SquishCheckBase(base_.c_str(), &problems);
  }
  EXPECT_GT(refusedOpens, 0);
  EXPECT_GT(failedOps, 0);
}

}  // namespace
