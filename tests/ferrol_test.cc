// ferrol in-process: its command line; the library's read-only open; list,
// show and check on *.MSG areas written through the library, sound and
// damaged.
#include "ferrol/ferrol.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/msgdir/msgformat.h"
#include "msgbase/squish/squish.h"
#include "msgbase/structrw/structrw.h"
#include "render/render.h"
#include "tests/support/area_snapshot.h"
#include "tests/support/dos_stamp.h"
#include "tests/support/ferrol_run.h"
#include "tests/support/json_reader.h"
#include "tests/support/squish_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

// ---------------------------------------------------------------------------
// The command line.

TEST(FerrolCommandLine, HelpVersionAndErrors) {
  // The first two runs must succeed although nothing named x exists: --version needs no command,
  // and --help wins over the command and area written before it.
  Output v = Ferrol({"--version"});
  EXPECT_EQ(v.code, FERROL_EXIT_OK);
  EXPECT_EQ(v.out, "ferrol 1.22\n");
  Output h = Ferrol({"list", "x", "--help"});
  EXPECT_EQ(h.code, FERROL_EXIT_OK);
  // rfind with a start of 0 can match only at the very beginning, so this checks that the help
  // opens with the usage line and leaves the rest of the text free.
  EXPECT_EQ(h.out.rfind("Usage: ferrol [--json] [--zone=N] COMMAND AREA [N]\n", 0), 0u);
  EXPECT_EQ(h.err, "");

  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  // "-1" starts with a dash and so is taken for an option, not for a bad number. 4294967293 still
  // fits in 32 bits (it is 2^32 - 3) and is refused all the same, while 70000 is more than a
  // 16-bit zone can hold. The last row puts a control byte into the command name: the error must
  // print it as ^A and not send the raw byte to the terminal.
  const std::vector<Case> cases = {
      {{}, "no command given"},
      {{"lst", "a"}, "unknown command lst"},
      {{"list"}, "list needs an area"},
      {{"show", "a"}, "show needs an area and a message number"},
      {{"check", "a", "b"}, "too many arguments"},
      {{"show", "a", "0"}, "not a message number: 0"},
      {{"show", "a", "-1"}, "unknown option -1"},
      {{"show", "a", "12x"}, "not a message number: 12x"},
      {{"show", "a", "4294967293"}, "not a message number: 4294967293"},
      {{"--zone=70000", "list", "a"}, "--zone: not a zone number: 70000"},
      {{"list", "a", "--zone"}, "--zone needs a number"},
      {{"--jsn", "list", "a"}, "unknown option --jsn"},
      {{"lst\x01", "a"}, "unknown command lst^A"},
  };
  for (const Case &c : cases) {
    Output r = Ferrol(c.args);
    EXPECT_EQ(r.code, FERROL_EXIT_USAGE) << c.message;
    // The whole of stderr is compared, so a second message or a missing hint fails as well. Usage
    // errors leave stdout empty, which keeps piped output clean.
    EXPECT_EQ(r.err, std::string("ferrol: ") + c.message + "\nTry 'ferrol --help'.\n");
    EXPECT_EQ(r.out, "");
  }
}

// ---------------------------------------------------------------------------
// *.MSG areas written through the library.

XMSG Header(const char *from, const char *to, const char *subject) {
  // Zeroing the struct first is what ends the names: each strncpy below copies at most size - 1
  // bytes and adds no terminator when the source is longer, so the last byte must already be 0.
  XMSG x = {};
  std::strncpy(x.fromName, from, sizeof x.fromName - 1);
  std::strncpy(x.toName, to, sizeof x.toName - 1);
  std::strncpy(x.subject, subject, sizeof x.subject - 1);
  x.origAddr = {2, 280, 5555, 0};
  x.destAddr = {2, 280, 0, 0};
  x.attributes = A_LOCAL;
  // The written and arrived stamps differ in day and time, so output that mixed the two up would
  // fail. The seconds are even because a DOS stamp counts them in steps of two; 13:05:08 comes
  // back unchanged, 13:05:07 could not.
  x.dateWritten = Stamp(2024, 2, 29, 13, 5, 8);
  x.dateArrived = Stamp(2024, 3, 1, 8, 0, 0);
  return x;
}

