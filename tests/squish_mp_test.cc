// The Squish driver between real processes: writers on an unlocked base at
// the same time, locked batches started together, and a locked batch meeting
// an unlocked writer. Children run under an alarm, so a hang shows as a
// child ended by its signal; the parent then reads the whole base back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/squish/squish.h"
#include "tests/support/child_process.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/squish_helpers.h"

namespace {

void OpenLibrary() {
  MBINIT init = {0, 2, 1};
  MbOpenLibrary(&init);
}

// The text length of message i of a writer: sizes vary so that frames of
// deleted messages are reused by some later messages and not by others.
uint32_t TextLength(int i) { return 100 + static_cast<uint32_t>(i % 7) * 50; }

// What a writer reports: one line per message, "<tag> <result> <code>".
struct Report {
  std::set<std::string> stored;
  int failures = 0;
  int failuresWithoutCode = 0;
};

Report ReadReport(const std::string &path) {
  Report report;
  FILE *in = std::fopen(path.c_str(), "r");
  if (in == nullptr) return report;
  char tag[64];
  int rc, code;
  while (std::fscanf(in, "%63s %d %d", tag, &rc, &code) == 3) {
    if (rc == 0) {
      report.stored.insert(tag);
    } else {
      ++report.failures;
      if (code == MBERR_NONE) ++report.failuresWithoutCode;
    }
  }
  std::fclose(in);
  return report;
}

// Posts n messages tagged prefix0..prefix<n-1> and reports each result.
void PostAndReport(MSGAREA *area, const std::string &prefix, int n, const std::string &path) {
  FILE *out = std::fopen(path.c_str(), "w");
  for (int i = 0; i < n; ++i) {
    std::string tag = prefix + std::to_string(i);
    ferrolerr = MBERR_NONE;
    int rc = PostSized(area, 40, TextLength(i), tag);
    std::fprintf(out, "%s %d %d\n", tag.c_str(), rc, rc == 0 ? 0 : ferrolerr);
  }
  std::fclose(out);
}

// Every message of the base read back through the library: tag -> how many
// times it is stored. A message whose text is not exactly the text its tag
// was posted with counts under "<damaged>".
std::map<std::string, int> StoredMessages(const std::string &base, uint32_t *count) {
  std::map<std::string, int> seen;
  MSGAREA *area = MbOpenArea(base.c_str(), AREAMODE_EXISTING, AREA_SQUISH);
  if (area == nullptr) {
    seen["<unopenable>"] = 1;
    return seen;
  }
  *count = area->msgCount;
  for (uint32_t n = 1; n <= area->msgCount; ++n) {
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, n);
    if (msg == nullptr) {
      ++seen["<unreadable>"];
      continue;
    }
    uint32_t length = area->ops->GetTextLength(msg);
    std::vector<char> text(length + 1);
    XMSG x{};
    int32_t got = area->ops->ReadMsg(msg, &x, 0, length, text.data(), 0, nullptr);
    area->ops->CloseMsg(msg);
    std::string subject = x.subject;
    std::string tag = subject.rfind("Subject ", 0) == 0 ? subject.substr(8) : "<no tag>";
    std::string expected = MakeText(length, tag);
    bool whole = got == static_cast<int32_t>(length) && length > 0 &&
                 std::string(text.data(), length - 1) == expected && text[length - 1] == '\0';
    ++seen[whole ? tag : "<damaged>"];
  }
  area->ops->CloseArea(area);
  return seen;
}

class SquishProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenLibrary();
    base_ = dir_ / "base";
  }
  std::string Results(const std::string &name) const { return dir_ / (name + ".txt"); }

  void MakeBase(int n) {
    MSGAREA *area = MbOpenArea(base_.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_SQUISH);
    ASSERT_NE(area, nullptr);
    for (int i = 0; i < n; ++i) {
      const std::string number = std::to_string(i);
      ASSERT_EQ(PostSized(area, 40, TextLength(i), "p" + number), 0);
    }
    ASSERT_EQ(area->ops->CloseArea(area), 0);
  }

  void SetLimits(int64_t limit, int64_t protectedCount) {
    MSGAREA *area = MbOpenArea(base_.c_str(), AREAMODE_EXISTING, AREA_SQUISH);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(SquishSetLimits(area, limit, protectedCount, -1), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
  }

  void Reset() {
    ::unlink((base_ + ".sqd").c_str());
    ::unlink((base_ + ".sqi").c_str());
  }

  ScratchDir dir_;
  std::string base_;
};

