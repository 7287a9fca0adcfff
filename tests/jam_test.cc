// The JAM driver through the library: the exact bytes of a new base and a
// posting, what reading gives back, area types and attributes, read-only
// opens, damaged bases, short writes at every write of a posting, the
// bounded wait for the lock, and deletion.
#include "msgbase/jam/jam.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "msgbase/dates.h"
#include "msgbase/jam/jamcheck.h"
#include "msgbase/jam/jamdriver.h"
#include "msgbase/msgbase.h"
#include "msgbase/structrw/jamrec.h"
#include "tests/support/fake_clock.h"
#include "tests/support/jam_helpers.h"
#include "tests/support/oscalls_guard.h"
#include "tests/support/sleep_recorder.h"
#include "tests/support/stored_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

// The posting time as JAM stores it: the local date and time counted as UTC.
uint32_t AsJamSeconds(int year, int month, int day, int h, int m, int s) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return static_cast<uint32_t>(timegm(&t));
}

XMSG Header(const char *from, const char *to, const char *subject, uint32_t attributes) {
  XMSG x;
  std::memset(&x, 0, sizeof x);
  x.attributes = attributes;
  std::strcpy(x.fromName, from);
  std::strcpy(x.toName, to);
  std::strcpy(x.subject, subject);
  x.origAddr = {2, 280, 5555, 0};
  x.destAddr = {2, 280, 5555, 0};
  struct tm t {};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 16;
  t.tm_hour = 11;
  t.tm_min = 59;
  t.tm_sec = 58;
  TmToStamp(&t, &x.dateWritten);
  x.dateArrived = x.dateWritten;
  return x;
}

const char kControl[] =
    "\x01MSGID: 2:280/5555 12345678\x01"
    "CHRS: IBMPC 2";
const char kEchoText[] =
    "Line one\r\r--- T\r * Origin: O (2:280/5555)\rSEEN-BY: 280/5555 281/1\rSEEN-BY: 282/1\r";

class JamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MBINIT init{0, 2, 0};
    MbOpenLibrary(&init);
  }
  std::string Base() const { return dir_.Path("base"); }
  MSGAREA *Open(uint16_t mode = AREAMODE_OPEN_OR_CREATE, uint16_t type = AREA_JAM | AREA_ECHO) {
    return MbOpenArea(Base().c_str(), mode, type);
  }
  std::string File(const char *ext) const { return dir_.Read(std::string("base.") + ext); }
  // Posts count messages into the base and closes it.
  void PostMessages(int count, uint16_t type = AREA_JAM | AREA_ECHO) {
    MSGAREA *area = Open(AREAMODE_OPEN_OR_CREATE, type);
    ASSERT_NE(area, nullptr);
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(JamPostOne(area, Header("Sysop", "All", "Hello", 0), kControl, kEchoText), 0);
    }
    ASSERT_EQ(area->ops->CloseArea(area), 0);
  }

  TempDir dir_;
  FakeClock clock_{LocalTime(2026, 12, 16, 12, 0, 0)};
};

TEST_F(JamTest, PostingIntoANewBaseWritesTheseFourFiles) {
  PostMessages(1);
  const uint32_t now = AsJamSeconds(2026, 12, 16, 12, 0, 0);
  EXPECT_EQ(File("jhr").substr(0, 1024), std::string("JAM\0", 4) + U32(now) + U32(1) + U32(1) +
                                             U32(0xFFFFFFFF) + U32(1) + std::string(1000, '\0'));
  // Echomail: an origin address and no destination.
  const std::string fields = Subfield(0, "2:280/5555") + Subfield(2, "Sysop") + Subfield(3, "All") +
                             Subfield(6, "Hello") + Subfield(4, "2:280/5555 12345678") +
                             Subfield(2000, "CHRS: IBMPC 2") + Subfield(2001, "280/5555 281/1") +
                             Subfield(2001, "282/1");
  const std::string text = "Line one\r\r--- T\r * Origin: O (2:280/5555)\r";
  const std::string header =
      std::string("JAM\0", 4) + U16(1) + U16(0) + U32(static_cast<uint32_t>(fields.size())) +
      U32(0) + U32(JamNameCrc("2:280/5555 12345678", 19)) + U32(0xFFFFFFFF) + U32(0) + U32(0) +
      U32(0) + U32(AsJamSeconds(2026, 12, 16, 11, 59, 58)) + U32(0) + U32(now) + U32(1) +
      U32(JAMATTR_LOCAL | JAMATTR_TYPEECHO) + U32(0) + U32(0) +
      U32(static_cast<uint32_t>(text.size())) + U32(0xFFFFFFFF) + U32(0);
  EXPECT_EQ(File("jhr").substr(1024), header + fields);
  EXPECT_EQ(File("jdt"), text);
  EXPECT_EQ(File("jdx"), U32(0xC4E78E22) + U32(1024));
  EXPECT_TRUE(dir_.Exists("base.jlr"));
  EXPECT_EQ(File("jlr"), "");
  EXPECT_TRUE(JamSound(Base()));
}

