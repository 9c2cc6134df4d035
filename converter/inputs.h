// Input streams under the scanner: a look at the first bytes without losing
// them, gzip and zstd decompression, and the decompression run ahead on a
// thread of its own, so that any input may arrive compressed or through a
// pipe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "scanner.h"

namespace qzconv {

// Reads the start of another stream into memory for a look, then hands out
// those bytes again followed by the rest of the stream.
class PeekInput : public InputStream {
 public:
  // Reads until `want` bytes are held or the stream ends.
  PeekInput(InputStream& in, size_t want);
  // Reads on until `want` bytes are held in all; only before Read().
  void Extend(size_t want);
  std::string_view head() const { return {head_.data(), head_.size()}; }
  size_t Read(char* buffer, size_t n) override;
  std::string error() const override { return in_.error(); }

 private:
  InputStream& in_;
  std::vector<char> head_;
  size_t given_ = 0;
};

// Decompresses a gzip stream (one member or several, as `cat a.gz b.gz`
// makes). A stream that simply stops (a simulation still writing) ends the
// input there; damaged data is a read error.
class GzipInput : public InputStream {
 public:
  explicit GzipInput(InputStream& in);
  ~GzipInput() override;
  size_t Read(char* buffer, size_t n) override;
  std::string error() const override { return error_; }
  // The compressed data ended before the end of its last member: a file cut
  // short (or still being written).
  bool cutShort() const { return cutShort_; }

 private:
  struct State;
  InputStream& in_;
  std::unique_ptr<State> z_;
  std::vector<char> raw_;
  bool rawEnded_ = false;
  bool done_ = false;
  bool cutShort_ = false;
  std::string error_;
};

// Decompresses a zstd stream: frames one after another (a writer that ends a
// frame at every flush, `cat a.zst b.zst`), skippable frames passed over. As
// with gzip, data that stops inside a frame ends the input there; damaged
// data is a read error.
class ZstdInput : public InputStream {
 public:
  explicit ZstdInput(InputStream& in);
  ~ZstdInput() override;
  size_t Read(char* buffer, size_t n) override;
  std::string error() const override { return error_; }
  // The compressed data ended inside a frame: a file cut short.
  bool cutShort() const { return cutShort_; }

 private:
  struct State;
  InputStream& in_;
  std::unique_ptr<State> z_;
  std::vector<char> raw_;
  bool rawEnded_ = false;
  bool done_ = false;
  bool cutShort_ = false;
  std::string error_;
};

// Reads another stream (a decompression) on a thread of its own into a ring
// of fixed blocks, a few blocks ahead of the reader, so that decompressing
// overlaps parsing. What Read hands out, and the error at its end, are
// exactly what the stream itself gives. The destructor stops the thread once
// the read under way returns.
class ReadAheadInput : public InputStream {
 public:
  static constexpr size_t kBlockBytes = size_t{1} << 18;
  static constexpr int kBlocks = 4;

  explicit ReadAheadInput(InputStream& in, size_t blockBytes = kBlockBytes, int blocks = kBlocks);
  ~ReadAheadInput() override;
  ReadAheadInput(const ReadAheadInput&) = delete;
  ReadAheadInput& operator=(const ReadAheadInput&) = delete;
  size_t Read(char* buffer, size_t n) override;
  // Empty until the reader has taken every byte: an error far ahead must not
  // be news before the bytes in front of it.
  std::string error() const override { return seenError_; }

 private:
  void Fill();

  InputStream& in_;
  const size_t blockBytes_;
  const int blocks_;
  std::vector<char> memory_;   // blocks_ x blockBytes_, allocated once
  std::vector<size_t> sizes_;  // bytes held by each block
  std::mutex m_;
  std::condition_variable cv_;
  // Under m_: full blocks, from `first_` on (the reader's current one among
  // them); the end of the stream and its error; the reader gone.
  int first_ = 0, full_ = 0;
  bool ended_ = false, stop_ = false;
  std::string error_;
  // The reader's own: its place in its current block.
  bool holding_ = false;
  size_t pos_ = 0;
  bool seenEnd_ = false;
  std::string seenError_;
  std::thread thread_;
};

// Lines ended by a carriage return alone (as old Mac programs write them),
// read as lines ended by a line feed; "\r\n" stays as it is.
class CrLineEnds : public InputStream {
 public:
  explicit CrLineEnds(InputStream& in) : in_(in), buf_(size_t{1} << 16) {}
  size_t Read(char* buffer, size_t n) override;
  std::string error() const override { return in_.error(); }

 private:
  bool Fill();

  InputStream& in_;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;  // translated bytes not yet handed out
  bool heldCr_ = false;       // a CR read last, whose next byte is not known yet
  bool ended_ = false;
};

// True when the first line of `head` ends in a CR that no LF follows.
bool EndsLinesWithCrAlone(std::string_view head);

}  // namespace qzconv
