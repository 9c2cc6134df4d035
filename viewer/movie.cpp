#include "movie.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file_names.h"
#include "mainunit.h"
#include "options.h"
#include "replace_file.h"

extern char** environ;

namespace orbvue {

namespace {

using Clock = std::chrono::steady_clock;

// How long ffmpeg may go without taking a byte, writing to the movie, saying
// anything or using the processor before the run gives up on it.
constexpr double kStallSeconds = 60;
// How long ffmpeg has to end after SIGTERM before it gets SIGKILL.
constexpr auto kGrace = std::chrono::seconds(2);
// The longest wait on a pipe or on the child between looks at the stop flag.
constexpr int kLookMilliseconds = 50;

std::atomic<int> gStopSignal{0};

void OnStopSignal(int signal) { gStopSignal.store(signal); }

// The stall limit; ORBVUE_FFMPEG_STALL_SECONDS lowers it for the tests (or
// raises it for an encoder that thinks a long time over each picture).
double StallSeconds() {
  const char* text = std::getenv("ORBVUE_FFMPEG_STALL_SECONDS");
  double v = 0;
  if (text && qz::cli::ParseReal(text, v) && v > 0) return v;
  return kStallSeconds;
}

// The last few non-empty lines of ffmpeg's messages.
std::string LastLines(const std::string& text, int count) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::string out;
  for (size_t i = lines.size() > static_cast<size_t>(count) ? lines.size() - count : 0; i < lines.size(); ++i)
    out += "  ffmpeg: " + lines[i] + "\n";
  return out;
}

// ffmpeg 5.1 ends with status 0 when only its trailer could not be written
// (a disk that filled up at the end): its error lines tell.
bool ReportsAWriteError(const std::string& messages) {
  for (const char* sign : {"Error writing", "Error closing", "No space left on device", "Disk quota exceeded",
                           "File too large", "Input/output error", "av_interleaved_write_frame()"})
    if (messages.find(sign) != std::string::npos) return true;
  return false;
}

void Nap(int milliseconds) {
  timespec t{0, milliseconds * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// ffmpeg as a child in a process group of its own (so that a helper it
// starts ends with it): its standard input is our pipe, its messages are
// collected by a thread (so a chatty ffmpeg never blocks on a full pipe).
// No wait on it is unbounded: every wait looks at the stop flag and at
// whether ffmpeg still makes progress.
class Encoder {
 public:
  enum class Outcome { Done, Closed, Stopped, Stalled };

  // `movie`: the file ffmpeg writes, watched for progress.
  Encoder(int movie, double stallSeconds) : movie_(movie), stall_(stallSeconds) {}

  ~Encoder() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) Kill();
    StopReader();
  }

  // Starts ffmpeg; false with `error` when it cannot be started.
  bool Start(const std::vector<std::string>& args, std::string& error) {
    int in[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
      error = std::string("cannot make a pipe: ") + std::strerror(errno);
      return false;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
      error = std::string("cannot make a pipe: ") + std::strerror(errno);
      ::close(in[0]);
      ::close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // ffmpeg gets the default actions back of the signals this run catches
    // or ignores, and the signals unblocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    const int rc = ::posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(err[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(in[1]);
      ::close(err[0]);
      error = rc == ENOENT ? "--movie needs the ffmpeg program, and there is none on PATH (Debian: apt install ffmpeg)"
                           : std::string("cannot start ffmpeg: ") + std::strerror(rc);
      return false;
    }
    // Writes never block: a full pipe is waited on with poll, a little at a
    // time, so a stop signal or a stalled ffmpeg is seen.
    input_ = in[1];
    ::fcntl(input_, F_SETFL, ::fcntl(input_, F_GETFL) | O_NONBLOCK);
    const int messages = err[0];
    last_ = Clock::now();
    reader_ = std::thread([this, messages] { ReadMessages(messages); });
    return true;
  }

  // Writes all bytes: Done, or Closed when ffmpeg has stopped reading,
  // Stopped on a stop signal, Stalled when ffmpeg made no progress for too long.
  Outcome Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      if (gStopSignal.load() != 0) return Outcome::Stopped;
      const ssize_t n = ::write(input_, p, size);
      if (n > 0) {
        p += n;
        size -= static_cast<size_t>(n);
        last_ = Clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd room{input_, POLLOUT, 0};
        ::poll(&room, 1, kLookMilliseconds);
        if (Stalled()) return Outcome::Stalled;
        continue;
      }
      return Outcome::Closed;
    }
    return Outcome::Done;
  }

  // Ends the input and waits for ffmpeg to end: Done (status() tells how
  // it ended), Stopped or Stalled (ffmpeg then ended by force).
  Outcome Finish() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    last_ = Clock::now();
    for (;;) {
      if (Reap()) break;
      if (gStopSignal.load() != 0) {
        Kill();
        return Outcome::Stopped;
      }
      if (Stalled()) {
        Kill();
        return Outcome::Stalled;
      }
      Nap(kLookMilliseconds);
    }
    StopReader();
    return Outcome::Done;
  }

  // Ends ffmpeg and its helpers: SIGTERM, then SIGKILL after a grace period.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    const auto deadline = Clock::now() + kGrace;
    while (!Reap() && Clock::now() < deadline) Nap(10);
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      // SIGKILL ends any process that is not stuck in the kernel; one that
      // is would keep the run, so it is left behind after a while.
      const auto last = Clock::now() + std::chrono::seconds(5);
      while (!Reap() && Clock::now() < last) Nap(10);
      pid_ = -1;
    }
    StopReader();
  }

  std::string Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  int status() const { return status_; }
  double stallSeconds() const { return stall_; }

 private:
  // True once the child has ended (and been waited for).
  bool Reap() {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    pid_ = -1;
    status_ = r > 0 ? status : 0;
    return true;
  }

  // The messages until ffmpeg and every helper holding the pipe have ended;
  // the thread also ends when told to (a helper that outlived a kill).
  void ReadMessages(int fd) {
    char buf[4096];
    while (!quitReader_.load()) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, kLookMilliseconds) <= 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.append(buf, static_cast<size_t>(n));
      heard_ += static_cast<uint64_t>(n);
      if (messages_.size() > 16384) messages_.erase(0, messages_.size() - 8192);  // the end is what counts
    }
    ::close(fd);
    readerEnded_.store(true);
  }

  void StopReader() {
    if (!reader_.joinable()) return;
    // What is still in the pipe is read first, for a while: its end comes
    // at once unless a helper of ffmpeg outlived it and holds the pipe.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (!readerEnded_.load() && Clock::now() < deadline) Nap(5);
    quitReader_.store(true);
    reader_.join();
  }

  // ffmpeg's signs of life since the last look: the movie file grew or
  // changed, a message came, or the process used the processor.
  bool Progressed() {
    bool moved = false;
    struct stat st {};
    if (movie_ >= 0 && ::fstat(movie_, &st) == 0) {
      const int64_t stamp = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
      moved = st.st_size != movieSize_ || stamp != movieStamp_;
      movieSize_ = st.st_size;
      movieStamp_ = stamp;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      moved = moved || heard_ != heardSeen_;
      heardSeen_ = heard_;
    }
    const uint64_t cpu = ProcessorTime();
    moved = moved || cpu != cpuSeen_;
    cpuSeen_ = cpu;
    return moved;
  }

  bool Stalled() {
    if (Progressed()) {
      last_ = Clock::now();
      return false;
    }
    return std::chrono::duration<double>(Clock::now() - last_).count() > stall_;
  }

  // The child's processor time in clock ticks (its own and its waited-for
  // children's), 0 when /proc does not tell.
  uint64_t ProcessorTime() const {
    if (pid_ <= 0) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid_));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    // Fields 14 to 17 (utime, stime, cutime, cstime), counted after the
    // name, which may hold blanks and ends at the last ")".
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    uint64_t sum = 0;
    int field = 2;
    for (++p; *p && field < 17;) {
      while (*p == ' ') ++p;
      ++field;
      const char* end = p;
      while (*end && *end != ' ') ++end;
      if (field >= 14) {
        uint64_t v = 0;
        std::from_chars(p, end, v);
        sum += v;
      }
      p = end;
    }
    return sum;
  }

  int movie_;
  double stall_;
  pid_t pid_ = -1;
  int input_ = -1;
  int status_ = 0;
  Clock::time_point last_;
  int64_t movieSize_ = -1, movieStamp_ = -1;
  uint64_t cpuSeen_ = 0;
  std::thread reader_;
  std::atomic<bool> quitReader_{false}, readerEnded_{false};
  std::mutex mutex_;
  std::string messages_;
  uint64_t heard_ = 0, heardSeen_ = 0;
};

}  // namespace

