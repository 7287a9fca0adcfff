// Small text routines of the front end: line ends, blanks and underscores,
// decimal numbers, and the copies into fixed-size fields that never run past
// a field's limit.
#ifndef VANTO_STRINGS_H
#define VANTO_STRINGS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

// Removes every CR and LF at the end of s.
void StripLineEnd(char *s);

// Removes every space and tab at the end of s.
void StripTrailingBlanks(char *s);

// True when s holds nothing but spaces and tabs (the empty string included).
bool IsBlankLine(const char *s);

// Turns every underscore of s into a space.
void UnderscoresToSpaces(char *s);

// Copies src into a field of size bytes (its limit plus the NUL), cutting
// what does not fit. The field always ends with a NUL.
void CopyField(char *field, size_t size, std::string_view src);

template <size_t N>
void CopyField(char (&field)[N], std::string_view src) {
  CopyField(field, N, src);
}

// Stores a path when it holds at most limit characters (limit < size).
// A longer path is not cut: the field is left empty and too_long is set, so
// the run refuses the path where the file is used. A path that fits clears
// too_long again.
void StorePath(char *field, size_t size, bool &too_long, std::string_view path, size_t limit);

// A decimal integer the way the C conversion reads it: leading white space,
// an optional sign, digits up to the first non-digit; no digits give 0.
// Values beyond the 32-bit range are held at its ends.
int32_t DecimalValue(std::string_view text);

// The same reading, kept modulo 65536 however many digits follow.
uint16_t DecimalModulo16(std::string_view text);

#endif  // VANTO_STRINGS_H
