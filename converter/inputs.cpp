#include "inputs.h"

#include <zlib.h>

#include <cstring>

namespace qzconv {

PeekInput::PeekInput(InputStream& in, size_t want) : in_(in) {
  head_.resize(want);
  size_t got = 0;
  while (got < want) {
    const size_t n = in_.Read(head_.data() + got, want - got);
    if (n == 0) break;
    got += n;
  }
  head_.resize(got);
}

size_t PeekInput::Read(char* buffer, size_t n) {
  if (given_ < head_.size()) {
    const size_t take = std::min(n, head_.size() - given_);
    std::memcpy(buffer, head_.data() + given_, take);
    given_ += take;
    return take;
  }
  return in_.Read(buffer, n);
}

struct GzipInput::State {
  z_stream s{};
  bool started = false;
};

namespace {
constexpr size_t kRawBytes = size_t{1} << 16;
}

GzipInput::GzipInput(InputStream& in) : in_(in), z_(std::make_unique<State>()), raw_(kRawBytes) {
  // 15 + 32: the largest window, gzip or zlib header recognised.
  z_->started = inflateInit2(&z_->s, 15 + 32) == Z_OK;
  if (!z_->started) {
    error_ = "cannot start gzip decompression";
    done_ = true;
  }
}

GzipInput::~GzipInput() {
  if (z_->started) inflateEnd(&z_->s);
}

size_t GzipInput::Read(char* buffer, size_t n) {
  z_stream& s = z_->s;
  s.next_out = reinterpret_cast<Bytef*>(buffer);
  // zlib counts in 32 bits.
  s.avail_out = static_cast<uInt>(n < (size_t{1} << 30) ? n : (size_t{1} << 30));
  const uInt room = s.avail_out;
  while (!done_ && s.avail_out == room) {
    if (s.avail_in == 0) {
      if (rawEnded_) {
        done_ = true;  // cut short, or finished: either way the input ends here
        break;
      }
      const size_t got = in_.Read(raw_.data(), raw_.size());
      if (got == 0) {
        rawEnded_ = true;
        error_ = in_.error();
        if (!error_.empty()) done_ = true;
        continue;
      }
      s.next_in = reinterpret_cast<Bytef*>(raw_.data());
      s.avail_in = static_cast<uInt>(got);
    }
    const int r = inflate(&s, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      // Another member may follow.
      if (s.avail_in == 0 && !rawEnded_) {
        const size_t got = in_.Read(raw_.data(), raw_.size());
        if (got == 0) {
          rawEnded_ = true;
          error_ = in_.error();
        } else {
          s.next_in = reinterpret_cast<Bytef*>(raw_.data());
          s.avail_in = static_cast<uInt>(got);
        }
      }
      if (s.avail_in == 0) {
        done_ = true;
        break;
      }
      inflateReset(&s);
    } else if (r == Z_BUF_ERROR && s.avail_in == 0) {
      continue;  // wants more input
    } else if (r != Z_OK) {
      error_ = std::string("damaged gzip data") + (s.msg ? std::string(" (") + s.msg + ")" : std::string());
      done_ = true;
    }
  }
  return room - s.avail_out;
}

}  // namespace qzconv
