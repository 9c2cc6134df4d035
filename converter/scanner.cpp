#include "scanner.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qzconv {

using detail::IsSpace;

size_t MemoryInput::Read(char* buffer, size_t n) {
  const size_t take = n < text_.size() ? n : text_.size();
  if (take == 0) return 0;  // an empty view may have no data pointer for memcpy
  std::memcpy(buffer, text_.data(), take);
  text_.remove_prefix(take);
  return take;
}

size_t FdInput::Read(char* buffer, size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    error_ = std::strerror(errno);
    return 0;
  }
}

Scanner::Scanner(InputStream& in, size_t bufferBytes)
    : in_(in), capacity_(bufferBytes < 64 ? 64 : bufferBytes), buffer_(capacity_ + kReadPadding) {}

bool Scanner::Refill() {
  if (eof_) return false;
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (end_ == capacity_) return false;
  const size_t got = in_.Read(buffer_.data() + end_, capacity_ - end_);
  if (got == 0) {
    eof_ = true;
    readError_ = in_.error();
    return false;
  }
  end_ += got;
  return true;
}

void Scanner::DropRest() {
  while (dropping_) {
    while (pos_ < end_ && !IsSpace(buffer_[pos_])) ++pos_;
    if (pos_ < end_ || !Refill()) dropping_ = false;
  }
  while (droppingLine_) {
    const void* nl = pos_ < end_ ? std::memchr(buffer_.data() + pos_, '\n', end_ - pos_) : nullptr;
    if (nl != nullptr) {
      pos_ = static_cast<size_t>(static_cast<const char*>(nl) - buffer_.data()) + 1;
      ++line_;
      droppingLine_ = false;
    } else {
      pos_ = end_;
      if (!Refill()) droppingLine_ = false;
    }
  }
}

bool Scanner::Next(std::string_view& token) {
  DropRest();
  for (;;) {
    while (pos_ < end_) {
      const char c = buffer_[pos_];
      if (!IsSpace(c)) break;
      if (c == '\n') ++line_;
      ++pos_;
    }
    if (pos_ == end_) {
      if (!Refill()) return false;
      continue;
    }
    size_t p = pos_;
    while (p < end_ && !IsSpace(buffer_[p])) ++p;
    if (p == end_ && !eof_) {
      // The token may go on behind the buffer: move it to the front and read more.
      if (pos_ > 0 || end_ < capacity_) {
        if (Refill() || eof_) continue;
      }
      // A token as long as the whole buffer is no number: hand out its first
      // part, spoilt by a NUL so that it never parses, and drop the rest of
      // it on the next call.
      tokenLine_ = line_;
      buffer_[end_ - 1] = '\0';
      token = std::string_view(buffer_.data(), end_);
      pos_ = end_;
      dropping_ = true;
      return true;
    }
    tokenLine_ = line_;
    token = std::string_view(buffer_.data() + pos_, p - pos_);
    pos_ = p;
    return true;
  }
}

bool Scanner::NextWithin(std::string_view& token, uint64_t maxSpace) {
  DropRest();
  spaceExceeded_ = false;
  uint64_t skipped = 0;
  for (;;) {
    const size_t from = pos_;
    while (pos_ < end_ && IsSpace(buffer_[pos_])) {
      if (buffer_[pos_] == '\n') ++line_;
      ++pos_;
    }
    skipped += pos_ - from;
    if (skipped > maxSpace) {
      spaceExceeded_ = true;
      return false;
    }
    if (pos_ < end_) return Next(token);
    if (!Refill()) return false;
  }
}

bool Scanner::OnlySpaceLeft() {
  // The rest of a token cut at the buffer's size is looked through only so
  // far: a number cut off by a run still writing is never that long, and
  // the "token" may be gigabytes of zero bytes.
  constexpr size_t kLongestRest = size_t{1} << 20;
  size_t rest = 0;
  while (dropping_) {
    const size_t from = pos_;
    while (pos_ < end_ && !IsSpace(buffer_[pos_])) ++pos_;
    rest += pos_ - from;
    if (pos_ < end_) {
      dropping_ = false;
    } else if (rest > kLongestRest) {
      return false;
    } else if (!Refill()) {
      dropping_ = false;
    }
  }
  DropRest();
  for (;;) {
    while (pos_ < end_ && IsSpace(buffer_[pos_])) ++pos_;
    if (pos_ < end_) return false;
    if (!Refill()) return readError_.empty();
  }
}

