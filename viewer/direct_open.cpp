#include "direct_open.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bytesink.h"
#include "convert.h"
#include "legend.h"
#include "qz_version.h"
#include "replace_file.h"

namespace orbvue {

namespace {

// Raised when a cached trajectory could differ from what this program
// writes for the same options although the release did not change.
constexpr const char* kCacheEdition = "1";

// The input as the converter reads it, counting what was read for the
// progress, and ending (as a read error) once stopped.
class WatchedInput : public qzconv::InputStream {
 public:
  WatchedInput(int fd, int64_t size, const ConvertRequest& r) : fd_(fd), size_(size), r_(r) {}
  size_t Read(char* buffer, size_t n) override {
    if (Stopped()) {
      error_ = "stopped";
      return 0;
    }
    const size_t got = inner_.Read(buffer, n);
    read_ += static_cast<int64_t>(got);
    if (r_.progress && size_ > 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_ >= std::chrono::milliseconds(100)) {
        last_ = now;
        r_.progress(std::min(1.0, static_cast<double>(read_) / static_cast<double>(size_)));
      }
    }
    return got;
  }
  std::string error() const override { return error_.empty() ? inner_.error() : error_; }
  bool Stopped() const { return r_.stop && r_.stop->load(std::memory_order_relaxed); }

 private:
  int fd_;
  qzconv::FdInput inner_{fd_};
  int64_t size_, read_ = 0;
  const ConvertRequest& r_;
  std::chrono::steady_clock::time_point last_{};
  std::string error_;
};

// The converter's output: refuses to go on once stopped, and never gives
// its temporary a name on a signal (qzconv keeps the scenes written so far;
// a cache entry is whole or absent).
class CacheSink : public qz::ByteSink {
 public:
  CacheSink(std::unique_ptr<qz::FileSink> inner, const std::atomic<bool>* stop) : inner_(std::move(inner)), stop_(stop) {}
  bool Write(const void* data, size_t n) override { return !Stopped() && inner_->Write(data, n); }
  bool WriteAt(int64_t offset, const void* data, size_t n) override {
    return !Stopped() && inner_->WriteAt(offset, data, n);
  }
  bool Finish() override {
    if (Stopped()) {
      inner_->Abandon();
      return false;
    }
    return inner_->Finish();
  }
  void Abandon() override { inner_->Abandon(); }
  bool Seekable() const override { return inner_->Seekable(); }
  const std::string& error() const override { return Stopped() ? stopped_ : inner_->error(); }

 private:
  bool Stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }
  std::unique_ptr<qz::FileSink> inner_;
  const std::atomic<bool>* stop_;
  std::string stopped_ = "stopped";
};

// The console's error lines as one message: warnings left out, and the
// program's name, as the message box names the program.
std::string MessageOf(const std::string& err) {
  std::string message;
  size_t p = 0;
  while (p < err.size()) {
    size_t end = err.find('\n', p);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(p, end - p);
    p = end + 1;
    if (line.rfind("qzconv: warning: ", 0) == 0 || line.empty()) continue;
    if (line.rfind("qzconv: ", 0) == 0) line.erase(0, 8);
    if (!message.empty()) message += '\n';
    message += line;
  }
  return message;
}

// Why qzconv refused its command line, in one line: a count of names it
// does not expect gets only its usage.
std::string RefusalOf(const std::string& err) {
  std::string line = MessageOf(err);
  line = line.substr(0, line.find('\n'));
  return line.rfind("usage:", 0) == 0 ? "file names are not conversion options" : line;
}

uint64_t Fnv1a(uint64_t h, const std::string& s) {
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  // A separator no text holds: ("ab", "c") and ("a", "bc") differ.
  h ^= 0x100;
  h *= 0x100000001b3ull;
  return h;
}

int64_t ModifiedNs(const struct stat& st) { return st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec; }

struct Attempt {
  int status = qzconv::kExitFailed;
  bool outputOpened = false;
  std::string err;
};

