#include "replace_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace qz {

namespace {

// The files a terminating signal must deal with. A handler may only read
// memory that no thread frees under it, so the names live in fixed slots; a
// name too long for its slot (or a full table) is not cleaned up on a
// signal, which costs a stray file, never a wrong one.
constexpr int kSlots = 32;
constexpr size_t kNameBytes = 1024;

struct Slot {
  std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 in force
  std::atomic<bool> commit{false};
  char temp[kNameBytes];
  char target[kNameBytes];
};

Slot gSlots[kSlots];

// Set by the handler before it cleans up. The other threads run on until the
// process ends, and one may be inside the open() that creates its file: the
// handler waits for those (the threads between gCreating's steps), which
// remove the file themselves when they see the flag, and no thread creates
// one once it is set.
std::atomic<bool> gStopping{false};
std::atomic<int> gCreating{0};
thread_local bool tCreating = false;  // this thread is one of them

int TakeSlot(const std::string& temp, const std::string& target) {
  if (temp.size() >= kNameBytes || target.size() >= kNameBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!gSlots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(gSlots[i].temp, temp.c_str(), temp.size() + 1);
    std::memcpy(gSlots[i].target, target.c_str(), target.size() + 1);
    gSlots[i].commit.store(false);
    gSlots[i].state.store(2);
    return i;
  }
  return -1;
}

void FreeSlot(int& slot) {
  if (slot < 0) return;
  gSlots[slot].state.store(0);
  slot = -1;
}

void OnTerminatingSignal(int signal) {
  const int saved = errno;
  gStopping.store(true);
  // At most 0.2 s for the threads creating files (not this one, if it is).
  const int self = tCreating ? 1 : 0;
  for (int i = 0; i < 2000 && gCreating.load() > self; ++i) {
    timespec pause{0, 100000};
    ::nanosleep(&pause, nullptr);
  }
  CleanUpTemporaryFiles();
  errno = saved;
  // The handler was installed with SA_RESETHAND: the default action ends
  // the process with this signal, as if nothing had caught it.
  ::raise(signal);
}

bool OpenRetrying(const char* path, int flags, mode_t mode, int& fd) {
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd >= 0;
}

// Creates `name` (not there before) for writing; false with `err`, or with
// `stopped` when a terminating signal is being handled.
bool CreateTemporary(const std::string& name, int& fd, int& err, bool& stopped) {
  gCreating.fetch_add(1);
  tCreating = true;
  stopped = gStopping.load();
  bool made = false;
  if (!stopped) {
    made = OpenRetrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666, fd);
    err = errno;
    if (made && gStopping.load()) {
      ::close(fd);
      fd = -1;
      ::unlink(name.c_str());
      made = false;
      stopped = true;
    }
  }
  tCreating = false;
  gCreating.fetch_sub(1);
  return made;
}

}  // namespace

void CleanUpTemporaryFiles() {
  for (Slot& s : gSlots) {
    if (s.state.load() != 2) continue;
    if (s.commit.load()) {
      ::rename(s.temp, s.target);
    } else {
      ::unlink(s.temp);
    }
  }
}

void CleanUpOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = OnTerminatingSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      // A signal this process was started ignoring (nohup) stays ignored.
      if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      ::sigaction(s, &action, nullptr);
    }
  });
}

ReplaceFile::~ReplaceFile() { Abandon(); }

bool ReplaceFile::Fail(int err) {
  reason_ = std::strerror(err);
  return false;
}

bool ReplaceFile::Fail(const char* why) {
  reason_ = why;
  return false;
}

bool ReplaceFile::Open(const std::string& path, NonPlain nonPlain) {
  Abandon();
  path_ = target_ = path;
  reason_.clear();
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
    if (!S_ISREG(st.st_mode)) {
      if (nonPlain == NonPlain::Refuse) return Fail("it is not a plain file");
      // Never wait for a reader: a pipe nobody reads is refused at once.
      if (!OpenRetrying(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0, fd_))
        return errno == ENXIO ? Fail("it is a named pipe that no program reads") : Fail(errno);
      ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
      return true;
    }
    if (::access(path.c_str(), W_OK) != 0) return Fail(errno);
    std::error_code ec;
    const auto real = std::filesystem::canonical(path, ec);
    if (!ec) target_ = real.string();
  }
  static std::atomic<unsigned> counter{0};
  int err = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = target_ + ".part" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // In the clean-up table before it exists, so that no signal finds it
    // made and not yet listed. (A file of that name already there is the
    // leftover of an earlier process of this number.)
    slot_ = TakeSlot(temp_, target_);
    bool stopped = false;
    if (CreateTemporary(temp_, fd_, err, stopped)) break;
    FreeSlot(slot_);
    if (stopped) {
      temp_.clear();
      return Fail("a signal is ending the program");
    }
    if (err != EEXIST) break;
  }
  if (fd_ < 0) {
    temp_.clear();
    // A file that may be written in a folder that takes no new names: it is
    // written in place, as without the temporary file.
    if (exists && (err == EACCES || err == EPERM) &&
        OpenRetrying(target_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0, fd_))
      return true;
    return Fail(err);
  }
  // The replacement keeps the permissions of the file it replaces.
  if (exists) ::fchmod(fd_, st.st_mode & 07777);
  return true;
}

void ReplaceFile::CommitOnSignal(bool commit) {
  if (slot_ >= 0) gSlots[slot_].commit.store(commit);
}

bool ReplaceFile::Write(const void* data, size_t size) {
  if (fd_ < 0) return Fail(EBADF);
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(n < 0 ? errno : ENOSPC);
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReplaceFile::WriteAt(int64_t offset, const void* data, size_t size) {
  if (fd_ < 0) return Fail(EBADF);
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ESPIPE) return Fail("it cannot seek (a pipe)");
    if (n <= 0) return Fail(n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReplaceFile::Commit() {
  if (fd_ < 0) return Fail(EBADF);
  const int fd = fd_;
  fd_ = -1;
  // close reports what a network file system could not store.
  if (::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    Abandon();
    return Fail(err);
  }
  if (temp_.empty()) return true;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    Abandon();
    return Fail(err);
  }
  FreeSlot(slot_);
  temp_.clear();
  return true;
}

void ReplaceFile::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Removed before its slot is freed: a signal in between removes nothing twice.
  if (!temp_.empty()) ::unlink(temp_.c_str());
  FreeSlot(slot_);
  temp_.clear();
}

}  // namespace qz