bool Scanner::RestOfLine(std::string_view& text, bool& cut) {
  DropRest();
  cut = false;
  tokenLine_ = line_;
  for (;;) {
    const void* nl = pos_ < end_ ? std::memchr(buffer_.data() + pos_, '\n', end_ - pos_) : nullptr;
    size_t stop;
    if (nl != nullptr) {
      stop = static_cast<size_t>(static_cast<const char*>(nl) - buffer_.data());
    } else if (!eof_ && (pos_ > 0 || end_ < capacity_)) {
      Refill();  // more of the line, the end of the input, or a full buffer
      continue;
    } else if (eof_) {
      if (pos_ == end_) return false;
      stop = end_;  // the last line, without a line break
    } else {
      // The whole buffer and still no line break: hand out what there is.
      stop = end_;
      cut = true;
      droppingLine_ = true;
    }
    size_t last = stop;
    if (last > pos_ && buffer_[last - 1] == '\r') --last;
    text = std::string_view(buffer_.data() + pos_, last - pos_);
    if (nl != nullptr) {
      pos_ = stop + 1;
      ++line_;
    } else {
      pos_ = stop;
    }
    return true;
  }
}

namespace {

// A plain decimal of at most 15 digits, no exponent. False leaves the token
// to the full reader.
inline bool ParsePlainDecimal(const char* b, const char* e, double& value) {
  const bool negative = b != e && *b == '-';
  b += negative;
  if (e - b > 16) return false;
  uint64_t m;
  int digits, fraction;
  if (detail::ScanPlainDecimal(b, e, m, digits, fraction) != e || digits == 0 || digits > 15) return false;
  value = detail::PlainDecimal(m, fraction, negative);
  return true;
}

}  // namespace

bool ParseReal(std::string_view token, double& value) {
  const char* b = token.data();
  const char* e = b + token.size();
  if (b != e && *b == '+') {
    ++b;
    if (b != e && *b == '-') return false;
  }
  if (b == e) return false;
  if (ParsePlainDecimal(b, e, value)) return true;
  double v = 0;
  const auto r = std::from_chars(b, e, v, std::chars_format::general);
  if (r.ptr != e) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Too small for a double rounds to zero, as the C library reads it;
    // too large is no usable number.
    std::string copy(b, e);
    v = std::strtod(copy.c_str(), nullptr);
  } else if (r.ec != std::errc()) {
    return false;
  }
  if (!std::isfinite(v)) return false;
  value = v;
  return true;
}

UnsignedRead ReadUnsigned(std::string_view token, uint64_t& value) {
  const char* b = token.data();
  const char* e = b + token.size();
  if (b != e && *b == '+') ++b;
  if (b == e || *b < '0' || *b > '9') return UnsignedRead::NotANumber;
  uint64_t v = 0;
  const auto r = std::from_chars(b, e, v, 10);
  if (r.ptr != e) return UnsignedRead::NotANumber;
  // A number read as its largest value would pass for another (two ids of
  // 2^64 and 2^64 + 1 would be one).
  if (r.ec == std::errc::result_out_of_range) return UnsignedRead::TooLarge;
  if (r.ec != std::errc()) return UnsignedRead::NotANumber;
  value = v;
  return UnsignedRead::Ok;
}

bool ParseUnsigned(std::string_view token, uint64_t& value) { return ReadUnsigned(token, value) == UnsignedRead::Ok; }

std::string Printable(std::string_view token) {
  constexpr size_t kMax = 40;
  std::string s;
  for (size_t i = 0; i < token.size() && i < kMax; ++i) {
    const unsigned char c = static_cast<unsigned char>(token[i]);
    s += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  if (token.size() > kMax) s += "...";
  return s;
}

}  // namespace qzconv
