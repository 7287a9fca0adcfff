// Decimal figures written straight into a buffer: file names, addresses and
// listings are made of many of them, where printf would weigh on the whole.
#ifndef FERROL_DIGITS_H
#define FERROL_DIGITS_H

#include <cstdint>

// Writes value in decimal at p, right-aligned in width characters filled
// with fill on the left (a wider value takes the room it needs; width 0
// writes the digits alone); gives the end. No NUL is written.
char *PutDecimal(char *p, uint32_t value, int width, char fill);

// Writes the last two decimal digits of value at p ("07" for 7, "23" for
// 123); gives the end.
char *PutTwoDigits(char *p, uint32_t value);

#endif  // FERROL_DIGITS_H
