// The Squish driver against interrupted and failed postings: the order of
// its writes, what a run that stops at any write leaves, the repair of a
// torn posting at the next locked open, failures reported as failures, and
// bases written by other programs that the driver must take as they are.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/squish/squish.h"
#include "tests/support/child_process.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/squish_helpers.h"

namespace {

class SquishTornTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MBINIT init = {0, 2, 1};
    MbOpenLibrary(&init);
    base_ = dir_ / "base";
  }

  std::string DataPath() const { return base_ + ".sqd"; }
  std::string IndexPath() const { return base_ + ".sqi"; }
  Bytes Data() const { return ReadAll(DataPath()); }
  Bytes Index() const { return ReadAll(IndexPath()); }

  MSGAREA *Open(uint16_t mode = AREAMODE_OPEN_OR_CREATE) {
    return MbOpenArea(base_.c_str(), mode, AREA_SQUISH);
  }

  // A base of n messages tagged m1..mn, posted under the area lock.
  void MakeBase(int n) {
    MSGAREA *area = Open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->LockArea(area), 0);
    for (int i = 1; i <= n; ++i) {
      const std::string number = std::to_string(i);
      ASSERT_EQ(PostSized(area, 40, 100, "m" + number), 0);
    }
    ASSERT_EQ(area->ops->UnlockArea(area), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
  }

  void SetLimits(int64_t limit, int64_t protectedCount) {
    MSGAREA *area = Open(AREAMODE_EXISTING);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(SquishSetLimits(area, limit, protectedCount, -1), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
  }

  // The subjects of all messages, read through the library.
  std::vector<std::string> Subjects() {
    std::vector<std::string> subjects;
    MSGAREA *area = Open(AREAMODE_EXISTING);
    if (area == nullptr) return {"<unopenable>"};
    for (uint32_t n = 1; n <= area->msgCount; ++n) {
      MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, n);
      XMSG x{};
      if (msg == nullptr || area->ops->ReadMsg(msg, &x, 0, 0, nullptr, 0, nullptr) < 0) {
        subjects.push_back("<unreadable>");
      } else {
        subjects.emplace_back(x.subject);
      }
      if (msg != nullptr) area->ops->CloseMsg(msg);
    }
    area->ops->CloseArea(area);
    return subjects;
  }

  // Each message as its tag when its header and whole text read back as
  // PostSized stored them, else a mark of what is wrong.
  std::vector<std::string> Messages() {
    std::vector<std::string> tags;
    MSGAREA *area = Open(AREAMODE_EXISTING);
    if (area == nullptr) return {"<unopenable>"};
    for (uint32_t n = 1; n <= area->msgCount; ++n) {
      MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, n);
      XMSG x{};
      char text[200] = {};
      int32_t got =
          msg == nullptr ? -1 : area->ops->ReadMsg(msg, &x, 0, sizeof text, text, 0, nullptr);
      std::string subject = x.subject;
      std::string tag = subject.rfind("Subject ", 0) == 0 ? subject.substr(8) : "";
      std::string expected = MakeText(100, tag);
      if (got != 100 || tag.empty() ||
          std::string(text, 100) != std::string(expected.c_str(), 100)) {
        tags.push_back("<damaged " + subject + ">");
      } else {
        tags.push_back(tag);
      }
      if (msg != nullptr) area->ops->CloseMsg(msg);
    }
    area->ops->CloseArea(area);
    return tags;
  }

  ScratchDir dir_;
  std::string base_;
};

// frame_kind is another program's to set: a message frame marked free (or
// anything else) is still deleted by the message limit when its links say
// it is message 1.
TEST_F(SquishTornTest, FrameKindIsNeverTested) {
  MakeBase(3);
  SetLimits(3, 0);
  Bytes data = Data();
  Put16(data, 256 + kFrameKind, SQFRAME_FREE);
  Put16(data, 662 + kFrameKind, 7);
  WriteAll(DataPath(), data);
  MSGAREA *area = Open(AREAMODE_EXISTING);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->LockArea(area), 0);
  EXPECT_EQ(PostSized(area, 40, 100, "m4"), 0) << ferrolerr;
  ASSERT_EQ(area->ops->UnlockArea(area), 0);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"Subject m2", "Subject m3", "Subject m4"}));
  EXPECT_TRUE(BaseIsSound(base_));
}

