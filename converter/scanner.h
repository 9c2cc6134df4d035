// Streaming tokenizer for the converter's free-format text input: numbers
// separated by any white space. Reads through one buffer allocated once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "huge_pages.h"

namespace qzconv {

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Fills up to n bytes; 0 at the end of the input or on an error.
  virtual size_t Read(char* buffer, size_t n) = 0;
  // The reason of a read error, empty when the input simply ended.
  virtual std::string error() const { return {}; }
};

class MemoryInput : public InputStream {
 public:
  explicit MemoryInput(std::string_view text) : text_(text) {}
  size_t Read(char* buffer, size_t n) override;

 private:
  std::string_view text_;
};

class FdInput : public InputStream {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  size_t Read(char* buffer, size_t n) override;
  std::string error() const override { return error_; }

 private:
  int fd_;
  std::string error_;
};

// Its position and line are written for every token, on the converter's
// reading thread: a scanner keeps cache lines of its own (make it on the
// heap, away from another thread's stack), or every write of the other
// thread to a neighbouring byte takes the line away from it.
class alignas(64) Scanner {
 public:
  explicit Scanner(InputStream& in, size_t bufferBytes = size_t{1} << 20);

  // The next token, valid until the next call; false at the end of the input
  // (or when the input cannot be read: see readError()).
  bool Next(std::string_view& token);
  // The usual case of Next() followed by ParseReal(), in one pass over the
  // bytes: when the next token is a plain decimal (an optional '-', at most
  // 15 digits, at most one '.') and the buffer holds the white space behind
  // it, takes it and returns true with its value, the same as ParseReal's,
  // and its text, valid as Next's. Otherwise false, having taken at most
  // white space: Next() returns that token.
  inline bool NextPlainReal(double& value, std::string_view& token);
  // Line (1-based) on which the last token starts.
  uint64_t line() const { return tokenLine_; }
  // Next(), giving up when more than `maxSpace` bytes of white space come
  // before the token: false with spaceExceeded() set. A frame that cannot
  // start within a bounded number of bytes is refused at once, not after a
  // whole input of blanks.
  bool NextWithin(std::string_view& token, uint64_t maxSpace);
  bool spaceExceeded() const { return spaceExceeded_; }
  // True when nothing but white space follows the last token. Reads ahead,
  // which may overwrite the last token: copy what is still needed first. A
  // token cut at the buffer's size whose rest goes on for more than a
  // megabyte is answered false there, without reading on.
  bool OnlySpaceLeft();
  // The rest of the current line, from behind the last token (or the start
  // of the line) up to its end, without the line break, which is consumed.
  // Valid until the next call. False at the end of the input when nothing at
  // all is left. A line longer than the buffer comes back cut, with `cut`
  // set; the rest of it is skipped.
  bool RestOfLine(std::string_view& text, bool& cut);
  // A token longer than the buffer is returned cut at the buffer's size;
  // that is never a number.
  const std::string& readError() const { return readError_; }
  // The longest token or line the scanner holds whole.
  size_t capacity() const { return capacity_; }

 private:
  void DropRest();
  bool Refill();  // keeps buffer_[pos_, end_) and reads more behind it

  // Bytes behind the buffer's capacity that may be read (never used): a
  // plain number is looked at 16 bytes at a time.
  static constexpr size_t kReadPadding = 16;

  InputStream& in_;
  size_t capacity_;
  qz::HugeVector<char> buffer_;  // capacity_ bytes and the padding
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  bool dropping_ = false;  // skipping the rest of an over-long token
  bool droppingLine_ = false;  // skipping the rest of an over-long line
  bool spaceExceeded_ = false;
  uint64_t line_ = 1;
  uint64_t tokenLine_ = 0;
  std::string readError_;
};

// A real in decimal with an optional exponent and an optional sign; finite.
bool ParseReal(std::string_view token, double& value);
// An unsigned decimal integer with an optional '+'; 2^64 and more is no
// value (ReadUnsigned tells that apart, so that a message can say so).
bool ParseUnsigned(std::string_view token, uint64_t& value);
enum class UnsignedRead { Ok, NotANumber, TooLarge };
UnsignedRead ReadUnsigned(std::string_view token, uint64_t& value);
// The token made safe to show in a message.
std::string Printable(std::string_view token);