bool NeedsEvenEdges(const std::string& target) { return LowerExtension(target) != ".gif"; }

int WriteMovie(TMainForm& form, const CommandLine& c, const SceneRange& range) {
  const std::string ext = LowerExtension(c.target);
  // A size of the settings; one kept from the start was rounded before the open.
  if (NeedsEvenEdges(c.target))
    form.host.SetClientSize(EvenEdge(form.host.ClientWidth()), EvenEdge(form.host.ClientHeight()));
  const int width = form.host.ClientWidth(), height = form.host.ClientHeight();

  // ffmpeg writes the movie under the temporary name of a replacement beside
  // the target, which takes the target's name once ffmpeg has finished well:
  // a failed or interrupted run leaves an older movie as it was. A target
  // that is no plain file (a named pipe) is refused.
  qz::ReplaceFile movie;
  if (!movie.Open(c.target, qz::ReplaceFile::NonPlain::Refuse)) {
    std::fprintf(stderr, "orbvue: cannot write %s: %s\n", c.target.c_str(), movie.reason().c_str());
    return 1;
  }
  const std::string written = movie.inPlace() ? movie.path() : movie.temp();

  char fps[32];
  std::to_chars_result r = std::to_chars(fps, fps + sizeof fps - 1, c.fps);
  *r.ptr = '\0';
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                   "-f", "rawvideo", "-pix_fmt", "bgr0",
                                   "-s", std::to_string(width) + "x" + std::to_string(height),
                                   "-framerate", fps, "-i", "-"};
  if (ext == ".mp4") {
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"});
  } else if (ext == ".webm") {
    args.insert(args.end(), {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-pix_fmt", "yuv420p", "-f", "webm"});
  } else {
    // One palette per picture: nothing is held back for a palette of the whole movie.
    args.insert(args.end(), {"-vf", "split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1",
                             "-f", "gif"});
  }
  // "file:" keeps a name with a colon, or one that begins with "-", a name.
  args.push_back("file:" + written);

  // A vanished ffmpeg shows as a failed write, not as SIGPIPE. A stop
  // signal, whichever thread it reaches, is seen within a look at the pipe:
  // ffmpeg is ended and the temporary file removed.
  struct sigaction ignore {}, stop {}, oldPipe {}, oldInt {}, oldTerm {}, oldHup {};
  ignore.sa_handler = SIG_IGN;
  stop.sa_handler = OnStopSignal;
  sigemptyset(&ignore.sa_mask);
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &oldPipe);
  ::sigaction(SIGINT, &stop, &oldInt);
  ::sigaction(SIGTERM, &stop, &oldTerm);
  ::sigaction(SIGHUP, &stop, &oldHup);
  auto restore = [&] {
    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGHUP, &oldHup, nullptr);
  };

  const long frames = range.Frames();
  const bool tty = ::isatty(2);
  int status = 0;
  std::string error;
  {
    Encoder encoder(movie.fd(), StallSeconds());
    if (!encoder.Start(args, error)) {
      movie.Abandon();
      restore();
      std::fprintf(stderr, "orbvue: %s\n", error.c_str());
      return 1;
    }
    long fedFrames = 0;
    Encoder::Outcome fed = Encoder::Outcome::Done;
    auto feed = [&](long, long s, QImage& picture) {
      if (gStopSignal.load() != 0) return false;
      const size_t row = static_cast<size_t>(width) * 4;
      if (static_cast<size_t>(picture.bytesPerLine()) == row) {
        fed = encoder.Write(picture.constBits(), row * static_cast<size_t>(height));
      } else {
        for (int y = 0; y < height && fed == Encoder::Outcome::Done; ++y)
          fed = encoder.Write(picture.constScanLine(y), row);
      }
      if (fed == Encoder::Outcome::Done) ++fedFrames;
      if (tty) std::fprintf(stderr, "\rorbvue: scene %ld, %ld of %ld frames", s, fedFrames, frames);
      return fed == Encoder::Outcome::Done && gStopSignal.load() == 0;
    };
    // A scene that cannot be read has had its message printed.
    const bool unread = gStopSignal.load() == 0 && !DrawScenes(form, range, nullptr, feed);
    if (tty) std::fputc('\n', stderr);
    Encoder::Outcome finished = Encoder::Outcome::Done;
    if (fed == Encoder::Outcome::Done || fed == Encoder::Outcome::Closed) {
      finished = encoder.Finish();
    } else {
      encoder.Kill();
    }
    const int st = encoder.status();
    const std::string messages = encoder.Messages();
    auto stalled = [&] {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", encoder.stallSeconds());
      return std::string("ffmpeg made no progress for ") + seconds + " s; stopped; no movie was written" +
             (messages.empty() ? "" : ":\n" + LastLines(messages, 6));
    };
    if (gStopSignal.load() != 0) {
      error = "stopped; no movie was written";
      status = 128 + gStopSignal.load();
    } else if (fed == Encoder::Outcome::Stalled || finished == Encoder::Outcome::Stalled) {
      error = stalled();
      status = 1;
    } else if (unread) {
      error = "stopped after " + std::to_string(fedFrames) + " frames; no movie was written";
      status = 1;
    } else if (fed != Encoder::Outcome::Done || !WIFEXITED(st) || WEXITSTATUS(st) != 0 ||
               ReportsAWriteError(messages)) {
      error = "ffmpeg failed";
      if (WIFEXITED(st) && WEXITSTATUS(st) != 0) error += " (exit status " + std::to_string(WEXITSTATUS(st)) + ")";
      if (WIFSIGNALED(st)) error += " (signal " + std::to_string(WTERMSIG(st)) + ")";
      if (WIFEXITED(st) && WEXITSTATUS(st) == 0) error += " to write the movie";
      error += "; no movie was written:\n" + LastLines(messages, 6);
      status = 1;
    } else if (!movie.Commit()) {
      error = "cannot write " + c.target + ": " + movie.reason();
      status = 1;
    } else {
      std::fprintf(stderr, "orbvue: wrote %s (%ld frames, %dx%d, %s fps)\n", c.target.c_str(), fedFrames, width,
                   height, fps);
    }
  }
  // Removed before the handlers of the whole run are back.
  if (status != 0) movie.Abandon();
  restore();
  if (status != 0) {
    while (!error.empty() && error.back() == '\n') error.pop_back();
    std::fprintf(stderr, "orbvue: %s\n", error.c_str());
  }
  return status;
}

}  // namespace orbvue
