// Little-endian encoding of the trajectory file's fields, independent of the
// host's byte order and of alignment.
#pragma once

#include <cstdint>
#include <cstring>
#include <bit>

namespace qz {

// Writes and reads fixed-width numbers byte by byte, lowest byte first, so 0x01020304 is stored as
// 04 03 02 01. Signed and floating-point values pass through the unsigned functions of the same
// width, which keeps their bits exactly. Nothing checks lengths: the caller provides as many bytes
// as the type is wide.
inline void PutU8(uint8_t* p, uint8_t v) { p[0] = v; }

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutI16(uint8_t* p, int16_t v) { PutU16(p, static_cast<uint16_t>(v)); }

inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }

inline void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void PutF64(uint8_t* p, double v) { PutU64(p, std::bit_cast<uint64_t>(v)); }

inline uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline int16_t GetI16(const uint8_t* p) { return static_cast<int16_t>(GetU16(p)); }

inline uint32_t GetU32(const uint8_t* p) {
  // Widened before shifting, because a top byte of 0x80 or more would not fit a signed int after
  // 24 places.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }

inline uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  // Starts at the highest byte, so each shift makes room for the next lower one.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline double GetF64(const uint8_t* p) { return std::bit_cast<double>(GetU64(p)); }

}  // namespace qz
