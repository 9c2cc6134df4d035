// Sequential output with error tracking: a buffered file, or memory in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "huge_pages.h"

namespace qz {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False once anything failed; error() then says why.
  virtual bool Write(const void* data, size_t n) = 0;
  // Overwrites n bytes already written at `offset` (a header completed at
  // the end). False when the output cannot do that.
  virtual bool WriteAt(int64_t offset, const void* data, size_t n);
  // Flushes and closes; false when anything failed.
  virtual bool Finish() = 0;
  virtual const std::string& error() const = 0;
};

class MemorySink : public ByteSink {
 public:
  bool Write(const void* data, size_t n) override;
  bool WriteAt(int64_t offset, const void* data, size_t n) override;
  bool Finish() override { return true; }
  const std::string& error() const override { return error_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::string error_;
};

class FileSink : public ByteSink {
 public:
  // Creates or truncates path; nullptr with `error` set when that fails.
  static std::unique_ptr<FileSink> Create(const std::string& path, std::string& error);
  ~FileSink() override;
  bool Write(const void* data, size_t n) override;
  bool WriteAt(int64_t offset, const void* data, size_t n) override;
  bool Finish() override;
  const std::string& error() const override { return error_; }

 private:
  FileSink(int fd, std::string path);
  bool Flush();
  bool Fail(int err);

  int fd_;
  std::string path_;
  qz::HugeVector<uint8_t> buf_;
  size_t used_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace qz
