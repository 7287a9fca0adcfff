// Loads arbitrary bytes as a text file, head and body, and checks what the
// loader promises: at most 10000 lines, each ending in exactly one CR with
// no blanks before it, no blank lines first or empty lines last, a total
// that adds up, and every setting field still terminated.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/cmdline.h"
#include "front/driver.h"
#include "front/postconfig.h"
#include "front/textfile.h"

namespace {

template <size_t N>
void CheckText(const char (&field)[N]) {
  if (std::memchr(field, '\0', N) == nullptr) __builtin_trap();
}

char path[64];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (path[0] == '\0') {
    std::snprintf(path, sizeof path, "/tmp/vanto-text-fuzz-%d.txt", static_cast<int>(getpid()));
  }
  FILE *f = std::fopen(path, "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  POSTCONFIG pc;
  InitPostConfig(pc);
  std::strcpy(pc.text_path, path);
  FILE *out = std::freopen("/dev/null", "w", stdout);
  (void)out;
  if (LoadTextFile(pc) != 1) __builtin_trap();

  if (pc.line_count > pc.line_capacity) __builtin_trap();
  size_t total = 0;
  for (size_t i = 0; i < pc.line_count; ++i) {
    const char *line = pc.lines[i];
    size_t len = std::strlen(line);
    if (len == 0 || line[len - 1] != '\r') __builtin_trap();
    if (len >= 2 && (line[len - 2] == ' ' || line[len - 2] == '\t')) __builtin_trap();
    total += len;
  }
  if (total != pc.text_total) __builtin_trap();
  if (pc.line_count > 0 && std::strcmp(pc.lines[pc.line_count - 1], "\r") == 0) __builtin_trap();
  if (pc.line_count > 0 && std::strcmp(pc.lines[0], "\r") == 0) __builtin_trap();
  CheckText(pc.to_name);
  CheckText(pc.subject);
  CheckText(pc.area_path);
  CheckText(pc.origin_text);
  FinishRun(pc, 1);
  unlink(path);
  return 0;
}
