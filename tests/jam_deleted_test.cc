// JAM bases as other programs leave them, through the library: messages
// deleted by their header's DELETED mark with the index record kept, or by
// the record's offset alone, read alike by every reader and by the recount;
// and the opens of a base that is not whole (base.jhr missing beside other
// files, another process making the base in between, files that may not be
// opened).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "msgbase/jam/jam.h"
#include "msgbase/jam/jamcheck.h"
#include "msgbase/msgbase.h"
#include "msgbase/structrw/jamrec.h"
#include "tests/support/fake_clock.h"
#include "tests/support/jam_helpers.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/stored_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

XMSG Header(const char *to) {
  XMSG x;
  std::memset(&x, 0, sizeof x);
  std::strcpy(x.fromName, "Sysop");
  std::strcpy(x.toName, to);
  std::strcpy(x.subject, "Rules");
  x.origAddr = x.destAddr = {2, 280, 5555, 0};
  return x;
}

constexpr char kControl[] = "\x01MSGID: 2:280/5555 12345678";
constexpr char kText[] = "Line\r\r--- T\r * Origin: O (2:280/5555)\rSEEN-BY: 280/5555\r";

class JamDeletedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MBINIT init{0, 2, 0};
    MbOpenLibrary(&init);
  }
  std::string Base() const { return dir_.Path("base"); }
  MSGAREA *Open(uint16_t mode) { return MbOpenArea(Base().c_str(), mode, AREA_JAM | AREA_ECHO); }
  void Post(int count) {
    MSGAREA *area = Open(AREAMODE_OPEN_OR_CREATE);
    ASSERT_NE(area, nullptr);
    for (int i = 0; i < count; ++i) ASSERT_EQ(JamPostOne(area, Header("All"), kControl, kText), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
  }
  // Deletes as maintenance programs do, writing base.jhr and then base.jdx
  // (stamped a second later, so a writer's next change looks at the count):
  // marked DELETED with the record kept, and the record's offset set to
  // 0xFFFFFFFF with the header left as it was; ActiveMsgs lowered for each.
  void DeleteAsOthersDo(const std::vector<uint32_t> &marked,
                        const std::vector<uint32_t> &unindexed) {
    std::string jhr = dir_.Read("base.jhr"), jdx = dir_.Read("base.jdx");
    JamDeleteAsOthersDo(&jhr, &jdx, marked, unindexed);
    dir_.Write("base.jhr", jhr);
    dir_.Write("base.jdx", jdx);
    JamIndexChangedLater(dir_.Path("base.jhr"), dir_.Path("base.jdx"));
  }

  TempDir dir_;
  FakeClock clock_{LocalTime(2026, 12, 16, 12, 0, 0)};
};

