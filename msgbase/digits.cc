// Decimal figures written straight into a buffer.
#include "msgbase/digits.h"

#include <cstring>

namespace {

// "00" to "99": two digits a division.
struct Pairs {
  char text[200];
  constexpr Pairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr Pairs kPairs;

}  // namespace

char *PutDecimal(char *p, uint32_t value, int width, char fill) {
  char digits[10];
  char *d = digits + sizeof digits;
  while (value >= 100) {
    d -= 2;
    std::memcpy(d, kPairs.text + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    d -= 2;
    std::memcpy(d, kPairs.text + 2 * value, 2);
  } else {
    *--d = static_cast<char>('0' + value);
  }
  const int n = static_cast<int>(digits + sizeof digits - d);
  for (int i = n; i < width; ++i) *p++ = fill;
  std::memcpy(p, d, static_cast<size_t>(n));
  return p + n;
}

char *PutTwoDigits(char *p, uint32_t value) {
  std::memcpy(p, kPairs.text + 2 * (value % 100), 2);
  return p + 2;
}