// Two processes hold the base open at once, so each one's LockArea is refused,
// and both post at the same time through the per-call lock. Every posting
// stores its message exactly once, whole, or fails with a code; nothing hangs.
// With a message limit the deletions run between the two as well.
TEST_F(SquishProcessTest, TwoUnlockedWritersAtOnce) {
  const int kMessages = 40;
  struct Round {
    int64_t limit, protectedCount;
  } rounds[] = {{0, 0}, {0, 0}, {0, 0}, {30, 2}, {30, 2}};
  for (const Round &round : rounds) {
    SCOPED_TRACE("limit " + std::to_string(round.limit));
    Reset();
    MakeBase(3);
    if (round.limit != 0) SetLimits(round.limit, round.protectedCount);

    std::vector<std::unique_ptr<ChildProcess>> children;
    for (const char *name : {"A", "B"}) {
      std::string base = base_;
      std::string results = Results(name);
      children.push_back(std::make_unique<ChildProcess>([=](const Channel &parent) {
        OpenLibrary();
        MSGAREA *area = MbOpenArea(base.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_SQUISH);
        if (area == nullptr) return 10;
        parent.Send('o');
        if (parent.Receive() != 'g') return 11;
        if (area->ops->LockArea(area) == 0) return 12;  // the other has it open
        PostAndReport(area, name, kMessages, results);
        return area->ops->CloseArea(area) == 0 ? 0 : 13;
      }));
    }
    for (auto &child : children) ASSERT_EQ(child->channel().Receive(), 'o');
    for (auto &child : children) child->channel().Send('g');
    for (auto &child : children) EXPECT_EQ(child->Finish(), 0);

    Report a = ReadReport(Results("A"));
    Report b = ReadReport(Results("B"));
    EXPECT_EQ(a.stored.size() + a.failures, static_cast<size_t>(kMessages));
    EXPECT_EQ(b.stored.size() + b.failures, static_cast<size_t>(kMessages));
    EXPECT_EQ(a.failuresWithoutCode + b.failuresWithoutCode, 0);
    EXPECT_TRUE(BaseIsSound(base_));

    uint32_t count = 0;
    std::map<std::string, int> seen = StoredMessages(base_, &count);
    std::set<std::string> succeeded = a.stored;
    succeeded.insert(b.stored.begin(), b.stored.end());
    for (const auto &[tag, times] : seen) {
      EXPECT_EQ(times, 1) << tag << " stored " << times << " times";
      if (tag[0] == 'A' || tag[0] == 'B') {
        EXPECT_TRUE(succeeded.count(tag)) << tag << " stored though its posting failed";
      } else {
        EXPECT_EQ(tag[0], 'p') << tag;
      }
    }
    if (round.limit == 0) {
      EXPECT_EQ(count, 3 + succeeded.size());
      for (const std::string &tag : succeeded) EXPECT_TRUE(seen.count(tag)) << tag << " lost";
    } else {
      EXPECT_EQ(count, static_cast<uint32_t>(round.limit));
      EXPECT_TRUE(seen.count("p0") && seen.count("p1")) << "a protected message went";
    }
    // Without a limit every posting goes through. With one, a writer that
    // waits for the byte between placing a message and appending its text
    // may find that the other's limit has deleted the message meanwhile (it
    // aged into the oldest unprotected one); that posting fails with
    // MBERR_NOTFOUND and writes nothing into the frame's new owner.
    if (round.limit == 0) {
      EXPECT_EQ(a.failures + b.failures, 0);
    }
  }
}