TEST_F(JamTest, ReadingGivesBackHeaderControlAndText) {
  struct Case {
    uint16_t type;
    uint32_t attributes;
    std::string control;  // as written
    std::string text;
    std::string controlBack;  // as read: INTL, FMPT and TOPT are not stored
    uint32_t typeBit;
  } cases[] = {
      {AREA_JAM | AREA_ECHO, 0, kControl, kEchoText, kControl, JAMATTR_TYPEECHO},
      {AREA_JAM | AREA_ECHO, A_PRIVATE, "\x01MSGID: 1:2/3 abcdef01\x01REPLY: 1:2/4 01\x01PID: X 1",
       "Body\rSEEN-BY: 1/2\r\x01PATH: 2/3\r\x01PATH: 4/5\r",
       "\x01MSGID: 1:2/3 abcdef01\x01REPLY: 1:2/4 01\x01PID: X 1", JAMATTR_TYPEECHO},
      {AREA_JAM, A_PRIVATE | A_CRASH | A_KILL | A_FILE | A_RRQ,
       "\x01INTL 2:280/1 2:280/5555\x01"
       "FMPT 3\x01TOPT 4\x01MSGID: 2:280/5555.3 1\x01"
       "FLAGS DIR\x01TZUTC: 0100\x01Via 2:280/5555 x",
       "Netmail text\r",
       "\x01MSGID: 2:280/5555.3 1\x01"
       "FLAGS DIR\x01TZUTC: 0100\x01Via 2:280/5555 x",
       JAMATTR_TYPENET},
      {AREA_JAM | AREA_LOCAL, 0, "", "Local\r--- T\r", "", JAMATTR_TYPELOCAL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    MSGAREA *area = Open(AREAMODE_OPEN_OR_CREATE, c.type);
    ASSERT_NE(area, nullptr);
    XMSG written = Header("Sysop", "Mary Smith", "Re: things", c.attributes);
    written.origAddr.point = 3;
    written.destAddr = {1, 2, 4, 0};
    ASSERT_EQ(JamPostOne(area, written, c.control, c.text), 0);
    const uint32_t number = area->highestMsg;

    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, number);
    ASSERT_NE(msg, nullptr);
    XMSG back;
    char control[512] = {};
    char text[512] = {};
    ASSERT_EQ(area->ops->GetTextLength(msg), c.text.size());
    ASSERT_EQ(area->ops->ReadMsg(msg, &back, 0, sizeof text, text, sizeof control, control),
              static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_EQ(std::string(control), c.controlBack);
    EXPECT_EQ(area->ops->GetControlLength(msg),
              c.controlBack.empty() ? 0u : c.controlBack.size() + 1);
    XMSG expected = written;
    expected.attributes |= A_LOCAL;
    // Only netmail stores a destination address.
    if (c.typeBit != JAMATTR_TYPENET) expected.destAddr = {0, 0, 0, 0};
    StampToDateText(&expected.dateWritten, expected.dateText);
    EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0);
    // The text read from an offset, across the end of the stored text into
    // the rebuilt SEEN-BY lines.
    char tail[8] = {};
    const uint32_t from = static_cast<uint32_t>(c.text.size()) - 5;
    EXPECT_EQ(area->ops->ReadMsg(msg, nullptr, from, 5, tail, 0, nullptr), 5);
    EXPECT_EQ(std::string(tail), c.text.substr(from));
    EXPECT_EQ(area->ops->CloseMsg(msg), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);

    const std::string jhr = File("jhr");
    const size_t at = Le32(File("jdx"), (number - 1) * 8 + 4);
    EXPECT_EQ(Le32(jhr, at + 52) & 0x03800000u, c.typeBit);
    EXPECT_EQ(Le32(File("jdx"), (number - 1) * 8), JamNameCrc("mary smith", 10));
  }
  EXPECT_TRUE(JamSound(Base()));
}

