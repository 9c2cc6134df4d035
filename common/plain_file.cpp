/*
 * Reads a regular file into a string, up to a limit. The check for a regular file runs on the open
 * descriptor, not on the path, so what was checked is what gets read. The stat size is only a
 * first guess: the loop goes on until read() reports the end or one byte past the limit has
 * arrived.
 */
#include "plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qz {

PlainFileResult ReadPlainFile(const std::string& path, size_t limit, std::string& bytes) {
  bytes.clear();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? PlainFileResult::NotPlain : PlainFileResult::CannotRead;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return PlainFileResult::NotPlain;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // One byte past the limit tells a longer file from one of exactly that size.
  const size_t want = limit + 1;
  const size_t expected = static_cast<size_t>(st.st_size);
  bytes.resize(expected < want ? expected : want);
  size_t got = 0;
  while (true) {
    // A full buffer is no proof of the end. With limit 10 and a 4-byte file, the buffer grows from
    // 4 to 11 and the next read returns 0.
    if (got == bytes.size()) {
      if (bytes.size() >= want) break;
      bytes.resize(bytes.size() + 4096 < want ? bytes.size() + 4096 : want);  // grew since the stat
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      bytes.clear();
      return PlainFileResult::CannotRead;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  if (got > limit) {
    bytes.resize(limit);
    return PlainFileResult::Cut;
  }
  return PlainFileResult::Read;
}

}  // namespace qz
