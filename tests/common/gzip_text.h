// Compressing test inputs the way gzip does, for the readers that take them.
#pragma once

#include <zlib.h>

#include <string>

namespace qz::testing {

// `text` as one gzip member, at a zlib level 0 to 9.
inline std::string Gzip(const std::string& text, int level = 6) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, text.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

}  // namespace qz::testing
