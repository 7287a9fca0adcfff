// A DOS-packed date and time from its parts, for building the headers a
// test stores or expects.
#ifndef VANTO_TESTS_DOS_STAMP_H
#define VANTO_TESTS_DOS_STAMP_H

#include <cstdint>

#include "msgbase/msgbase.h"

inline DOSSTAMP Stamp(unsigned year, unsigned month, unsigned day, unsigned h, unsigned m,
                      unsigned s) {
  return {static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day),
          static_cast<uint16_t>((h << 11) | (m << 5) | (s / 2))};
}

#endif  // VANTO_TESTS_DOS_STAMP_H