// Several processes each open the base, take the area lock, post a batch,
// unlock and close, started together with a little jitter. Each is refused
// at the open or at the lock and stores nothing, or stores its whole batch.
TEST_F(SquishProcessTest, LockedBatchesStartedTogether) {
  const int kProcesses = 4;
  const int kBatch = 25;
  int stores = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Reset();
    // Every other round starts with no base at all: the processes create it
    // among themselves.
    uint32_t initial = round % 2 == 0 ? 5 : 0;
    if (initial != 0) MakeBase(static_cast<int>(initial));

    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int p = 0; p < kProcesses; ++p) {
      std::string base = base_;
      std::string name(1, static_cast<char>('K' + p));
      std::string results = Results(name);
      int delayUs = (p * 3 + round * 5) % 7 * 700;
      children.push_back(std::make_unique<ChildProcess>([=](const Channel &parent) {
        OpenLibrary();
        if (parent.Receive() != 'g') return 11;
        usleep(delayUs);  // varies the interleaving only
        MSGAREA *area = MbOpenArea(base.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_SQUISH);
        if (area == nullptr) return ferrolerr != MBERR_NONE ? 1 : 21;
        if (area->ops->LockArea(area) != 0) {
          area->ops->CloseArea(area);
          return 2;
        }
        PostAndReport(area, name, kBatch, results);
        if (ReadReport(results).stored.size() != static_cast<size_t>(kBatch)) return 22;
        if (area->ops->UnlockArea(area) != 0) return 23;
        return area->ops->CloseArea(area) == 0 ? 0 : 24;
      }));
    }
    for (auto &child : children) child->channel().Send('g');
    std::set<std::string> expected;
    for (int p = 0; p < kProcesses; ++p) {
      int status = children[p]->Finish();
      EXPECT_TRUE(status == 0 || status == 1 || status == 2) << "process " << p << ": " << status;
      if (status == 0) {
        ++stores;
        for (int i = 0; i < kBatch; ++i) {
          expected.insert(std::string(1, static_cast<char>('K' + p)) + std::to_string(i));
        }
      }
    }
    if (!FileExists(base_ + ".sqd")) continue;  // every open refused before any made it
    EXPECT_TRUE(BaseIsSound(base_));
    uint32_t count = 0;
    std::map<std::string, int> seen = StoredMessages(base_, &count);
    EXPECT_EQ(count, initial + expected.size());
    for (const auto &[tag, times] : seen) {
      EXPECT_EQ(times, 1) << tag;
      if (tag[0] != 'p') {
        EXPECT_TRUE(expected.count(tag)) << tag << " from a refused process";
      }
    }
    for (const std::string &tag : expected) EXPECT_TRUE(seen.count(tag)) << tag << " lost";
  }
  EXPECT_GT(stores, 0) << "no batch was ever stored";
}

// The creator of a new data file holds no lock on it between creating it and
// its shared lock. Another process that opens the file in that gap can make
// the base and store a whole locked batch; the creator must then open what
// it finds, not cut the index and write a new header over that batch.
std::string gapBase;
bool gapUsed = false;
int gapStatus = -2;

int LockAfterAGap(int fd, int cmd, struct flock *request) {
  bool takes = (cmd == F_SETLK || cmd == F_SETLKW) && request->l_type != F_UNLCK;
  if (takes && !gapUsed) {
    gapUsed = true;
    struct flock mine;
    std::memcpy(&mine, request, sizeof mine);  // the other side reuses the record
    std::string base = gapBase;
    ChildProcess other([base](const Channel &) {
      oscalls = kSystemCalls;
      OpenLibrary();
      MSGAREA *area = MbOpenArea(base.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_SQUISH);
      if (area == nullptr) return 10;
      if (area->ops->LockArea(area) != 0) return 11;
      for (int i = 0; i < 5; ++i) {
        const std::string number = std::to_string(i);
        if (PostSized(area, 40, TextLength(i), "G" + number) != 0) return 12;
      }
      if (area->ops->UnlockArea(area) != 0) return 13;
      return area->ops->CloseArea(area) == 0 ? 0 : 14;
    });
    gapStatus = other.Finish();
    std::memcpy(request, &mine, sizeof mine);
  }
  return kSystemCalls.lock(fd, cmd, request);
}