// One run of the converter from `input` into `work`, the legend beside `final`.
Attempt RunConverter(const ConvertRequest& r, const std::vector<std::string>& words, const std::string& work,
                     const std::string& final) {
  Attempt a;
  qzconv::StringConsole console;
  qzconv::ConvertOptions o;
  std::vector<std::string> args{"qzconv"};
  args.insert(args.end(), words.begin(), words.end());
  args.push_back(r.input);
  args.push_back(final);
  std::string in, out;
  if (const int status = qzconv::ReadCommandLine(args, o, in, out, console); status >= 0) {
    // --help or --version are no conversion either.
    a.status = qzconv::kExitUsage;
    a.err = status == 0 ? "qzconv: the conversion options cannot hold --help or --version\n" : console.err;
    return a;
  }
  if (in != r.input || out != final) {
    a.status = qzconv::kExitUsage;
    a.err = "qzconv: the conversion options cannot name files\n";
    return a;
  }
  int fd;
  do {
    fd = ::open(r.input.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = fd < 0 ? errno : EISDIR;
    if (fd >= 0) ::close(fd);
    a.err = "qzconv: cannot read " + r.input + ": " + std::strerror(e) + "\n";
    return a;
  }
  const std::string legend = qz::LegendPath(final);
  o.writeLegend = [&legend](const std::string& text, std::string& why) {
    qz::ReplaceFile file;
    if (file.Open(legend, qz::ReplaceFile::NonPlain::Refuse) && file.Write(text.data(), text.size()) && file.Commit())
      return true;
    why = "cannot write " + legend + ": " + file.reason();
    return false;
  };
  WatchedInput input(fd, static_cast<int64_t>(st.st_size), r);
  a.status = qzconv::Convert(
      input, r.input, o,
      [&](std::string& error) -> std::unique_ptr<qz::ByteSink> {
        a.outputOpened = true;
        auto sink = qz::FileSink::Create(work, error);
        if (!sink) return nullptr;
        return std::make_unique<CacheSink>(std::move(sink), r.stop);
      },
      final, console);
  ::close(fd);
  a.err = console.err;
  return a;
}

}  // namespace

bool IsSimulationKind(qz::InputKind kind) {
  return kind != qz::InputKind::Unknown && kind != qz::InputKind::Trajectory;
}

bool SplitOptionWords(const std::string& text, std::vector<std::string>& words, std::string& error) {
  words.clear();
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '\'') {
      const size_t close = text.find('\'', i + 1);
      if (close == std::string::npos) {
        error = "the quote ' is not closed";
        return false;
      }
      word += text.substr(i + 1, close - i - 1);
      inWord = true;
      i = close;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; ++j) {
        if (text[j] == '\\' && j + 1 < text.size() &&
            (text[j + 1] == '"' || text[j + 1] == '\\' || text[j + 1] == '$' || text[j + 1] == '`'))
          ++j;
        word += text[j];
      }
      if (j >= text.size()) {
        error = "the quote \" is not closed";
        return false;
      }
      inWord = true;
      i = j;
    } else if (c == '\\' && i + 1 < text.size()) {
      word += text[++i];
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return true;
}

bool CheckConvertOptions(const std::string& text, std::string& error) {
  std::vector<std::string> words;
  if (!SplitOptionWords(text, words, error)) return false;
  std::vector<std::string> args{"qzconv"};
  args.insert(args.end(), words.begin(), words.end());
  args.insert(args.end(), {"in", "out.qz"});
  qzconv::StringConsole console;
  qzconv::ConvertOptions o;
  std::string in, out;
  const int status = qzconv::ReadCommandLine(args, o, in, out, console);
  if (status < 0 && in == "in" && out == "out.qz") return true;
  if (status == 0) {
    error = "--help and --version convert nothing";
  } else if (status < 0) {
    error = "file names are not conversion options";
  } else {
    error = RefusalOf(console.err);
  }
  return false;
}

std::string DefaultCacheDir() {
  // XDG: an unset, empty or relative $XDG_CACHE_HOME means ~/.cache.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return std::string(cache) + "/orbvue";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/orbvue";
  return "";
}

bool CacheKeyOf(const std::string& input, const std::vector<std::string>& words, CacheKey& key, std::string& error) {
  struct stat st {};
  if (::stat(input.c_str(), &st) != 0) {
    error = "cannot read " + input + ": " + std::strerror(errno);
    return false;
  }
  char* real = ::realpath(input.c_str(), nullptr);
  key.path = real ? real : input;
  std::free(real);
  key.size = static_cast<int64_t>(st.st_size);
  key.modifiedNs = ModifiedNs(st);
  key.words = words;
  key.release = std::string(QZ_VERSION) + "/" + kCacheEdition;
  return true;
}

std::string CacheFileName(const CacheKey& key) {
  uint64_t h = 0xcbf29ce484222325ull;
  h = Fnv1a(h, key.path);
  h = Fnv1a(h, std::to_string(key.size));
  h = Fnv1a(h, std::to_string(key.modifiedNs));
  for (const std::string& w : key.words) h = Fnv1a(h, w);
  h = Fnv1a(h, "|" + key.release);
  std::string name;
  for (const char c : key.path.substr(key.path.find_last_of('/') + 1)) {
    if (name.size() >= 48) break;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    name += plain ? c : '_';
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return name + "-" + hex + ".qz";
}

bool PrepareCacheDir(const std::string& dir, std::string& error) {
  if (dir.empty() || dir[0] != '/') {
    error = "No cache folder for converted files: set HOME or XDG_CACHE_HOME.";
    return false;
  }
  // The parents as a shell's mkdir -p makes them (~/.cache is the user's).
  for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
    ::mkdir(dir.substr(0, slash).c_str(), 0700);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "Cannot make the cache folder " + dir + ": " + std::strerror(errno) + ".";
    return false;
  }
  // Not followed through a link: trajectories read from a folder another
  // user controls could be anything.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = "The cache folder " + dir + " is not a folder of yours that only you can write: converted files are " +
            "not kept there.";
    return false;
  }
  return true;
}

