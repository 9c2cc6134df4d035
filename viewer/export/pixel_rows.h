// Rows of an RGB32 picture as the files store them.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORBVUE_PACK_SSSE3 1
#endif

namespace orbvue {

// Pixels 0xAARRGGBB as three bytes each: blue, green, red (BMP) when `Rgb`
// is false, else red, green, blue (PNG). Four pixels go out as three 32-bit
// words instead of twelve byte stores.
template <bool Rgb>
inline void PackRowPlain(const uint32_t* src, uint8_t* dst, uint32_t w) {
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

#ifdef ORBVUE_PACK_SSSE3
// The same with one byte shuffle per four pixels: each 16-byte store holds
// twelve bytes of output, the next store overwrites the other four. The
// last pixels, where a store would pass the row's end, go the plain way.
template <bool Rgb>
__attribute__((target("ssse3"))) inline void PackRowSsse3(const uint32_t* src, uint8_t* dst, uint32_t w) {
  const __m128i order = Rgb ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                            : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  uint32_t x = 0;
  for (; x + 6 <= w; x += 4, dst += 12) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(p, order));
  }
  PackRowPlain<Rgb>(src + x, dst, w - x);
}

inline bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

template <bool Rgb>
inline void PackRow(const uint32_t* src, uint8_t* dst, uint32_t w) {
#ifdef ORBVUE_PACK_SSSE3
  if (HasSsse3()) return PackRowSsse3<Rgb>(src, dst, w);
#endif
  PackRowPlain<Rgb>(src, dst, w);
}

}  // namespace orbvue