// Messages 2 and 4 marked DELETED with their records kept, 5 unindexed with
// its header unmarked: every way of reading the base, read-only and
// writable, gives 1, 3 and 6, and neither check nor the next change finds
// anything to say of the count.
TEST_F(JamDeletedTest, EveryReaderAndTheRecountSkipMessagesDeletedEitherWay) {
  Post(6);
  DeleteAsOthersDo({2, 4}, {5});
  EXPECT_TRUE(JamSound(Base()));

  for (uint16_t mode : {AREAMODE_READONLY, AREAMODE_EXISTING}) {
    SCOPED_TRACE(mode);
    MSGAREA *area = Open(mode);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->msgCount, 3u);
    std::vector<uint32_t> numbers;
    for (uint32_t n = area->ops->UidToNum(area, 1, UID_NEXT); n != 0;
         n = area->ops->UidToNum(area, n + 1, UID_NEXT)) {
      numbers.push_back(n);
    }
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 3, 6}));
    MSGSUMMARY list[8];
    const uint32_t got = MbListMsgs(area, 1, list, 8);
    ASSERT_EQ(got, 3u);
    for (uint32_t i = 0; i < got; ++i) {
      EXPECT_EQ(list[i].number, numbers[i]);
      EXPECT_EQ(list[i].error, MBERR_NONE) << list[i].number;
    }
    for (uint32_t n : {2u, 4u, 5u}) {
      SCOPED_TRACE(n);
      EXPECT_EQ(area->ops->NumToUid(area, n), 0u);
      EXPECT_EQ(area->ops->OpenMsg(area, MSGMODE_READ, n), nullptr);
      EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
      EXPECT_TRUE(JamMsgDeleted(area, n));
    }
    EXPECT_FALSE(JamMsgDeleted(area, 3));
    EXPECT_FALSE(JamMsgDeleted(area, 7));  // no record: no message at all
    area->currentMsg = 1;
    MSGHANDLE *next = area->ops->OpenMsg(area, MSGMODE_READ, MSGNUM_NEXT);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(area->currentMsg, 3u);
    area->ops->CloseMsg(next);
    if (mode == AREAMODE_EXISTING) {
      EXPECT_EQ(area->ops->KillMsg(area, 2), -1);  // already deleted
      EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
      // The next change looks at the count (base.jdx is the newer file) and
      // finds it right: nothing repaired, ActiveMsgs one up.
      ASSERT_EQ(JamPostOne(area, Header("All"), kControl, kText), 0);
      EXPECT_EQ(MbAreaRepairNote(area), nullptr);
      EXPECT_EQ(area->msgCount, 4u);
    }
    ASSERT_EQ(area->ops->CloseArea(area), 0);
  }
  EXPECT_EQ(Le32(dir_.Read("base.jhr"), 12), 4u);
  EXPECT_TRUE(JamSound(Base()));
}

// A base opened for one message (MbOpenAreaForOne) opens message n exactly
// when the base opened whole does: not one deleted either way, not one past
// the end, not 0; and it reads the same header and text.
TEST_F(JamDeletedTest, ABaseOpenedForOneMessageOpensWhatTheWholeBaseHolds) {
  Post(6);
  DeleteAsOthersDo({2, 4}, {5});
  MSGAREA *whole = Open(AREAMODE_READONLY);
  ASSERT_NE(whole, nullptr);
  // "to|text" of message n as area reads it, or "" when it does not open.
  auto read = [](MSGAREA *area, uint32_t n) {
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, n);
    if (msg == nullptr) return std::string();
    XMSG x{};
    char text[128] = {};
    const int32_t got = area->ops->ReadMsg(msg, &x, 0, sizeof text, text, 0, nullptr);
    area->ops->CloseMsg(msg);
    return std::string(x.toName) + "|" + std::string(text, got > 0 ? got : 0);
  };
  for (uint32_t n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    MSGAREA *one = MbOpenAreaForOne(Base().c_str(), AREA_JAM | AREA_ECHO, n);
    ASSERT_NE(one, nullptr);
    const std::string got = read(one, n);
    EXPECT_EQ(!got.empty(), n == 1 || n == 3 || n == 6) << got;
    EXPECT_EQ(got, read(whole, n));
    EXPECT_EQ(one->ops->OpenMsg(one, MSGMODE_CREATE, 0), nullptr) << "read-only";
    ASSERT_EQ(one->ops->CloseArea(one), 0);
  }
  ASSERT_EQ(whole->ops->CloseArea(whole), 0);
  EXPECT_EQ(MbOpenAreaForOne(Base().c_str(), AREA_JAM, 0), nullptr);
  EXPECT_EQ(MbOpenAreaForOne(dir_.Path("absent").c_str(), AREA_JAM, 1), nullptr);
}

// A count a stopped change left short in a base that also holds a message
// deleted by its mark: the recount counts the live messages only.
TEST_F(JamDeletedTest, TheRecountAfterAStoppedChangeCountsLiveMessagesOnly) {
  Post(3);
  DeleteAsOthersDo({1}, {});
  std::string jhr = dir_.Read("base.jhr");
  jhr.replace(12, 4, U32(1));  // 2 and 3 live, one of them not yet counted
  dir_.Write("base.jhr", jhr);
  JamIndexChangedLater(dir_.Path("base.jhr"), dir_.Path("base.jdx"));
  MSGAREA *area = Open(AREAMODE_EXISTING);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(JamPostOne(area, Header("All"), kControl, kText), 0);
  const char *note = MbAreaRepairNote(area);
  EXPECT_EQ(note != nullptr ? std::string(note) : "",
            "recounted the messages after an interrupted change: ActiveMsgs 2, not 1");
  ASSERT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_EQ(Le32(dir_.Read("base.jhr"), 12), 3u);
  EXPECT_TRUE(JamSound(Base()));
}