void TrimCache(const std::string& dir, uint64_t limit, const std::string& keep) {
  struct Entry {
    std::string path;
    uint64_t bytes;
    int64_t used;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < 4 || name.compare(name.size() - 3, 3, ".qz") != 0) continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    total += static_cast<uint64_t>(st.st_size);
    if (path != keep) entries.push_back({path, static_cast<uint64_t>(st.st_size), ModifiedNs(st)});
  }
  ::closedir(d);
  // The modification time is the last use: a reuse touches it.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
  for (const Entry& e : entries) {
    if (total <= limit) break;
    if (::unlink(e.path.c_str()) == 0) total -= e.bytes;
    ::unlink(qz::LegendPath(e.path).c_str());
  }
}

ConvertResult ConvertToCache(const ConvertRequest& r) {
  ConvertResult result;
  const bool defaults = !r.optionsGiven;
  std::vector<std::string> words;
  std::string error;
  if (!SplitOptionWords(defaults ? kDefaultConvertOptions : r.options, words, error)) {
    result.usage = true;
    result.message = "The conversion options \"" + r.options + "\" cannot be read: " + error + ".";
    return result;
  }
  const std::string dir = r.cacheDir.empty() ? DefaultCacheDir() : r.cacheDir;
  if (!PrepareCacheDir(dir, error)) {
    result.message = error;
    return result;
  }
  // The defaults may end as qzconv's own: their entry is not that of the
  // same options given, which must fail where they fail.
  std::vector<std::string> keyWords = words;
  if (defaults) keyWords.push_back("\x01or qzconv's defaults");
  CacheKey key;
  if (!CacheKeyOf(r.input, keyWords, key, error)) {
    result.message = error;
    return result;
  }
  const std::string final = dir + "/" + CacheFileName(key);
  struct stat st {};
  if (::lstat(final.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    ::utimensat(AT_FDCWD, final.c_str(), nullptr, 0);  // now its last use
    result.status = ConvertResult::Status::Ready;
    result.trajectory = final;
    result.reused = true;
    return result;
  }

  // Written under a name of this run's own and renamed only after the
  // converter succeeded: it keeps what it wrote before a fault, the cache
  // does not.
  const std::string work = final + ".conv" + std::to_string(::getpid());
  auto stopped = [&] { return r.stop && r.stop->load(std::memory_order_relaxed); };
  auto drop = [&] {
    ::unlink(work.c_str());
    ::unlink(qz::LegendPath(final).c_str());
  };
  Attempt a = RunConverter(r, words, work, final);
  if (a.status != qzconv::kExitOk && defaults && !stopped()) {
    // The kinds' colours and bonds are a wish, not a requirement: what
    // plain qzconv converts must open.
    drop();
    const std::string why = MessageOf(a.err);
    Attempt plain = RunConverter(r, {}, work, final);
    if (plain.status == qzconv::kExitOk) {
      a = plain;
      result.notice = "converted with qzconv's default options, as " + std::string(kDefaultConvertOptions) +
                      " could not be used: " + why;
    }
    // Else the first fault is the one to show: the options did not cause it.
  }
  if (stopped()) {
    drop();
    result.status = ConvertResult::Status::Stopped;
    return result;
  }
  if (a.status != qzconv::kExitOk) {
    drop();
    result.usage = a.status == qzconv::kExitUsage;
    result.message = MessageOf(a.err);
    if (result.usage) {
      // The options' refusal comes first; the usage lines after it are qzconv's.
      result.message = "The conversion options \"" + r.options + "\" are wrong: " + RefusalOf(a.err);
    }
    if (result.message.empty()) result.message = "Cannot convert " + r.input + ".";
    return result;
  }
  if (::rename(work.c_str(), final.c_str()) != 0) {
    result.message = "Cannot keep the converted file " + final + ": " + std::strerror(errno) + ".";
    drop();
    return result;
  }
  TrimCache(dir, r.cacheLimit, final);
  result.status = ConvertResult::Status::Ready;
  result.trajectory = final;
  return result;
}

}  // namespace orbvue