// A run killed after it linked a new message to the last one but before the
// header counted it: the next locked open rolls the link back, says so, and
// posts; every earlier message is intact and the base is sound.
TEST_F(SquishTornTest, TornAppendIsRolledBackAtTheNextLock) {
  MakeBase(2);
  const Bytes before = Data();
  const Bytes header(before.begin(), before.begin() + 256);
  const Bytes index = Index();
  MSGAREA *area = Open(AREAMODE_EXISTING);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->LockArea(area), 0);
  ASSERT_EQ(PostSized(area, 40, 100, "killed"), 0);
  ASSERT_EQ(area->ops->UnlockArea(area), 0);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  Bytes torn = Data();  // the link stays, header and index go back
  std::copy(header.begin(), header.end(), torn.begin());
  ASSERT_EQ(Le32(torn, 662 + kNextOffset), 1068u);
  WriteAll(DataPath(), torn);
  Bytes cut = Index();
  cut.resize(index.size() + 5);  // and a record write cut short
  WriteAll(IndexPath(), cut);
  ASSERT_FALSE(BaseIsSound(base_));

  area = Open(AREAMODE_EXISTING);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(SquishRepairNote(area), nullptr);
  ASSERT_EQ(area->ops->LockArea(area), 0);
  ASSERT_NE(SquishRepairNote(area), nullptr);
  EXPECT_NE(std::string(SquishRepairNote(area)).find("rolled back"), std::string::npos);
  EXPECT_EQ(PostSized(area, 40, 100, "m3"), 0);
  ASSERT_EQ(area->ops->UnlockArea(area), 0);
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"Subject m1", "Subject m2", "Subject m3"}));
  EXPECT_TRUE(BaseIsSound(base_));
}

// A failed write at unlock or close is reported, never the header after a
// failed index write; every message linked before is counted and sound.
// What the unlock has to write: a record put into the cache again and a
// message limit, which goes into the header.
TEST_F(SquishTornTest, FailedUnlockAndCloseAreReported) {
  MakeBase(1);
  MSGAREA *area = Open(AREAMODE_EXISTING);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->LockArea(area), 0);
  ASSERT_EQ(PostSized(area, 40, 100, "m2"), 0);
  ASSERT_EQ(PostSized(area, 40, 100, "m3"), 0);
  SQINDEX record;
  ASSERT_EQ(SquishGetIndex(area, 1, &record), 0);
  ASSERT_EQ(SquishPutIndex(area, &record, 1), 0);
  ASSERT_EQ(SquishSetLimits(area, 100, 0, -1), 0);
  {
    OsCallsGuard guard;
    guard.table().write = [](int, const void *, size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    };
    guard.table().pwrite = [](int, const void *, size_t, off_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    };
    ferrolerr = MBERR_NONE;
    EXPECT_EQ(area->ops->UnlockArea(area), -1);
    EXPECT_NE(ferrolerr, MBERR_NONE);
    EXPECT_EQ(area->ops->CloseArea(area), -1);
  }
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"Subject m1", "Subject m2", "Subject m3"}));
  EXPECT_EQ(Le32(ReadAll(base_ + ".sqd"), 124), 0u);  // message_limit: no header went out
  EXPECT_TRUE(BaseIsSound(base_));
}

