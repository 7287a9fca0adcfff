// Date texts and message bodies from outside: the date-text parser on any
// bytes in a field of their exact size, and the body kludge collector with
// the control lookups run on what it collects.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "msgbase/control.h"
#include "msgbase/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The parser on a field holding exactly the input, so a read or write
  // past its end shows.
  std::vector<char> field(data, data + size);
  DOSSTAMP stamp;
  DateTextToStamp(field.data(), field.size(), &stamp);
  // A header's 20-byte date field.
  char header[XMSG_DATE_SIZE];
  const size_t n = size < sizeof header ? size : sizeof header;
  std::memcpy(header, data, n);
  std::memset(header + n, 0, sizeof header - n);
  DateTextToStamp(header, sizeof header, &stamp);
  char text[XMSG_DATE_SIZE];
  StampToDateText(&stamp, text);
  if (std::strlen(text) > 19) std::abort();

  std::vector<char> body(data, data + size);
  size_t textOffset = 0;
  char *control = CollectBodyKludges(body.data(), body.size(), &textOffset);
  if (control == nullptr) return 0;
  if (textOffset > size) std::abort();
  char *lines = ControlToKludgeLines(control);
  MbFreeText(lines);
  XMSG xmsg = {};
  ApplyAddressKludges(control, &xmsg);
  MbFreeText(GetControlItem(control, "MSGID"));
  RemoveControlItems(control, "PID");
  CountKludges(control);
  MbFreeText(control);
  return 0;
}