// base.jhr missing while another file of the base is there: refused as a
// damaged base, and not a file is made; a writer's open of a base it may
// not open says why through errno, not as damage.
TEST_F(JamDeletedTest, AnIncompleteBaseIsRefusedWithoutCreatingAnything) {
  for (const char *present : {"base.jdt", "base.jdx", "base.jlr"}) {
    SCOPED_TRACE(present);
    TempDir dir;
    dir.Write(present, "");
    const std::string base = dir.Path("base");
    ferrolerr = MBERR_NONE;
    EXPECT_EQ(MbOpenArea(base.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM), nullptr);
    EXPECT_EQ(ferrolerr, MBERR_BADFILE);
    for (const char *file : {"base.jhr", "base.jdt", "base.jdx", "base.jlr"}) {
      EXPECT_EQ(dir.Exists(file), std::strcmp(file, present) == 0) << file;
    }
  }
}

// Each open of a writer failing for want of permission (the header file,
// the text, the index, the last-read file made new): MBERR_NOTFOUND with
// errno EACCES, the reason the caller reports; nothing is left open.
TEST_F(JamDeletedTest, AnOpenRefusedByPermissionKeepsItsErrno) {
  Post(1);
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    if (nth == 4) {
      ASSERT_EQ(unlink(dir_.Path("base.jlr").c_str()), 0);
    }
    MSGAREA *area;
    {
      OsCallsGuard guard;
      guard.FailOpenOn(nth, EACCES);
      ferrolerr = MBERR_NONE;
      errno = 0;
      area = Open(AREAMODE_OPEN_OR_CREATE);
      EXPECT_EQ(errno, EACCES);
    }
    EXPECT_EQ(area, nullptr);
    EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  }
  // A new base in a directory that may not be written: the look for
  // base.jhr finds nothing, its creation is refused.
  TempDir dir;
  {
    OsCallsGuard guard;
    guard.FailOpenOn(2, EACCES);
    errno = 0;
    EXPECT_EQ(MbOpenArea(dir.Path("new").c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  }
}

// Another process makes the base between this open's look for base.jhr and
// its next step (here: within the failed open itself), whole or stopped
// after its first files: this open opens what it made, finishing a stopped
// creation, and the other's message is kept.
TEST_F(JamDeletedTest, ABaseMadeMeanwhileByAnotherProcessIsOpenedNotRefused) {
  static std::string base;
  static bool whole;
  static int calls;
  for (bool w : {true, false}) {
    SCOPED_TRACE(w);
    TempDir dir;
    base = dir.Path("base");
    whole = w;
    calls = 0;
    OsCallsGuard guard;
    guard.table().open = [](const char *path, int flags, mode_t mode) {
      const int fd = kSystemCalls.open(path, flags, mode);
      if (fd >= 0 || errno != ENOENT || ++calls != 1) return fd;
      // The other process, as this one is told base.jhr is missing.
      const OSCALLS mine = oscalls;
      oscalls = kSystemCalls;
      if (whole) {
        MSGAREA *other = MbOpenArea(base.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM);
        if (other != nullptr) {
          JamPostOne(other, Header("Other"), kControl, "From the other\r");
          other->ops->CloseArea(other);
        }
      } else {
        for (const char *ext : {".jhr", ".jdt"}) close(open((base + ext).c_str(), O_CREAT, 0666));
      }
      oscalls = mine;
      errno = ENOENT;
      return -1;
    };
    MSGAREA *area = MbOpenArea(base.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM);
    ASSERT_NE(area, nullptr) << ferrolerr;
    ASSERT_EQ(JamPostOne(area, Header("Mine"), kControl, "Mine\r"), 0);
    EXPECT_EQ(area->msgCount, whole ? 2u : 1u);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
    EXPECT_TRUE(JamSound(base));
  }
}

}  // namespace