TEST_F(JamTest, ReadOnlyOpenCreatesAndWritesNothing) {
  ferrolerr = MBERR_NONE;
  EXPECT_EQ(Open(AREAMODE_READONLY), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  EXPECT_FALSE(dir_.Exists("base.jhr"));
  EXPECT_FALSE(dir_.Exists("base.jdt"));

  PostMessages(2);
  const std::string before = File("jhr") + File("jdt") + File("jdx");
  MSGAREA *area = Open(AREAMODE_READONLY);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->msgCount, 2u);
  EXPECT_EQ(area->ops->OpenMsg(area, MSGMODE_CREATE, 0), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_WRITEFAIL);
  EXPECT_EQ(area->ops->KillMsg(area, 1), -1);
  EXPECT_EQ(area->ops->LockArea(area), -1);
  EXPECT_EQ(ferrolerr, MBERR_WRITEFAIL);
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, 2);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(area->ops->WriteMsg(msg, 1, nullptr, "x", 1, 1, 0, nullptr), -1);
  EXPECT_EQ(area->ops->CloseMsg(msg), 0);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_TRUE(File("jhr") + File("jdt") + File("jdx") == before);
}

// The three files of a base, to damage in memory and write back.
struct BaseFiles {
  std::string jhr, jdt, jdx;
  size_t second() const { return Le32(jdx, 12); }  // the 2nd message's header
};

TEST_F(JamTest, DamagedBasesAreRefusedAndCheckedInTheRightFile) {
  // Each case damages a sound two-message base; the damage is found at open
  // or at message 2, and the check names the file it is in. Message 2 is the
  // last: a writer, which appends after it, refuses the base at the open
  // when it runs past its files (its bytes would take in the next message's).
  struct Case {
    const char *what;
    void (*damage)(BaseFiles &f);
    bool atOpen;      // every open refuses the base
    bool writerOpen;  // a writer's open refuses it
    const char *checkFile;
  } cases[] = {
      {"signature", [](BaseFiles &f) { f.jhr[0] = 'X'; }, true, true, "jhr"},
      {"short base header", [](BaseFiles &f) { f.jhr.resize(1000); }, true, true, "jhr"},
      {"index not whole records", [](BaseFiles &f) { f.jdx += '\x01'; }, true, true, "jdx"},
      {"index offset past base.jhr", [](BaseFiles &f) { f.jdx.replace(12, 4, U32(0x7FFFFFF0)); },
       false, true, "jdx"},
      {"header signature", [](BaseFiles &f) { f.jhr.replace(f.second(), 4, "XXXX"); }, false, true,
       "jhr"},
      {"SubfieldLen past the file",
       [](BaseFiles &f) { f.jhr.replace(f.second() + 8, 4, U32(0x00FFFFFF)); }, false, true, "jhr"},
      {"SubfieldLen one past the file",
       [](BaseFiles &f) { f.jhr.replace(f.second() + 8, 4, U32(Le32(f.jhr, f.second() + 8) + 1)); },
       false, true, "jhr"},
      {"TxtLen past base.jdt", [](BaseFiles &f) { f.jhr.replace(f.second() + 64, 4, U32(100000)); },
       false, true, "jdt"},
      {"text one byte past base.jdt", [](BaseFiles &f) { f.jdt.pop_back(); }, false, true, "jdt"},
      {"MessageNumber", [](BaseFiles &f) { f.jhr.replace(f.second() + 48, 4, U32(7)); }, false,
       false, "jhr"},
      {"DatLen past SubfieldLen",
       [](BaseFiles &f) { f.jhr.replace(f.second() + 76 + 4, 4, U32(5000)); }, false, false, "jhr"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string base = dir.Path("base");
    MSGAREA *area = MbOpenArea(base.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM | AREA_ECHO);
    ASSERT_NE(area, nullptr);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(JamPostOne(area, Header("A", "B", "C", 0), kControl, kEchoText), 0);
    }
    ASSERT_EQ(area->ops->CloseArea(area), 0);
    BaseFiles f{dir.Read("base.jhr"), dir.Read("base.jdt"), dir.Read("base.jdx")};
    c.damage(f);
    dir.Write("base.jhr", f.jhr);
    dir.Write("base.jdt", f.jdt);
    dir.Write("base.jdx", f.jdx);

    for (uint16_t mode : {AREAMODE_OPEN_OR_CREATE, AREAMODE_READONLY}) {
      SCOPED_TRACE(mode);
      ferrolerr = MBERR_NONE;
      area = MbOpenArea(base.c_str(), mode, AREA_JAM | AREA_ECHO);
      if (c.atOpen || (c.writerOpen && mode != AREAMODE_READONLY)) {
        EXPECT_EQ(area, nullptr);
        EXPECT_EQ(ferrolerr, MBERR_BADFILE);
        continue;
      }
      ASSERT_NE(area, nullptr);
      EXPECT_EQ(area->ops->OpenMsg(area, MSGMODE_READ, 2), nullptr);
      EXPECT_EQ(ferrolerr, MBERR_BADFILE);
      MSGHANDLE *first = area->ops->OpenMsg(area, MSGMODE_READ, 1);
      EXPECT_NE(first, nullptr);
      if (first != nullptr) area->ops->CloseMsg(first);
      EXPECT_EQ(area->ops->CloseArea(area), 0);
    }
    // Nothing stored was overwritten by the attempt.
    EXPECT_TRUE(dir.Read("base.jhr") == f.jhr && dir.Read("base.jdt") == f.jdt &&
                dir.Read("base.jdx") == f.jdx);

    ProblemList problems;
    EXPECT_EQ(JamCheckBase(base.c_str(), &problems), MBCHECK_PROBLEMS);
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0].substr(0, 5), std::string(c.checkFile) + ": ") << problems[0];
  }
}

