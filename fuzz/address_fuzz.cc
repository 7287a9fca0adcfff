// Feeds arbitrary address text to ParseAddress, with a primary address taken
// from the first eight bytes: the domain must end within its field, missing
// zone and net must come from the primary address, and parsing into the
// primary address itself must give the same result.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "front/cmdline.h"
#include "front/postconfig.h"
#include "front/settingvalues.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  POSTCONFIG pc;
  InitPostConfig(pc);
  if (size >= 8) {
    pc.primary_addr.zone = static_cast<uint16_t>(data[0] | data[1] << 8);
    pc.primary_addr.net = static_cast<uint16_t>(data[2] | data[3] << 8);
    pc.primary_addr.node = static_cast<uint16_t>(data[4] | data[5] << 8);
    pc.primary_addr.point = static_cast<uint16_t>(data[6] | data[7] << 8);
    data += 8;
    size -= 8;
  }
  std::string_view text(reinterpret_cast<const char *>(data), size);

  DOMAINADDR out;
  std::memset(&out, 0x7f, sizeof out);
  ParseAddress(pc, text, out);
  if (std::memchr(out.domain, '\0', sizeof out.domain) == nullptr) __builtin_trap();
  if (text.find(':') == std::string_view::npos) {
    if (out.zone != pc.primary_addr.zone) __builtin_trap();
    if (text.find('/') == std::string_view::npos && out.net != pc.primary_addr.net)
      __builtin_trap();
  }
  if (text.find('@') == std::string_view::npos && out.domain[0] != '\0') __builtin_trap();

  ParseAddress(pc, text, pc.primary_addr);
  if (pc.primary_addr.zone != out.zone || pc.primary_addr.net != out.net ||
      pc.primary_addr.node != out.node || pc.primary_addr.point != out.point ||
      std::strcmp(pc.primary_addr.domain, out.domain) != 0) {
    __builtin_trap();
  }
  return 0;
}
