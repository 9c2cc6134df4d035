// Reading small support files (settings, colours, pictures) that anyone may
// have put in their place: only plain files, never more than a limit.
#pragma once

#include <cstddef>
#include <string>

namespace qz {

enum class PlainFileResult {
  Read,       // the whole file, no longer than the limit
  Cut,        // the file is longer: its first `limit` bytes
  NotPlain,   // missing, a folder, a pipe or a device
  CannotRead, // a plain file that cannot be opened or read
};

// Reads at most `limit` bytes of `path` into `bytes`. Opening never waits (a
// named pipe is refused, not waited on).
PlainFileResult ReadPlainFile(const std::string& path, size_t limit, std::string& bytes);

}  // namespace qz