TEST_F(JamTest, AShortWriteAtAnyWriteOfAPostingLeavesTheBaseAsItWas) {
  PostMessages(1);
  const std::string before = File("jhr") + "|" + File("jdt") + "|" + File("jdx");
  // A posting into an existing base makes four writes: text, header, index
  // record, base header.
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    MSGAREA *area = Open();
    ASSERT_NE(area, nullptr);
    {
      OsCallsGuard guard;
      guard.ShortWriteOn(nth);
      ferrolerr = MBERR_NONE;
      EXPECT_EQ(JamPostOne(area, Header("Sysop", "All", "Hello", 0), kControl, kEchoText), -1);
      EXPECT_EQ(ferrolerr, MBERR_WRITEFAIL);
      EXPECT_EQ(guard.writes(), nth == 4 ? 5 : nth);  // a torn base header is put back
    }
    EXPECT_EQ(area->ops->CloseArea(area), 0);
    EXPECT_TRUE(File("jhr") + "|" + File("jdt") + "|" + File("jdx") == before);
    EXPECT_TRUE(JamSound(Base()));
  }
  // And the next posting goes in as message 2.
  PostMessages(1);
  EXPECT_EQ(Le32(File("jhr"), 12), 2u);
  EXPECT_TRUE(JamSound(Base()));
}

