// Decimal figures written straight into a buffer.
#include "msgbase/digits.h"

namespace {

int DigitCount(uint32_t value) {
  int n = 1;
  for (uint32_t bound = 10; n < 10 && value >= bound; bound *= 10) ++n;
  return n;
}

}  // namespace

char *PutDecimal(char *p, uint32_t value, int width, char fill) {
  // The digits go straight to their places, from the last one back: the
  // width of the figure is known before the first is written.
  const int n = DigitCount(value);
  for (int i = n; i < width; ++i) *p++ = fill;
  char *const end = p + n;
  char *d = end;
  while (value >= 100) {
    d = PutTwoDigits(d - 2, value % 100) - 2;
    value /= 100;
  }
  if (value >= 10) {
    PutTwoDigits(d - 2, value);
  } else {
    d[-1] = static_cast<char>('0' + value);
  }
  return end;
}
