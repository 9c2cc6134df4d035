/*
 * Buffers output for a file and hands it to a ReplaceFile in large pieces, or appends it to a
 * vector in memory. In FileSink, Write fills buf_ up to used_, and WriteAt, KeepOnSignal and
 * Finish flush it before they act on the file. The first failure sets failed_ for good, and Finish
 * or Abandon sets done_; after either, Write and WriteAt refuse.
 */
#include "bytesink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qz {

bool ByteSink::WriteAt(int64_t, const void*, size_t) { return false; }

bool MemorySink::WriteAt(int64_t offset, const void* data, size_t n) {
  // Only bytes already held can be patched: with 10 bytes, offset 8 takes n = 2, while n = 3 is
  // refused and changes nothing.
  if (offset < 0 || static_cast<uint64_t>(offset) + n > bytes_.size()) return false;
  std::memcpy(bytes_.data() + offset, data, n);
  return true;
}

bool MemorySink::Write(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + n);
  return true;
}

namespace {
// bench/HISTORY.md (2026-12-15, night): 1 MiB buffers on 2 MiB pages, page
// faults 1,867 -> 1,044; the size was not varied.
constexpr size_t kBufferBytes = size_t{1} << 20;
}

std::unique_ptr<FileSink> FileSink::Create(const std::string& path, std::string& error) {
  std::unique_ptr<FileSink> sink(new FileSink());
  if (!sink->file_.Open(path, ReplaceFile::NonPlain::WriteInPlace)) {
    error = sink->file_.reason();
    return nullptr;
  }
  sink->inPlace_ = sink->file_.inPlace();
  return sink;
}

FileSink::FileSink() : buf_(kBufferBytes) {}

FileSink::~FileSink() { Abandon(); }

bool FileSink::Fail() {
  failed_ = true;
  // The first reason is kept, since later failures tend to be consequences of it.
  if (error_.empty()) error_ = file_.reason();
  return false;
}

bool FileSink::Flush() {
  if (used_ > 0 && !file_.Write(buf_.data(), used_)) return Fail();
  used_ = 0;
  return true;
}

bool FileSink::Write(const void* data, size_t n) {
  if (failed_ || done_) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // Flushing waits until another byte needs room, so a write that exactly fills the buffer
    // leaves it full.
    if (used_ == buf_.size() && !Flush()) return false;
    size_t take = buf_.size() - used_;
    if (take > n) take = n;
    std::memcpy(buf_.data() + used_, p, take);
    used_ += take;
    p += take;
    n -= take;
  }
  return true;
}

bool FileSink::WriteAt(int64_t offset, const void* data, size_t n) {
  if (failed_ || done_) return false;
  // What is still buffered goes out first, so that the bytes patched are on disk.
  if (!Flush()) return false;
  return file_.WriteAt(offset, data, n) || Fail();
}

bool FileSink::Seekable() const { return file_.open() && ::lseek(file_.fd(), 0, SEEK_CUR) >= 0; }

bool FileSink::KeepOnSignal() {
  if (failed_ || done_ || !Flush()) return false;
  file_.CommitOnSignal(true);
  return true;
}

bool FileSink::Finish() {
  if (done_) return !failed_;
  done_ = true;
  // Flush records its own failure through Fail; Commit does not, hence the call here.
  if (!failed_ && Flush() && !file_.Commit()) Fail();
  // After a failure the temporary file goes; an older file keeps its name.
  if (failed_) file_.Abandon();
  return !failed_;
}

void FileSink::Abandon() {
  done_ = true;
  file_.Abandon();
}

}  // namespace qz