namespace detail {
// White space as the "C" locale knows it.
inline bool IsSpace(char c) {
  // ' ' and '\t' '\n' '\v' '\f' '\r'; one comparison settles the usual characters.
  const unsigned char u = static_cast<unsigned char>(c);
  return u <= ' ' && (u == ' ' || (u >= '\t' && u <= '\r'));
}

// digits / 10^fraction: both exact in a double for at most 15 digits, so the
// one division is the correctly rounded value, as from_chars gives it.
inline double PlainDecimal(uint64_t digits, int fraction, bool negative) {
  static constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const double v = fraction > 0 ? static_cast<double>(digits) / kPow10[fraction] : static_cast<double>(digits);
  return negative ? -v : v;
}

// Reads digits and at most one point from p on, up to end or the first
// other byte, which it returns; the value of a plain decimal is then
// PlainDecimal(digits, fraction) when 1 to 15 digits were read. `fraction`
// is -1 without a point.
inline const char* ScanPlainDecimal(const char* p, const char* end, uint64_t& m, int& digits, int& fraction) {
  m = 0;
  digits = 0;
  fraction = -1;
  for (; p != end; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - '0';
    if (d < 10) {
      m = m * 10 + d;
      ++digits;
      fraction += fraction >= 0;
    } else if (*p == '.' && fraction < 0) {
      fraction = 0;
    } else {
      break;
    }
  }
  return p;
}

#if defined(__SSE2__) && defined(__x86_64__)
// kFirst[k]: the first k of 16 bytes set.
struct FirstBytes {
  alignas(16) uint8_t mask[17][16];
  constexpr FirstBytes() : mask{} {
    for (int k = 0; k <= 16; ++k)
      for (int i = 0; i < 16; ++i) mask[k][i] = i < k ? 0xff : 0;
  }
};
inline constexpr FirstBytes kFirst{};

// Eight digit values (0 to 9), the most significant in the lowest byte, as
// a number.
inline uint64_t EightDigits(uint64_t v) {
  v = (v * 10 + (v >> 8)) & 0x00ff00ff00ff00ffull;
  v = (v * 100 + (v >> 16)) & 0x0000ffff0000ffffull;
  return (v * 10000 + (v >> 32)) & 0xffffffffull;
}
#endif
}  // namespace detail

inline bool Scanner::NextPlainReal(double& value, std::string_view& token) {
  using namespace detail;
  if (dropping_ || droppingLine_) return false;
  const char* buf = buffer_.data();
  size_t p = pos_;
  const size_t end = end_;
  uint64_t lines = 0;
  for (; p < end && IsSpace(buf[p]); ++p) lines += buf[p] == '\n';
  pos_ = p;
  line_ += lines;
  if (p == end) return false;
  const size_t begin = p;
  const bool negative = buf[p] == '-';
#if defined(__SSE2__) && defined(__x86_64__)
  {
    // The 16 bytes from the token on (the padding keeps the read inside the
    // buffer): its digits and points after the sign, found all at once.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + p));
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const unsigned digitBits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
    const unsigned pointBits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
    const unsigned sign = negative ? 1 : 0;
    const unsigned body = (digitBits | pointBits) >> sign;  // 16 - sign bits
    const unsigned length = static_cast<unsigned>(__builtin_ctz(~body));
    const size_t stop = p + sign + length;  // behind the token
    // Its end in the 16 bytes and in the data, the token not at the very
    // front of the buffer (it is read again ending at `stop`).
    if (sign + length < 16 && stop >= 16) {
      if (stop >= end || !IsSpace(buf[stop])) return false;
      const unsigned points = (pointBits >> sign) & ((1u << length) - 1);
      const int digits = static_cast<int>(length) - (points != 0);
      if ((points & (points - 1)) != 0 || digits == 0 || digits > 15) return false;
      // The token again, ending at byte 15; the bytes before the point move
      // up by one over it, and all but the digits are cleared.
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + stop - 16));
      int fraction = 0;
      __m128i packed = w;
      if (points != 0) {
        const int point = __builtin_ctz(points);
        fraction = static_cast<int>(length) - 1 - point;
        const __m128i before =
            _mm_load_si128(reinterpret_cast<const __m128i*>(kFirst.mask[16 - static_cast<int>(length) + point + 1]));
        packed = _mm_or_si128(_mm_and_si128(before, _mm_slli_si128(w, 1)), _mm_andnot_si128(before, w));
      }
      const __m128i lead = _mm_load_si128(reinterpret_cast<const __m128i*>(kFirst.mask[16 - digits]));
      const __m128i values = _mm_andnot_si128(lead, _mm_sub_epi8(packed, _mm_set1_epi8('0')));
      const uint64_t high = static_cast<uint64_t>(_mm_cvtsi128_si64(values));
      const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(values, values)));
      value = PlainDecimal(EightDigits(high) * 100000000 + EightDigits(low), fraction, negative);
      token = std::string_view(buf + begin, stop - begin);
      tokenLine_ = line_;
      pos_ = stop;
      return true;
    }
  }
#endif
  uint64_t m;
  int digits, fraction;
  p = static_cast<size_t>(ScanPlainDecimal(buf + p + negative, buf + end, m, digits, fraction) - buf);
  // The token must end here, in the buffer, with at most 15 digits.
  if (p == end || !IsSpace(buf[p]) || digits == 0 || digits > 15) return false;
  value = PlainDecimal(m, fraction, negative);
  token = std::string_view(buf + begin, p - begin);
  tokenLine_ = line_;
  pos_ = p;
  return true;
}

}  // namespace qzconv
