// JAM bases from outside: any bytes as base.jdx, base.jdt and base.jhr, then
// every kind of operation the driver offers on them, a read-only open (read
// and listed, the listing against reading each message) and
// the consistency check. Input: little-endian u16 lengths of the index and
// of the text file, the index's bytes, the text's bytes, then the header
// file's bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/jam/jam.h"
#include "msgbase/jam/jamcheck.h"
#include "msgbase/msgbase.h"
#include "msgbase/os/osclock.h"

namespace {

// One scratch directory for the whole run, removed at exit.
struct Scratch {
  std::string dir;
  Scratch() {
    char templ[] = "/tmp/vanto-fuzz-XXXXXX";
    if (mkdtemp(templ) == nullptr) std::abort();
    dir = templ;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

void WriteFile(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

int Post(MSGAREA *area, const char *to) {
  XMSG header{};
  std::strcpy(header.toName, to);
  std::strcpy(header.subject, "fuzz");
  static const char control[] =
      "\x01MSGID: 1:2/3 4\x01INTL 1:2/3 1:2/4\x01"
      "CHRS: X 2";
  static const char text[] = "Some text.\r--- T\rSEEN-BY: 1/2\r\x01PATH: 1/2\r";
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  if (msg == nullptr) return -1;
  int rc = area->ops->WriteMsg(msg, 0, &header, nullptr, 0, sizeof text, sizeof control, control);
  if (rc == 0)
    rc = area->ops->WriteMsg(msg, 1, nullptr, text, sizeof text, sizeof text, 0, nullptr);
  if (area->ops->CloseMsg(msg) != 0) rc = -1;
  return rc;
}

// A failure must always carry a code.
void Expect(int rc) {
  if (rc != 0 && ferrolerr == MBERR_NONE) std::abort();
}

// Reads up to eight messages, walking the numbers as a reader does.
void ReadSome(MSGAREA *area) {
  uint32_t n = 0;
  for (int i = 0; i < 8; ++i) {
    n = area->ops->UidToNum(area, n + 1, UID_NEXT);
    if (n == 0) break;
    ferrolerr = MBERR_NONE;
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, n);
    if (msg == nullptr) {
      Expect(-1);
      continue;
    }
    XMSG x;
    char text[64];
    char control[64];
    uint32_t length = area->ops->GetTextLength(msg);
    int32_t got =
        area->ops->ReadMsg(msg, &x, length / 2, sizeof text, text, sizeof control, control);
    if (got > static_cast<int32_t>(sizeof text)) std::abort();
    area->ops->CloseMsg(msg);
    if (n == UINT32_MAX) break;
  }
}

// Lists the area three messages a call, as ferrol lists it: numbers
// ascend, every name ends within its field, and each message is listed as
// opening it reads (or fails to).
void ListSome(MSGAREA *area) {
  MSGSUMMARY list[3];
  uint32_t from = 1;
  for (int call = 0; call < 4; ++call) {
    ferrolerr = MBERR_NONE;
    const uint32_t got = MbListMsgs(area, from, list, 3);
    if (got > 3) std::abort();
    for (uint32_t i = 0; i < got; ++i) {
      const MSGSUMMARY &m = list[i];
      if (m.number < from) std::abort();
      from = m.number + 1;
      MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, m.number);
      if ((msg == nullptr) != (m.error != MBERR_NONE)) std::abort();
      if (msg == nullptr) continue;
      XMSG x;
      if (area->ops->ReadMsg(msg, &x, 0, 0, nullptr, 0, nullptr) < 0 ||
          area->ops->GetTextLength(msg) != m.textLength ||
          strnlen(m.fromName, sizeof m.fromName) == sizeof m.fromName ||
          std::strncmp(x.fromName, m.fromName, sizeof x.fromName) != 0 ||
          std::strncmp(x.toName, m.toName, sizeof x.toName) != 0 ||
          std::strncmp(x.subject, m.subject, sizeof x.subject) != 0 ||
          x.dateWritten.date != m.dateWritten.date || x.dateWritten.time != m.dateWritten.time) {
        std::abort();
      }
      area->ops->CloseMsg(msg);
      if (m.number == UINT32_MAX) return;
    }
    if (got == 0) return;
  }
}

void NoPause(unsigned) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Scratch scratch;
  if (size < 4) return 0;
  osclock.sleepMs = NoPause;
  size_t rest = size - 4;
  size_t indexLength = (data[0] | data[1] << 8) % (rest + 1);
  size_t textLength = (data[2] | data[3] << 8) % (rest - indexLength + 1);
  const std::string base = scratch.dir + "/base";
  WriteFile(base + ".jdx", data + 4, indexLength);
  WriteFile(base + ".jdt", data + 4 + indexLength, textLength);
  WriteFile(base + ".jhr", data + 4 + indexLength + textLength, rest - indexLength - textLength);
  WriteFile(base + ".jlr", nullptr, 0);

  MBINIT init = {0, 1, 1};
  MbOpenLibrary(&init);
  ferrolerr = MBERR_NONE;
  MSGAREA *reader = MbOpenArea(base.c_str(), AREAMODE_READONLY, AREA_JAM);
  if (reader != nullptr) {
    ReadSome(reader);
    ListSome(reader);
    if (reader->ops->CloseArea(reader) != 0) std::abort();
  } else if (ferrolerr == MBERR_NONE) {
    std::abort();
  }

  ferrolerr = MBERR_NONE;
  MSGAREA *area = MbOpenArea(base.c_str(), AREAMODE_EXISTING, AREA_JAM | AREA_ECHO);
  if (area == nullptr) {
    if (ferrolerr == MBERR_NONE) std::abort();
    return 0;
  }
  ReadSome(area);
  ferrolerr = MBERR_NONE;
  Expect(area->ops->KillMsg(area, 2));
  ferrolerr = MBERR_NONE;
  Expect(Post(area, "Unlocked"));
  if (area->ops->LockArea(area) == 0) {
    ferrolerr = MBERR_NONE;
    Expect(Post(area, "Locked"));
    area->ops->UnlockArea(area);
  }
  ReadSome(area);
  if (area->ops->CloseArea(area) != 0) std::abort();
  ProblemList problems;
  JamCheckBase(base.c_str(), &problems);
  return 0;
}
