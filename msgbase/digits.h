// Decimal figures written straight into a buffer: file names, addresses and
// listings are made of many of them, where printf would weigh on the whole.
#ifndef FERROL_DIGITS_H
#define FERROL_DIGITS_H

#include <cstdint>

namespace digits_detail {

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
inline constexpr Pairs kPairs;

}  // namespace digits_detail

// Writes value in decimal at p, right-aligned in width characters filled
// with fill on the left (a wider value takes the room it needs; width 0
// writes the digits alone); gives the end. No NUL is written.
char *PutDecimal(char *p, uint32_t value, int width, char fill);

// Writes the last two decimal digits of value at p ("07" for 7, "23" for
// 123); gives the end.
inline char *PutTwoDigits(char *p, uint32_t value) {
  const char *pair = digits_detail::kPairs.text + 2 * (value % 100);
  p[0] = pair[0];
  p[1] = pair[1];
  return p + 2;
}

#endif  // FERROL_DIGITS_H
