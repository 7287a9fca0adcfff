// Reads arbitrary bytes as a *.MSG message file through the driver: header,
// kludge lines and text with buffers of every size, never more than asked,
// the control buffer always ended, and the text length in step with what
// can be read. The first input byte picks the buffer sizes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "msgbase/msgbase.h"

namespace {

// One scratch directory for the whole run, removed at exit. Plain arrays,
// so that nothing is destroyed before the exit handler runs.
char dir[64];
char file[96];

void RemoveDir() {
  unlink(file);
  rmdir(dir);
}

void MakeDir() {
  if (dir[0] != '\0') return;
  std::strcpy(dir, "/tmp/vanto-msgread-fuzz-XXXXXX");
  if (mkdtemp(dir) == nullptr) __builtin_trap();
  std::snprintf(file, sizeof file, "%s/2.msg", dir);
  std::atexit(RemoveDir);
  MBINIT init = {0, 2, 0};
  MbOpenLibrary(&init);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t sizes = data[0];
  ++data;
  --size;

  MakeDir();
  int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) __builtin_trap();
  close(fd);

  MSGAREA *area = MbOpenArea(dir, AREAMODE_EXISTING, AREA_MSGDIR);
  if (area == nullptr) __builtin_trap();
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, 2);
  if (msg == nullptr) __builtin_trap();

  const uint32_t textLength = area->ops->GetTextLength(msg);
  const uint32_t controlLength = area->ops->GetControlLength(msg);
  if (size <= 190 && (textLength != 0 || controlLength != 0)) __builtin_trap();

  std::vector<char> text(sizes & 0x0F);
  std::vector<char> control((sizes >> 4) + 1u);
  XMSG header;
  uint32_t offset = 0;
  for (;;) {
    int32_t got =
        area->ops->ReadMsg(msg, &header, offset, static_cast<uint32_t>(text.size()), text.data(),
                           static_cast<uint32_t>(control.size()), control.data());
    if (got < 0) {
      if (size >= 190) __builtin_trap();  // a full header always reads
      break;
    }
    if (static_cast<size_t>(got) > text.size()) __builtin_trap();
    if (std::memchr(control.data(), '\0', control.size()) == nullptr) __builtin_trap();
    if (std::memchr(header.fromName, '\0', sizeof header.fromName) == nullptr) __builtin_trap();
    if (std::memchr(header.subject, '\0', sizeof header.subject) == nullptr) __builtin_trap();
    offset += static_cast<uint32_t>(got);
    if (got == 0 || text.empty()) break;
  }
  if (!text.empty() && offset != textLength) __builtin_trap();

  area->ops->CloseMsg(msg);
  area->ops->CloseArea(area);
  return 0;
}
