// Streaming tokenizer for the converter's free-format text input: numbers
// separated by any white space. Reads through one buffer allocated once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
  // Line (1-based) on which the last token starts.
  uint64_t line() const { return tokenLine_; }
  // True when nothing but white space follows the last token. Reads ahead,
  // which may overwrite the last token: copy what is still needed first.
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

 private:
  void DropRest();
  bool Refill();  // keeps buffer_[pos_, end_) and reads more behind it

  InputStream& in_;
  qz::HugeVector<char> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  bool dropping_ = false;  // skipping the rest of an over-long token
  bool droppingLine_ = false;  // skipping the rest of an over-long line
  uint64_t line_ = 1;
  uint64_t tokenLine_ = 0;
  std::string readError_;
};

// A real in decimal with an optional exponent and an optional sign; finite.
bool ParseReal(std::string_view token, double& value);
// An unsigned decimal integer with an optional '+'. Values too large for
// 64 bits come back as UINT64_MAX.
bool ParseUnsigned(std::string_view token, uint64_t& value);
// The token made safe to show in a message.
std::string Printable(std::string_view token);

}  // namespace qzconv
