// Sequential output with error tracking: a buffered file, or memory in tests.
// A file is written under a temporary name and takes its own only when the
// writer finishes it: a run that fails (or is abandoned) leaves any older
// file of that name as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "huge_pages.h"
#include "replace_file.h"

namespace qz {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False once anything failed; error() then says why.
  virtual bool Write(const void* data, size_t n) = 0;
  // Overwrites n bytes already written at `offset` (a header completed at
  // the end). False when the output cannot do that.
  virtual bool WriteAt(int64_t offset, const void* data, size_t n);
  // Flushes and closes, and gives the file its name; false when anything
  // failed (the file is then gone).
  virtual bool Finish() = 0;
  // Drops what was written: the temporary file goes, an older file of the
  // name stays. Nothing for an output written in place (a pipe, a device).
  virtual void Abandon() {}
  // False when WriteAt cannot work (a pipe): known before anything is written.
  virtual bool Seekable() const { return true; }
  // From now on a terminating signal gives what is on disk the file's name
  // instead of removing it: called once what was written is worth keeping.
  // Flushes first; false when that failed.
  virtual bool KeepOnSignal() { return true; }
  // Written in place (a pipe, a device): nothing is replaced, and nothing
  // written can be taken back.
  virtual bool inPlace() const { return false; }
  virtual const std::string& error() const = 0;
};

class MemorySink : public ByteSink {
 public:
  bool Write(const void* data, size_t n) override;
  bool WriteAt(int64_t offset, const void* data, size_t n) override;
  bool Finish() override { return true; }
  void Abandon() override {
    bytes_.clear();
    abandoned_ = true;
  }
  const std::string& error() const override { return error_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  bool abandoned() const { return abandoned_; }

 private:
  std::vector<uint8_t> bytes_;
  bool abandoned_ = false;
  std::string error_;
};

class FileSink : public ByteSink {
 public:
  // Opens a temporary file beside `path` (a device or a pipe that a program
  // reads is written in place); nullptr with `error` set when that fails.
  static std::unique_ptr<FileSink> Create(const std::string& path, std::string& error);
  ~FileSink() override;  // abandons what was not finished
  bool Write(const void* data, size_t n) override;
  bool WriteAt(int64_t offset, const void* data, size_t n) override;
  bool Finish() override;
  void Abandon() override;
  bool Seekable() const override;
  bool KeepOnSignal() override;
  const std::string& error() const override { return error_; }
  bool inPlace() const override { return inPlace_; }

 private:
  FileSink();
  bool Flush();
  bool Fail();

  ReplaceFile file_;
  qz::HugeVector<uint8_t> buf_;
  size_t used_ = 0;
  bool failed_ = false;
  bool done_ = false;
  bool inPlace_ = false;
  std::string error_;
};

}  // namespace qz