// A deletion stopped at any write, or in the middle of one, as a killed run
// stops: the write n and all after it never reach the files. The next
// locked open finishes the deletion (or finds the old base), and says so;
// no message but the victim is lost or cut, and the base is sound after
// the next posting. Victims first, in the middle and last, by the message
// limit of a posting and by KillMsg, with and without a free chain.
TEST_F(SquishTornTest, DeletionStoppedAtAnyWriteIsFinishedAtTheNextLock) {
  struct Case {
    const char *name;
    int64_t limit, protectedCount;  // a posting under the limit, or
    uint32_t kill;                  // KillMsg of this message (limit 0)
    bool locked;
    bool freeChain;  // message 4 of 4 deleted first
  };
  const Case cases[] = {
      {"limit deletes message 1", 3, 0, 0, true, false},
      {"limit deletes message 2", 3, 1, 0, true, false},
      {"limit deletes message 1, unlocked", 3, 0, 0, false, false},
      {"kill message 1 into a free chain", 0, 0, 1, true, true},
      {"kill message 2, unlocked", 0, 0, 2, false, true},
      {"kill the last message", 0, 0, 3, true, false},
  };
  for (const Case &c : cases) {
    for (bool torn : {false, true}) {
      bool finished = false;
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(c.name) + (torn ? ", torn write " : ", stopped at write ") +
                     std::to_string(nth));
        std::filesystem::remove(DataPath());
        std::filesystem::remove(IndexPath());
        MakeBase(c.freeChain ? 4 : 3);
        if (c.freeChain) {
          MSGAREA *area = Open(AREAMODE_EXISTING);
          ASSERT_NE(area, nullptr);
          ASSERT_EQ(area->ops->KillMsg(area, 4), 0);
          ASSERT_EQ(area->ops->CloseArea(area), 0);
        }
        if (c.limit != 0) SetLimits(c.limit, c.protectedCount);
        const std::vector<std::string> before = Messages();
        int writes = 0;
        {
          OsCallsGuard guard;
          guard.FailWritesFrom(nth);
          if (torn) guard.ShortWriteOn(nth - 1);
          MSGAREA *area = Open(AREAMODE_EXISTING);
          ASSERT_NE(area, nullptr);
          if (c.locked) area->ops->LockArea(area);
          if (c.limit != 0) {
            PostSized(area, 40, 100, "cut");
          } else {
            area->ops->KillMsg(area, c.kill);
          }
          if (c.locked) area->ops->UnlockArea(area);
          area->ops->CloseArea(area);
          writes = guard.writes();
        }
        MSGAREA *area = Open(AREAMODE_EXISTING);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(area->ops->LockArea(area), 0) << ferrolerr;
        const char *note = SquishRepairNote(area);
        if (note != nullptr && std::string(note).find("deletion") != std::string::npos) {
          finished = true;
        }
        ASSERT_EQ(area->ops->UnlockArea(area), 0);
        ASSERT_EQ(area->ops->CloseArea(area), 0);

        // Every message but the victim is there whole, in order; the new
        // one, when there, whole too.
        std::vector<std::string> after = Messages();
        std::vector<std::string> kept = before;
        uint32_t victim = c.limit != 0 ? static_cast<uint32_t>(c.protectedCount) + 1 : c.kill;
        kept.erase(kept.begin() + (victim - 1));
        if (c.limit != 0 && !after.empty() && after.back() == "cut") kept.push_back("cut");
        if (after != before) {
          EXPECT_EQ(after, kept);
        }
        EXPECT_TRUE(BaseIsSound(base_));

        area = Open(AREAMODE_EXISTING);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(PostSized(area, 40, 100, "next"), 0) << ferrolerr;
        ASSERT_EQ(area->ops->CloseArea(area), 0);
        EXPECT_EQ(Messages().back(), "next");
        EXPECT_TRUE(BaseIsSound(base_));
        if (writes < nth) break;  // the run made fewer writes: it went through whole
      }
      EXPECT_TRUE(finished) << c.name << ": no stop left a deletion to finish";
    }
  }
}

