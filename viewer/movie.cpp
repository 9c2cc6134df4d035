#include "movie.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mainunit.h"

extern char** environ;

namespace orbvue {

namespace {

std::atomic<int> gStopSignal{0};

void OnStopSignal(int signal) { gStopSignal.store(signal); }

std::string LowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext;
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

// ffmpeg as a child: its standard input is our pipe, its messages are
// collected by a thread (so a chatty ffmpeg never blocks on a full pipe).
class Encoder {
 public:
  ~Encoder() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) Wait();
    if (reader_.joinable()) reader_.join();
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
    // ffmpeg gets the default SIGPIPE back, which this process ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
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
    input_ = in[1];
    const int messages = err[0];
    reader_ = std::thread([this, messages] {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(messages, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.append(buf, static_cast<size_t>(n));
        if (messages_.size() > 16384) messages_.erase(0, messages_.size() - 8192);  // the end is what counts
      }
      ::close(messages);
    });
    return true;
  }

  // Writes all bytes; false when ffmpeg has stopped reading (or a stop signal came).
  bool Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(input_, p, size);
      if (n < 0) {
        if (errno == EINTR && gStopSignal.load() == 0) continue;
        return false;
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Ends the input and waits; true when ffmpeg finished with status 0.
  bool Finish() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    const bool ok = Wait();
    if (reader_.joinable()) reader_.join();
    return ok;
  }

  std::string Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  int status() const { return status_; }

 private:
  bool Wait() {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    pid_ = -1;
    status_ = status;
    return r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int status_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::string messages_;
};

}  // namespace

int WriteMovie(TMainForm& form, const CommandLine& c, long last) {
  const std::string ext = LowerExtension(c.target);
  // yuv420p halves the colour resolution, so its pictures need even edges.
  if (ext != ".gif") {
    const int w = form.host.ClientWidth(), h = form.host.ClientHeight();
    form.host.SetClientSize(w + (w & 1), h + (h & 1));
  }
  const int width = form.host.ClientWidth(), height = form.host.ClientHeight();

  // A temporary name beside the target: the same file system, so the final
  // rename cannot fail half-way.
  const std::filesystem::path target(c.target);
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    std::fprintf(stderr, "orbvue: cannot write %s: %s\n", c.target.c_str(), std::strerror(errno));
    return 1;
  }
  // mkstemp makes a private file; the movie gets the permissions of any new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);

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
  args.push_back(temp);

  // A vanished ffmpeg shows as a failed write, not as SIGPIPE; an interrupt
  // ends the run cleanly (the temporary file removed).
  struct sigaction ignore {}, stop {}, oldPipe {}, oldInt {}, oldTerm {};
  ignore.sa_handler = SIG_IGN;
  stop.sa_handler = OnStopSignal;
  sigemptyset(&ignore.sa_mask);
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &oldPipe);
  ::sigaction(SIGINT, &stop, &oldInt);
  ::sigaction(SIGTERM, &stop, &oldTerm);
  auto restore = [&] {
    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
  };

  const long frames = (last - c.first) / c.step + 1;
  const bool tty = ::isatty(2);
  int status = 0;
  std::string error;
  {
    Encoder encoder;
    if (!encoder.Start(args, error)) {
      ::unlink(temp.c_str());
      restore();
      std::fprintf(stderr, "orbvue: %s\n", error.c_str());
      return 1;
    }
    long written = 0;
    bool fed = true, unread = false;
    for (long s = c.first; s <= last && fed && gStopSignal.load() == 0; s += c.step) {
      form.View.Scene = static_cast<int32_t>(s);
      form.RenderScene(true);
      if ((unread = form.Buf.SceneReadFailed)) break;  // its message has been printed
      const QImage& picture = form.BackBitmap;
      const size_t row = static_cast<size_t>(width) * 4;
      if (static_cast<size_t>(picture.bytesPerLine()) == row) {
        fed = encoder.Write(picture.constBits(), row * static_cast<size_t>(height));
      } else {
        for (int y = 0; y < height && fed; ++y) fed = encoder.Write(picture.constScanLine(y), row);
      }
      if (fed) ++written;
      if (tty) std::fprintf(stderr, "\rorbvue: scene %ld, %ld of %ld frames", s, written, frames);
    }
    if (tty) std::fputc('\n', stderr);
    const bool finished = encoder.Finish();
    if (gStopSignal.load() != 0) {
      error = "stopped; no movie was written";
      status = 128 + gStopSignal.load();
    } else if (unread) {
      error = "stopped after " + std::to_string(written) + " frames; no movie was written";
      status = 1;
    } else if (!finished || !fed) {
      const int st = encoder.status();
      error = "ffmpeg failed";
      if (WIFEXITED(st)) error += " (exit status " + std::to_string(WEXITSTATUS(st)) + ")";
      if (WIFSIGNALED(st)) error += " (signal " + std::to_string(WTERMSIG(st)) + ")";
      error += "; no movie was written:\n" + LastLines(encoder.Messages(), 6);
      status = 1;
    } else if (::rename(temp.c_str(), c.target.c_str()) != 0) {
      error = "cannot write " + c.target + ": " + std::strerror(errno);
      status = 1;
    } else {
      std::fprintf(stderr, "orbvue: wrote %s (%ld frames, %dx%d, %s fps)\n", c.target.c_str(), written, width,
                   height, fps);
    }
  }
  restore();
  if (status != 0) {
    ::unlink(temp.c_str());
    while (!error.empty() && error.back() == '\n') error.pop_back();
    std::fprintf(stderr, "orbvue: %s\n", error.c_str());
  }
  return status;
}

}  // namespace orbvue
