// Rows of an RGB32 picture as the files store them.
#pragma once

#include <cstdint>
#include <cstring>

namespace orbvue {

// Pixels 0xAARRGGBB as three bytes each: blue, green, red (BMP) when `Rgb`
// is false, else red, green, blue (PNG). Four pixels go out as three 32-bit
// words instead of twelve byte stores.
template <bool Rgb>
inline void PackRow(const uint32_t* src, uint8_t* dst, uint32_t w) {
  auto low3 = [](uint32_t p) { return Rgb ? __builtin_bswap32(p) >> 8 : p & 0xffffffu; };
  uint32_t x = 0;
  for (; x + 4 <= w; x += 4, dst += 12) {
    const uint32_t a = low3(src[x]), b = low3(src[x + 1]), c = low3(src[x + 2]), d = low3(src[x + 3]);
    const uint32_t words[3] = {a | (b << 24), (b >> 8) | (c << 16), (c >> 16) | (d << 8)};
    uint8_t bytes[12];
    for (int k = 0; k < 3; ++k) {
      bytes[4 * k] = static_cast<uint8_t>(words[k]);
      bytes[4 * k + 1] = static_cast<uint8_t>(words[k] >> 8);
      bytes[4 * k + 2] = static_cast<uint8_t>(words[k] >> 16);
      bytes[4 * k + 3] = static_cast<uint8_t>(words[k] >> 24);
    }
    std::memcpy(dst, bytes, 12);
  }
  for (; x < w; ++x, dst += 3) {
    const uint32_t p = low3(src[x]);
    dst[0] = static_cast<uint8_t>(p);
    dst[1] = static_cast<uint8_t>(p >> 8);
    dst[2] = static_cast<uint8_t>(p >> 16);
  }
}

}  // namespace orbvue
