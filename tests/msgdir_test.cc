// The *.MSG driver end to end on real directories: listing an area, the
// numbers new messages take (also against another program adding files),
// the exact bytes of posted files, the high-water-mark message, reading
// back, the remaining table slots and the failure paths.
#include "msgbase/msgdir/msgdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/driver.h"
#include "msgbase/msgbase.h"
#include "msgbase/os/oscalls.h"
#include "tests/support/child_process.h"
#include "tests/support/dos_stamp.h"
#include "tests/support/fake_clock.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/scratch_dir.h"

namespace {

// The stored header built byte by byte here, apart from the library's codec.
struct Header {
  std::string from, to, subject, dateText;
  uint16_t timesRead = 0, destNode = 0, origNode = 0, cost = 0, origNet = 0, destNet = 0;
  DOSSTAMP written = {}, arrived = {};
  uint16_t replyTo = 0, attr = 0, nextReply = 0;

  std::string Bytes() const {
    std::string b;
    auto text = [&](const std::string &s, size_t size) {
      b += s;
      b.append(size - s.size(), '\0');
    };
    auto word = [&](uint16_t v) {
      b += static_cast<char>(v & 0xFF);
      b += static_cast<char>(v >> 8);
    };
    text(from, 36);
    text(to, 36);
    text(subject, 72);
    text(dateText, 20);
    for (uint16_t v : {timesRead, destNode, origNode, cost, origNet, destNet, written.date,
                       written.time, arrived.date, arrived.time, replyTo, attr, nextReply}) {
      word(v);
    }
    return b;
  }
};

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<uint32_t> Numbers(const MSGAREA *area) {
  const auto *data = static_cast<const MSGDIRDATA *>(area->driverData);
  return std::vector<uint32_t>(data->numbers, data->numbers + area->msgCount);
}

// One posted message: the header the posting program fills.
XMSG PostedHeader() {
  XMSG x = {};
  std::strcpy(x.fromName, "Vanto Poster");
  std::strcpy(x.toName, "All");
  std::strcpy(x.subject, "Weekly notes");
  x.origAddr = {2, 250, 10, 0};
  x.destAddr = {2, 250, 0, 0};
  x.attributes = A_LOCAL;
  x.dateWritten = Stamp(2024, 2, 29, 13, 5, 8);
  x.dateArrived = x.dateWritten;
  return x;
}

class MsgDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = mi;
    MBINIT init = {0, 2, 0};
    MbOpenLibrary(&init);
  }
  void TearDown() override { mi = saved_; }

  MSGAREA *Open(uint16_t type, uint16_t mode = AREAMODE_OPEN_OR_CREATE) {
    return MbOpenArea(dir_.path().c_str(), mode, type);
  }
  std::string File(uint32_t number) const { return dir_ / (std::to_string(number) + ".msg"); }
  void Touch(uint32_t number, const std::string &contents = "") const {
    dir_.Write(std::to_string(number) + ".msg", contents);
  }

  // The posting program's sequence for one message: the number it took, or 0
  // with the failing step's code in ferrolerr.
  static uint32_t Post(MSGAREA *area, const XMSG &x, const std::string &control,
                       const std::string &text) {
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
    if (msg == nullptr) return 0;
    const uint32_t total = static_cast<uint32_t>(text.size() + 1);
    const uint32_t controlLength = control.empty() ? 0 : static_cast<uint32_t>(control.size() + 1);
    int rc = area->ops->WriteMsg(msg, 0, &x, nullptr, 0, total, controlLength,
                                 control.empty() ? nullptr : control.c_str());
    if (rc == 0) rc = area->ops->WriteMsg(msg, 1, nullptr, text.c_str(), total, total, 0, nullptr);
    uint16_t err = ferrolerr;
    area->ops->CloseMsg(msg);
    ferrolerr = err;
    return rc == 0 ? area->currentMsg : 0;
  }

  static void Close(MSGAREA *area) { EXPECT_EQ(area->ops->CloseArea(area), 0); }

  // The names in the area's directory, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir dir_;
  MBINIT saved_;
};

// ---------------------------------------------------------------------------
// Listing.

TEST_F(MsgDirTest, ScanListsMessageNamesAscending) {
  struct Case {
    std::vector<std::string> names;
    std::vector<uint32_t> numbers;
    uint32_t highest;
  } cases[] = {
      {{"10.msg", "1.msg", "readme.txt", "2.msg"}, {1, 2, 10}, 10},
      {{"007.msg"}, {7}, 7},
      {{"0.msg", "abc.msg", "12.MSG", "3.msg.bak", "msg"}, {}, 0},
      {{"1.msg", "01.msg"}, {1, 1}, 1},
      {{"65537.msg"}, {1}, 1},
      {{"65535.msg", "4x.msg"}, {4, 65535}, 65535},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.names[0]);
    ScratchDir dir;
    for (const std::string &name : c.names) dir.Write(name);
    MSGAREA *area = MbOpenArea(dir.path().c_str(), AREAMODE_EXISTING, AREA_MSGDIR);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(Numbers(area), c.numbers);
    EXPECT_EQ(area->msgCount, c.numbers.size());
    EXPECT_EQ(area->highestMsg, c.highest);
    Close(area);
  }
}

// A large area comes out in the same order as a small one: ascending, and a
// number that two names stand for listed twice.
TEST_F(MsgDirTest, ScanOrdersALargeAreaAsASmallOne) {
  struct Case {
    uint32_t files;
    std::vector<std::string> extra;  // names beside 1.msg .. files.msg
  } cases[] = {{1500, {}}, {1500, {"0700.msg"}}, {3000, {"65535.msg", "65537.msg"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.files);
    ScratchDir dir;
    std::vector<uint32_t> want;
    std::vector<std::string> names;
    for (uint32_t i = 1; i <= c.files; ++i) names.push_back(std::to_string(i) + ".msg");
    names.insert(names.end(), c.extra.begin(), c.extra.end());
    std::shuffle(names.begin(), names.end(), std::mt19937(7));
    for (const std::string &name : names) {
      dir.Write(name);
      const uint32_t number =
          static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 10) & 0xFFFF);
      want.push_back(number);
    }
    std::sort(want.begin(), want.end());
    MSGAREA *area = MbOpenArea(dir.path().c_str(), AREAMODE_EXISTING, AREA_MSGDIR);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(Numbers(area), want);
    EXPECT_EQ(area->highestMsg, want.back());
    Close(area);
  }
}

