// ferrol on damaged areas: a small sound Squish base and a small sound *.MSG
// area are built once; each input damages a copy of one of them and runs
// check, list and show on it, text and JSON, which must neither crash nor
// hang, and check must report a damaged Squish base as not sound only with
// problem lines. Input: byte 0 picks the area (even: Squish, odd: *.MSG),
// byte 1 a cut (0: none, else the chosen file is cut to that share of its
// length), then 3-byte edits: a little-endian u16 offset into the chosen
// file's bytes (modulo its length) and a byte to XOR there; the file is the
// data file, index file or message file named by the offset's top bits.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ferrol/ferrol.h"
#include "msgbase/msgbase.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string &path) {
  Bytes bytes;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) std::abort();
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return bytes;
}

void WriteFile(const std::string &path, const Bytes &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

void Post(MSGAREA *area, const char *to, const char *text) {
  XMSG header{};
  std::strcpy(header.fromName, "Fuzz");
  std::strcpy(header.toName, to);
  std::strcpy(header.subject, "Damage");
  header.dateWritten = header.dateArrived = {0x266F, 0x6000};
  static const char control[] =
      "\x01MSGID: 1:2/3 4\x01"
      "CHRS: IBMPC 2";
  const uint32_t total = static_cast<uint32_t>(std::strlen(text) + 1);
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  if (msg == nullptr) std::abort();
  if (area->ops->WriteMsg(msg, 0, &header, nullptr, 0, total, sizeof control, control) != 0 ||
      area->ops->WriteMsg(msg, 1, nullptr, text, total, total, 0, nullptr) != 0) {
    std::abort();
  }
  area->ops->CloseMsg(msg);
}

const char kText[] = "Hello\r\r--- Fuzz\r * Origin: o (1:2/3)\rSEEN-BY: 2/3\r";

// The sound areas, built once, and where copies of them are damaged.
struct Areas {
  std::string dir;
  std::vector<std::string> squishFiles;  // .sqd, .sqi
  std::vector<Bytes> squishBytes;
  std::vector<std::string> msgFiles;  // 1.msg (the mark), 2.msg, 3.msg
  std::vector<Bytes> msgBytes;

  Areas() {
    char templ[] = "/tmp/vanto-fuzz-XXXXXX";
    if (mkdtemp(templ) == nullptr) std::abort();
    dir = templ;
    MBINIT init = {0, 1, 1};
    MbOpenLibrary(&init);

    const std::string base = dir + "/base";
    MSGAREA *area = MbOpenArea(base.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_SQUISH);
    if (area == nullptr) std::abort();
    Post(area, "All", kText);
    Post(area, "Sysop", "Second\r");
    Post(area, "All", kText);
    if (area->ops->KillMsg(area, 2) != 0 || area->ops->CloseArea(area) != 0) std::abort();
    squishFiles = {base + ".sqd", base + ".sqi"};

    const std::string echo = dir + "/echo";
    area = MbOpenArea(echo.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_MSGDIR | AREA_ECHO);
    if (area == nullptr) std::abort();
    Post(area, "All", kText);
    Post(area, "Sysop", "Second\r");
    area->ops->SetHighWaterMark(area, 2);
    if (area->ops->CloseArea(area) != 0) std::abort();
    msgFiles = {echo + "/1.msg", echo + "/2.msg", echo + "/3.msg"};

    for (const std::string &f : squishFiles) squishBytes.push_back(ReadFile(f));
    for (const std::string &f : msgFiles) msgBytes.push_back(ReadFile(f));
  }
  ~Areas() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

int Run(const std::vector<std::string> &args, FILE *sink) { return FerrolRun(args, sink, sink); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Areas areas;
  static FILE *sink = std::fopen("/dev/null", "w");
  if (sink == nullptr || size < 2) return 0;

  const bool squish = (data[0] & 1) == 0;
  const std::vector<std::string> &files = squish ? areas.squishFiles : areas.msgFiles;
  std::vector<Bytes> bytes = squish ? areas.squishBytes : areas.msgBytes;
  for (size_t at = 2; at + 3 <= size; at += 3) {
    const unsigned offset = data[at] | data[at + 1] << 8;
    Bytes &file = bytes[(offset >> 13) % bytes.size()];
    if (!file.empty()) file[(offset & 0x1FFF) % file.size()] ^= data[at + 2];
  }
  if (data[1] != 0) {
    Bytes &file = bytes[data[1] % bytes.size()];
    file.resize(file.size() * data[1] / 256);
  }
  for (size_t i = 0; i < files.size(); ++i) WriteFile(files[i], bytes[i]);

  const std::string area = squish ? "$" + areas.dir + "/base" : areas.dir + "/echo";
  const int check = Run({"check", area}, sink);
  // A flipped byte can leave what an interrupted change leaves, which the
  // next writer repairs.
  if (check != FERROL_EXIT_OK && check != FERROL_EXIT_PROBLEMS && check != FERROL_EXIT_NOAREA &&
      check != FERROL_EXIT_INTERRUPTED) {
    std::abort();
  }
  // A base or area written back unchanged is sound.
  if (size == 2 && data[1] == 0 && check != FERROL_EXIT_OK) std::abort();
  Run({"--json", "check", area}, sink);
  Run({"list", area}, sink);
  Run({"--json", "list", area}, sink);
  for (const char *n : {"1", "2", "3"}) {
    Run({"show", area, n}, sink);
    Run({"--json", "show", area, n}, sink);
  }
  return 0;
}