TEST_F(SquishProcessTest, CreatorKeepsABatchStoredBeforeItsLock) {
  gapBase = base_;
  gapUsed = false;
  gapStatus = -2;
  MSGAREA *area;
  {
    OsCallsGuard guard;
    guard.table().lock = LockAfterAGap;
    area = MbOpenArea(base_.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_SQUISH);
  }
  ASSERT_TRUE(gapUsed);
  ASSERT_EQ(gapStatus, 0) << "the other process could not store its batch";
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->LockArea(area), 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(PostSized(area, 40, TextLength(i), "C" + std::to_string(i)), 0);
  ASSERT_EQ(area->ops->UnlockArea(area), 0);
  ASSERT_EQ(area->ops->CloseArea(area), 0);

  EXPECT_TRUE(BaseIsSound(base_));
  uint32_t count = 0;
  std::map<std::string, int> seen = StoredMessages(base_, &count);
  EXPECT_EQ(count, 8u);
  for (const char *prefix : {"G", "C"}) {
    for (int i = 0; i < (prefix[0] == 'G' ? 5 : 3); ++i) {
      std::string tag = prefix + std::to_string(i);
      EXPECT_EQ(seen[tag], 1) << tag;
    }
  }
}

// An unlocked writer keeps posting while another process, which opened the
// base after the writer's first change, takes the area lock for a batch. The
// locker must read the base again under its lock (the writer's messages of
// the meantime), and the writer waits out the batch; nothing is lost.
TEST_F(SquishProcessTest, LockedBatchMeetsAnUnlockedWriter) {
  const int kWriter = 30;
  const int kBatch = 20;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Reset();
    MakeBase(2);
    std::string base = base_;
    std::string writerResults = Results("W");
    std::string lockerResults = Results("L");
    ChildProcess writer([=](const Channel &parent) {
      OpenLibrary();
      MSGAREA *area = MbOpenArea(base.c_str(), AREAMODE_EXISTING, AREA_SQUISH);
      if (area == nullptr) return 10;
      if (PostSized(area, 40, 100, "first") != 0) return 11;
      parent.Send('1');  // holds no lock on the base from here on
      if (parent.Receive() != 'g') return 12;
      PostAndReport(area, "W", kWriter, writerResults);
      return area->ops->CloseArea(area) == 0 ? 0 : 13;
    });
    ASSERT_EQ(writer.channel().Receive(), '1');
    ChildProcess locker([=](const Channel &parent) {
      OpenLibrary();
      MSGAREA *area = MbOpenArea(base.c_str(), AREAMODE_EXISTING, AREA_SQUISH);
      if (area == nullptr) return 10;
      parent.Send('o');
      // The writer may hold the byte for a moment: try a few times.
      int rc = -1;
      for (int attempt = 0; attempt < 200 && rc != 0; ++attempt) {
        rc = area->ops->LockArea(area);
        if (rc != 0) usleep(1000);
      }
      if (rc != 0) {
        area->ops->CloseArea(area);
        return 2;
      }
      PostAndReport(area, "L", kBatch, lockerResults);
      if (area->ops->UnlockArea(area) != 0) return 14;
      return area->ops->CloseArea(area) == 0 ? 0 : 15;
    });
    ASSERT_EQ(locker.channel().Receive(), 'o');
    writer.channel().Send('g');
    int lockerStatus = locker.Finish();
    EXPECT_EQ(writer.Finish(), 0);
    EXPECT_TRUE(lockerStatus == 0 || lockerStatus == 2) << lockerStatus;

    Report w = ReadReport(writerResults);
    Report l = ReadReport(lockerResults);
    EXPECT_EQ(w.failuresWithoutCode, 0);
    EXPECT_EQ(l.failures, 0);
    EXPECT_TRUE(BaseIsSound(base_));
    uint32_t count = 0;
    std::map<std::string, int> seen = StoredMessages(base_, &count);
    EXPECT_EQ(count, 3 + w.stored.size() + l.stored.size());
    for (const auto &[tag, times] : seen) EXPECT_EQ(times, 1) << tag;
    for (const std::string &tag : w.stored) EXPECT_TRUE(seen.count(tag)) << tag;
    for (const std::string &tag : l.stored) EXPECT_TRUE(seen.count(tag)) << tag;
  }
}

}  // namespace

