// Test inputs and outputs of the converter: a scratch folder, output in
// memory, an input that counts what was read of it.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bytesink.h"
#include "scanner.h"

namespace qzconv::testing {

// Reads through a string and counts what was asked of it.
class CountingInput : public InputStream {
 public:
  explicit CountingInput(std::string_view text) : in_(text) {}
  size_t Read(char* buffer, size_t n) override {
    const size_t got = in_.Read(buffer, n);
    read += got;
    return got;
  }
  size_t read = 0;

 private:
  MemoryInput in_;
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qzconv-test-XXXXXX";
    const char* made = mkdtemp(tmpl);
    path_ = made ? made : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Output in memory that can be completed at the end; optionally full after
// a number of bytes, or unable to go back. Abandoned, it holds nothing (and
// says so in `abandoned`).
class Sink : public qz::ByteSink {
 public:
  Sink(std::vector<uint8_t>& bytes, size_t failAfter, bool seekable, std::vector<uint8_t>* firstScene = nullptr,
       bool* abandoned = nullptr)
      : bytes_(bytes), failAfter_(failAfter), seekable_(seekable), firstScene_(firstScene), abandoned_(abandoned) {}
  bool Write(const void* data, size_t n) override {
    if (bytes_.size() + n > failAfter_) {
      error_ = "No space left on device";
      return false;
    }
    // What a reader would find if the run stopped here.
    if (firstScene_ && firstScene_->empty() && !bytes_.empty() && n > 1000) *firstScene_ = bytes_;
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
    return true;
  }
  bool WriteAt(int64_t offset, const void* data, size_t n) override {
    if (!seekable_) return false;
    std::memcpy(bytes_.data() + offset, data, n);
    return true;
  }
  bool Finish() override { return error_.empty(); }
  void Abandon() override {
    bytes_.clear();
    if (abandoned_) *abandoned_ = true;
  }
  bool Seekable() const override { return seekable_; }
  const std::string& error() const override { return error_; }

 private:
  std::vector<uint8_t>& bytes_;
  size_t failAfter_;
  bool seekable_;
  std::vector<uint8_t>* firstScene_;
  bool* abandoned_;
  std::string error_;
};

}  // namespace qzconv::testing