// An area opened to read one message lists that number alone, whatever the
// directory holds, and reads it as an area listed whole would.
TEST_F(MsgDirTest, AnAreaOpenedForOneMessageListsThatNumberAlone) {
  Touch(2, std::string(190, 'h') + "two");
  Touch(3, std::string(190, 'h') + "three");
  Touch(5, std::string(190, 'h') + "five");
  struct Case {
    uint32_t number;
    std::vector<uint32_t> listed;
    bool opens;
  } cases[] = {{3, {3}, true}, {4, {4}, false}, {65535, {65535}, false}, {65537, {}, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    MSGAREA *area = MbOpenAreaForOne(dir_.path().c_str(), AREA_MSGDIR, c.number);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(Numbers(area), c.listed);
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, c.number);
    EXPECT_EQ(msg != nullptr, c.opens);
    if (msg != nullptr) {
      char text[16] = {};
      EXPECT_EQ(area->ops->ReadMsg(msg, nullptr, 0, sizeof text - 1, text, 0, nullptr), 5);
      EXPECT_STREQ(text, "three");
      EXPECT_EQ(area->ops->CloseMsg(msg), 0);
    }
    EXPECT_EQ(area->ops->OpenMsg(area, MSGMODE_CREATE, 0), nullptr) << "read-only";
    Close(area);
  }
  EXPECT_EQ(MbOpenAreaForOne(dir_.path().c_str(), AREA_MSGDIR, 0), nullptr);
  EXPECT_EQ(MbOpenAreaForOne((dir_ / "absent").c_str(), AREA_MSGDIR, 2), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  EXPECT_EQ(MbOpenAreaForOne(dir_.path().c_str(), AREA_SQUISH, 2), nullptr)
      << "a directory is no Squish base";
}

// A name's number is what the standard conversion makes of the name as the
// search hands it over (cut to 12 characters), low 16 bits.
TEST_F(MsgDirTest, ScanReadsNumbersAsTheStandardConversionDoes) {
  for (const char *name : {" 5.msg", "\t8.msg", "+6.msg", "-1.msg", "- 3.msg", "+-4.msg",
                           "99999999999.msg", "-9999999999.msg", "4294967297.msg", "1e5.msg"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    dir.Write(name);
    MSGAREA *area = MbOpenArea(dir.path().c_str(), AREAMODE_EXISTING, AREA_MSGDIR);
    ASSERT_NE(area, nullptr);
    const uint32_t want =
        static_cast<uint32_t>(static_cast<unsigned long>(std::strtol(
                                  std::string(name).substr(0, 12).c_str(), nullptr, 10)) &
                              0xFFFF);
    EXPECT_EQ(Numbers(area), want == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{want});
    Close(area);
  }
}

TEST_F(MsgDirTest, ScanGrowsTheListAndRescanKeepsTheHighestNumber) {
  for (uint32_t i = 1; i <= 257; ++i) Touch(i);
  MSGAREA *area = Open(AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->msgCount, 257u);
  EXPECT_EQ(static_cast<MSGDIRDATA *>(area->driverData)->capacity, 512u);
  std::vector<uint32_t> want(257);
  for (uint32_t i = 0; i < 257; ++i) want[i] = i + 1;
  EXPECT_EQ(Numbers(area), want);

  for (uint32_t i = 1; i <= 257; ++i) unlink(File(i).c_str());
  ASSERT_EQ(MsgDirScan(area), 1);
  EXPECT_EQ(area->msgCount, 0u);
  EXPECT_EQ(area->highestMsg, 257u);
  Close(area);
}

// The list's size is not held in 16 bits: beyond 65,280 files it still grows.
TEST_F(MsgDirTest, ScanListsMoreThan65280Files) {
  constexpr uint32_t kFiles = 65300;
  for (uint32_t i = 1; i <= kFiles; ++i) {
    int fd = ::open(File(i).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  MSGAREA *area = Open(AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->msgCount, kFiles);
  std::vector<uint32_t> numbers = Numbers(area);
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  EXPECT_EQ(numbers.front(), 1u);
  EXPECT_EQ(numbers.back(), kFiles);
  EXPECT_EQ(area->highestMsg, kFiles);
  EXPECT_EQ(Post(area, PostedHeader(), "", "x"), kFiles + 1);
  EXPECT_EQ(area->msgCount, kFiles + 1);
  Close(area);
}

TEST(SortNumbers, SortsAnyOrder) {
  std::mt19937 rng(7);
  std::vector<std::vector<uint32_t>> inputs = {{}, {5}, {2, 1}, {1, 2}, {3, 3, 1, 3}};
  std::vector<uint32_t> random(5000), sorted(5000), reversed(5000), few(5000);
  for (uint32_t i = 0; i < 5000; ++i) {
    random[i] = rng() % 65536;
    sorted[i] = i;
    reversed[i] = 5000 - i;
    few[i] = rng() % 3;
  }
  inputs.insert(inputs.end(), {random, sorted, reversed, few});
  // Equal numbers neither go quadratic nor deepen the recursion.
  inputs.push_back(std::vector<uint32_t>(200000, 42));
  for (std::vector<uint32_t> list : inputs) {
    SCOPED_TRACE(list.size());
    std::vector<uint32_t> want = list;
    std::sort(want.begin(), want.end());
    SortNumbers(list.data(), static_cast<uint32_t>(list.size()));
    EXPECT_EQ(list, want);
  }
}

// ---------------------------------------------------------------------------
// Opening an area.

TEST_F(MsgDirTest, OpenCreatesAMissingDirectoryUnlessItMustExist) {
  std::string missing = dir_ / "net";
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(MbOpenArea(missing.c_str(), AREAMODE_EXISTING, AREA_MSGDIR), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  EXPECT_FALSE(FileExists(missing));

  for (uint16_t mode : {AREAMODE_CREATE, AREAMODE_OPEN_OR_CREATE}) {
    std::string path = dir_ / ("area" + std::to_string(mode));
    MSGAREA *area = MbOpenArea(path.c_str(), mode, AREA_MSGDIR | AREA_ECHO);
    ASSERT_NE(area, nullptr) << mode;
    EXPECT_EQ(area->id, MSGAREA_ID);
    EXPECT_EQ(area->msgCount, 0u);
    EXPECT_EQ(area->highWater, 0xFFFFFFFFu);
    EXPECT_EQ(area->isEcho, 1);
    EXPECT_EQ(ferrolerr, MBERR_NONE);
    EXPECT_STREQ(static_cast<MSGDIRDATA *>(area->driverData)->dirPath, (path + "/").c_str());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    Close(area);
  }

  // A parent that is missing too cannot be made.
  std::string deep = dir_ / "no/such/area";
  EXPECT_EQ(MbOpenArea(deep.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_MSGDIR), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  EXPECT_EQ(MbValidateArea(AREA_MSGDIR, deep.c_str()), 0);
  EXPECT_EQ(MbValidateArea(AREA_MSGDIR, dir_.path().c_str()), 1);
}

// Another run that makes the directory between our look and our mkdir has
// made the area: the open goes on in it.
int MkdirAfterAnotherRun(const char *path, mode_t mode) {
  ::mkdir(path, mode);
  return ::mkdir(path, mode);
}

TEST_F(MsgDirTest, ADirectoryMadeByAnotherRunDuringTheOpenIsTheArea) {
  std::string path = dir_ / "raced";
  oscalls.mkdir = MkdirAfterAnotherRun;
  MSGAREA *area = MbOpenArea(path.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_MSGDIR | AREA_ECHO);
  oscalls = kSystemCalls;
  ASSERT_NE(area, nullptr) << ferrolerr;
  EXPECT_EQ(area->msgCount, 0u);
  Close(area);
}

// dirPath holds 78 characters and the separator; a longer path is refused
// instead of being cut to the name of another directory.
TEST_F(MsgDirTest, OpenRefusesAPathThatDoesNotFit) {
  std::string base = dir_.path() + "/";
  std::string fits = base + std::string(78 - base.size(), 'a');
  std::string tooLong = fits + "b";
  ASSERT_EQ(mkdir(fits.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(tooLong.c_str(), 0755), 0);
  // The cut-down name exists as well: a cut would open it.
  dir_.Write(std::string(78 - base.size(), 'a') + "/5.msg");

  for (const std::string &path : {fits, fits + "/", tooLong + "/"}) {
    MSGAREA *area = MbOpenArea(path.c_str(), AREAMODE_EXISTING, AREA_MSGDIR);
    bool accepted = path != tooLong + "/";
    ASSERT_EQ(area != nullptr, accepted) << path.size();
    if (area != nullptr) {
      EXPECT_EQ(Numbers(area), std::vector<uint32_t>{5});
      Close(area);
    }
  }
  for (uint16_t mode : {AREAMODE_EXISTING, AREAMODE_OPEN_OR_CREATE}) {
    ferrolerr = MBERR_NONE;
    EXPECT_EQ(MbOpenArea(tooLong.c_str(), mode, AREA_MSGDIR), nullptr);
    EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  }
  EXPECT_EQ(MbOpenArea(nullptr, AREAMODE_OPEN_OR_CREATE, AREA_MSGDIR), nullptr);
  EXPECT_EQ(MbOpenArea("", AREAMODE_OPEN_OR_CREATE, AREA_MSGDIR), nullptr);
}

TEST_F(MsgDirTest, ARegularFileOpensAsAnEmptyAreaThatTakesNoMessages) {
  std::string path = dir_.Write("plain", "not a directory");
  MSGAREA *area = MbOpenArea(path.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->msgCount, 0u);
  EXPECT_EQ(area->ops->OpenMsg(area, MSGMODE_CREATE, 0), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_BADFILE);
  Close(area);
  EXPECT_EQ(ReadFile(path), "not a directory");
}

TEST_F(MsgDirTest, CloseAreaWaitsForOpenMessages) {
  MSGAREA *area = Open(AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(area->ops->CloseArea(area), -1);
  EXPECT_EQ(ferrolerr, MBERR_MSGSOPEN);
  EXPECT_EQ(area->id, MSGAREA_ID);
  EXPECT_EQ(area->ops->LockArea(area), 0);
  EXPECT_EQ(area->ops->UnlockArea(area), 0);
  EXPECT_EQ(area->ops->CloseMsg(msg), 0);
  Close(area);
}

TEST_F(MsgDirTest, BadHandlesAreRefused) {
  MSGAREA *area = Open(AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  const AREAOPS ops = *area->ops;
  MSGAREA dead = {};
  MSGDIRMSG deadMsg = {};
  deadMsg.head.area = area;
  MSGHANDLE *badMsg = &deadMsg.head;

  auto refused = [](auto result, auto failure) {
    bool ok = result == failure && ferrolerr == MBERR_BADHANDLE;
    ferrolerr = MBERR_NONE;
    return ok;
  };
  for (MSGAREA *bad : {static_cast<MSGAREA *>(nullptr), &dead}) {
    EXPECT_TRUE(refused(ops.CloseArea(bad), -1));
    EXPECT_TRUE(refused(ops.OpenMsg(bad, MSGMODE_CREATE, 0), nullptr));
    EXPECT_TRUE(refused(ops.KillMsg(bad, 1), -1));
    EXPECT_TRUE(refused(ops.LockArea(bad), -1));
    EXPECT_TRUE(refused(ops.UnlockArea(bad), -1));
    EXPECT_TRUE(refused(ops.NumToUid(bad, 1), 0xFFFFFFFFu));
    EXPECT_TRUE(refused(ops.UidToNum(bad, 1, UID_EXACT), 0u));
    EXPECT_TRUE(refused(ops.GetHighWaterMark(bad), 0u));
    EXPECT_TRUE(refused(ops.SetHighWaterMark(bad, 3), -1));
  }
  for (MSGHANDLE *bad : {static_cast<MSGHANDLE *>(nullptr), badMsg}) {
    XMSG x = {};
    EXPECT_TRUE(refused(ops.CloseMsg(bad), -1));
    EXPECT_TRUE(refused(ops.ReadMsg(bad, &x, 0, 0, nullptr, 0, nullptr), -1));
    EXPECT_TRUE(refused(ops.WriteMsg(bad, 0, &x, nullptr, 0, 0, 0, nullptr), -1));
    EXPECT_TRUE(refused(ops.SetMsgPos(bad, 1), -1));
    EXPECT_TRUE(refused(ops.GetMsgPos(bad), 0xFFFFFFFFu));
    EXPECT_TRUE(refused(ops.GetTextLength(bad), 0u));
    EXPECT_TRUE(refused(ops.GetControlLength(bad), 0u));
  }
  // Every area has a table of its own.
  MSGAREA *other = Open(AREA_MSGDIR);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->ops, area->ops);
  Close(other);
  Close(area);
}

// ---------------------------------------------------------------------------
// Numbers of new messages.

TEST_F(MsgDirTest, NewMessagesStartAtTwoInEveryKindOfArea) {
  for (int type : {AREA_MSGDIR | AREA_ECHO, +AREA_MSGDIR}) {
    SCOPED_TRACE(type);
    ScratchDir dir;
    MSGAREA *area = MbOpenArea(dir.path().c_str(), AREAMODE_OPEN_OR_CREATE, type);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(Post(area, PostedHeader(), "", "one"), 2u);
    EXPECT_EQ(Post(area, PostedHeader(), "", "two"), 3u);
    EXPECT_EQ(Numbers(area), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(area->highestMsg, 3u);
    Close(area);
    EXPECT_FALSE(FileExists(dir / "1.msg"));
    EXPECT_TRUE(FileExists(dir / "2.msg"));
    EXPECT_TRUE(FileExists(dir / "3.msg"));
  }
}

TEST_F(MsgDirTest, NewMessageFollowsTheHighestAndSkipsFilesAddedByOthers) {
  for (uint32_t i = 1; i <= 5; ++i) Touch(i);
  MSGAREA *area = Open(AREA_MSGDIR | AREA_ECHO);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(Post(area, PostedHeader(), "", "a"), 6u);

  // Another program adds 7.msg and 8.msg after the area was listed.
  Touch(7, "theirs 7");
  Touch(8, "theirs 8");
  EXPECT_EQ(Post(area, PostedHeader(), "", "b"), 9u);
  EXPECT_EQ(ReadFile(File(7)), "theirs 7");
  EXPECT_EQ(ReadFile(File(8)), "theirs 8");
  EXPECT_EQ(Numbers(area), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  Close(area);
}

// Another program creates the file while the new message is being written,
// a moment before it is put in place: the new message must not replace it,
// whether it is linked through its descriptor or, where the system has no
// such link, by its temporary name.
std::string raceTarget;
void CreateTheirs(const char *to) {
  if (to != raceTarget) return;
  int fd = kSystemCalls.open(to, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd >= 0) {
    EXPECT_EQ(kSystemCalls.write(fd, "theirs", 6), 6);
    kSystemCalls.close(fd);
  }
}
int RacingLink(const char *from, const char *to) {
  CreateTheirs(to);
  return kSystemCalls.link(from, to);
}
int RacingLinkOpen(int fd, const char *to) {
  CreateTheirs(to);
  return kSystemCalls.linkOpen(fd, to);
}
int NoLinkOpen(int, const char *) {
  errno = ENOSYS;
  return -1;
}

TEST_F(MsgDirTest, NewMessageNeverReplacesAFileCreatedDuringTheCreate) {
  for (bool linksOpenFiles : {true, false}) {
    SCOPED_TRACE(linksOpenFiles);
    ScratchDir dir;
    for (uint32_t i = 1; i <= 5; ++i) {
      std::ofstream(dir.path() + "/" + std::to_string(i) + ".msg") << "";
    }
    MSGAREA *area = MbOpenArea(dir.path().c_str(), AREAMODE_OPEN_OR_CREATE, AREA_MSGDIR);
    ASSERT_NE(area, nullptr);
    {
      OsCallsGuard guard;
      raceTarget = dir.path() + "/6.msg";
      guard.table().link = RacingLink;
      guard.table().linkOpen = linksOpenFiles ? RacingLinkOpen : NoLinkOpen;
      EXPECT_EQ(Post(area, PostedHeader(), "", "mine"), 7u);
      raceTarget.clear();
    }
    EXPECT_EQ(ReadFile(dir.path() + "/6.msg"), "theirs");
    EXPECT_EQ(ReadFile(dir.path() + "/7.msg").substr(190), std::string("mine") + '\0');
    EXPECT_EQ(Numbers(area), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
    Close(area);
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "4.msg", "5.msg", "6.msg",
                                               "7.msg"}));
  }
}

// A writer's temporary file while another run opens the area: left alone
// while its writer holds it, removed once that writer is gone; names that
// are not of that form and read-only opens never remove anything.
TEST_F(MsgDirTest, LeftoversOfEndedRunsAreRemovedLiveWritersKept) {
  Touch(2, "message");
  dir_.Write("vt00abcd.tmp", "a killed run's message");
  dir_.Write("vtxyz.tmp", "not ours");
  dir_.Write("notes.tmp", "not ours");
  ChildProcess writer([&](const Channel &parent) {
    MSGAREA *area = Open(AREA_MSGDIR | AREA_ECHO);
    if (area == nullptr) return 1;
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
    if (msg == nullptr) return 2;
    if (area->ops->WriteMsg(msg, 1, nullptr, "live", 4, 4, 0, nullptr) != 0) return 3;
    parent.Send('w');
    if (parent.Receive() != 'c') return 4;
    if (area->ops->CloseMsg(msg) != 0 || area->ops->CloseArea(area) != 0) return 5;
    return 0;
  });
  ASSERT_EQ(writer.channel().Receive(), 'w');
  // The writer opened the area first and removed the killed run's file; its
  // own is the one other name of the form.
  std::string live;
  for (const std::string &name : Files()) {
    if (name.size() == 12 && name.rfind("vt", 0) == 0) live = name;
  }
  ASSERT_NE(live, "");
  ASSERT_NE(live, "vt00abcd.tmp");
  const std::vector<std::string> during = {"2.msg", "notes.tmp", live, "vtxyz.tmp"};
  EXPECT_EQ(Files(), during);
  dir_.Write("vt00abcd.tmp", "a killed run's message");
  MSGAREA *reader = Open(AREA_MSGDIR, AREAMODE_READONLY);
  ASSERT_NE(reader, nullptr);
  Close(reader);
  EXPECT_EQ(Files().size(), 5u) << "a read-only open removes nothing";
  MSGAREA *area = Open(AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  Close(area);
  EXPECT_EQ(Files(), during);
  writer.channel().Send('c');
  EXPECT_EQ(writer.Finish(), 0);
  EXPECT_EQ(ReadFile(File(3)), "live");
  EXPECT_EQ(Files(), (std::vector<std::string>{"2.msg", "3.msg", "notes.tmp", "vtxyz.tmp"}));
}

// However many killed runs left files behind (more than the listing keeps
// by name, too), the writer's open removes them all, and only them.
TEST_F(MsgDirTest, EveryLeftoverIsRemovedWhateverTheirCount) {
  for (int leftovers : {1, 8, 9, 30}) {
    SCOPED_TRACE(leftovers);
    ScratchDir dir;
    dir.Write("2.msg", "message");
    dir.Write("vtxyz.tmp", "not ours");
    for (int i = 0; i < leftovers; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "vt%06x.tmp", 0xab00 + i);
      dir.Write(name, "a killed run's message");
    }
    MSGAREA *area = MbOpenArea(dir.path().c_str(), AREAMODE_OPEN_OR_CREATE, AREA_MSGDIR);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(Numbers(area), std::vector<uint32_t>{2});
    Close(area);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"2.msg", "vtxyz.tmp"}));
  }
}

TEST_F(MsgDirTest, NoNewNumberBeyond65535) {
  Touch(65535, "last");
  MSGAREA *area = Open(AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->ops->OpenMsg(area, MSGMODE_CREATE, 0), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_BADFILE);
  // Nothing wrapped onto a small number, nothing was replaced.
  EXPECT_EQ(ReadFile(File(65535)), "last");
  EXPECT_FALSE(FileExists(File(0)));
  EXPECT_FALSE(FileExists(File(65536)));
  EXPECT_FALSE(FileExists(File(2)));
  // Out of range as a given number too.
  EXPECT_EQ(area->ops->OpenMsg(area, MSGMODE_CREATE, 65536), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  Close(area);
}

TEST_F(MsgDirTest, AFailedCreateStillUsesUpItsNumber) {
  MSGAREA *area = Open(AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  {
    OsCallsGuard guard;
    guard.FailOpenOn(1, ENOSPC);
    EXPECT_EQ(area->ops->OpenMsg(area, MSGMODE_CREATE, 0), nullptr);
    EXPECT_EQ(ferrolerr, MBERR_BADFILE);
  }
  EXPECT_EQ(area->highestMsg, 2u);
  EXPECT_EQ(area->msgCount, 0u);
  EXPECT_EQ(Post(area, PostedHeader(), "", "x"), 3u);
  Close(area);
}

TEST_F(MsgDirTest, AFailedCreateInAnUnwritableDirectoryStillUsesUpItsNumber) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  MSGAREA *area = Open(AREA_MSGDIR | AREA_ECHO);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  EXPECT_EQ(area->ops->OpenMsg(area, MSGMODE_CREATE, 0), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_BADFILE);
  EXPECT_EQ(area->highestMsg, 2u);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  EXPECT_EQ(Post(area, PostedHeader(), "", "x"), 3u);
  Close(area);
}

TEST_F(MsgDirTest, AGivenNumberIsCreatedOrReplacedAndListedOnce) {
  Touch(4, "old contents");
  MSGAREA *area = Open(AREA_MSGDIR | AREA_ECHO);
  ASSERT_NE(area, nullptr);
  for (uint32_t number : {4u, 1u, 9u}) {
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, number);
    ASSERT_NE(msg, nullptr) << number;
    EXPECT_EQ(area->currentMsg, number);
    EXPECT_EQ(area->ops->WriteMsg(msg, 1, nullptr, "new", 3, 3, 0, nullptr), 0);
    EXPECT_EQ(area->ops->CloseMsg(msg), 0);
    EXPECT_EQ(ReadFile(File(number)), "new");
  }
  EXPECT_EQ(Numbers(area), (std::vector<uint32_t>{1, 4, 9}));
  EXPECT_EQ(area->highestMsg, 4u);  // given numbers leave it alone
  EXPECT_EQ(Post(area, PostedHeader(), "", "x"), 5u);
  EXPECT_EQ(Numbers(area), (std::vector<uint32_t>{1, 4, 5, 9}));
  Close(area);
}

// ---------------------------------------------------------------------------
// What a posted file holds.

const char kControl[] = "\001MSGID: 2:250/10 65f0a1b2\001PID: Vanto 1.0\001CHRS: LATIN-1 2";
const char kControlLines[] =
    "\001MSGID: 2:250/10 65f0a1b2\r\001PID: Vanto 1.0\r\001CHRS: LATIN-1 2\r";
const char kText[] = "First line\rSecond line\r";

Header PostedHeaderBytes() {
  Header h;
  h.from = "Vanto Poster";
  h.to = "All";
  h.subject = "Weekly notes";
  h.dateText = "29 Feb 24  13:05:08";
  h.origNet = 250;
  h.origNode = 10;
  h.destNet = 250;
  h.written = h.arrived = Stamp(2024, 2, 29, 13, 5, 8);
  h.attr = A_LOCAL;
  return h;
}

TEST_F(MsgDirTest, NetmailFileHoldsHeaderAddressLinesKludgesAndText) {
  MSGAREA *area = Open(AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  XMSG x = PostedHeader();
  x.destAddr = {3, 633, 2, 7};  // outside the default zone 2, to a point
  x.origAddr.point = 5;
  uint32_t number = Post(area, x, kControl, kText);
  ASSERT_EQ(number, 2u);
  Close(area);

  Header h = PostedHeaderBytes();
  h.destNet = 633;
  h.destNode = 2;
  h.timesRead = 5;
  h.cost = 0xFFFA;
  std::string want = h.Bytes() + "\001INTL 3:633/2 2:250/10\r\001FMPT 5\r\001TOPT 7\r" +
                     kControlLines + kText + std::string(1, '\0');
  EXPECT_EQ(ReadFile(File(number)), want);
}

TEST_F(MsgDirTest, EchomailFileHasNoAddressLinesAndAnAreaLineWithoutMark) {
  MSGAREA *area = Open(AREA_MSGDIR | AREA_ECHO);
  ASSERT_NE(area, nullptr);
  XMSG x = PostedHeader();
  x.destAddr = {3, 633, 2, 7};
  std::string control = std::string("\001AREA:VANTO.TEST") + kControl;
  ASSERT_EQ(Post(area, x, control, kText), 2u);
  Close(area);

  Header h = PostedHeaderBytes();
  h.destNet = 633;
  h.destNode = 2;
  std::string want = h.Bytes() + "AREA:VANTO.TEST\r" + kControlLines + kText + std::string(1, '\0');
  EXPECT_EQ(ReadFile(File(2)), want);
}

TEST_F(MsgDirTest, TextFollowsTheHeaderWhenThereIsNoControl) {
  for (int type : {AREA_MSGDIR | AREA_ECHO, +AREA_MSGDIR}) {
    SCOPED_TRACE(type);
    ScratchDir dir;
    MSGAREA *area = MbOpenArea(dir.path().c_str(), AREAMODE_OPEN_OR_CREATE, type);
    ASSERT_NE(area, nullptr);
    XMSG x = PostedHeader();
    x.origAddr.zone = 1;  // an INTL line in the netmail area
    ASSERT_EQ(Post(area, x, "", kText), 2u);

    // A write without header and without append starts again behind the
    // address lines.
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
    ASSERT_NE(msg, nullptr);
    ASSERT_EQ(area->ops->WriteMsg(msg, 0, &x, nullptr, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(area->ops->WriteMsg(msg, 0, nullptr, "AAAA", 4, 4, 0, nullptr), 0);
    ASSERT_EQ(area->ops->WriteMsg(msg, 0, nullptr, "BB", 2, 2, 0, nullptr), 0);
    ASSERT_EQ(area->ops->CloseMsg(msg), 0);
    Close(area);

    Header h = PostedHeaderBytes();
    std::string intl = type & AREA_ECHO ? "" : "\001INTL 2:250/0 1:250/10\r";
    EXPECT_EQ(ReadFile(dir / "2.msg"), h.Bytes() + intl + kText + std::string(1, '\0'));
    EXPECT_EQ(ReadFile(dir / "3.msg"), h.Bytes() + intl + "BBAA");
  }
}

TEST_F(MsgDirTest, AFailedWriteLeavesNoMessage) {
  // A posting in a netmail area makes one write: the header, the INTL line
  // and the kludge lines wait in the handle for the text. Cut short, or
  // made at the close of a message without text, the message never appears:
  // no number is listed and no file is left.
  for (bool withText : {true, false}) {
    SCOPED_TRACE(withText);
    ScratchDir dir;
    MSGAREA *area = MbOpenArea(dir.path().c_str(), AREAMODE_OPEN_OR_CREATE, AREA_MSGDIR);
    ASSERT_NE(area, nullptr);
    XMSG x = PostedHeader();
    x.destAddr.zone = 1;
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
    ASSERT_NE(msg, nullptr);
    {
      OsCallsGuard guard;
      guard.ShortWriteOn(1);
      ferrolerr = MBERR_NONE;
      EXPECT_EQ(
          area->ops->WriteMsg(msg, 0, &x, nullptr, 0, sizeof kText, sizeof kControl, kControl), 0);
      EXPECT_EQ(guard.writes(), 0);
      if (withText) {
        EXPECT_EQ(
            area->ops->WriteMsg(msg, 1, nullptr, kText, sizeof kText, sizeof kText, 0, nullptr),
            -1);
        EXPECT_EQ(ferrolerr, MBERR_WRITEFAIL);
        EXPECT_EQ(guard.writes(), 1);
      }
      EXPECT_EQ(area->ops->CloseMsg(msg), -1);
      EXPECT_EQ(ferrolerr, MBERR_WRITEFAIL);
      EXPECT_EQ(guard.writes(), 1);
    }
    EXPECT_EQ(area->msgCount, 0u);
    Close(area);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }

  // A write that succeeds after a failed one does not make the message whole
  // again: what the failed write left is unknown.
  MSGAREA *area = Open(AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  XMSG x = PostedHeader();
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  ASSERT_NE(msg, nullptr);
  {
    OsCallsGuard guard;
    guard.ShortWriteOn(1);
    EXPECT_EQ(area->ops->WriteMsg(msg, 0, &x, nullptr, 0, 0, sizeof kControl, kControl), 0);
    EXPECT_EQ(area->ops->WriteMsg(msg, 1, nullptr, kText, sizeof kText, sizeof kText, 0, nullptr),
              -1);
  }
  ASSERT_EQ(area->ops->WriteMsg(msg, 0, &x, nullptr, 0, 0, sizeof kControl, kControl), 0);
  ASSERT_EQ(area->ops->WriteMsg(msg, 1, nullptr, kText, sizeof kText, sizeof kText, 0, nullptr), 0);
  EXPECT_EQ(area->ops->CloseMsg(msg), -1);
  Close(area);
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

TEST_F(MsgDirTest, AHeldHeaderReachesTheFileBeforeAnyOtherUseOfTheHandle) {
  // A new message's header and lines wait in the handle for the text; every
  // other use of the handle finds them written first, and a message closed
  // without text holds them all the same.
  Header h = PostedHeaderBytes();
  const std::string lines = std::string("\001INTL 2:250/0 1:250/10\r") + kControlLines;
  enum Next { kClose, kRead, kTextLength, kNewControl, kTextAtZero };
  struct Case {
    Next next;
    std::string want;
  };
  const Case cases[] = {
      {kClose, h.Bytes() + lines},
      {kRead, h.Bytes() + lines},
      {kTextLength, h.Bytes() + lines},
      {kNewControl, h.Bytes() + lines},
      {kTextAtZero,
       h.Bytes() + "\001INTL 2:250/0 1:250/10\rAB" + std::string(kControlLines).substr(2)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.next));
    ScratchDir dir;
    MSGAREA *area = MbOpenArea(dir.path().c_str(), AREAMODE_OPEN_OR_CREATE, AREA_MSGDIR);
    ASSERT_NE(area, nullptr);
    XMSG x = PostedHeader();
    x.origAddr.zone = 1;
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
    ASSERT_NE(msg, nullptr);
    ASSERT_EQ(area->ops->WriteMsg(msg, 0, &x, nullptr, 0, 0, sizeof kControl, kControl), 0);
    switch (c.next) {
      case kClose:
        break;
      case kRead: {
        XMSG back{};
        char control[256] = {};
        ASSERT_EQ(area->ops->ReadMsg(msg, &back, 0, 0, nullptr, sizeof control, control), 0);
        EXPECT_STREQ(back.subject, x.subject);
        EXPECT_NE(std::strstr(control, "\001MSGID: 2:250/10 65f0a1b2"), nullptr);
        break;
      }
      case kTextLength:
        EXPECT_EQ(area->ops->GetTextLength(msg), 0u);
        break;
      case kNewControl:
        ASSERT_EQ(area->ops->WriteMsg(msg, 0, nullptr, nullptr, 0, 0, sizeof kControl, kControl),
                  0);
        break;
      case kTextAtZero:
        ASSERT_EQ(area->ops->WriteMsg(msg, 0, nullptr, "AB", 2, 2, 0, nullptr), 0);
        break;
    }
    ASSERT_EQ(area->ops->CloseMsg(msg), 0);
    Close(area);
    EXPECT_EQ(ReadFile(dir / "2.msg"), c.want);
  }
}

// ---------------------------------------------------------------------------
// The high-water mark.

std::string HighWaterBytes(uint16_t mark, DOSSTAMP when, const char *dateText) {
  const std::string marker = "-=|\xA0SquishMail\xA0|=-";
  Header h;
  h.from = h.to = marker;
  h.subject = "High wadda' mark";
  h.dateText = dateText;
  h.written = h.arrived = when;
  h.replyTo = mark;
  h.attr = 0x010D;
  std::string body =
      "NOECHO\r\rPlease ignore.  This message is only used by the SquishMail system to store\r"
      "the high water mark for each conference area.\r" +
      std::string(26, '\r') + "(Ferrol HWM body)\r\r\r";
  EXPECT_EQ(body.size(), 176u);
  return h.Bytes() + body + std::string(1, '\0');
}

TEST_F(MsgDirTest, HighWaterMarkIsKeptInMessageOne) {
  FakeClock clock(LocalTime(2024, 2, 29, 13, 5, 8));
  Touch(5);
  for (int type : {+AREA_MSGDIR, AREA_MSGDIR | AREA_ECHO}) {
    SCOPED_TRACE(type);
    unlink(File(1).c_str());
    MSGAREA *area = Open(type);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->ops->GetHighWaterMark(area), 0u);  // no 1.msg yet
    EXPECT_EQ(area->highWater, 0xFFFFFFFFu);
    EXPECT_EQ(area->ops->SetHighWaterMark(area, 0x10005 + type), 0);
    Close(area);
    EXPECT_EQ(ReadFile(File(1)),
              HighWaterBytes(static_cast<uint16_t>(5 + type), Stamp(2024, 2, 29, 13, 5, 8),
                             "29 Feb 24  13:05:08"));
  }

  // Read back; the same value again writes nothing.
  clock.Set({LocalTime(2025, 1, 1, 0, 0, 0)});
  const std::string before = ReadFile(File(1));
  MSGAREA *area = Open(AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  area->currentMsg = 5;
  EXPECT_EQ(area->ops->GetHighWaterMark(area), 5u + (AREA_MSGDIR | AREA_ECHO));
  EXPECT_EQ(area->currentMsg, 5u);
  EXPECT_EQ(area->ops->SetHighWaterMark(area, 5u + (AREA_MSGDIR | AREA_ECHO)), 0);
  // New messages go around it.
  EXPECT_EQ(Post(area, PostedHeader(), "", "x"), 6u);
  Close(area);
  EXPECT_EQ(ReadFile(File(1)), before);
}

TEST_F(MsgDirTest, AnOrdinaryMessageOneHoldsNoMark) {
  MSGAREA *area = Open(AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 1);
  ASSERT_NE(msg, nullptr);
  XMSG x = PostedHeader();
  x.replyTo = 77;
  ASSERT_EQ(area->ops->WriteMsg(msg, 0, &x, "hi", 3, 3, 0, nullptr), 0);
  ASSERT_EQ(area->ops->CloseMsg(msg), 0);
  EXPECT_EQ(area->ops->GetHighWaterMark(area), 0u);
  EXPECT_EQ(area->highWater, 0u);
  Close(area);
}

// ---------------------------------------------------------------------------
// Reading back and the other slots.

TEST_F(MsgDirTest, ReadMsgGivesBackHeaderKludgesAndText) {
  MSGAREA *area = Open(AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  XMSG x = PostedHeader();
  std::strcpy(x.subject, "Tab\there");
  x.destAddr = {3, 633, 2, 7};
  x.origAddr.point = 5;
  x.replyTo = 4;
  ASSERT_EQ(Post(area, x, kControl, kText), 2u);

  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, 2);
  ASSERT_NE(msg, nullptr);
  const std::string control =
      std::string("\001INTL 3:633/2 2:250/10\001FMPT 5\001TOPT 7") + kControl;
  EXPECT_EQ(area->ops->GetControlLength(msg), control.size() + 1);
  EXPECT_EQ(area->ops->GetTextLength(msg), sizeof kText);  // the text and its NUL

  XMSG back;
  std::memset(&back, 0x55, sizeof back);
  char text[8];
  char ctl[512];
  ASSERT_EQ(area->ops->ReadMsg(msg, &back, 0, sizeof text, text, sizeof ctl, ctl), 8);
  EXPECT_EQ(std::string(text, 8), "First li");
  EXPECT_EQ(area->ops->GetMsgPos(msg), 8u);
  EXPECT_EQ(std::string(ctl), control);
  EXPECT_STREQ(back.fromName, "Vanto Poster");
  EXPECT_STREQ(back.subject, "Tab here");  // control characters become blanks
  EXPECT_STREQ(back.dateText, "29 Feb 24  13:05:08");
  EXPECT_EQ(back.origAddr.zone, 2);
  EXPECT_EQ(back.origAddr.point, 5);
  EXPECT_EQ(back.destAddr.zone, 3);
  EXPECT_EQ(back.destAddr.net, 633);
  EXPECT_EQ(back.destAddr.point, 7);
  EXPECT_EQ(back.replyTo, 4u);
  EXPECT_EQ(back.attributes, A_LOCAL);

  // The rest of the text from an offset; the control buffer is cut to fit.
  char rest[64];
  char small[6];
  ASSERT_EQ(area->ops->ReadMsg(msg, nullptr, 8, sizeof rest, rest, sizeof small, small),
            static_cast<int32_t>(sizeof kText - 8));
  EXPECT_EQ(std::string(rest, sizeof kText - 8), std::string(kText + 8, sizeof kText - 8));
  EXPECT_EQ(std::string(small), control.substr(0, 5));
  EXPECT_EQ(area->ops->ReadMsg(msg, nullptr, 1000, sizeof rest, rest, 0, nullptr), 0);
  EXPECT_EQ(area->ops->SetMsgPos(msg, 3), 0);
  EXPECT_EQ(area->ops->GetMsgPos(msg), 3u);
  EXPECT_EQ(area->ops->CloseMsg(msg), 0);

  // A message without kludges has no control information.
  ASSERT_EQ(Post(area, PostedHeader(), "", kText), 3u);
  msg = area->ops->OpenMsg(area, MSGMODE_READWRITE, 3);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(area->ops->GetControlLength(msg), 0u);
  EXPECT_EQ(area->ops->GetTextLength(msg), sizeof kText);
  // Rewriting an existing message's header leaves its body alone.
  XMSG other = PostedHeader();
  other.destAddr.zone = 1;
  EXPECT_EQ(area->ops->WriteMsg(msg, 0, &other, nullptr, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(area->ops->CloseMsg(msg), 0);
  EXPECT_EQ(ReadFile(File(3)).substr(190), std::string(kText, sizeof kText));
  Close(area);
}

// A lister reads header, kludge lines and text length of each message with
// one positional read of the file's first 4 KB; only a longer file needs its
// length asked for besides.
TEST_F(MsgDirTest, HeaderAndKludgesComeInOnePositionalRead) {
  const std::string header = PostedHeaderBytes().Bytes();
  const std::string kludges = "\001MSGID: 2:250/10 1\r\001PID: Vanto\r";
  struct Case {
    const char *why;
    std::string text;
    int seeks;
  } cases[] = {
      {"shorter than the read", "Short text\r", 0},
      {"longer than the read", std::string(5000, 't'), 1},
  };
  static int reads, seeks, stats;
  for (size_t i = 0; i < std::size(cases); ++i) {
    Touch(static_cast<uint32_t>(i + 2), header + kludges + cases[i].text);
  }
  MSGAREA *area = Open(AREA_MSGDIR, AREAMODE_READONLY);
  ASSERT_NE(area, nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.why);
    OsCallsGuard guard;
    reads = seeks = stats = 0;
    // The scan saw each file as a regular file, so the open does not ask.
    guard.table().fstat = [](int fd, struct stat *st) {
      ++stats;
      return kSystemCalls.fstat(fd, st);
    };
    guard.table().read = [](int fd, void *buf, size_t count) {
      ++reads;
      return kSystemCalls.read(fd, buf, count);
    };
    guard.table().pread = [](int fd, void *buf, size_t count, off_t offset) {
      ++reads;
      return kSystemCalls.pread(fd, buf, count, offset);
    };
    guard.table().lseek = [](int fd, off_t offset, int whence) {
      ++seeks;
      return kSystemCalls.lseek(fd, offset, whence);
    };
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, static_cast<uint32_t>(i + 2));
    ASSERT_NE(msg, nullptr);
    XMSG x;
    ASSERT_EQ(area->ops->ReadMsg(msg, &x, 0, 0, nullptr, 0, nullptr), 0);
    EXPECT_STREQ(x.subject, "Weekly notes");
    EXPECT_EQ(area->ops->GetTextLength(msg), c.text.size());
    EXPECT_EQ(area->ops->GetControlLength(msg), kludges.size() - 2 + 1);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(seeks, c.seeks);
    EXPECT_EQ(stats, 0);
    EXPECT_EQ(area->ops->CloseMsg(msg), 0);
  }
  Close(area);
}

TEST_F(MsgDirTest, DamagedFilesAreReadWithoutOverrun) {
  std::string kludges;
  for (int i = 0; i < 40; ++i) kludges += "\001KLUDGE " + std::to_string(1000 + i) + " padding\r";
  ASSERT_GT(kludges.size(), 512u);
  const std::string header = PostedHeaderBytes().Bytes();
  std::mt19937 rng(11);
  std::string noise(3000, '\0');
  for (char &c : noise) c = static_cast<char>(rng());

  struct Case {
    const char *why;
    std::string contents;
    int32_t headerResult;
    std::string text;
    uint32_t controlLength;
  } cases[] = {
      {"empty", "", -1, "", 0},
      {"short header", header.substr(0, 100), -1, "", 0},
      {"header only", header, 0, "", 0},
      {"kludges past the first probe", header + kludges + "Text\r", 0, "Text\r",
       static_cast<uint32_t>(kludges.size() - 40 + 1)},  // without the CRs, with a NUL
      {"kludge without end", header + "\001" + std::string(1500, 'k'), 0, "", 1502},
      {"noise", noise, 0, "", 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Touch(static_cast<uint32_t>(i + 1), cases[i].contents);
  }
  MSGAREA *area = Open(AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.why);
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, static_cast<uint32_t>(i + 1));
    ASSERT_NE(msg, nullptr);
    XMSG x;
    std::vector<char> text(16);
    std::vector<char> ctl(8);
    int32_t got = area->ops->ReadMsg(msg, &x, 0, 0, nullptr, 0, nullptr);
    EXPECT_EQ(got, c.headerResult);
    if (got < 0) {
      EXPECT_EQ(ferrolerr, MBERR_BADFILE);
    }
    got = area->ops->ReadMsg(msg, nullptr, 0, static_cast<uint32_t>(text.size()), text.data(),
                             static_cast<uint32_t>(ctl.size()), ctl.data());
    if (c.why != std::string("noise")) {
      EXPECT_EQ(std::string(text.data(), static_cast<size_t>(std::max(got, 0))), c.text);
      EXPECT_EQ(area->ops->GetControlLength(msg), c.controlLength);
      EXPECT_EQ(area->ops->GetTextLength(msg), c.text.size());
    }
    EXPECT_LE(got, static_cast<int32_t>(text.size()));
    EXPECT_LT(std::strlen(ctl.data()), ctl.size());
    EXPECT_EQ(area->ops->CloseMsg(msg), 0);
  }
  Close(area);
}

TEST_F(MsgDirTest, KillMsgRemovesFileAndNumber) {
  for (uint32_t i = 1; i <= 5; ++i) Touch(i);
  MSGAREA *area = Open(AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->ops->SetHighWaterMark(area, 4), 0);

  EXPECT_EQ(area->ops->KillMsg(area, 3), 0);
  EXPECT_FALSE(FileExists(File(3)));
  EXPECT_EQ(Numbers(area), (std::vector<uint32_t>{1, 2, 4, 5}));
  EXPECT_EQ(area->highWater, 2u);
  EXPECT_EQ(area->ops->KillMsg(area, 3), -1);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);

  EXPECT_EQ(area->ops->KillMsg(area, 5), 0);
  EXPECT_EQ(area->highestMsg, 4u);
  EXPECT_EQ(area->highWater, 2u);  // above the mark: unchanged

  // The file went away behind the driver's back.
  unlink(File(4).c_str());
  EXPECT_EQ(area->ops->KillMsg(area, 4), -1);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  Close(area);
}

TEST_F(MsgDirTest, NumbersAndIdsAndRelativeNumbers) {
  for (uint32_t i : {2u, 4u, 6u}) Touch(i, "x");
  MSGAREA *area = Open(AREA_MSGDIR);
  ASSERT_NE(area, nullptr);
  const AREAOPS &ops = *area->ops;

  EXPECT_EQ(ops.NumToUid(area, 4), 4u);
  EXPECT_EQ(ops.NumToUid(area, 5), 0u);
  struct Lookup {
    uint32_t uid;
    uint16_t kind;
    uint32_t number;
  } lookups[] = {
      {4, UID_EXACT, 4},    {5, UID_EXACT, 0},    {4, UID_NEXT, 4},
      {5, UID_NEXT, 6},     {7, UID_NEXT, 0},     {5, UID_PREVIOUS, 4},
      {6, UID_PREVIOUS, 6}, {1, UID_PREVIOUS, 0}, {4, 9, 0},
  };
  for (const Lookup &l : lookups) {
    EXPECT_EQ(ops.UidToNum(area, l.uid, l.kind), l.number) << l.uid << " kind " << l.kind;
  }

  // Walk the area through the relative numbers.
  auto step = [&](uint32_t relative) -> uint32_t {
    MSGHANDLE *msg = ops.OpenMsg(area, MSGMODE_READ, relative);
    if (msg == nullptr) return 0;
    ops.CloseMsg(msg);
    return area->currentMsg;
  };
  EXPECT_EQ(step(MSGNUM_CURRENT), 0u);  // nothing is current yet
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  EXPECT_EQ(step(MSGNUM_NEXT), 2u);
  EXPECT_EQ(step(MSGNUM_NEXT), 4u);
  EXPECT_EQ(step(MSGNUM_CURRENT), 4u);
  EXPECT_EQ(step(MSGNUM_PREVIOUS), 2u);
  EXPECT_EQ(step(MSGNUM_PREVIOUS), 0u);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  EXPECT_EQ(area->currentMsg, 2u);
  EXPECT_EQ(step(6), 6u);
  EXPECT_EQ(step(MSGNUM_NEXT), 0u);

  // Plain numbers must be listed; modes open the file as asked.
  EXPECT_EQ(ops.OpenMsg(area, MSGMODE_READ, 3), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  EXPECT_EQ(ops.OpenMsg(area, 7, 2), nullptr);
  MSGHANDLE *msg = ops.OpenMsg(area, MSGMODE_WRITE, 4);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(ops.WriteMsg(msg, 1, nullptr, "yz", 2, 2, 0, nullptr), 0);
  XMSG x;
  EXPECT_EQ(ops.ReadMsg(msg, &x, 0, 0, nullptr, 0, nullptr), -1);  // opened write-only
  EXPECT_EQ(ferrolerr, MBERR_BADFILE);
  EXPECT_EQ(ops.CloseMsg(msg), 0);
  EXPECT_EQ(ReadFile(File(4)), "xyz");
  Close(area);
}

}  // namespace