namespace {

// The lock another process finds on [start, start + length) of path when it
// asks for a write lock there: F_RDLCK held by holder, or what else it found.
bool SharedHoldBy(pid_t holder, const std::string &path, off_t start, off_t length) {
  ChildProcess child([&](const Channel &) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock query = {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    query.l_start = start;
    query.l_len = length;
    if (fd < 0 || ::fcntl(fd, F_GETLK, &query) != 0) return 2;
    return query.l_type == F_RDLCK && query.l_pid == holder ? 0 : 1;
  });
  return child.Finish() == 0;
}

}  // namespace

// The open's shared holds on both files last as long as the base is open:
// through the reopening of a change to an unlocked base and through the
// release of the area lock, each of which drops record locks.
TEST_F(SquishProcessTest, SharedHoldsLastWhileTheBaseIsOpen) {
  MakeBase(1);
  MSGAREA *area = MbOpenArea(base_.c_str(), AREAMODE_EXISTING, AREA_SQUISH);
  ASSERT_NE(area, nullptr);
  auto heldWhole = [&](const char *when) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(SharedHoldBy(getpid(), base_ + ".sqd", 0, 1));
    EXPECT_TRUE(SharedHoldBy(getpid(), base_ + ".sqd", 1, 0));
    EXPECT_TRUE(SharedHoldBy(getpid(), base_ + ".sqi", 0, 0));
  };
  heldWhole("opened");
  ASSERT_EQ(PostSized(area, 40, 100, "unlocked"), 0);
  heldWhole("after a change to the unlocked base");
  ASSERT_EQ(area->ops->LockArea(area), 0);
  ASSERT_EQ(PostSized(area, 40, 100, "locked"), 0);
  ASSERT_EQ(area->ops->UnlockArea(area), 0);
  heldWhole("after the area lock");
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_TRUE(BaseIsSound(base_));
}

// Another program stores its own spelling of the base path in the header
// (here: relative to its own working directory). This process keeps
// reopening the files by the path it was given; the stored spelling only
// goes through the header merge. The working directory is the scratch
// directory, so a redirected reopening would find the decoy base "z" there.
TEST_F(SquishProcessTest, AnotherProgramsSpellingOfThePathRedirectsNothing) {
  const std::string dir = dir_ / "";
  ASSERT_EQ(::mkdir((dir + "b").c_str(), 0755), 0);
  const std::string mine = dir + "b/z";
  base_ = dir + "z";
  MakeBase(1);  // the decoy
  const Bytes decoy = ReadAll(base_ + ".sqd");
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);

  MSGAREA *area = MbOpenArea(mine.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_SQUISH);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(PostSized(area, 40, 100, "a1"), 0);
  ChildProcess other([&](const Channel &) {
    if (::chdir((dir + "b").c_str()) != 0) return 2;
    mi.sharing = 0;  // a program that keeps its own locking
    MSGAREA *b = MbOpenArea("z", AREAMODE_EXISTING, AREA_SQUISH);
    if (b == nullptr) return 3;
    int rc = PostSized(b, 40, 100, "b1");
    return b->ops->CloseArea(b) == 0 && rc == 0 ? 0 : 4;
  });
  ASSERT_EQ(other.Finish(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(ReadAll(mine + ".sqd").data() + kBasePath)),
            "z");
  EXPECT_EQ(PostSized(area, 40, 100, "a2"), 0);
  EXPECT_EQ(PostSized(area, 40, 100, "a3"), 0);
  EXPECT_EQ(area->msgCount, 4u);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
  ASSERT_EQ(::chdir(saved), 0);

  EXPECT_EQ(ReadAll(base_ + ".sqd"), decoy) << "the decoy base was written";
  EXPECT_TRUE(BaseIsSound(mine));
  uint32_t count = 0;
  std::map<std::string, int> seen = StoredMessages(mine, &count);
  EXPECT_EQ(count, 4u);
  for (const char *tag : {"a1", "b1", "a2", "a3"}) EXPECT_EQ(seen[tag], 1) << tag;
}
