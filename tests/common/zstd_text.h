// Compressing test inputs the way zstd does, for the readers that take them.
#pragma once

#include <zstd.h>

#include <cstdint>
#include <string>

namespace qz::testing {

// `text` as one zstd frame at a level, with or without the content checksum
// (the zstd program writes one; the library by default does not).
inline std::string Zstd(const std::string& text, int level = 3, bool checksum = true) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const size_t n = ZSTD_compress2(c, out.data(), out.size(), text.data(), text.size());
  ZSTD_freeCCtx(c);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// `text` as one zstd frame of stored (raw) blocks, laid out byte by byte:
// no compressor involved, so the tests that only need zstd data do not link
// libzstd.
inline std::string ZstdStored(const std::string& text) {
  std::string out("\x28\xb5\x2f\xfd", 4);
  out += '\0';         // frame header: no content size, no checksum, a window byte
  out += '\x38';       // window 2^(10+7): 128 KiB, the largest block
  constexpr size_t kBlock = size_t{1} << 17;
  size_t at = 0;
  do {
    const size_t n = text.size() - at < kBlock ? text.size() - at : kBlock;
    const bool last = at + n == text.size();
    const uint32_t header = static_cast<uint32_t>(n << 3) | (last ? 1u : 0u);  // type 0: raw
    out += static_cast<char>(header & 0xff);
    out += static_cast<char>((header >> 8) & 0xff);
    out += static_cast<char>((header >> 16) & 0xff);
    out.append(text, at, n);
    at += n;
  } while (at < text.size());
  return out;
}

// A skippable frame of `size` bytes of payload, which readers pass over.
inline std::string ZstdSkippable(uint32_t size, char fill = 'x') {
  std::string out("\x5a\x2a\x4d\x18", 4);
  for (int k = 0; k < 4; ++k) out += static_cast<char>((size >> (8 * k)) & 0xff);
  return out + std::string(size, fill);
}

}  // namespace qz::testing
