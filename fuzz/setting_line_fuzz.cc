// Feeds arbitrary bytes to the setting-line parser: the whole input as one
// line into a fresh POSTCONFIG, then line by line into another, checking
// after each that every text field still ends within its size and the
// numbers stay in their ranges.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "front/cmdline.h"
#include "front/config.h"
#include "front/postconfig.h"

namespace {

template <size_t N>
void CheckText(const char (&field)[N]) {
  if (std::memchr(field, '\0', N) == nullptr) __builtin_trap();
}

void Check(const POSTCONFIG &pc) {
  CheckText(pc.program_dir);
  CheckText(pc.text_path);
  CheckText(pc.config_path);
  CheckText(pc.list_path);
  CheckText(pc.to_name);
  CheckText(pc.from_name);
  CheckText(pc.subject);
  CheckText(pc.origin_text);
  CheckText(pc.area_path);
  CheckText(pc.charset);
  CheckText(pc.primary_addr.domain);
  CheckText(pc.origin_addr.domain);
  CheckText(pc.dest_addr.domain);
  if (std::strlen(pc.area_path) > AREA_CONFIG_MAX) __builtin_trap();
  if (pc.split_kb < 0 || pc.split_kb > 16) __builtin_trap();
  if (pc.msg_kind < ECHOMAIL || pc.msg_kind > MATRIX) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);

  POSTCONFIG whole;
  InitPostConfig(whole);
  int result = ParseSettingLine(whole, text.c_str());
  if (result < -1 || result > 1) __builtin_trap();
  Check(whole);

  POSTCONFIG lines;
  InitPostConfig(lines);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    ParseSettingLine(lines, line.c_str());
    Check(lines);
    start = end;
  }
  return 0;
}
