// Decimal figures written straight into a buffer.
#include "msgbase/digits.h"

char *PutDecimal(char *p, uint32_t value, int width, char fill) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) *p++ = fill;
  while (n > 0) *p++ = digits[--n];
  return p;
}
