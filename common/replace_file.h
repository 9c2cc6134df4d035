// Writing a file so that it is either complete or not there: the bytes go to
// a temporary file beside the target, which takes the target's name only
// when everything was written. A write that fails half way (a full disk), a
// run that is stopped or killed by a signal, leaves the older file of that
// name as it was and no half-written file under it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qz {

class ReplaceFile {
 public:
  // What to do when the target exists and is no plain file.
  enum class NonPlain {
    Refuse,       // a picture or a movie: a named pipe would block the run
    WriteInPlace  // a converter's output may be a device or a pipe a program reads
  };

  ReplaceFile() = default;
  ~ReplaceFile();  // abandons what was not committed
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;

  // Opens the temporary file beside `path`. A link is followed: the file it
  // names is replaced, not the link. A folder is refused, and so is a file
  // that may not be written (renaming over it would succeed in a writable
  // folder). A named pipe in place is opened only when a program reads it.
  // False with reason() set.
  bool Open(const std::string& path, NonPlain nonPlain);

  bool Write(const void* data, size_t size);
  // Overwrites bytes already written (a header completed at the end); false
  // with "cannot seek" for a pipe.
  bool WriteAt(int64_t offset, const void* data, size_t size);
  // Closes the file and gives it the target's name. False with reason() set;
  // the temporary file is then gone.
  bool Commit();
  // Closes and removes the temporary file (nothing for a target written in
  // place). Safe to call twice.
  void Abandon();

  // What a terminating signal (SIGINT, SIGTERM, SIGHUP) does with the file
  // while it is open, once CleanUpOnSignals() is in force: remove it
  // (the default), or give it the target's name (a trajectory whose complete
  // scenes are worth keeping).
  void CommitOnSignal(bool commit);

  bool open() const { return fd_ >= 0; }
  bool inPlace() const { return temp_.empty(); }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The name written to until the commit; empty when written in place.
  const std::string& temp() const { return temp_; }
  // Why the last step failed, in a few words ("No space left on device").
  const std::string& reason() const { return reason_; }

 private:
  bool Fail(int err);
  bool Fail(const char* why);

  std::string path_, target_, temp_;
  std::string reason_;
  int fd_ = -1;
  int slot_ = -1;  // in the signal clean-up table
};

// Installs handlers of SIGINT, SIGTERM and SIGHUP that deal with every
// ReplaceFile still open, as it asked, and then end the process by the same
// signal (status 128 + n). Idempotent. Programs that write files call it
// once at their start; a part that needs a signal of its own for a while (a
// movie stopping its encoder) saves and restores the handlers around it.
void CleanUpOnSignals();

// The clean-up itself, for such a part's own handler: async-signal-safe.
void CleanUpTemporaryFiles();

}  // namespace qz