// A new message placed into a frame from the free chain, stopped at any
// write or in the middle of one: the next locked open completes it or takes
// it back, and says so; every earlier message stays whole, the new one is
// whole or absent, and the base is sound and takes the next posting. An
// exact fit, a fit only with the free neighbour merged in, and a posting
// under the message limit whose deletion frees a second frame while it
// takes the first.
TEST_F(SquishTornTest, PostingIntoAFreeFrameStoppedAtAnyWriteIsRepairedAtTheNextLock) {
  struct Case {
    const char *name;
    std::vector<uint32_t> kills;  // KillMsg of these, in turn, on a base of 4
    uint32_t control;             // control bytes of the new message
    bool limit;                   // base of 3, limit 3, one posting before
    bool locked;
  };
  const Case cases[] = {
      {"exact fit", {2}, 40, false, true},
      {"exact fit, unlocked", {2}, 40, false, false},
      {"merged with its free neighbour", {2, 2}, 400, false, true},
      {"merged with its free neighbour, unlocked", {2, 2}, 400, false, false},
      {"under the limit, into the frame of message 1", {}, 40, true, true},
  };
  for (const Case &c : cases) {
    for (bool torn : {false, true}) {
      bool forward = false;
      bool back = false;
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(c.name) + (torn ? ", torn write " : ", stopped at write ") +
                     std::to_string(nth));
        std::filesystem::remove(DataPath());
        std::filesystem::remove(IndexPath());
        MakeBase(c.limit ? 3 : 4);
        MSGAREA *area = Open(AREAMODE_EXISTING);
        ASSERT_NE(area, nullptr);
        for (uint32_t k : c.kills) ASSERT_EQ(area->ops->KillMsg(area, k), 0);
        ASSERT_EQ(area->ops->CloseArea(area), 0);
        if (c.limit) {
          SetLimits(3, 0);
          area = Open(AREAMODE_EXISTING);
          ASSERT_NE(area, nullptr);
          ASSERT_EQ(PostSized(area, 40, 100, "p0"), 0);
          ASSERT_EQ(area->ops->CloseArea(area), 0);
        }
        const std::vector<std::string> before = Messages();
        const uint32_t freeHead = Le32(Data(), kFirstFree);
        ASSERT_NE(freeHead, 0u);
        int writes = 0;
        {
          OsCallsGuard guard;
          guard.FailWritesFrom(nth);
          if (torn) guard.ShortWriteOn(nth - 1);
          area = Open(AREAMODE_EXISTING);
          ASSERT_NE(area, nullptr);
          if (c.locked) area->ops->LockArea(area);
          PostSized(area, c.control, 100, "cut");
          if (c.locked) area->ops->UnlockArea(area);
          area->ops->CloseArea(area);
          writes = guard.writes();
        }
        area = Open(AREAMODE_EXISTING);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(area->ops->LockArea(area), 0) << ferrolerr;
        const std::string note = SquishRepairNote(area) ? SquishRepairNote(area) : "";
        if (note.find("completed an interrupted posting into a free frame") == 0) forward = true;
        if (note.find("rolled back an interrupted posting into a free frame") == 0) back = true;
        ASSERT_EQ(area->ops->UnlockArea(area), 0);
        ASSERT_EQ(area->ops->CloseArea(area), 0);
        EXPECT_TRUE(BaseIsSound(base_));

        // The old messages (less message 1 under the limit, once its
        // deletion is done), then the new one whole or not at all.
        std::vector<std::string> after = Messages();
        const bool stored = !after.empty() && after.back() == "cut";
        const uint32_t storedAt = stored ? Le32(Index(), (after.size() - 1) * 12) : 0;
        if (stored) after.pop_back();
        if (c.limit && after.size() < before.size()) after.insert(after.begin(), before.front());
        EXPECT_EQ(after, before);
        if (stored) {
          EXPECT_EQ(storedAt, freeHead) << "not placed in the free chain's head";
        }

        area = Open(AREAMODE_EXISTING);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(PostSized(area, 40, 100, "next"), 0) << ferrolerr;
        ASSERT_EQ(area->ops->CloseArea(area), 0);
        EXPECT_EQ(Messages().back(), "next");
        EXPECT_TRUE(BaseIsSound(base_));
        // The run made fewer writes than the first one cut or refused: it
        // went through whole.
        if (writes < (torn && nth > 1 ? nth - 1 : nth)) {
          EXPECT_TRUE(stored);
          break;
        }
      }
      EXPECT_TRUE(forward) << c.name << ": no stop left a placing to complete";
      EXPECT_TRUE(back) << c.name << ": no stop left a placing to take back";
    }
  }
}

// A free chain's tail that is torn in a way no stopped deletion leaves (its
// next link names no frame, or a message frame that does not follow on
// from its prev link) is not repaired: the lock writes nothing and notes
// nothing.
TEST_F(SquishTornTest, TornLookingFreeTailThatNoDeletionLeftIsLeftAlone) {
  const std::pair<const char *, uint32_t> cases[] = {
      {"next link into no frame", 0x12345},
      {"next link to message 2, prev link 0", 662},
  };
  for (const auto &[name, next] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove(DataPath());
    std::filesystem::remove(IndexPath());
    MakeBase(3);
    MSGAREA *area = Open(AREAMODE_EXISTING);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->KillMsg(area, 3), 0);  // the free chain: 1068 alone
    ASSERT_EQ(area->ops->CloseArea(area), 0);
    Bytes data = Data();
    ASSERT_EQ(Le32(data, kLastFree), 1068u);
    Put32(data, 1068 + kNextOffset, next);
    WriteAll(DataPath(), data);
    const Bytes index = Index();

    area = Open(AREAMODE_EXISTING);
    ASSERT_NE(area, nullptr);
    if (area->ops->LockArea(area) == 0) {
      EXPECT_EQ(SquishRepairNote(area), nullptr);
      area->ops->UnlockArea(area);
    }
    area->ops->CloseArea(area);
    EXPECT_EQ(Data(), data);
    EXPECT_EQ(Index(), index);
  }
}

