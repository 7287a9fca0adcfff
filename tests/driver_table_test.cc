// The driver table as the one place that knows a format: a fourth format,
// kept in memory and registered by this test alone, is named by its mark,
// posted into by vantop's own posting code and listed, shown and checked by
// the library and by ferrol; the built-in rows keep their marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "front/driver.h"
#include "msgbase/driver.h"
#include "msgbase/msgbase.h"
#include "tests/support/ferrol_run.h"
#include "tests/support/front_fixture.h"
#include "tests/support/temp_dir.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// ---------------------------------------------------------------------------
// The memory format: "%path" names a base kept in this process, one entry
// per message, numbered by uid.

constexpr uint16_t kMemoryType = 0x10;  // a type bit no built-in driver has

struct MEMMSG {
  uint32_t uid = 0;
  XMSG header{};
  std::string control;
  std::string text;
};

struct MEMBASE {
  std::vector<MEMMSG> messages;  // ascending uids
  uint32_t nextUid = 1;
  uint32_t highWater = 0;
};

std::map<std::string, MEMBASE> bases;  // by path

struct MEMHANDLE {
  MSGHANDLE head;  // first, as every driver's handle
  bool created = false;
  MEMMSG message;
};

MEMBASE *Base(MSGAREA *area) { return static_cast<MEMBASE *>(area->driverData); }
MEMHANDLE *Handle(MSGHANDLE *msg) { return reinterpret_cast<MEMHANDLE *>(msg); }

MEMMSG *Find(MEMBASE *base, uint32_t uid) {
  for (MEMMSG &m : base->messages) {
    if (m.uid == uid) return &m;
  }
  return nullptr;
}

int MemCloseArea(MSGAREA *area) {
  delete area->ops;
  area->id = 0;
  delete area;
  return 0;
}

