// Simulation output opened as it is: converted by the converter's own code
// into a trajectory kept in a cache folder, and opened from there. A file
// converted once with the same options is not converted again while it is
// unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "input_kind.h"

namespace orbvue {

// The options of a direct open unless the command line (--convert) or the
// start-up settings ("convert options") give others: colours, sizes and
// bonds by the atoms' kinds, in the variant that holds any count of atoms
// (a file that opens must not depend on its size). Where they cannot be
// had, qzconv's own defaults are taken instead (ConvertResult::notice).
inline constexpr const char* kDefaultConvertOptions = "--color type --radius type --bonds auto --format 32";

// The cache is kept below this many bytes: the oldest entries go first.
inline constexpr uint64_t kDefaultCacheLimit = uint64_t{2} << 30;

// Anything the converter reads: every kind SniffFile tells but trajectories.
bool IsSimulationKind(qz::InputKind kind);

// Splits option text into words as a shell would, without one: blanks
// separate, '...' keeps everything, "..." and a backslash keep the next
// character. False with `error` for an unclosed quote.
bool SplitOptionWords(const std::string& text, std::vector<std::string>& words, std::string& error);

// Whether qzconv takes `text` as its options; false with the reason, one
// sentence, when not.
bool CheckConvertOptions(const std::string& text, std::string& error);

// $XDG_CACHE_HOME/orbvue (an absolute one), else ~/.cache/orbvue; "" when
// neither is known.
std::string DefaultCacheDir();

// What names a converted file: the input's absolute path, size and
// modification time, the option words and the program's release.
struct CacheKey {
  std::string path;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  std::vector<std::string> words;
  std::string release;
};
// False with `error` when the input cannot be looked at.
bool CacheKeyOf(const std::string& input, const std::vector<std::string>& words, CacheKey& key, std::string& error);
// "run.lammpstrj-0123456789abcdef.qz": the input's name (shortened, only
// plain characters) and a hash of the whole key.
std::string CacheFileName(const CacheKey& key);

// Creates the cache folder (mode 0700, and its parents) or checks that it
// is a folder of this user's; false with a sentence naming it otherwise.
bool PrepareCacheDir(const std::string& dir, std::string& error);

// Removes the least recently used trajectories (with their legends) until
// the trajectories of `dir` take at most `limit` bytes; `keep` stays.
void TrimCache(const std::string& dir, uint64_t limit, const std::string& keep);

struct ConvertRequest {
  std::string input;
  // The options as typed (qzconv's syntax); used only when optionsGiven,
  // else kDefaultConvertOptions with its fall-back.
  std::string options;
  bool optionsGiven = false;
  std::string cacheDir;  // "" : DefaultCacheDir()
  uint64_t cacheLimit = kDefaultCacheLimit;
  // Set from another thread to stop the conversion: nothing is kept then.
  const std::atomic<bool>* stop = nullptr;
  // The part of the input read so far, 0 to 1, at most ten times a second;
  // called on the converting thread.
  std::function<void(double)> progress;
};

struct ConvertResult {
  enum class Status { Ready, Failed, Stopped };
  Status status = Status::Failed;
  std::string trajectory;  // Ready: the cached trajectory
  bool reused = false;     // Ready: found in the cache, not converted now
  bool usage = false;      // Failed: the options themselves are wrong
  std::string message;     // Failed: one message, the converter's words
  std::string notice;      // Ready: the default options could not be used, and why
};

// Finds `request.input` in the cache or converts it there, on the calling
// thread. A trajectory takes its name in the cache only once it is whole.
ConvertResult ConvertToCache(const ConvertRequest& request);

}  // namespace orbvue