void WriteBytes(const std::string &path, const std::string &bytes) {
  // Mode "wb" empties an existing file first, so a whole 3.msg can be replaced by a shorter one,
  // and an empty string leaves a file of 0 bytes. The assertion below returns from this helper
  // only; the calling test runs on, already marked as failed.
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void CopyFile(const std::string &from, const std::string &to) {
  // Overwriting must be allowed because one test copies 2.msg over the 1.msg that SetHighWater has
  // made. Without the option copy_file throws when the target exists.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Each control line starts with a 0x01 byte. The literal is split after the second one because a
// hex escape takes in as many hex digits as follow: in "\x01CHRS" the C would become part of the
// number.
const char kControl[] =
    "\x01MSGID: 2:280/5555 0badcafe\x01"
    "CHRS: IBMPC 2";
// Lines end in a bare CR, as stored in a message. The text is 113 bytes long, and Post adds one
// for the terminating NUL, which gives the 114 that list and show are expected to print.
const char kText[] =
    "Hello all,\r\rthe meeting is on Friday.\r\r--- Vanto/UNX v1.22\r"
    " * Origin: Test system (2:280/5555)\rSEEN-BY: 280/5555\r";

// SetUp only chooses the path and does not create the directory, so a test can first check how a
// missing area is treated. Post creates the area on its first call; a test that needs an empty
// area makes the directory itself.
class FerrolMsgDir : public testing::Test {
 protected:
  void SetUp() override {
    // mi is global and outlives the test, so it is put back in TearDown; otherwise settings made
    // here would reach the tests that run later in the same process.
    saved_ = mi;
    area_ = dir_.Path("area");
  }
  void TearDown() override { mi = saved_; }

  // Posts one message the way vantop does; gives its number.
  uint32_t Post(const XMSG &x, const std::string &control, const std::string &text,
                uint16_t type = AREA_MSGDIR | AREA_ECHO) {
    MBINIT init = {0, 2, 1};
    MbOpenLibrary(&init);
    MSGAREA *area = MbOpenArea(area_.c_str(), AREAMODE_OPEN_OR_CREATE, type);
    // ASSERT_NE cannot be used here, as it expands to a plain return and this method gives back a
    // value. The failure is therefore recorded with EXPECT_NE and the method left by hand. The 0
    // it returns matches none of the numbers the callers expect.
    EXPECT_NE(area, nullptr);
    if (area == nullptr) return 0;
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
    EXPECT_NE(msg, nullptr);
    // The stored length counts the terminating NUL, so "Fine.\r", six bytes, is listed with size
    // 7. An empty control string is different: it is passed as a null pointer with length 0, not
    // as a lone NUL.
    const uint32_t total = static_cast<uint32_t>(text.size() + 1);
    const uint32_t controlLength = control.empty() ? 0 : static_cast<uint32_t>(control.size() + 1);
    // The message is written in two steps. The first call stores the header and control
    // information and announces the full text length without giving any text; the second, with its
    // append argument set to 1, delivers the text. The total passed must be the same in both.
    EXPECT_EQ(area->ops->WriteMsg(msg, 0, &x, nullptr, 0, total, controlLength,
                                  control.empty() ? nullptr : control.c_str()),
              0);
    EXPECT_EQ(area->ops->WriteMsg(msg, 1, nullptr, text.c_str(), total, total, 0, nullptr), 0);
    // The number is taken from the area while it is still open, since the handle must not be used
    // after CloseArea.
    uint32_t number = area->currentMsg;
    area->ops->CloseMsg(msg);
    EXPECT_EQ(area->ops->CloseArea(area), 0);
    return number;
  }
  void SetHighWater(uint32_t mark) {
    // The area is opened as existing, so at least one Post has to come before this call. The mark
    // lives in message 1 of the area, which is why list later shows a row for it ahead of the two
    // posted messages.
    MSGAREA *area = MbOpenArea(area_.c_str(), AREAMODE_EXISTING, AREA_MSGDIR);
    ASSERT_NE(area, nullptr);
    area->ops->SetHighWaterMark(area, mark);
    EXPECT_EQ(area->ops->CloseArea(area), 0);
  }
  // A sound area: the high-water-mark message and messages 2 and 3.
  void SoundArea() {
    // The first message posted gets number 2, as number 1 belongs to the high-water mark. Later
    // tests rely on these exact numbers and on a count of 3, so the area must hold no messages
    // when this runs; an empty directory is fine.
    ASSERT_EQ(Post(Header("Sysop", "All", "Meeting"), kControl, kText), 2u);
    ASSERT_EQ(Post(Header("Other", "Sysop", "Re: Meeting"), "", "Fine.\r"), 3u);
    SetHighWater(3);
  }

  TempDir dir_;
  std::string area_;
  MBINIT saved_;
};

TEST_F(FerrolMsgDir, ReadOnlyOpenCreatesNothingAndRefusesEveryWrite) {
  MBINIT init = {0, 2, 1};
  MbOpenLibrary(&init);
  // This comes before SoundArea on purpose: the area must still be missing to show that a
  // read-only open reports it as not found and does not create the directory.
  EXPECT_EQ(MbOpenArea(area_.c_str(), AREAMODE_READONLY, AREA_MSGDIR), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  EXPECT_FALSE(dir_.Exists("area"));

  SoundArea();
  const auto before = SnapshotFiles(area_);
  MSGAREA *area = MbOpenArea(area_.c_str(), AREAMODE_READONLY, AREA_MSGDIR | AREA_ECHO);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->msgCount, 3u);
  // Creating takes 0 as the message number, the other modes name message 2, which exists. The
  // refusal can then come only from the mode and not from a missing message, and the error code
  // confirms it.
  for (uint16_t mode : {MSGMODE_CREATE, MSGMODE_WRITE, MSGMODE_READWRITE}) {
    EXPECT_EQ(area->ops->OpenMsg(area, mode, mode == MSGMODE_CREATE ? 0 : 2), nullptr);
    EXPECT_EQ(ferrolerr, MBERR_WRITEFAIL);
  }
  EXPECT_EQ(area->ops->KillMsg(area, 2), -1);
  EXPECT_EQ(ferrolerr, MBERR_WRITEFAIL);
  EXPECT_EQ(area->ops->SetHighWaterMark(area, 9), -1);
  // The refused mark of 9 must leave no trace in the open area either: reading it back still gives
  // the 3 that SoundArea saved.
  EXPECT_EQ(area->ops->GetHighWaterMark(area), 3u);
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, 2);
  ASSERT_NE(msg, nullptr);
  // A handle opened for reading cannot write either.
  EXPECT_EQ(area->ops->WriteMsg(msg, 1, nullptr, "x", 1, 1, 0, nullptr), -1);
  area->ops->CloseMsg(msg);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
  // The snapshot is compared after CloseArea, so a write that happened only on closing would be
  // caught too.
  EXPECT_EQ(SnapshotFiles(area_), before);
}

TEST_F(FerrolMsgDir, ListAndShowPrintTheStoredMessage) {
  SoundArea();
  Output list = Ferrol({"list", area_});
  EXPECT_EQ(list.code, FERROL_EXIT_OK) << list.err;
  EXPECT_EQ(list.err, "");
  // The marker names carry 0xA0 bytes, shown as stored.
  std::vector<std::string> lines;
  // Splits the output at newlines. A last piece without a newline is dropped, so a row that is not
  // properly ended makes the count below come out wrong. Four lines are one heading and three
  // messages, the mark included.
  for (size_t at = 0, end; (end = list.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(list.out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 4u) << list.out;
  EXPECT_EQ(lines[0],
            " Msg#     UID  Written              From                  To                    "
            "Subject                                   Size");
  // The high-water-mark message is dated when the mark was saved; its marker
  // names carry 0xA0 bytes, shown as stored.
  EXPECT_EQ(lines[1].substr(0, 15), "    1       1  ");
  // The number and uid columns take 15 characters and the date 19, so the sender starts at 34.
  // Skipping characters 15 to 33 leaves out the one part of this row that depends on when the test
  // runs.
  EXPECT_EQ(lines[1].substr(34),
            "  -=|\xA0SquishMail\xA0|=-    -=|\xA0SquishMail\xA0|=-    "
            "High wadda' mark                          177");
  EXPECT_EQ(lines[2],
            "    2       2  2024-02-29 13:05:08  Sysop                 All                   "
            "Meeting                                   114");
  EXPECT_EQ(lines[3],
            "    3       3  2024-02-29 13:05:08  Other                 Sysop                 "
            "Re: Meeting                                 7");

  // Both show calls of this fixture that check addresses pass the zone, here as --zone=2 and in
  // the JSON test as two separate words, which covers both spellings.
  Output show = Ferrol({"--zone=2", "show", area_, "2"});
  EXPECT_EQ(show.code, FERROL_EXIT_OK) << show.err;
  // The stored text ends its body with two CRs, so one blank line belongs to the text and a second
  // one separates it from the trailer. The tear line, origin and SEEN-BY are taken out of the text
  // and printed under Trailer, and control lines appear without their 0x01 byte.
  EXPECT_EQ(show.out, "Message 2 of " + area_ +
                          " (*.MSG, uid 2)\n"
                          "From:        Sysop, 2:280/5555.0\n"
                          "To:          All, 2:280/0.0\n"
                          "Subject:     Meeting\n"
                          "Written:     2024-02-29 13:05:08\n"
                          "Arrived:     2024-03-01 08:00:00\n"
                          "Date text:   29 Feb 24  13:05:08\n"
                          "Attributes:  LOCAL (0x0100)\n"
                          "Reply to:    0\n"
                          "Replies:     -\n"
                          "Text size:   114 bytes\n"
                          "\n"
                          "Control information (2):\n"
                          "  MSGID: 2:280/5555 0badcafe\n"
                          "  CHRS: IBMPC 2\n"
                          "\n"
                          "Text:\n"
                          "Hello all,\n"
                          "\n"
                          "the meeting is on Friday.\n"
                          "\n"
                          "\n"
                          "Trailer:\n"
                          "--- Vanto/UNX v1.22\n"
                          " * Origin: Test system (2:280/5555)\n"
                          "SEEN-BY: 280/5555\n");
}

TEST_F(FerrolMsgDir, JsonOutputParsesBackToTheStoredValues) {
  SoundArea();
  // A name with a quote, a backslash and a high byte.
  XMSG odd = Header("Jos\xE9 \"Q\" Back\\slash", "All", "Caf\xE9");
  odd.origAddr.point = 7;
  odd.attributes = A_PRIVATE | A_LOCAL;
  ASSERT_EQ(Post(odd, kControl, "Line\r"), 4u);

  JsonValue list = ParsedJson(Ferrol({"--json", "list", area_}).out);
  EXPECT_EQ(list["format"].string, "*.MSG");
  // The four entries are the mark, messages 2 and 3, and the one posted above, so index 3 is
  // message 4.
  ASSERT_EQ(list["messages"].array.size(), 4u);
  const JsonValue &m = list["messages"].array[3];
  EXPECT_EQ(m["number"].number, 4);
  EXPECT_EQ(m["uid"].number, 4);
  EXPECT_EQ(m["from"].string, "Jos\xE9 \"Q\" Back\\slash");
  EXPECT_EQ(m["subject"].string, "Caf\xE9");
  EXPECT_EQ(m["written"].string, "2024-02-29 13:05:08");
  // "Line\r" is five bytes, and the terminating NUL makes six.
  EXPECT_EQ(m["text_size"].number, 6);

  Output raw = Ferrol({"--json", "--zone", "2", "show", area_, "4"});
  EXPECT_EQ(raw.code, FERROL_EXIT_OK);
  JsonValue show = ParsedJson(raw.out);
  EXPECT_EQ(show["from"].string, "Jos\xE9 \"Q\" Back\\slash");
  EXPECT_EQ(show["orig"]["zone"].number, 2);
  EXPECT_EQ(show["orig"]["point"].number, 7);  // kept in the header's times_read/cost
  EXPECT_EQ(show["attributes"]["value"].number, A_PRIVATE | A_LOCAL);
  ASSERT_EQ(show["attributes"]["names"].array.size(), 2u);
  // The names follow the order of the bits from the lowest up, so the private flag comes first and
  // LOCAL second.
  EXPECT_EQ(show["attributes"]["names"].array[1].string, "LOCAL");
  EXPECT_EQ(show["arrived"].string, "2024-03-01 08:00:00");
  ASSERT_EQ(show["control"].array.size(), 2u);
  EXPECT_EQ(show["control"].array[0].string, "MSGID: 2:280/5555 0badcafe");
  ASSERT_EQ(show["text"].array.size(), 1u);
  EXPECT_EQ(show["text"].array[0].string, "Line");
  // A trailer part that the message does not have is null, which lets a reader of the JSON tell it
  // from one that is present but empty.
  EXPECT_EQ(show["trailer"]["tear"].kind, JsonValue::kNull);

  JsonValue two = ParsedJson(Ferrol({"--json", "show", area_, "2"}).out);
  EXPECT_EQ(two["trailer"]["origin"].string, " * Origin: Test system (2:280/5555)");
  EXPECT_EQ(two["trailer"]["seen_by"].array.size(), 1u);

  Output checked = Ferrol({"--json", "check", area_});
  EXPECT_EQ(checked.code, FERROL_EXIT_OK);
  JsonValue check = ParsedJson(checked.out);
  EXPECT_TRUE(check["sound"].boolean);
  EXPECT_TRUE(check["problems"].array.empty());
}

TEST_F(FerrolMsgDir, CheckFindsSoundAreasSound) {
  ASSERT_EQ(::mkdir(area_.c_str(), 0755), 0);
  // A directory without any message file counts as a sound area; neither messages nor a high-water
  // mark are required.
  Output empty = Ferrol({"check", area_});
  EXPECT_EQ(empty.code, FERROL_EXIT_OK);
  EXPECT_EQ(empty.out, area_ + ": sound\n");
  SoundArea();
  Output sound = Ferrol({"check", area_});
  EXPECT_EQ(sound.code, FERROL_EXIT_OK) << sound.out;
  EXPECT_EQ(sound.out, area_ + ": sound\n");
  // A tosser keeping its own high-water mark in 1.msg, in its own words.
  CopyFile(area_ + "/2.msg", area_ + "/1.msg");
  Output tosserMark = Ferrol({"check", area_});
  EXPECT_EQ(tosserMark.code, FERROL_EXIT_OK) << tosserMark.out;
  EXPECT_EQ(tosserMark.out, area_ + ": sound\n");
}

TEST_F(FerrolMsgDir, CheckFlagsEveryKindOfDamage) {
  struct Case {
    const char *name;
    // A plain function pointer is enough because the lambdas capture nothing; each gets the area
    // path as its argument. They run on a fresh SoundArea, so 1.msg, 2.msg and 3.msg are there to
    // copy or spoil.
    void (*damage)(const std::string &area);
    std::vector<std::string> problems;  // each: file name and what must follow it
  };
  // The expected numbers follow how the area reads a name: leading digits up to the first other
  // character, then cut to 16 bits. So 65538 becomes 65538 - 65536 = 2, and as 2.msg exists too,
  // that one file gives two problems. A number too large for a long stays at the largest long,
  // whose low 16 bits are 65535. 007.msg is read as 7, but message 7 would be opened as 7.msg,
  // which is not there.
  const std::vector<Case> cases = {
      {"short header",
       [](const std::string &a) { WriteBytes(a + "/3.msg", std::string(189, 'x')); },
       {"/3.msg: 189 bytes, shorter than the 190-byte message header"}},
      {"empty file",
       [](const std::string &a) { WriteBytes(a + "/5.msg", ""); },
       {"/5.msg: 0 bytes, shorter than the 190-byte message header"}},
      {"one number claimed twice",
       [](const std::string &a) { CopyFile(a + "/2.msg", a + "/02.msg"); },
       {"/2.msg: duplicate message number 2 (02.msg, 2.msg)"}},
      {"leading zeros only",
       [](const std::string &a) { CopyFile(a + "/2.msg", a + "/007.msg"); },
       {"/007.msg: read as message 7, which the area opens as 7.msg (missing)"}},
      {"number 0",
       [](const std::string &a) { CopyFile(a + "/2.msg", a + "/0.msg"); },
       {"/0.msg: message number 0 does not exist (the area ignores it)"}},
      {"number beyond 65535",
       [](const std::string &a) { CopyFile(a + "/2.msg", a + "/65538.msg"); },
       {"/65538.msg: number beyond 65535 (the area reads it as message 2)",
        "/2.msg: duplicate message number 2 (2.msg, 65538.msg)"}},
      {"not a number",
       [](const std::string &a) {
         // Two names without a valid number, with different outcomes: "notes" has no leading
         // digits, reads as 0 and is ignored, while "12b" reads as 12 and so would appear in the
         // area.
         CopyFile(a + "/2.msg", a + "/notes.msg");
         CopyFile(a + "/2.msg", a + "/12b.msg");
       },
       {"/12b.msg: not a message number (the area reads it as message 12)",
        "/notes.msg: not a message number (the area ignores it)"}},
      {"a sign in front",
       [](const std::string &a) { CopyFile(a + "/2.msg", a + "/+9.msg"); },
       {"/+9.msg: not a message number (the area reads it as message 9)"}},
      {"more digits than a long holds",
       [](const std::string &a) { CopyFile(a + "/2.msg", a + "/99999999999999999999999.msg"); },
       {"/99999999999999999999999.msg: number beyond 65535 (the area reads it as message 65535)",
        "/99999999999999999999999.msg: read as message 65535, which the area opens as 65535.msg "
        "(missing)"}},
      {"upper-case name",
       [](const std::string &a) { CopyFile(a + "/2.msg", a + "/6.MSG"); },
       {"/6.MSG: not listed by the area (message files end in lower-case .msg)"}},
      {"a directory where a message belongs",
       [](const std::string &a) { ::mkdir((a + "/8.msg").c_str(), 0755); },
       {"/8.msg: not a regular file"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing. Damage left over from the previous one would add problems of
    // its own, and SoundArea would no longer get the numbers 2 and 3 it asserts.
    std::filesystem::remove_all(area_);
    SoundArea();
    c.damage(area_);
    const auto before = SnapshotFiles(area_);
    Output r = Ferrol({"check", area_});
    EXPECT_EQ(r.code, FERROL_EXIT_PROBLEMS) << r.out;
    EXPECT_EQ(r.err, "");
    for (const std::string &p : c.problems) {
      // The newline put before both strings ties the match to the start of a line and lets the
      // first line of the output match as well. Only the beginning of a line is compared, so text
      // may follow the expected words.
      EXPECT_NE(("\n" + r.out).find("\n" + area_ + p), std::string::npos)
          << "missing: " << p << "\nin:\n"
          << r.out;
    }
    // The closing line carries the number of problems, so a case fails also when check reports
    // something beyond what is listed for it. One problem is written in the singular.
    const std::string summary = area_ + ": " + std::to_string(c.problems.size()) +
                                (c.problems.size() == 1 ? " problem\n" : " problems\n");
    // Without this guard, output shorter than the summary would make the unsigned subtraction
    // below wrap round, and substr would throw instead of giving a readable failure.
    ASSERT_GE(r.out.size(), summary.size());
    EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary);
    EXPECT_EQ(SnapshotFiles(area_), before) << "check changed the area";

    JsonValue j = ParsedJson(Ferrol({"--json", "check", area_}).out);
    EXPECT_FALSE(j["sound"].boolean);
    EXPECT_EQ(j["problems"].array.size(), c.problems.size());
  }
}

TEST_F(FerrolMsgDir, ListGoesOnPastAnUnreadableMessage) {
  SoundArea();
  WriteBytes(area_ + "/3.msg", "short");
  Output r = Ferrol({"list", area_});
  EXPECT_EQ(r.code, FERROL_EXIT_UNREADABLE);
  EXPECT_EQ(r.err, "ferrol: " + area_ + "/3.msg: header unreadable (file unreadable or damaged)\n");
  // The message before the damaged one is still listed, and the damaged one gets no row, only the
  // line on stderr. The exit code tells a caller that the list is incomplete.
  EXPECT_NE(r.out.find("    2       2  "), std::string::npos);
  EXPECT_EQ(r.out.find("    3       3  "), std::string::npos);

  Output json = Ferrol({"--json", "list", area_});
  EXPECT_EQ(json.code, FERROL_EXIT_UNREADABLE);
  // Two entries remain, the high-water-mark message and message 2.
  EXPECT_EQ(ParsedJson(json.out)["messages"].array.size(), 2u);

  Output show = Ferrol({"show", area_, "3"});
  EXPECT_EQ(show.code, FERROL_EXIT_UNREADABLE);
  EXPECT_EQ(show.out, "");
  // show must name the file and the reason in the same words as list does for the same message.
  EXPECT_EQ(show.err, r.err);
}

TEST_F(FerrolMsgDir, MissingAreasAndMessagesAreErrorsThatNameTheFile) {
  Output missing = Ferrol({"list", area_});
  EXPECT_EQ(missing.code, FERROL_EXIT_NOAREA);
  EXPECT_EQ(missing.err, "ferrol: " + area_ + ": No such file or directory\n");
  EXPECT_EQ(Ferrol({"check", area_}).code, FERROL_EXIT_NOAREA);
  // Neither list nor check may create the area it was asked about.
  EXPECT_FALSE(dir_.Exists("area"));

  dir_.Write("plain", "not a directory");
  Output plain = Ferrol({"show", dir_.Path("plain"), "1"});
  EXPECT_EQ(plain.code, FERROL_EXIT_NOAREA);
  EXPECT_EQ(plain.err, "ferrol: " + dir_.Path("plain") +
                           ": not a directory (a *.MSG area is a directory; name a Squish base "
                           "as $base)\n");

  // A single name of 90 characters takes the path past the limit of 78 wherever the temporary
  // directory lies. The directory is really created, so the error can come only from the length
  // and not from a missing area.
  const std::string longPath = dir_.Path(std::string(90, 'd'));
  ASSERT_EQ(::mkdir(longPath.c_str(), 0755), 0);
  Output tooLong = Ferrol({"list", longPath});
  EXPECT_EQ(tooLong.code, FERROL_EXIT_NOAREA);
  EXPECT_EQ(tooLong.err, "ferrol: " + longPath + ": path too long (at most 78 characters)\n");

  ASSERT_EQ(::mkdir(area_.c_str(), 0755), 0);
  // An existing but empty area gets its own wording, since there is no range of numbers to offer.
  // Further down, the area holds three messages and the error gives the range 1 to 3, in which the
  // high-water-mark message counts.
  Output none = Ferrol({"show", area_, "2"});
  EXPECT_EQ(none.code, FERROL_EXIT_NOMESSAGE);
  EXPECT_EQ(none.err, "ferrol: " + area_ + ": no message 2 (the area holds no messages)\n");
  SoundArea();
  Output absent = Ferrol({"show", area_, "9"});
  EXPECT_EQ(absent.code, FERROL_EXIT_NOMESSAGE);
  EXPECT_EQ(absent.err,
            "ferrol: " + area_ + ": no message 9 (the area holds 3 messages, numbered 1 to 3)\n");
}

// ---------------------------------------------------------------------------
// Squish bases written through the library.

class FerrolSquish : public testing::Test {
 protected:
  // Unlike the *.MSG fixture, this one opens the library in SetUp, because its tests open bases
  // directly before anything is posted. base_ is the path without an extension, from which the
  // .sqd and .sqi names are formed; the $ in arg_ tells ferrol that a Squish base is meant.
  void SetUp() override {
    saved_ = mi;
    MBINIT init = {0, 2, 1};
    MbOpenLibrary(&init);
    base_ = dir_.Path("base");
    arg_ = "$" + base_;
  }
  void TearDown() override { mi = saved_; }

  // Messages 1 to 3, then message 2 deleted: two messages and a free frame.
  void SoundBase() {
    MSGAREA *area = MbOpenArea(base_.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_SQUISH | AREA_ECHO);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->LockArea(area), 0);
    // The text is 54 bytes and is stored with its NUL, hence the size of 55 in the listing.
    ASSERT_EQ(PostMessage(area, MakeHeader("All", "First"), "\x01MSGID: 2:280/5 1",
                          "Hello\r\r--- Test\r * Origin: o (2:280/5)\rSEEN-BY: 280/5\r"),
              0);
    ASSERT_EQ(PostSized(area, 40, 100, "two"), 0);
    // A_READ matters beyond the printed attributes: it sets the top bit of the name hash in the
    // index, and one of the damage cases clears that bit to see whether check compares the two.
    ASSERT_EQ(PostMessage(area, MakeHeader("Sysop", "Third", A_READ | A_PRIVATE), "", "Read.\r"),
              0);
    ASSERT_EQ(area->ops->UnlockArea(area), 0);
    // Message 2 lies between two others, so deleting it leaves a free frame in the middle of the
    // data file. The former message 3 becomes number 2 but keeps uid 3, which lets tests tell a
    // number from a uid.
    ASSERT_EQ(area->ops->KillMsg(area, 2), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
    // Confirms the base by the test's own helper before ferrol sees it, so that a later complaint
    // from check can be put down to the change a test made.
    ASSERT_TRUE(BaseIsSound(base_));
  }
  Bytes Data() { return ReadAll(base_ + ".sqd"); }
  Bytes Index() { return ReadAll(base_ + ".sqi"); }

  TempDir dir_;
  std::string base_, arg_;
  MBINIT saved_;
};

// Every byte of both listings for the fields that take the odd paths: a
// name longer than its column, control and high bytes, a stamp of zeros.
TEST_F(FerrolSquish, ListingsKeepTheirExactBytes) {
  MSGAREA *area = MbOpenArea(base_.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_SQUISH | AREA_ECHO);
  ASSERT_NE(area, nullptr);
  // The subject has 37 characters, one more than its column, so the text listing loses the final
  // full stop while the JSON keeps it. The 35 letters written into the sender's name are likewise
  // cut to 20 in the text and given whole in the JSON.
  XMSG odd = MakeHeader("To\x01\x7F\"q\"", "Caf\xE9 \\ 36 characters of subject line.");
  std::memset(odd.fromName, 'A', 35);
  // A stamp of zeros stands for no date: the text listing prints "-" and the JSON null.
  odd.dateWritten = {0, 0};
  ASSERT_EQ(PostMessage(area, odd, "", "Text.\r"), 0);
  // 1234567 bytes and the NUL make 1234568, seven digits, which fill the size column completely.
  ASSERT_EQ(PostMessage(area, MakeHeader("All", "Plain"), "", std::string(1234567, 'x')), 0);
  // A control byte whose two-character form would cross the column's end.
  XMSG straddling = MakeHeader("BBBBBBBBBBBBBBBBBBB\x02", "S");
  ASSERT_EQ(PostMessage(area, straddling, "", "T\r"), 0);
  ASSERT_EQ(area->ops->CloseArea(area), 0);

  // Fields longer than their columns are cut to them.
  Output text = Ferrol({"list", arg_});
  EXPECT_EQ(text.code, FERROL_EXIT_OK) << text.err;
  EXPECT_EQ(text.out,
            " Msg#     UID  Written              From                  To                    "
            "Subject                                   Size\n"
            "    1       1  -                    AAAAAAAAAAAAAAAAAAAA  To^A^?\"q\"  "
            "         "
            "  Caf\xE9 \\ 36 characters of subject line        7\n"
            "    2       2  1999-03-15 12:00:00  Vanto Poster          All                   "
            "Plain                                 1234568\n"
            "    3       3  1999-03-15 12:00:00  Vanto Poster          BBBBBBBBBBBBBBBBBBB   "
            "S                                           3\n");
  Output json = Ferrol({"--json", "list", arg_});
  EXPECT_EQ(json.code, FERROL_EXIT_OK) << json.err;
  EXPECT_EQ(json.out,
            "{\"area\":\"" + arg_ +
                "\",\"format\":\"Squish\",\"messages\":[\n"
                "{\"number\":1,\"uid\":1,\"written\":null,\"from\":"
                "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\",\"to\":\"To\\u0001\\u007F\\\"q\\\"\","
                "\"subject\":\"Caf\\u00E9 \\\\ 36 characters of subject line.\","
                "\"text_size\":7},\n"
                "{\"number\":2,\"uid\":2,\"written\":\"1999-03-15 12:00:00\",\"from\":"
                "\"Vanto Poster\",\"to\":\"All\",\"subject\":\"Plain\",\"text_size\":1234568},\n"
                "{\"number\":3,\"uid\":3,\"written\":\"1999-03-15 12:00:00\",\"from\":"
                "\"Vanto Poster\",\"to\":\"BBBBBBBBBBBBBBBBBBB\\u0002\",\"subject\":\"S\","
                "\"text_size\":3}\n]}\n");
}

TEST_F(FerrolSquish, ReadOnlyOpenNeverWritesWhereAWriterWould) {
  EXPECT_EQ(MbOpenArea(base_.c_str(), AREAMODE_READONLY, AREA_SQUISH), nullptr);
  EXPECT_EQ(ferrolerr, MBERR_NOTFOUND);
  EXPECT_FALSE(dir_.Exists("base.sqd"));
  EXPECT_FALSE(dir_.Exists("base.sqi"));

  SoundBase();
  // A header that a writer's close rewrites: another base path, and limits
  // that the limit rule clears.
  Bytes data = Data();
  // Ten bytes are the nine letters and their terminating NUL, so nothing of the old path remains
  // readable after the new one.
  std::memcpy(&data[kBasePath], "elsewhere", 10);
  Put32(data, kMessageLimit, 10);
  Put32(data, kProtectedCount, 9);
  WriteAll(base_ + ".sqd", data);
  // Taken after the header was altered: the read-only session must leave even these odd values as
  // they are.
  const auto before = SnapshotFiles(dir_.path());

  MSGAREA *area = MbOpenArea(base_.c_str(), AREAMODE_READONLY, AREA_SQUISH);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->msgCount, 2u);
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, 2);
  ASSERT_NE(msg, nullptr);
  XMSG header;
  EXPECT_EQ(area->ops->ReadMsg(msg, &header, 0, 0, nullptr, 0, nullptr), 0);
  // Message 2 is the one posted third, as the original second was deleted.
  EXPECT_STREQ(header.subject, "Third");
  EXPECT_EQ(area->ops->WriteMsg(msg, 1, nullptr, "x", 1, 1, 0, nullptr), -1);
  EXPECT_EQ(area->ops->CloseMsg(msg), 0);
  for (uint16_t mode : {MSGMODE_CREATE, MSGMODE_WRITE, MSGMODE_READWRITE}) {
    EXPECT_EQ(area->ops->OpenMsg(area, mode, mode == MSGMODE_CREATE ? 0 : 1), nullptr);
    EXPECT_EQ(ferrolerr, MBERR_WRITEFAIL);
  }
  EXPECT_EQ(area->ops->LockArea(area), -1);
  EXPECT_EQ(ferrolerr, MBERR_WRITEFAIL);
  EXPECT_EQ(area->ops->KillMsg(area, 1), -1);
  EXPECT_EQ(ferrolerr, MBERR_WRITEFAIL);
  EXPECT_EQ(area->ops->SetHighWaterMark(area, 1), -1);
  EXPECT_EQ(SquishSetLimits(area, 0, 0, 0), -1);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
  // Compared after the close, the moment at which a writer would store the header again.
  EXPECT_EQ(SnapshotFiles(dir_.path()), before);

  // The same open and close by a writer does rewrite the header.
  area = MbOpenArea(base_.c_str(), AREAMODE_EXISTING, AREA_SQUISH);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->ops->CloseArea(area), 0);
  // This is the counter-check to the comparison above: it shows that closing does rewrite such a
  // header. Without it, an unchanged file after the read-only session would prove little.
  EXPECT_NE(Data(), data);
}

TEST_F(FerrolSquish, ListAndShowPrintTheStoredMessages) {
  SoundBase();
  Output list = Ferrol({"list", arg_});
  EXPECT_EQ(list.code, FERROL_EXIT_OK) << list.err;
  EXPECT_EQ(list.out,
            " Msg#     UID  Written              From                  To                    "
            "Subject                                   Size\n"
            "    1       1  1999-03-15 12:00:00  Vanto Poster          All                   "
            "First                                      55\n"
            "    2       3  1999-03-15 12:00:00  Vanto Poster          Sysop                 "
            "Third                                       7\n");

  Output show = Ferrol({"show", arg_, "1"});
  EXPECT_EQ(show.code, FERROL_EXIT_OK) << show.err;
  EXPECT_EQ(show.out, "Message 1 of " + arg_ +
                          " (Squish, uid 1)\n"
                          "From:        Vanto Poster, 2:280/5.0\n"
                          "To:          All, 2:280/1.0\n"
                          "Subject:     First\n"
                          "Written:     1999-03-15 12:00:00\n"
                          "Arrived:     1999-03-15 12:00:02\n"
                          "Date text:   15 Mar 99  12:00:00\n"
                          "Attributes:  - (0x0000)\n"
                          "Reply to:    0\n"
                          "Replies:     -\n"
                          "Text size:   55 bytes\n"
                          "\n"
                          "Control information (1):\n"
                          "  MSGID: 2:280/5 1\n"
                          "\n"
                          "Text:\n"
                          "Hello\n"
                          "\n"
                          "\n"
                          "Trailer:\n"
                          "--- Test\n"
                          " * Origin: o (2:280/5)\n"
                          "SEEN-BY: 280/5\n");

  JsonValue j = ParsedJson(Ferrol({"--json", "show", arg_, "2"}).out);
  EXPECT_EQ(j["format"].string, "Squish");
  EXPECT_EQ(j["number"].number, 2);
  EXPECT_EQ(j["uid"].number, 3);  // message 2 was deleted; uids are never reused
  EXPECT_EQ(j["attributes"]["value"].number, A_READ | A_PRIVATE);
  EXPECT_TRUE(j["control"].array.empty());
  ASSERT_EQ(j["text"].array.size(), 1u);
  EXPECT_EQ(j["text"].array[0].string, "Read.");
  // 3 is a uid in this base but not a message number, and show goes by number.
  EXPECT_EQ(Ferrol({"show", arg_, "3"}).code, FERROL_EXIT_NOMESSAGE);

  Output check = Ferrol({"check", arg_});
  EXPECT_EQ(check.code, FERROL_EXIT_OK);
  EXPECT_EQ(check.out, arg_ + ": sound\n");
}

TEST_F(FerrolSquish, CheckFlagsEveryKindOfDamage) {
  // Offsets in the sound base: message frames at 256 and M3, the free frame
  // (once message 2) at F; read from the files, not assumed.
  struct Case {
    const char *name;
    // Each case changes copies of the two files in memory, which are then written back. An index
    // record has 12 bytes: the frame offset at 0, the uid at 4 and the name hash at 8. Record 1
    // therefore has its offset at 12, its uid at 16 and its hash at 20.
    void (*damage)(Bytes &data, Bytes &index, uint32_t m1, uint32_t free, uint32_t m3);
    const char *file;  // ".sqd" or ".sqi"
    const char *problem;
  };
  const std::vector<Case> cases = {
      {"frame id",
       [](Bytes &d, Bytes &, uint32_t, uint32_t f, uint32_t) { Put32(d, f, 0x12345678); }, ".sqd",
       ": frame_id is 0x12345678"},
      {"next link loops",
       [](Bytes &d, Bytes &, uint32_t m1, uint32_t, uint32_t) { Put32(d, m1 + kNextOffset, m1); },
       ".sqd", "message chain: loops back to"},
      {"back link wrong",
       [](Bytes &d, Bytes &, uint32_t, uint32_t f, uint32_t m3) { Put32(d, m3 + kPrevOffset, f); },
       ".sqd", "has prev_offset"},
      {"frame in no chain",
       [](Bytes &d, Bytes &, uint32_t, uint32_t, uint32_t) {
         // Both ends of the free chain are cleared, so the chain is consistently empty and the
         // deleted message's frame is left over, reached from neither chain.
         Put32(d, kFirstFree, 0);
         Put32(d, kLastFree, 0);
       },
       ".sqd", "is in no chain"},
      {"frame in both chains",
       [](Bytes &d, Bytes &, uint32_t, uint32_t, uint32_t m3) {
         // The free chain now starts and ends at the last message, which the message chain reaches
         // as well.
         Put32(d, kFirstFree, m3);
         Put32(d, kLastFree, m3);
       },
       ".sqd", "is in both chains"},
      {"used size beyond the frame",
       [](Bytes &d, Bytes &, uint32_t, uint32_t, uint32_t m3) {
         Put32(d, m3 + kUsedSize, 0x10000);
       },
       ".sqd", "exceeds frame_size"},
      {"message count",
       [](Bytes &d, Bytes &, uint32_t, uint32_t, uint32_t) {
         // The count and the highest number are changed together so that they agree with each
         // other; only a walk along the chain, which finds two frames, can show that they are
         // wrong.
         Put32(d, kMessageCount, 1);
         Put32(d, kHighestMessage, 1);
       },
       ".sqd", "message_count 1, but the message chain holds 2 frames"},
      {"uids out of order",
       [](Bytes &, Bytes &i, uint32_t, uint32_t, uint32_t) {
         // Swaps the uids of the two records, from 1, 3 to 3, 1.
         Put32(i, 4, 3);
         Put32(i, 16, 1);
       },
       ".sqi", "does not ascend"},
      {"uid at next_uid",
       [](Bytes &d, Bytes &, uint32_t, uint32_t, uint32_t) { Put32(d, kNextUid, 3); }, ".sqi",
       "index record 1: uid 3 is not below next_uid 3"},
      {"read bit missing from the hash",
       [](Bytes &, Bytes &i, uint32_t, uint32_t, uint32_t) {
         // Clears only the top bit, which stands for "read", and keeps the other 31. The message
         // header still has A_READ, so the stored hash no longer matches it.
         Put32(i, 20, Le32(i, 20) & 0x7FFFFFFFu);
       },
       ".sqi", "index record 1: name_hash"},
      {"index names the free frame",
       [](Bytes &, Bytes &i, uint32_t, uint32_t f, uint32_t) { Put32(i, 12, f); }, ".sqi",
       "index record 1: frame_offset"},
      {"index cut inside a record",
       [](Bytes &, Bytes &i, uint32_t, uint32_t, uint32_t) { i.resize(20); }, ".sqi",
       "index file is 20 bytes, not a whole number of 12-byte records"},
      {"end offset past the file",
       [](Bytes &d, Bytes &, uint32_t, uint32_t, uint32_t) {
         Put32(d, kEndOffset, static_cast<uint32_t>(d.size()) + 500);
       },
       ".sqd", "shorter than end_offset"},
      {"data file cut inside its header",
       [](Bytes &d, Bytes &, uint32_t, uint32_t, uint32_t) { d.resize(100); }, ".sqd",
       "data file is 100 bytes, shorter than its 256-byte header"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Both files have to go. SoundBase opens an existing base rather than replacing it, so it
    // would otherwise post into the damaged one from the case before.
    std::filesystem::remove(base_ + ".sqd");
    std::filesystem::remove(base_ + ".sqi");
    SoundBase();
    Bytes data = Data(), index = Index();
    const uint32_t m1 = Le32(data, kFirstMessage), m3 = Le32(data, kLastMessage);
    const uint32_t free = Le32(data, kFirstFree);
    // The first frame follows directly on the 256-byte base header. A free frame must exist too,
    // as several cases write to its offset or point a link at it.
    ASSERT_EQ(m1, 256u);
    ASSERT_NE(free, 0u);
    c.damage(data, index, m1, free, m3);
    WriteAll(base_ + ".sqd", data);
    WriteAll(base_ + ".sqi", index);
    const auto before = SnapshotFiles(dir_.path());

    Output r = Ferrol({"check", arg_});
    EXPECT_EQ(r.code, FERROL_EXIT_PROBLEMS) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::string lead = base_ + c.file + ": ";
    bool found = false;
    for (size_t at = 0; at < r.out.size();) {
      size_t end = r.out.find('\n', at);
      std::string line = r.out.substr(at, end - at);
      // A line counts when it starts with the right file and holds the expected words anywhere
      // after that. Other lines are allowed, since one damaged link can upset several checks at
      // once.
      found = found || (line.rfind(lead, 0) == 0 && line.find(c.problem) != std::string::npos);
      at = end + 1;
    }
    EXPECT_TRUE(found) << "no line " << lead << "..." << c.problem << " in\n" << r.out;
    JsonValue j = ParsedJson(Ferrol({"--json", "check", arg_}).out);
    EXPECT_FALSE(j["sound"].boolean);
    EXPECT_FALSE(j["problems"].array.empty());

    // Reading a damaged base never crashes or hangs; it lists what it can.
    Output list = Ferrol({"list", arg_});
    // How much can still be read depends on the damage, so three outcomes are accepted here. A
    // usage error from show would always be wrong, as its arguments are valid, and where it fails
    // it must say so with its usual prefix.
    EXPECT_TRUE(list.code == FERROL_EXIT_OK || list.code == FERROL_EXIT_UNREADABLE ||
                list.code == FERROL_EXIT_NOAREA)
        << list.code;
    for (const char *n : {"1", "2"}) {
      Output show = Ferrol({"show", arg_, n});
      EXPECT_NE(show.code, FERROL_EXIT_USAGE);
      if (show.code != FERROL_EXIT_OK) {
        EXPECT_EQ(show.err.rfind("ferrol: ", 0), 0u) << show.err;
      }
    }
    // This covers the check, list and show runs above together.
    EXPECT_EQ(SnapshotFiles(dir_.path()), before) << "ferrol changed the base";
  }
}

// What other writers leave in a sound base is no problem: any frame kind
// (the links say what a frame is), and a data file that stops inside the
// last message's text, as a writer leaves it between placing a message and
// appending its text (the library opens such a base too).
TEST_F(FerrolSquish, CheckPassesWhatOtherWritersLeave) {
  // The first two changes swap what the frames say about themselves but leave the links alone. The
  // third keeps the last frame's header, the message header and three bytes after it, cutting off
  // the rest.
  const struct {
    const char *name;
    void (*change)(Bytes &data);
  } cases[] = {
      {"kind 2 in the message chain",
       [](Bytes &d) { Put16(d, Le32(d, kFirstMessage) + kFrameKind, 2); }},
      {"kind 0 in the free chain",
       [](Bytes &d) { Put16(d, Le32(d, kFirstFree) + kFrameKind, SQFRAME_MESSAGE); }},
      {"file cut inside the last message's text",
       [](Bytes &d) { d.resize(Le32(d, kLastMessage) + SQHDR_SIZE + XMSG_SIZE + 3); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(base_ + ".sqd");
    std::filesystem::remove(base_ + ".sqi");
    SoundBase();
    Bytes data = Data();
    c.change(data);
    WriteAll(base_ + ".sqd", data);
    Output r = Ferrol({"check", arg_});
    EXPECT_EQ(r.code, FERROL_EXIT_OK) << r.out;
    EXPECT_EQ(r.out, arg_ + ": sound\n");
    // Opens the base for writing, to hold check and the library to the same view of what is
    // acceptable.
    MSGAREA *area = MbOpenArea(base_.c_str(), AREAMODE_EXISTING, AREA_SQUISH);
    ASSERT_NE(area, nullptr) << "the library refuses what check passes";
    area->ops->CloseArea(area);
  }
  // Cut inside the last frame's header, the file is short of end_offset.
  std::filesystem::remove(base_ + ".sqd");
  std::filesystem::remove(base_ + ".sqi");
  SoundBase();
  Bytes data = Data();
  // Ten bytes are less than a frame header. This marks the limit of the tolerance tested above:
  // missing text passes, a cut header does not.
  data.resize(Le32(data, kLastMessage) + 10);
  WriteAll(base_ + ".sqd", data);
  Output cut = Ferrol({"check", arg_});
  EXPECT_EQ(cut.code, FERROL_EXIT_PROBLEMS);
  EXPECT_NE(cut.out.find("shorter than end_offset"), std::string::npos) << cut.out;
}

// A writer that stores only the stamp: show gives the date from it.
TEST_F(FerrolSquish, ShowTakesAnEmptyDateTextFromTheStamp) {
  SoundBase();
  Bytes data = Data();
  // The message header follows the frame header, so fields of the message are counted from here.
  const uint32_t body = Le32(data, kFirstMessage) + SQHDR_SIZE;
  const size_t dateText = XMSG_OFF_DATE_TEXT;
  // Makes sure that the offset really points at the date text before it is wiped; otherwise the
  // test could clear some other field and still pass.
  ASSERT_EQ(std::string(reinterpret_cast<const char *>(&data[body + dateText]), 19),
            "15 Mar 99  12:00:00");
  // 20 bytes are the 19 characters and their NUL. The stamp elsewhere in the header is left alone,
  // and show must build the same text from it.
  std::fill(data.begin() + body + dateText, data.begin() + body + dateText + 20, 0);
  WriteAll(base_ + ".sqd", data);
  Output show = Ferrol({"show", arg_, "1"});
  EXPECT_EQ(show.code, FERROL_EXIT_OK) << show.err;
  EXPECT_NE(show.out.find("\nDate text:   15 Mar 99  12:00:00\n"), std::string::npos) << show.out;
}

TEST_F(FerrolSquish, AMessageCountBeyondTheIndexIsNotFollowed) {
  SoundBase();
  Bytes data = Data();
  // 0xFF000002 is 4278190082. Following that count would mean billions of attempts, so list has to
  // stop at the records the index really has: with three of them, 4278190082 - 3 = 4278190079
  // messages are reported in a single line.
  Put32(data, kMessageCount, 0xFF000002u);
  Put32(data, kHighestMessage, 0xFF000002u);
  WriteAll(base_ + ".sqd", data);
  Output list = Ferrol({"list", arg_});
  EXPECT_EQ(list.code, FERROL_EXIT_UNREADABLE);
  EXPECT_NE(list.out.find("\n    2       3  "), std::string::npos) << list.out;
  // The index file keeps the zeroed record of the deleted message: three
  // records, the third naming no message.
  EXPECT_EQ(list.err, "ferrol: " + base_ +
                          ".sqd: message 3: cannot be opened (file unreadable or damaged)\n"
                          "ferrol: " +
                          base_ +
                          ".sqi: no index record for the last 4278190079 of 4278190082 messages\n");
  // 70000 is within the false count but beyond the index, so it is reported as a missing record
  // and not as a message number the base does not have.
  Output show = Ferrol({"show", arg_, "70000"});
  EXPECT_EQ(show.code, FERROL_EXIT_UNREADABLE);
  EXPECT_EQ(show.err, "ferrol: " + base_ + ".sqi: no index record for message 70000\n");
  Output check = Ferrol({"check", arg_});
  EXPECT_EQ(check.code, FERROL_EXIT_PROBLEMS);
  EXPECT_NE(check.out.find(base_ + ".sqd: message_count 4278190082, but the message chain holds 2"),
            std::string::npos)
      << check.out;
}

TEST_F(FerrolSquish, MissingFilesAreErrorsAndStayMissing) {
  Output none = Ferrol({"check", arg_});
  EXPECT_EQ(none.code, FERROL_EXIT_NOAREA);
  EXPECT_EQ(none.err, "ferrol: " + base_ + ".sqd: No such file or directory\n");
  SoundBase();
  // With the data file in place, the error has to name the index file, the one that is really
  // missing, and a run must not create it as a writer might.
  std::filesystem::remove(base_ + ".sqi");
  for (const char *command : {"list", "check"}) {
    Output r = Ferrol({command, arg_});
    EXPECT_EQ(r.code, FERROL_EXIT_NOAREA);
    EXPECT_EQ(r.err, "ferrol: " + base_ + ".sqi: No such file or directory\n");
  }
  EXPECT_FALSE(dir_.Exists("base.sqi"));
  // A lone $ announces a Squish base but gives no path. It is reported as a missing area and not
  // as a usage error.
  Output empty = Ferrol({"list", "$"});
  EXPECT_EQ(empty.code, FERROL_EXIT_NOAREA);
  EXPECT_EQ(empty.err, "ferrol: $: no base path after the $\n");
}

}  // namespace
