#include "inputs.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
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

void PeekInput::Extend(size_t want) {
  size_t got = head_.size();
  if (want <= got) return;
  head_.resize(want);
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
        // Cut short: the input ends here, as a simulation still writing.
        done_ = true;
        cutShort_ = true;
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

struct ZstdInput::State {
  ZSTD_DCtx* d = nullptr;
  ZSTD_inBuffer in{nullptr, 0, 0};
  bool inFrame = false;   // a frame begun and not finished
  bool flushing = false;  // the last call filled its output: more may be held
};

ZstdInput::ZstdInput(InputStream& in) : in_(in), z_(std::make_unique<State>()), raw_(ZSTD_DStreamInSize()) {
  z_->d = ZSTD_createDCtx();
  if (!z_->d) {
    error_ = "cannot start zstd decompression";
    done_ = true;
  }
}

ZstdInput::~ZstdInput() { ZSTD_freeDCtx(z_->d); }

size_t ZstdInput::Read(char* buffer, size_t n) {
  ZSTD_outBuffer out{buffer, n, 0};
  State& z = *z_;
  while (!done_ && out.pos == 0 && n > 0) {
    if (z.in.pos == z.in.size && !z.flushing) {
      if (rawEnded_) {
        // Inside a frame: cut short, the input ends here as with gzip.
        cutShort_ = z.inFrame;
        done_ = true;
        break;
      }
      const size_t got = in_.Read(raw_.data(), raw_.size());
      if (got == 0) {
        rawEnded_ = true;
        error_ = in_.error();
        if (!error_.empty()) done_ = true;
        continue;
      }
      z.in = ZSTD_inBuffer{raw_.data(), got, 0};
    }
    // Frames follow one another: after one ends (0), the next call begins
    // the next.
    const size_t used = z.in.pos, made = out.pos;
    const size_t r = ZSTD_decompressStream(z.d, &out, &z.in);
    if (ZSTD_isError(r)) {
      error_ = std::string("it is not valid zstd data (") + ZSTD_getErrorName(r) + ")";
      done_ = true;
      break;
    }
    // A call that moved nothing (a look for more after a frame's end) says
    // nothing of the frame: its answer is the next header's size.
    if (z.in.pos != used || out.pos != made) z.inFrame = r != 0;
    z.flushing = out.pos == out.size;
  }
  return out.pos;
}

ReadAheadInput::ReadAheadInput(InputStream& in, size_t blockBytes, int blocks)
    : in_(in),
      blockBytes_(std::max<size_t>(blockBytes, 1)),
      blocks_(std::max(blocks, 2)),
      memory_(blockBytes_ * static_cast<size_t>(blocks_)),
      sizes_(static_cast<size_t>(blocks_)) {
  thread_ = std::thread([this] { Fill(); });
}

ReadAheadInput::~ReadAheadInput() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

// On the thread: one read of the stream per block, handed over at once, so
// that a slow pipe's bytes reach the reader as soon as they would without
// the thread.
void ReadAheadInput::Fill() {
  for (int k = 0;; k = (k + 1) % blocks_) {
    {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait(lock, [&] { return stop_ || full_ < blocks_; });
      if (stop_) return;
    }
    const size_t got = in_.Read(memory_.data() + static_cast<size_t>(k) * blockBytes_, blockBytes_);
    std::string error = got == 0 ? in_.error() : std::string();
    {
      std::lock_guard<std::mutex> lock(m_);
      if (got == 0) {
        ended_ = true;
        error_ = std::move(error);
      } else {
        sizes_[static_cast<size_t>(k)] = got;
        ++full_;
      }
    }
    cv_.notify_all();
    if (got == 0) return;
  }
}

size_t ReadAheadInput::Read(char* buffer, size_t n) {
  if (n == 0) return 0;
  for (;;) {
    if (holding_) {
      const size_t size = sizes_[static_cast<size_t>(first_)];
      if (pos_ < size) {
        const size_t take = std::min(n, size - pos_);
        std::memcpy(buffer, memory_.data() + static_cast<size_t>(first_) * blockBytes_ + pos_, take);
        pos_ += take;
        return take;
      }
      {
        std::lock_guard<std::mutex> lock(m_);
        holding_ = false;
        first_ = (first_ + 1) % blocks_;
        --full_;
      }
      cv_.notify_all();
    }
    if (seenEnd_) return 0;
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return full_ > 0 || ended_; });
    if (full_ > 0) {
      holding_ = true;
      pos_ = 0;
      continue;
    }
    seenEnd_ = true;
    seenError_ = error_;
    return 0;
  }
}

size_t CrLineEnds::Read(char* buffer, size_t n) {
  while (pos_ == end_)
    if (!Fill()) return 0;
  const size_t take = std::min(n, end_ - pos_);
  std::memcpy(buffer, buf_.data() + pos_, take);
  pos_ += take;
  return take;
}

bool CrLineEnds::Fill() {
  const size_t have = heldCr_ ? 1 : 0;
  if (heldCr_) buf_[0] = '\r';
  const size_t more = ended_ ? 0 : in_.Read(buf_.data() + have, buf_.size() - have);
  pos_ = 0;
  if (more == 0) {
    ended_ = true;
    end_ = 0;
    if (!heldCr_) return false;
    // A CR at the very end of the input ends its last line.
    buf_[0] = '\n';
    end_ = 1;
    heldCr_ = false;
    return true;
  }
  const size_t got = have + more;
  // A CR at the end of what was read waits for the byte that tells what it is.
  heldCr_ = buf_[got - 1] == '\r';
  end_ = heldCr_ ? got - 1 : got;
  for (size_t i = 0; i < end_; ++i)
    if (buf_[i] == '\r' && buf_[i + 1] != '\n') buf_[i] = '\n';
  return true;
}

bool EndsLinesWithCrAlone(std::string_view head) {
  const size_t end = head.find_first_of("\r\n");
  return end != std::string_view::npos && head[end] == '\r' && end + 1 < head.size() && head[end + 1] != '\n';
}

}  // namespace qzconv