// A record past the counted ones that looks like the mark of a placing into
// a free frame, on a base that no stopped placing leaves: the lock writes
// nothing and notes nothing. Base: messages at 256, 1068, 1474; 662 free.
TEST_F(SquishTornTest, PlacingMarkThatNoStoppedPlacingLeftIsLeftAlone) {
  struct Case {
    const char *name;
    uint32_t markFrame;
    size_t patchAt;  // a 32-bit field of the data file set to value, 0 = none
    uint32_t value;
  };
  const Case cases[] = {
      {"mark names a message's own frame", 256, 0, 0},
      {"last message linked to a frame that is not the mark's", 662, 1474 + kNextOffset, 256},
      {"message frames overlap", 662, 1068 + kFrameSize, 500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(DataPath());
    std::filesystem::remove(IndexPath());
    MakeBase(4);
    MSGAREA *area = Open(AREAMODE_EXISTING);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->KillMsg(area, 2), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
    Bytes data = Data();
    ASSERT_EQ(Le32(data, kFirstFree), 662u);
    if (c.patchAt != 0) Put32(data, c.patchAt, c.value);
    WriteAll(DataPath(), data);
    Bytes index = Index();
    ASSERT_EQ(index.size(), 4u * 12);  // the fourth record was cleared
    Put32(index, 3 * 12, c.markFrame);
    Put32(index, 3 * 12 + 4, Le32(data, kNextUid));
    WriteAll(IndexPath(), index);

    area = Open(AREAMODE_EXISTING);
    ASSERT_NE(area, nullptr);
    if (area->ops->LockArea(area) == 0) {
      EXPECT_EQ(SquishRepairNote(area), nullptr);
      area->ops->UnlockArea(area);
    }
    area->ops->CloseArea(area);
    EXPECT_EQ(Data(), data);
    EXPECT_EQ(Index(), index);
  }
}

// The same with real processes: a posting into a full base (limit 3, so it
// deletes the oldest first) is killed by SIGKILL at its nth write, whatever
// it holds then. The next run, another process, takes the area lock (which
// finishes what the kill left), posts, and finds every message that no
// deletion took whole and in order, and the base sound.
int killAtWrite = 0;
int writesSeen = 0;

ssize_t KillingWrite(int fd, const void *buf, size_t count) {
  if (++writesSeen == killAtWrite) kill(getpid(), SIGKILL);
  return kSystemCalls.write(fd, buf, count);
}

ssize_t KillingPwrite(int fd, const void *buf, size_t count, off_t offset) {
  if (++writesSeen == killAtWrite) kill(getpid(), SIGKILL);
  return kSystemCalls.pwrite(fd, buf, count, offset);
}

TEST_F(SquishTornTest, LimitPostingKilledAtAnyWrite) {
  using Tags = std::vector<std::string>;
  struct Case {
    const char *name;
    bool postBefore;  // p0 first: message 1's frame is free when p1 comes
    Tags whole, absent;
  };
  const Case cases[] = {
      {"appended at the end", false, {"m3", "p1", "next"}, {"m2", "m3", "next"}},
      {"into the free frame of message 1", true, {"p0", "p1", "next"}, {"m3", "p0", "next"}},
  };
  for (const Case &c : cases) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(c.name) + ", killed at write " + std::to_string(nth));
      std::filesystem::remove(DataPath());
      std::filesystem::remove(IndexPath());
      MakeBase(3);
      SetLimits(3, 0);
      MSGAREA *area = nullptr;
      if (c.postBefore) {
        area = Open(AREAMODE_EXISTING);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(PostSized(area, 40, 100, "p0"), 0);
        ASSERT_EQ(area->ops->CloseArea(area), 0);
        ASSERT_NE(Le32(Data(), kFirstFree), 0u);
      }
      ChildProcess child([&](const Channel &) {
        OsCallsGuard guard;
        killAtWrite = nth;
        writesSeen = 0;
        guard.table().write = KillingWrite;
        guard.table().pwrite = KillingPwrite;
        MSGAREA *killed = Open(AREAMODE_EXISTING);
        if (killed == nullptr || killed->ops->LockArea(killed) != 0) return 2;
        int rc = PostSized(killed, 40, 100, "p1");
        rc |= killed->ops->UnlockArea(killed) | killed->ops->CloseArea(killed);
        return rc == 0 ? 0 : 1;
      });
      int status = child.Finish();

      area = Open(AREAMODE_EXISTING);
      ASSERT_NE(area, nullptr);
      ASSERT_EQ(area->ops->LockArea(area), 0) << ferrolerr;
      EXPECT_EQ(PostSized(area, 40, 100, "next"), 0) << ferrolerr;
      ASSERT_EQ(area->ops->UnlockArea(area), 0);
      ASSERT_EQ(area->ops->CloseArea(area), 0);
      // The oldest went (by the killed run or by the next), p1 is there
      // whole or not at all, and the limit holds.
      const Tags after = Messages();
      EXPECT_TRUE(after == c.whole || after == c.absent) << ::testing::PrintToString(after);
      EXPECT_TRUE(BaseIsSound(base_));
      if (status == 0) break;  // not killed: the run made fewer writes
      ASSERT_LT(nth, 100) << "the run never ends";
    }
  }
}

}  // namespace
