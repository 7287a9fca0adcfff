// A posting never makes a damaged base worse. Small sound Squish and JAM
// bases made by this library are damaged in many ways (files cut at many
// offsets, counters and links set to wild values, loops, offsets past the
// ends), and a message is posted into each: either the posting is refused
// and every file is byte for byte as it was, or every message that could be
// read before reads the same after and the new message reads back whole.
// The bulk goes through the library as the front end drives it; a share of
// the variants (and every one named after a case met in the field) goes
// through the real vantop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ferrol/reader.h"
#include "msgbase/msgbase.h"
#include "tests/support/run_binary.h"
#include "tests/support/squish_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using Files = std::map<std::string, std::string>;  // extension -> bytes

uint32_t Word(const std::string &s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

void SetWord(std::string &s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

struct Variant {
  std::string what;
  Files files;
};

std::string Difference(const std::string &a, const std::string &b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return ": " + std::to_string(a.size()) + " bytes, was " + std::to_string(b.size()) +
         ", first difference at " + std::to_string(i);
}

// The message a posting adds, and how it must read back.
const char kNewControl[] = "\x01MSGID: 2:280/5 0badf00d";
const char kNewText[] = "The new message.\rIts second line.\r";

void OpenLibrary() {
  MBINIT init{};
  MbOpenLibrary(&init);
}

// ---------------------------------------------------------------------------
// The sound bases.

Files ReadFiles(const TempDir &dir, const std::vector<std::string> &extensions) {
  Files files;
  for (const std::string &ext : extensions) {
    if (dir.Exists("base" + ext)) files[ext] = dir.Read("base" + ext);
  }
  return files;
}

void WriteFiles(const TempDir &dir, const Files &files) {
  for (const auto &[ext, bytes] : files) dir.Write("base" + ext, bytes);
}

// Three messages of different sizes; with a free frame, four posted and the
// second deleted (its frame heads the free chain).
Files SoundSquish(bool withFree) {
  TempDir dir;
  OpenLibrary();
  MSGAREA *area = MbOpenArea(dir.Path("base").c_str(), AREAMODE_CREATE, AREA_SQUISH);
  EXPECT_NE(area, nullptr);
  if (area == nullptr) return {};
  const uint32_t count = withFree ? 4 : 3;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string number = std::to_string(i);
    EXPECT_EQ(PostSized(area, 30 + 10 * i, 60 + 90 * i, "m" + number), 0);
  }
  if (withFree) {
    EXPECT_EQ(area->ops->KillMsg(area, 2), 0);
  }
  EXPECT_EQ(area->ops->CloseArea(area), 0);
  return ReadFiles(dir, {".sqd", ".sqi"});
}

Files SoundJam(bool withDeleted) {
  TempDir dir;
  OpenLibrary();
  MSGAREA *area = MbOpenArea(dir.Path("base").c_str(), AREAMODE_CREATE, AREA_JAM);
  EXPECT_NE(area, nullptr);
  if (area == nullptr) return {};
  for (uint32_t i = 0; i < 3; ++i) {
    const std::string number = std::to_string(i);
    XMSG header = MakeHeader(("To m" + number).c_str(), "Subject");
    EXPECT_EQ(PostMessage(area, header, "\x01MSGID: 2:280/5 1234567" + number,
                          MakeText(40 + 70 * i, "m" + number)),
              0);
  }
  if (withDeleted) {
    EXPECT_EQ(area->ops->KillMsg(area, 2), 0);
  }
  EXPECT_EQ(area->ops->CloseArea(area), 0);
  return ReadFiles(dir, {".jhr", ".jdt", ".jdx", ".jlr"});
}

// ---------------------------------------------------------------------------
// The variants.

void Truncations(const Files &base, std::vector<Variant> *out) {
  for (const auto &[ext, bytes] : base) {
    if (bytes.empty()) continue;
    const size_t stride = bytes.size() / 24 + 1;
    for (size_t cut = 0; cut < bytes.size(); cut += stride) {
      Files f = base;
      f[ext].resize(cut);
      out->push_back({ext + " cut to " + std::to_string(cut), f});
    }
    Files f = base;
    f[ext].resize(bytes.size() - 1);
    out->push_back({ext + " short by one byte", f});
  }
}

// The 32-bit field at ext:at set to wild values: 0, one more and one less,
// 0xFFFFFFFF, its top bit flipped, and the extra values given.
void Words(const Files &base, const std::string &ext, size_t at, const std::string &name,
           std::vector<uint32_t> extra, std::vector<Variant> *out) {
  const uint32_t v = Word(base.at(ext), at);
  extra.insert(extra.end(), {0u, v + 1, v - 1, 0xFFFFFFFFu, v ^ 0x80000000u});
  std::vector<uint32_t> done;
  for (uint32_t value : extra) {
    if (value == v || std::find(done.begin(), done.end(), value) != done.end()) continue;
    done.push_back(value);
    Files f = base;
    SetWord(f[ext], at, value);
    out->push_back({name + " = " + std::to_string(value), f});
  }
}

std::vector<Variant> SquishVariants(const Files &base, bool truncations) {
  std::vector<Variant> out;
  if (truncations) {
    Truncations(base, &out);
    return out;
  }
  const std::string &sqd = base.at(".sqd");
  const uint32_t end = Word(sqd, kEndOffset);
  std::vector<uint32_t> frames;
  for (uint32_t at = SQBASE_SIZE; at + SQHDR_SIZE <= end && at < sqd.size();
       at += SQHDR_SIZE + Word(sqd, at + kFrameSize)) {
    frames.push_back(at);
  }
  const struct {
    size_t at;
    const char *name;
  } header[] = {{kMessageCount, "message_count"},
                {kHighestMessage, "highest_message"},
                {kHighWaterUid, "high_water_uid"},
                {kNextUid, "next_uid"},
                {kFirstMessage, "first_message_frame"},
                {kLastMessage, "last_message_frame"},
                {kFirstFree, "first_free_frame"},
                {kLastFree, "last_free_frame"},
                {kEndOffset, "end_offset"}};
  for (const auto &field : header) Words(base, ".sqd", field.at, field.name, frames, &out);
  for (uint32_t frame : frames) {
    const std::string name = "frame " + std::to_string(frame) + " ";
    for (const auto &[at, field] : {std::pair<size_t, const char *>{kNextOffset, "next_offset"},
                                    {kPrevOffset, "prev_offset"},
                                    {kFrameSize, "frame_size"},
                                    {kUsedSize, "used_size"},
                                    {kControlSize, "control_size"}}) {
      Words(base, ".sqd", frame + at, name + field, {frame, end}, &out);
    }
  }
  const std::string &sqi = base.at(".sqi");
  for (size_t k = 0; k * SQINDEX_SIZE + SQINDEX_SIZE <= sqi.size(); ++k) {
    const std::string name = "index record " + std::to_string(k) + " ";
    Words(base, ".sqi", k * SQINDEX_SIZE, name + "frame_offset", {}, &out);
    Words(base, ".sqi", k * SQINDEX_SIZE + 4, name + "uid", {}, &out);
  }
  return out;
}

std::vector<Variant> JamVariants(const Files &base, bool truncations) {
  std::vector<Variant> out;
  if (truncations) {
    Truncations(base, &out);
    return out;
  }
  for (const auto &[at, field] :
       {std::pair<size_t, const char *>{0, "signature"}, {12, "ActiveMsgs"}, {20, "BaseMsgNum"}}) {
    Words(base, ".jhr", at, std::string("base ") + field, {}, &out);
  }
  const std::string &jdx = base.at(".jdx");
  const uint32_t jhrSize = static_cast<uint32_t>(base.at(".jhr").size());
  for (size_t k = 0; k * 8 + 8 <= jdx.size(); ++k) {
    const std::string name = "index record " + std::to_string(k) + " ";
    Words(base, ".jdx", k * 8 + 4, name + "header_offset", {jhrSize, 1000}, &out);
    const uint32_t hdr = Word(jdx, k * 8 + 4);
    if (hdr == 0xFFFFFFFFu) continue;
    for (const auto &[at, field] : {std::pair<size_t, const char *>{0, "signature"},
                                    {8, "SubfieldLen"},
                                    {48, "MessageNumber"},
                                    {52, "Attribute"},
                                    {60, "TxtOffset"},
                                    {64, "TxtLen"}}) {
      Words(base, ".jhr", hdr + at, "message at " + std::to_string(hdr) + " " + field, {}, &out);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Reading and posting.

struct Readable {
  std::map<uint32_t, std::string> messages;  // number -> all that reads
  uint32_t last = 0;                         // the highest number listed
  std::string lastText, lastControl;
};

Readable ReadBase(const std::string &given) {
  Readable r;
  ReadArea area;
  std::string error;
  if (!area.Open(ParseAreaName(given), &error)) return r;
  for (uint32_t number : area.Numbers()) {
    MSGVIEW view;
    std::string why;
    r.last = number;
    // A message whose text the file holds only in part (its writer stopped)
    // is not taken as readable.
    if (!ReadMessage(area.area(), number, true, &view, &why) ||
        view.text.size() < view.textLength) {
      continue;
    }
    const XMSG &h = view.header;
    r.messages[number] = std::string(h.fromName) + "|" + h.toName + "|" + h.subject + "|" +
                         std::to_string(view.uid) + "|" + view.control + "|" + view.text;
    r.lastText = view.text;
    r.lastControl = view.control;
  }
  return r;
}

// One message posted as the front end posts it: the area opened (made when
// missing) and locked, a lock refused for damage ending the run.
bool PostThroughLibrary(const std::string &path, uint16_t type) {
  MSGAREA *area = MbOpenArea(path.c_str(), AREAMODE_OPEN_OR_CREATE, type);
  if (area == nullptr) return false;
  ferrolerr = MBERR_NONE;
  if (area->ops->LockArea(area) != 0 && ferrolerr == MBERR_BADFILE) {
    area->ops->CloseArea(area);
    return false;
  }
  XMSG header = MakeHeader("To the new one", "New subject");
  const int posted = PostMessage(area, header, kNewControl, kNewText);
  if (area->locked) area->ops->UnlockArea(area);
  const int closed = area->ops->CloseArea(area);
  return posted == 0 && closed == 0;
}

// Posts into variant v of a base of type (AREA_SQUISH or AREA_JAM) with
// the library, or with vantop when binary; checks the rule.
void Check(const Variant &v, uint16_t type, bool binary) {
  SCOPED_TRACE(v.what);
  TempDir dir;
  WriteFiles(dir, v.files);
  const std::string mark = type == AREA_SQUISH ? "$" : "!";
  const Readable before = ReadBase(mark + dir.Path("base"));
  bool posted;
  std::string err;
  if (binary) {
    dir.Write("Vanto.Cfg", "ADDRESS: 2:280/5\nAREA: " + mark +
                               "base\nMSGTYPE: MATRIX\nNETMAIL: 2:280/1\nFROM: Sysop\n");
    dir.Write("t.txt", "The new message.\n");
    RunResult r = RunBinary(VANTOP_BINARY, {"vantop", "-Tt.txt", "-Q"}, dir.path(), 30);
    posted = r.exit_code == 0;
    err = r.err;
    if (!posted) {
      EXPECT_EQ(r.exit_code, 5) << r.out << r.err;
      EXPECT_NE(r.err.find("damaged message base"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("ferrol check"), std::string::npos) << r.err;
    }
  } else {
    posted = PostThroughLibrary(dir.Path("base"), type);
  }
  const Files after = ReadFiles(dir, {".sqd", ".sqi", ".jhr", ".jdt", ".jdx", ".jlr"});
  if (!posted) {
    for (const auto &[ext, bytes] : v.files) {
      EXPECT_TRUE(after.count(ext) != 0 && after.at(ext) == bytes)
          << "refused, but " << ext << " changed"
          << Difference(after.count(ext) ? after.at(ext) : "", bytes);
    }
    return;
  }
  const Readable now = ReadBase(mark + dir.Path("base"));
  for (const auto &[number, content] : before.messages) {
    auto found = now.messages.find(number);
    EXPECT_TRUE(found != now.messages.end() && found->second == content)
        << "message " << number << " readable before is not the same after; " << err;
  }
  ASSERT_TRUE(now.messages.count(now.last) != 0) << "the new message does not read back";
  // The text whole, with nothing behind it but its NUL; the library posts
  // the control information given, vantop its own.
  std::string got = now.lastText;
  while (!got.empty() && got.back() == '\0') got.pop_back();
  EXPECT_EQ(got, binary ? "The new message.\r" : kNewText);
  if (!binary) {
    EXPECT_NE(now.lastControl.find("0badf00d"), std::string::npos) << now.lastControl;
  }
}

class HostileBase : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { OpenLibrary(); }
};

// The parameter picks the base and the kind of variants: bit 0 a base with
// a deleted message, bit 1 truncations (else wild values).
std::vector<Variant> Variants(uint16_t type, int param) {
  const bool deleted = (param & 1) != 0, truncations = (param & 2) != 0;
  return type == AREA_SQUISH ? SquishVariants(SoundSquish(deleted), truncations)
                             : JamVariants(SoundJam(deleted), truncations);
}

TEST_P(HostileBase, SquishPostingThroughTheLibrary) {
  const std::vector<Variant> variants = Variants(AREA_SQUISH, GetParam());
  ASSERT_GT(variants.size(), 20u);
  for (const Variant &v : variants) Check(v, AREA_SQUISH, false);
}

TEST_P(HostileBase, JamPostingThroughTheLibrary) {
  const std::vector<Variant> variants = Variants(AREA_JAM, GetParam());
  ASSERT_GT(variants.size(), 20u);
  for (const Variant &v : variants) Check(v, AREA_JAM, false);
}

// Every 32nd variant through the real program: it waits for a clock second
// per posting, so the share is kept small.
TEST_P(HostileBase, SquishPostingWithVantop) {
  const std::vector<Variant> variants = Variants(AREA_SQUISH, GetParam());
  for (size_t i = static_cast<size_t>(GetParam()); i < variants.size(); i += 32) {
    Check(variants[i], AREA_SQUISH, true);
  }
}

TEST_P(HostileBase, JamPostingWithVantop) {
  const std::vector<Variant> variants = Variants(AREA_JAM, GetParam());
  for (size_t i = static_cast<size_t>(GetParam()); i < variants.size(); i += 32) {
    Check(variants[i], AREA_JAM, true);
  }
}

INSTANTIATE_TEST_SUITE_P(Bases, HostileBase, ::testing::Values(0, 1, 2, 3));

// The cases met in the field, through the real program.
TEST(HostileBaseNamed, SquishCasesMetInTheField) {
  OpenLibrary();
  const Files sound = SoundSquish(false);
  const uint32_t last = Word(sound.at(".sqd"), kLastMessage);
  Variant nextUid{"next_uid 0xFFFFFFFF", sound}, loop{"last frame's prev_offset at itself", sound};
  SetWord(nextUid.files[".sqd"], kNextUid, 0xFFFFFFFFu);
  SetWord(loop.files[".sqd"], last + kPrevOffset, last);
  for (const Variant *v : {&nextUid, &loop}) {
    Check(*v, AREA_SQUISH, true);
    // Refused: a posting would take uid 0xFFFFFFFF and wrap the counter to
    // 0, or link from a frame whose chain loops.
    TempDir dir;
    WriteFiles(dir, v->files);
    dir.Write("Vanto.Cfg", "ADDRESS: 2:280/5\nAREA: $base\nFROM: Sysop\nORIGIN: O\n");
    dir.Write("t.txt", "The new message.\n");
    RunResult r = RunBinary(VANTOP_BINARY, {"vantop", "-Tt.txt", "-Q"}, dir.path(), 30);
    EXPECT_EQ(r.exit_code, 5) << v->what << r.err;
    EXPECT_EQ(r.err.rfind("vantop: $base: damaged message base: base.sqd: ", 0), 0u) << r.err;
  }
}

TEST(HostileBaseNamed, JamCasesMetInTheField) {
  OpenLibrary();
  const Files sound = SoundJam(false);
  const std::string &jdx = sound.at(".jdx");
  const uint32_t second = Word(jdx, 12);
  // base.jdt cut inside message 2's text; base.jhr cut inside message 3's
  // header.
  Variant jdt{"base.jdt cut inside message 2", sound}, jhr{"base.jhr cut inside message 3", sound};
  jdt.files[".jdt"].resize(Word(sound.at(".jhr"), second + 60) + 5);
  jhr.files[".jhr"].resize(Word(jdx, 20) + 30);
  for (const Variant *v : {&jdt, &jhr}) Check(*v, AREA_JAM, true);
}

}  // namespace
