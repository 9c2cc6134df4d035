// The conversion of a simulation's text output into a format 01 trajectory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bytesink.h"
#include "scanner.h"

namespace qzconv {

enum ExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// Where the console lines go: Out is the program's own report on standard
// output, Err the extra diagnostics on standard error.
class Console {
 public:
  virtual ~Console() = default;
  virtual void Out(std::string_view text) = 0;
  virtual void Err(std::string_view text) = 0;
};

class StdConsole : public Console {
 public:
  void Out(std::string_view text) override;
  void Err(std::string_view text) override;
};

// Keeps both streams, for tests.
class StringConsole : public Console {
 public:
  void Out(std::string_view text) override { out += text; }
  void Err(std::string_view text) override { err += text; }
  std::string out, err;
};

// The nine numbers that open the input.
struct InputHeader {
  uint64_t unused = 0;
  uint64_t n1 = 0, n2 = 0, scenes = 0;
  double lx = 0, ly = 0, lz = 0;
  double t0 = 0, dt = 0;
};

// Reads the nine numbers and checks them against the limits of format 01.
// On failure `error` says why, in a sentence naming `inputName`.
bool ReadInputHeader(Scanner& scanner, const std::string& inputName, InputHeader& header, std::string& error);

using OutputOpener = std::function<std::unique_ptr<qz::ByteSink>(std::string& error)>;

// Reads the header, opens the output only once the header is good, then
// converts scene after scene. Returns the exit status. The input is read
// through one buffer of `inputBufferBytes`.
int Convert(InputStream& input, const std::string& inputName, const OutputOpener& openOutput,
            const std::string& outputName, Console& console, size_t inputBufferBytes = size_t{1} << 20);

// The whole program: argument check, input and output files, conversion.
int RunQzconv(const std::vector<std::string>& args, Console& console);

}  // namespace qzconv
