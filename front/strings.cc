// Small text routines of the front end.
#include "front/strings.h"

#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The white space the C number conversions skip.
bool IsConversionSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips white space and reads the sign; gives the position of the digits.
size_t SignAndDigits(std::string_view text, bool &negative) {
  size_t i = 0;
  while (i < text.size() && IsConversionSpace(text[i])) ++i;
  negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  return i;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void StripLineEnd(char *s) {
  size_t n = std::strlen(s);
  while (n > 0 && (s[n - 1] == '\r' || s[n - 1] == '\n')) --n;
  s[n] = '\0';
}

void StripTrailingBlanks(char *s) {
  size_t n = std::strlen(s);
  while (n > 0 && IsBlank(s[n - 1])) --n;
  s[n] = '\0';
}

bool IsBlankLine(const char *s) {
  for (; *s != '\0'; ++s) {
    if (!IsBlank(*s)) return false;
  }
  return true;
}

void UnderscoresToSpaces(char *s) {
  for (; *s != '\0'; ++s) {
    if (*s == '_') *s = ' ';
  }
}

void CopyField(char *field, size_t size, std::string_view src) {
  if (size == 0) return;
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  // An empty view may have no data at all (SERIALFILE: NONE stores one).
  if (n > 0) std::memcpy(field, src.data(), n);
  field[n] = '\0';
}

void StorePath(char *field, size_t size, bool &too_long, std::string_view path, size_t limit) {
  if (limit >= size) limit = size - 1;
  if (path.size() > limit) {
    field[0] = '\0';
    too_long = true;
    return;
  }
  CopyField(field, size, path);
  too_long = false;
}

int32_t DecimalValue(std::string_view text) {
  bool negative;
  size_t i = SignAndDigits(text, negative);
  // Accumulate towards the negative end, which holds one more value.
  int64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 - (text[i] - '0');
    if (value < INT32_MIN) value = INT32_MIN - 1LL;  // stays out of range, never overflows
  }
  if (negative) return value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
  if (-value > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(-value);
}

uint16_t DecimalModulo16(std::string_view text) {
  bool negative;
  size_t i = SignAndDigits(text, negative);
  uint32_t value = 0;  // arithmetic modulo 2^32 keeps the value modulo 65536
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<uint16_t>(value & 0xFFFFu);
}
