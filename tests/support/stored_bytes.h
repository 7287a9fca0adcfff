// The stored forms the end-to-end tests build their expected files from:
// little-endian numbers and NUL-padded text fields, written out by hand so
// that they never share a line with the codec they check.
#ifndef VANTO_TESTS_STORED_BYTES_H
#define VANTO_TESTS_STORED_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string U16(unsigned v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
inline std::string U32(uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }

inline uint32_t Le32(const std::string &s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
         static_cast<uint8_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// A text field of size bytes: the text cut to size - 1, then NULs.
inline std::string Field(const std::string &text, size_t size) {
  std::string f = text.substr(0, size - 1);
  f.resize(size, '\0');
  return f;
}

// A stored FIDOADDR.
inline std::string Addr(unsigned zone, unsigned net, unsigned node, unsigned point) {
  return U16(zone) + U16(net) + U16(node) + U16(point);
}

#endif  // VANTO_TESTS_STORED_BYTES_H
