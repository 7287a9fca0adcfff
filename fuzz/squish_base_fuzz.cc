// Squish bases from outside: any bytes as a data file and an index file,
// then every kind of operation the driver offers on them and the consistency
// check. Input: a little-endian u16 giving the index file's length, the
// index file's bytes, then the data file's bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/squish/sqcheck.h"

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
  static const char control[] = "\x01MSGID: 1:2/3 4";
  static const char text[] = "Some text.\r";
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  if (msg == nullptr) return -1;
  int rc = area->ops->WriteMsg(msg, 0, &header, nullptr, 0, sizeof text, sizeof control, control);
  if (rc == 0) rc = area->ops->WriteMsg(msg, 1, nullptr, text, sizeof text, sizeof text, 0, nullptr);
  area->ops->CloseMsg(msg);
  return rc;
}

// A failure must always carry a code.
void Expect(int rc) {
  if (rc != 0 && ferrolerr == MBERR_NONE) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Scratch scratch;
  if (size < 2) return 0;
  size_t indexLength = (data[0] | data[1] << 8) % (size - 1);
  const std::string base = scratch.dir + "/base";
  WriteFile(base + ".sqi", data + 2, indexLength);
  WriteFile(base + ".sqd", data + 2 + indexLength, size - 2 - indexLength);

  MBINIT init = {0, 1, 1};
  MbOpenLibrary(&init);
  ferrolerr = MBERR_NONE;
  MSGAREA *area = MbOpenArea(base.c_str(), AREAMODE_EXISTING, AREA_SQUISH);
  if (area == nullptr) {
    if (ferrolerr == MBERR_NONE) std::abort();
    return 0;
  }
  uint32_t count = area->msgCount < 8 ? area->msgCount : 8;
  for (uint32_t n = 1; n <= count; ++n) {
    ferrolerr = MBERR_NONE;
    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, n);
    if (msg == nullptr) {
      Expect(-1);
      continue;
    }
    XMSG x;
    char text[64];
    char control[64];
    int32_t got = area->ops->ReadMsg(msg, &x, 0, sizeof text, text, sizeof control, control);
    if (got > static_cast<int32_t>(sizeof text)) std::abort();
    area->ops->CloseMsg(msg);
  }
  ferrolerr = MBERR_NONE;
  Expect(area->ops->KillMsg(area, 2));
  ferrolerr = MBERR_NONE;
  Expect(Post(area, "Unlocked"));
  ferrolerr = MBERR_NONE;
  if (area->ops->LockArea(area) == 0) {
    ferrolerr = MBERR_NONE;
    Expect(Post(area, "Locked"));
    ferrolerr = MBERR_NONE;
    Expect(area->ops->KillMsg(area, 1));
    area->ops->UnlockArea(area);
  }
  if (area->ops->CloseArea(area) != 0) std::abort();
  ProblemList problems;
  SquishCheckBase(base.c_str(), &problems);
  return 0;
}
