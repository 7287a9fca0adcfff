// Little-endian packing helpers for every stored record, and the check each
// fixed record's reader and writer makes that it covered exactly its size.
// Numbers are packed byte by byte with shifts, so the host's order never shows.
#ifndef FERROL_STRUCTRW_CODING_H
#define FERROL_STRUCTRW_CODING_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "msgbase/msgbase.h"

inline void EncodeFixed16(uint8_t *dst, uint16_t value) {
  dst[0] = static_cast<uint8_t>(value);
  dst[1] = static_cast<uint8_t>(value >> 8);
}

inline void EncodeFixed32(uint8_t *dst, uint32_t value) {
  dst[0] = static_cast<uint8_t>(value);
  dst[1] = static_cast<uint8_t>(value >> 8);
  dst[2] = static_cast<uint8_t>(value >> 16);
  dst[3] = static_cast<uint8_t>(value >> 24);
}

inline uint16_t DecodeFixed16(const uint8_t *src) {
  return static_cast<uint16_t>(static_cast<uint16_t>(src[0]) |
                               static_cast<uint16_t>(static_cast<uint16_t>(src[1]) << 8));
}

inline uint32_t DecodeFixed32(const uint8_t *src) {
  return static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8) |
         (static_cast<uint32_t>(src[2]) << 16) | (static_cast<uint32_t>(src[3]) << 24);
}

// Cursor forms: each stores or takes one field at p and gives the position
// behind it, so a routine walks its buffer field by field in record order.

inline uint8_t *PutFixed16(uint8_t *p, uint16_t value) {
  EncodeFixed16(p, value);
  return p + 2;
}

inline uint8_t *PutFixed32(uint8_t *p, uint32_t value) {
  EncodeFixed32(p, value);
  return p + 4;
}

// A fixed-size text or byte field, copied at its full declared size.
inline uint8_t *PutBytes(uint8_t *p, const void *src, size_t size) {
  std::memcpy(p, src, size);
  return p + size;
}

// Date word, then time word.
inline uint8_t *PutStamp(uint8_t *p, const DOSSTAMP &stamp) {
  p = PutFixed16(p, stamp.date);
  return PutFixed16(p, stamp.time);
}

inline uint8_t *PutAddr(uint8_t *p, const FIDOADDR &addr) {
  p = PutFixed16(p, addr.zone);
  p = PutFixed16(p, addr.net);
  p = PutFixed16(p, addr.node);
  return PutFixed16(p, addr.point);
}

inline const uint8_t *GetFixed16(const uint8_t *p, uint16_t *value) {
  *value = DecodeFixed16(p);
  return p + 2;
}

inline const uint8_t *GetFixed32(const uint8_t *p, uint32_t *value) {
  *value = DecodeFixed32(p);
  return p + 4;
}

inline const uint8_t *GetBytes(const uint8_t *p, void *dst, size_t size) {
  std::memcpy(dst, p, size);
  return p + size;
}

inline const uint8_t *GetStamp(const uint8_t *p, DOSSTAMP *stamp) {
  p = GetFixed16(p, &stamp->date);
  return GetFixed16(p, &stamp->time);
}

inline const uint8_t *GetAddr(const uint8_t *p, FIDOADDR *addr) {
  p = GetFixed16(p, &addr->zone);
  p = GetFixed16(p, &addr->net);
  p = GetFixed16(p, &addr->node);
  return GetFixed16(p, &addr->point);
}

// An internal consistency failure of a record routine: writes
// "structrw: <routine>: Assertion `<condition>' failed." to standard error and
// aborts. The one place the library prints, since its own code is wrong.
[[noreturn]] void StructrwAssertFail(const char *routine, const char *condition);

// Checks cond inside a record routine, naming the routine and the text of the
// condition. STRUCTRW_ASSERT_TEXT gives the text explicitly where the stored
// form of the message must not follow the source's spacing.
#define STRUCTRW_ASSERT_TEXT(cond, text) \
  ((cond) ? static_cast<void>(0) : StructrwAssertFail(__func__, text))
#define STRUCTRW_ASSERT(cond) STRUCTRW_ASSERT_TEXT(cond, #cond)

#endif  // FERROL_STRUCTRW_CODING_H