TEST_F(JamTest, TheLockIsWaitedForBoundedAndTheBaseIsFreeBetweenMessages) {
  PostMessages(1);
  MBINIT init{0, 2, 0};
  MbOpenLibrary(&init);
  ASSERT_EQ(mi.sharing, 1);
  SleepRecorder pauses;
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->LockArea(area), 0);
  const std::string before = File("jhr") + File("jdt") + File("jdx");
  {
    OsCallsGuard guard;
    guard.RefuseLocksFrom(1);
    pauses.Clear();
    ferrolerr = MBERR_NONE;
    EXPECT_EQ(JamPostOne(area, Header("Sysop", "All", "Hello", 0), kControl, kEchoText), -1);
    EXPECT_EQ(ferrolerr, MBERR_WRITEFAIL);
    EXPECT_EQ(guard.locks(), static_cast<int>(JAM_LOCK_TRIES));
    EXPECT_EQ(pauses.count(), static_cast<int>(JAM_LOCK_TRIES - 1));
    EXPECT_EQ(pauses.total(), (JAM_LOCK_TRIES - 1) * JAM_LOCK_PAUSE_MS);
  }
  EXPECT_TRUE(File("jhr") + File("jdt") + File("jdx") == before);

  // With the area locked for a batch and a message just posted, another
  // process takes byte 0 of base.jhr without waiting: no whole-file lock and
  // no byte is held between messages.
  ASSERT_EQ(JamPostOne(area, Header("Sysop", "All", "Hello", 0), kControl, kEchoText), 0);
  pid_t child = fork();
  if (child == 0) {
    int fd = ::open((Base() + ".jhr").c_str(), O_RDWR);
    struct flock byte {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = 0;
    byte.l_len = 1;
    struct flock whole = byte;
    whole.l_len = 0;
    _exit(fd >= 0 && fcntl(fd, F_SETLK, &byte) == 0 && fcntl(fd, F_SETLK, &whole) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(area->ops->UnlockArea(area), 0);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_TRUE(JamSound(Base()));
}

TEST_F(JamTest, KillMarksDeletedAndNumbersSkipIt) {
  PostMessages(3);
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  const uint32_t modBefore = Le32(File("jhr"), 8);
  const uint32_t secondHeader = Le32(File("jdx"), 12);
  ASSERT_EQ(area->ops->KillMsg(area, 2), 0);
  EXPECT_EQ(area->ops->KillMsg(area, 2), -1);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  EXPECT_EQ(area->msgCount, 2u);
  const std::string jhr = File("jhr");
  const std::string jdx = File("jdx");
  EXPECT_EQ(jdx.substr(8, 8), U32(0xFFFFFFFF) + U32(0xFFFFFFFF));
  EXPECT_EQ(Le32(jhr, 12), 2u);
  EXPECT_EQ(Le32(jhr, 8), modBefore + 1);
  // The header stays where it was, marked DELETED.
  EXPECT_EQ(Le32(jhr, secondHeader), JAM_SIGNATURE);
  EXPECT_EQ(Le32(jhr, secondHeader + 52) & JAMATTR_DELETED, JAMATTR_DELETED);
  EXPECT_EQ(area->ops->NumToUid(area, 2), 0u);
  EXPECT_EQ(area->ops->NumToUid(area, 3), 3u);
  EXPECT_EQ(area->ops->UidToNum(area, 2, UID_EXACT), 0u);
  EXPECT_EQ(area->ops->UidToNum(area, 2, UID_NEXT), 3u);
  EXPECT_EQ(area->ops->UidToNum(area, 2, UID_PREVIOUS), 1u);
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, 1);
  ASSERT_NE(msg, nullptr);
  area->ops->CloseMsg(msg);
  msg = area->ops->OpenMsg(area, MSGMODE_READ, MSGNUM_NEXT);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(area->currentMsg, 3u);
  area->ops->CloseMsg(msg);
  EXPECT_EQ(area->ops->OpenMsg(area, MSGMODE_READ, MSGNUM_NEXT), nullptr);
  EXPECT_EQ(area->ops->GetHighWaterMark(area), 0u);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_TRUE(JamSound(Base()));
}

TEST_F(JamTest, ACountLeftShortByAStoppedChangeIsRepairedAtTheNextChange) {
  // A run killed after its index record and before its base header leaves
  // ActiveMsgs one short and base.jdx the newer file. The next change counts
  // the index again; a short count in a base whose header was written last
  // is not such a state and is left as it is.
  for (bool indexNewer : {true, false}) {
    SCOPED_TRACE(indexNewer);
    TempDir dir;
    const std::string base = dir.Path("base");
    MSGAREA *area = MbOpenArea(base.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM | AREA_ECHO);
    ASSERT_NE(area, nullptr);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(JamPostOne(area, Header("A", "B", "C", 0), kControl, kEchoText), 0);
    }
    std::string jhr = dir.Read("base.jhr");
    jhr.replace(12, 4, U32(1));
    const std::string jdx = dir.Read("base.jdx");
    struct timespec pause = {0, 20000000};
    if (indexNewer) {
      dir.Write("base.jhr", jhr);
      nanosleep(&pause, nullptr);
      dir.Write("base.jdx", jdx);
    } else {
      dir.Write("base.jdx", jdx);
      nanosleep(&pause, nullptr);
      dir.Write("base.jhr", jhr);
    }
    EXPECT_EQ(MbAreaRepairNote(area), nullptr);
    ASSERT_EQ(JamPostOne(area, Header("A", "B", "C", 0), kControl, kEchoText), 0);
    // The repair is reported as the other drivers' are; a count that is
    // left alone is no repair.
    const char *note = MbAreaRepairNote(area);
    EXPECT_EQ(note != nullptr ? std::string(note) : "",
              indexNewer ? "recounted the messages after an interrupted change: ActiveMsgs 2, not 1"
                         : "");
    ASSERT_EQ(area->ops->CloseArea(area), 0);
    EXPECT_EQ(Le32(dir.Read("base.jhr"), 12), indexNewer ? 3u : 2u);
    EXPECT_EQ(JamSound(base), indexNewer);
  }
}

