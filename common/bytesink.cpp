#include "bytesink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qz {

bool ByteSink::WriteAt(int64_t, const void*, size_t) { return false; }

bool MemorySink::WriteAt(int64_t offset, const void* data, size_t n) {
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
constexpr size_t kBufferBytes = size_t{1} << 20;
}

std::unique_ptr<FileSink> FileSink::Create(const std::string& path, std::string& error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<FileSink>(new FileSink(fd, path));
}

FileSink::FileSink(int fd, std::string path) : fd_(fd), path_(std::move(path)), buf_(kBufferBytes) {}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileSink::Fail(int err) {
  failed_ = true;
  if (error_.empty()) error_ = std::strerror(err);
  return false;
}

bool FileSink::Flush() {
  size_t done = 0;
  while (done < used_) {
    ssize_t n = ::write(fd_, buf_.data() + done, used_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  used_ = 0;
  return true;
}

bool FileSink::Write(const void* data, size_t n) {
  if (failed_ || fd_ < 0) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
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
  if (failed_ || fd_ < 0) return false;
  // What is still buffered goes out first, so that the bytes patched are on disk.
  if (!Flush()) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Fail(w < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(w);
  }
  return true;
}

bool FileSink::Finish() {
  if (fd_ < 0) return !failed_;
  if (!failed_) Flush();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && !failed_) Fail(errno);
  return !failed_;
}

}  // namespace qz