MSGHANDLE *MemOpenMsg(MSGAREA *area, uint16_t mode, uint32_t number) {
  auto *h = new MEMHANDLE{};
  h->head = {area, MSGHANDLE_ID, 0, 0};
  if (mode == MSGMODE_CREATE && number == 0) {
    h->created = true;
    return &h->head;
  }
  const MEMMSG *m = Find(Base(area), number);
  if (m == nullptr) {
    delete h;
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  h->message = *m;
  return &h->head;
}

int MemCloseMsg(MSGHANDLE *msg) {
  MEMHANDLE *h = Handle(msg);
  if (h->created) {
    MEMBASE *base = Base(msg->area);
    h->message.uid = base->nextUid++;
    base->messages.push_back(h->message);
  }
  delete h;
  return 0;
}

int32_t MemReadMsg(MSGHANDLE *msg, XMSG *xmsg, uint32_t offset, uint32_t textBytes, char *text,
                   uint32_t controlBytes, char *control) {
  const MEMMSG &m = Handle(msg)->message;
  if (xmsg != nullptr) *xmsg = m.header;
  if (control != nullptr && controlBytes != 0) {
    const size_t n = std::min<size_t>(m.control.size(), controlBytes - 1);
    std::memcpy(control, m.control.data(), n);
    control[n] = '\0';
  }
  if (text == nullptr || offset >= m.text.size()) return 0;
  const size_t n = std::min<size_t>(m.text.size() - offset, textBytes);
  std::memcpy(text, m.text.data() + offset, n);
  return static_cast<int32_t>(n);
}

int MemWriteMsg(MSGHANDLE *msg, uint16_t /*append*/, const XMSG *xmsg, const char *text,
                uint32_t textLength, uint32_t /*totalLength*/, uint32_t controlLength,
                const char *control) {
  MEMMSG &m = Handle(msg)->message;
  if (xmsg != nullptr) m.header = *xmsg;
  if (control != nullptr) m.control.assign(control, strnlen(control, controlLength));
  if (text != nullptr) m.text.append(text, textLength);
  return 0;
}

int MemAreaNoOp(MSGAREA * /*area*/) { return 0; }

uint32_t MemNumToUid(MSGAREA *area, uint32_t number) {
  return Find(Base(area), number) != nullptr ? number : 0;
}

uint32_t MemUidToNum(MSGAREA *area, uint32_t uid, uint16_t kind) {
  if (Find(Base(area), uid) != nullptr) return uid;
  uint32_t found = 0;
  for (const MEMMSG &m : Base(area)->messages) {
    if (kind == UID_NEXT && m.uid > uid && (found == 0 || m.uid < found)) found = m.uid;
    if (kind == UID_PREVIOUS && m.uid < uid && m.uid > found) found = m.uid;
  }
  return found;
}

uint32_t MemGetTextLength(MSGHANDLE *msg) {
  return static_cast<uint32_t>(Handle(msg)->message.text.size());
}

uint32_t MemGetControlLength(MSGHANDLE *msg) {
  const std::string &control = Handle(msg)->message.control;
  return control.empty() ? 0 : static_cast<uint32_t>(control.size() + 1);
}

MSGAREA *MemOpenArea(const char *path, uint16_t mode, uint16_t type) {
  auto found = bases.find(path);
  if (found == bases.end() && (mode == AREAMODE_EXISTING || mode == AREAMODE_READONLY)) {
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  MEMBASE *base = &bases[path];
  auto *ops = new AREAOPS{};
  ops->CloseArea = MemCloseArea;
  ops->OpenMsg = MemOpenMsg;
  ops->CloseMsg = MemCloseMsg;
  ops->ReadMsg = MemReadMsg;
  ops->WriteMsg = MemWriteMsg;
  ops->LockArea = MemAreaNoOp;
  ops->UnlockArea = MemAreaNoOp;
  ops->NumToUid = MemNumToUid;
  ops->UidToNum = MemUidToNum;
  ops->GetTextLength = MemGetTextLength;
  ops->GetControlLength = MemGetControlLength;
  auto *area = new MSGAREA{};
  area->id = MSGAREA_ID;
  area->recordSize = sizeof(MSGAREA);
  area->kind = kMemoryType;
  area->msgCount = static_cast<uint32_t>(base->messages.size());
  area->isEcho = (type & AREA_ECHO) != 0;
  area->ops = ops;
  area->driverData = base;
  return area;
}

uint16_t MemValidateArea(const char *path) { return bases.count(path) != 0 ? 1 : 0; }

MBCHECKRESULT MemCheck(const char *path, MBCHECKREADER *reader, ProblemList *problems,
                       std::string * /*error*/) {
  if (reader->Area() == nullptr) return MBCHECK_UNREADABLE;
  MbCheckEveryMessage(reader, path + std::string(".mem"), problems);
  return problems->empty() ? MBCHECK_SOUND : MBCHECK_PROBLEMS;
}

const MBDRIVER kMemoryDriver = {
    .name = "memory",
    .OpenArea = MemOpenArea,
    .ValidateArea = MemValidateArea,
    .type = kMemoryType,
    .prefix = '%',
    .displayName = "Memory",
    .kindBits = AREA_ECHO,
    .baseFile = ".mem",
    .originFile = ".MEO",
    .Check = MemCheck,
};

// Registers the memory format for one test and forgets it and its bases
// after.
class MemoryFormat {
 public:
  MemoryFormat() : slot_(MbRegisterDriver(&kMemoryDriver)) { bases.clear(); }
  ~MemoryFormat() {
    MbUnregisterDriver(slot_);
    bases.clear();
  }
  MBDRIVERSLOT slot() const { return slot_; }

 private:
  MBDRIVERSLOT slot_;
};

int RunVantop(const std::vector<std::string> &args, std::string *out, std::string *err) {
  Argv a(args);
  CaptureStdout();
  CaptureStderr();
  const int rc = VantoMain(a.argc(), a.argv());
  *err = GetCapturedStderr();
  *out = GetCapturedStdout();
  return rc;
}

std::string Field(const char *field, size_t size) {
  return std::string(field, strnlen(field, size));
}

}  // namespace

TEST(DriverTable, AreaNamesReadByTheirMarks) {
  MemoryFormat memory;
  ASSERT_NE(memory.slot(), MBDRIVER_NONE);
  struct Case {
    const char *name;
    MBDRIVERSLOT slot;
    uint16_t type;
    const char *path;
  } cases[] = {
      {"$base", MBDRIVER_SQUISH, AREA_SQUISH, "base"}, {"!base", MBDRIVER_JAM, AREA_JAM, "base"},
      {"%base", memory.slot(), kMemoryType, "base"},   {"dir", MBDRIVER_MSGDIR, AREA_MSGDIR, "dir"},
      {"", MBDRIVER_MSGDIR, AREA_MSGDIR, ""},          {"a$b", MBDRIVER_MSGDIR, AREA_MSGDIR, "a$b"},
  };
  for (const Case &c : cases) {
    const MBAREAKIND kind = MbAreaKind(c.name);
    EXPECT_EQ(kind.slot, c.slot) << c.name;
    EXPECT_EQ(kind.type, c.type) << c.name;
    EXPECT_EQ(kind.driver, MbDriverAt(c.slot)) << c.name;
    EXPECT_STREQ(kind.path, c.path) << c.name;
    EXPECT_EQ(MbDriverSlotForType(c.type), c.slot) << c.name;
  }
}

TEST(DriverTable, RegistrationRefusesWhatAnotherRowHas) {
  MBDRIVER taken_mark = kMemoryDriver;
  taken_mark.prefix = '$';
  MBDRIVER taken_type = kMemoryDriver;
  taken_type.type = AREA_JAM;
  MBDRIVER no_mark = kMemoryDriver;
  no_mark.prefix = '\0';
  MBDRIVER no_type = kMemoryDriver;
  no_type.type = 0;
  const MBDRIVER *refused[] = {&taken_mark, &taken_type, &no_mark, &no_type, nullptr};
  for (const MBDRIVER *driver : refused) {
    EXPECT_EQ(MbRegisterDriver(driver), MBDRIVER_NONE);
  }
  EXPECT_EQ(MbAreaKind("$x").driver, MbDriverAt(MBDRIVER_SQUISH));
  {
    MemoryFormat memory;
    ASSERT_NE(memory.slot(), MBDRIVER_NONE);
    EXPECT_EQ(MbRegisterDriver(&kMemoryDriver), MBDRIVER_NONE);  // already there
  }
  // Unregistered, the mark means nothing again; a built-in slot stays.
  EXPECT_EQ(MbAreaKind("%x").slot, MBDRIVER_MSGDIR);
  MbUnregisterDriver(MBDRIVER_JAM);
  EXPECT_EQ(MbAreaKind("!x").slot, MBDRIVER_JAM);
}

TEST(DriverTable, RegisteredFormatIsPostedIntoAndListed) {
  MemoryFormat memory;
  ASSERT_NE(memory.slot(), MBDRIVER_NONE);
  TempDir dir;
  const std::string base = dir.Path("memo");
  const std::string text = dir.Write("t.txt", "Hello\nSecond line\n");
  dir.Write("memo.MEO", "  Memory origin  \n");
  const std::string config =
      dir.Write("v.cfg", "ADDRESS: 2:280/5555\nAREA: %" + base + "\nSUBJ: Kept in memory\n");
  std::string out, err;
  ASSERT_EQ(RunVantop({"vantop", "-T" + text, "-C" + config}, &out, &err), EXIT_DONE) << out << err;
  // The origin file is the row's, beside the base path.
  EXPECT_NE(out.find("Reading " + base + ".MEO\n"), std::string::npos) << out;

  ASSERT_EQ(bases.count(base), 1u);
  ASSERT_EQ(bases[base].messages.size(), 1u);
  const MEMMSG &posted = bases[base].messages[0];
  EXPECT_EQ(Field(posted.header.subject, sizeof posted.header.subject), "Kept in memory");
  EXPECT_EQ(posted.text.rfind("Hello\rSecond line\r", 0), 0u) << posted.text;
  EXPECT_NE(posted.text.find("\r * Origin: Memory origin (2:280/5555)\r"), std::string::npos)
      << posted.text;
  EXPECT_NE(posted.control.find("MSGID: 2:280/5555 "), std::string::npos) << posted.control;

  // The library's listing reads it through the row's operations.
  const std::string name = "%" + base;
  const MBAREAKIND kind = MbAreaKind(name.c_str());
  MSGAREA *area = MbOpenArea(kind.path, AREAMODE_READONLY, kind.type);
  ASSERT_NE(area, nullptr);
  MSGSUMMARY list[4];
  ASSERT_EQ(MbListMsgs(area, 1, list, 4), 1u);
  EXPECT_EQ(list[0].number, 1u);
  EXPECT_EQ(list[0].uid, 1u);
  EXPECT_EQ(list[0].error, MBERR_NONE);
  EXPECT_EQ(list[0].textLength, posted.text.size());
  EXPECT_EQ(Field(list[0].subject, sizeof list[0].subject), "Kept in memory");
  EXPECT_EQ(MbListMsgs(area, 2, list, 4), 0u);
  area->ops->CloseArea(area);
  // A row without an open for one message is opened whole for it.
  area = MbOpenAreaForOne(kind.path, kind.type, 1);
  ASSERT_NE(area, nullptr);
  MSGHANDLE *one = area->ops->OpenMsg(area, MSGMODE_READ, 1);
  EXPECT_NE(one, nullptr);
  if (one != nullptr) area->ops->CloseMsg(one);
  area->ops->CloseArea(area);

  // ferrol names the format by the row and lists, shows and checks it.
  Output listed = Ferrol({"--json", "list", name});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out.rfind("{\"area\":\"" + name + "\",\"format\":\"Memory\",\"messages\":[\n" +
                                 "{\"number\":1,\"uid\":1,",
                             0),
            0u)
      << listed.out;
  EXPECT_NE(listed.out.find("\"subject\":\"Kept in memory\",\"text_size\":" +
                            std::to_string(posted.text.size()) + "}\n]}\n"),
            std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.err, "");

  Output shown = Ferrol({"show", name, "1"});
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out.rfind("Message 1 of " + name + " (Memory, uid 1)\n", 0), 0u) << shown.out;
  Output missing = Ferrol({"show", name, "2"});
  EXPECT_EQ(missing.code, 4);
  EXPECT_EQ(missing.err,
            "ferrol: " + base + ".mem: no message 2 (the area holds 1 message, numbered 1 to 1)\n");

  Output checked = Ferrol({"check", name});
  EXPECT_EQ(checked.code, 0) << checked.err;
  EXPECT_EQ(checked.out, name + ": sound\n");
}