TEST_F(JamTest, AChangeFollowsFilesPutInPlaceOfTheBase) {
  // A maintenance program packs the base while a posting run has it open: it
  // renames new files over the old ones. The next message goes into the new
  // files, never into the old ones that no one reads any more.
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->LockArea(area), 0);
  ASSERT_EQ(JamPostOne(area, Header("A", "First", "C", 0), kControl, kEchoText), 0);
  for (const char *ext : {"jhr", "jdt", "jdx"}) {
    const std::string name = std::string("base.") + ext;
    dir_.Write(name + ".new", dir_.Read(name));
    ASSERT_EQ(::rename(dir_.Path(name + ".new").c_str(), dir_.Path(name).c_str()), 0);
  }
  ASSERT_EQ(JamPostOne(area, Header("A", "Second", "C", 0), kControl, kEchoText), 0);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_EQ(File("jdx").size(), 16u);
  EXPECT_EQ(Le32(File("jhr"), 12), 2u);
  EXPECT_NE(File("jhr").find("Second"), std::string::npos);
  EXPECT_TRUE(JamSound(Base()));
}

TEST_F(JamTest, ABatchLooksAtTheFilesAgainWhenAnotherProgramChangedTheBase) {
  // Between two changes of a batch another program adds a message: whole, or
  // stopped after its index record (its base header never written, base.jdx
  // the newer file). The batch's next message goes after it, never over it,
  // and a stopped change's count is recounted.
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped);
    TempDir dir;
    const std::string base = dir.Path("base");
    MSGAREA *area = MbOpenArea(base.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM | AREA_ECHO);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->LockArea(area), 0);
    ASSERT_EQ(JamPostOne(area, Header("A", "B", "First", 0), kControl, kEchoText), 0);
    const std::string left = dir.Read("base.jhr").substr(0, 1024);

    MSGAREA *other = MbOpenArea(base.c_str(), AREAMODE_EXISTING, AREA_JAM | AREA_ECHO);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(JamPostOne(other, Header("A", "B", "Other", 0), kControl, kEchoText), 0);
    ASSERT_EQ(other->ops->CloseArea(other), 0);
    if (stopped) {
      std::string jhr = dir.Read("base.jhr");
      jhr.replace(0, 1024, left);
      const std::string jdx = dir.Read("base.jdx");
      dir.Write("base.jhr", jhr);
      struct timespec pause = {0, 20000000};
      nanosleep(&pause, nullptr);
      dir.Write("base.jdx", jdx);
    }
    const std::string before = dir.Read("base.jhr").substr(1024);
    ASSERT_EQ(JamPostOne(area, Header("A", "B", "Third", 0), kControl, kEchoText), 0);
    EXPECT_EQ(MbAreaRepairNote(area) != nullptr, stopped);
    ASSERT_EQ(area->ops->UnlockArea(area), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);

    const std::string jhr = dir.Read("base.jhr");
    EXPECT_EQ(jhr.substr(1024, before.size()), before);
    EXPECT_EQ(dir.Read("base.jdx").size(), 24u);
    EXPECT_EQ(Le32(jhr, 12), 3u);  // ActiveMsgs
    EXPECT_NE(jhr.find("Third"), std::string::npos);
    EXPECT_TRUE(JamSound(base));
  }
}

TEST_F(JamTest, ABatchLeavesTheHeaderFileLaterThanTheIndex) {
  // The next run takes a base whose base.jdx is not older than base.jhr for
  // one a change stopped in, and counts the whole index: a batch's end
  // stamps base.jhr, as its changes leave that to it.
  MSGAREA *area = Open();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->ops->LockArea(area), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(JamPostOne(area, Header("A", "B", "C", 0), kControl, kEchoText), 0);
  }
  ASSERT_EQ(area->ops->UnlockArea(area), 0);
  struct stat hdr, idx;
  ASSERT_EQ(::stat(dir_.Path("base.jhr").c_str(), &hdr), 0);
  ASSERT_EQ(::stat(dir_.Path("base.jdx").c_str(), &idx), 0);
  EXPECT_TRUE(
      idx.st_mtim.tv_sec < hdr.st_mtim.tv_sec ||
      (idx.st_mtim.tv_sec == hdr.st_mtim.tv_sec && idx.st_mtim.tv_nsec < hdr.st_mtim.tv_nsec));
  EXPECT_EQ(area->ops->CloseArea(area), 0);
  EXPECT_TRUE(JamSound(Base()));
}

