// Input streams under the scanner: a look at the first bytes without losing
// them, and gzip decompression, so that any input may arrive compressed or
// through a pipe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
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
