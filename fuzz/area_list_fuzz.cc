// Reads arbitrary bytes as an area list and checks what a lookup relies on:
// every area found has an area name of a format this program writes, within
// its length, every refusal says why, and looking a listed tag up gives the
// first line that carries it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "front/arealists.h"
#include "msgbase/driver.h"

namespace {

bool SameTag(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

std::string path;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (path.empty()) {
    // A directory of its own, so that an include names only what the input
    // wrote or nothing at all.
    char dir[] = "/tmp/vanto-arealist-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 0;
    path = std::string(dir) + "/areas.cfg";
  }
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  AREALIST list;
  std::string error;
  if (!ReadAreaList(path, list, error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  for (const LISTEDAREA &area : list.areas) {
    if (area.tag.empty() || area.line == 0 || area.file.empty()) __builtin_trap();
    if (area.status == LOOKUP_FOUND) {
      if (area.name.empty() || area.name.size() > AREALIST_MAX_AREA_NAME) __builtin_trap();
      MBAREAKIND kind = MbAreaKind(area.name.c_str());
      if (kind.driver == nullptr || kind.path[0] == '\0') __builtin_trap();
    } else if (!area.name.empty() || area.fault.empty()) {
      __builtin_trap();
    }
  }
  if (!list.areas.empty()) {
    const LISTEDAREA &last = list.areas.back();
    ECHOTAGLOOKUP r = LookUpEchoTag(last.tag, {path});
    const LISTEDAREA *first = nullptr;
    for (const LISTEDAREA &area : list.areas) {
      if (SameTag(area.tag, last.tag)) {
        first = &area;
        break;
      }
    }
    if (r.status != first->status || r.area.line != first->line || r.area.name != first->name) {
      __builtin_trap();
    }
  }
  return 0;
}