TEST_F(JamTest, AReaderWalksALargeBaseAsItWasWhenOpened) {
  // More headers than one read window holds: walked forward and back, every
  // message reads as a writer's open reads it; a message added after the
  // open is not seen, and a header file cut after the open gives an error,
  // never bytes that were not read.
  constexpr uint32_t kCount = 3000;
  MSGAREA *writer = Open();
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(writer->ops->LockArea(writer), 0);
  for (uint32_t i = 1; i <= kCount; ++i) {
    const std::string subject = "Subject " + std::to_string(i) + std::string(i % 50, 's');
    ASSERT_EQ(JamPostOne(writer, Header("A", "B", subject.c_str(), 0), kControl,
                         std::string(i % 200, 't') + "\r"),
              0);
  }
  ASSERT_EQ(writer->ops->KillMsg(writer, 700), 0);
  ASSERT_GT(File("jhr").size(), 2 * JAM_HEADER_WINDOW);

  MSGAREA *reader = Open(AREAMODE_READONLY);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(JamPostOne(writer, Header("A", "B", "Late", 0), kControl, kEchoText), 0);
  auto subject = [](MSGAREA *area, uint32_t n) {
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, n);
    if (msg == nullptr) return std::string("<none>");
    XMSG x;
    char text[256] = {};
    area->ops->ReadMsg(msg, &x, 0, sizeof text - 1, text, 0, nullptr);
    area->ops->CloseMsg(msg);
    return std::string(x.subject) + "|" + text;
  };
  uint32_t seen = 0;
  for (uint32_t n = reader->ops->UidToNum(reader, 1, UID_NEXT); n != 0;
       n = reader->ops->UidToNum(reader, n + 1, UID_NEXT)) {
    ASSERT_EQ(subject(reader, n), subject(writer, n)) << n;
    ++seen;
  }
  EXPECT_EQ(seen, kCount - 1);
  for (int64_t n = kCount; n >= 1; n -= 7) {
    const uint32_t number = static_cast<uint32_t>(n);
    ASSERT_EQ(subject(reader, number), subject(writer, number)) << number;
  }
  EXPECT_EQ(subject(reader, kCount + 1), "<none>");
  EXPECT_EQ(reader->ops->UidToNum(reader, kCount + 1, UID_EXACT), 0u);

  const std::string jhr = File("jhr");
  ASSERT_EQ(::truncate(dir_.Path("base.jhr").c_str(), static_cast<off_t>(jhr.size() / 2)), 0);
  EXPECT_EQ(reader->ops->OpenMsg(reader, MSGMODE_READ, kCount), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_BADFILE);
  EXPECT_EQ(reader->ops->CloseArea(reader), 0);
  EXPECT_EQ(writer->ops->CloseArea(writer), 0);
}

TEST(JamDates, SecondsBecomeTheStampTheCLibraryGives) {
  // The driver's own civil-date conversion against gmtime_r: leap days,
  // century years, the ends of the 32-bit range, and a sweep in between.
  std::vector<uint32_t> seconds = {1,          86399,      86400,      951782399,
                                   951782400,  951868800,  4107542399, 4107542400,
                                   4102444800, 1709164800, 1709251199, 0xFFFFFFFFu};
  for (uint64_t s = 12345; s <= 0xFFFFFFFFull; s += 86400ull * 37 + 4321) {
    seconds.push_back(static_cast<uint32_t>(s));
  }
  for (uint32_t s : seconds) {
    time_t t = static_cast<time_t>(s);
    struct tm broken;
    ASSERT_NE(gmtime_r(&t, &broken), nullptr);
    DOSSTAMP expected{0, 0};
    TmToStamp(&broken, &expected);
    const DOSSTAMP got = JamSecondsToStamp(s);
    ASSERT_EQ(got.date, expected.date) << s;
    ASSERT_EQ(got.time, expected.time) << s;
  }
  EXPECT_EQ(JamSecondsToStamp(0).date, 0u);
}

}  // namespace
