// The conversion of a simulation's output (the text input, a LAMMPS dump or
// an XYZ file) into a trajectory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appearance.h"
#include "bytesink.h"
#include "readers.h"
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

// The nine numbers that open the text input.
struct InputHeader {
  uint64_t unused = 0;
  uint64_t n1 = 0, n2 = 0, scenes = 0;
  double lx = 0, ly = 0, lz = 0;
  double t0 = 0, dt = 0;
};

// Reads the nine numbers and checks them against the limits of format 01.
// On failure `error` says why, in a sentence naming `inputName`.
bool ReadInputHeader(Scanner& scanner, const std::string& inputName, InputHeader& header, std::string& error);
// The same against the limits of the variant `options` asks for, box edges
// multiplied by its scale.
bool ReadInputHeader(Scanner& scanner, const ReaderOptions& options, InputHeader& header, std::string& error);

enum class InputFormat { Auto, Text, Lammps, Xyz, Xtc, Trr, Dcd };

// Writes the legend's text beside the trajectory; false with `error`, a
// sentence naming the file.
using LegendWriter = std::function<bool(const std::string& text, std::string& error)>;

struct ConvertOptions {
  InputFormat from = InputFormat::Auto;
  ReaderOptions reader;  // scale, variant, groups, time, box; inputName is set by Convert
  // Frames kept: first..last (from 0), then every `every`-th of them.
  bool framesGiven = false;
  int64_t first = 0;
  int64_t last = INT64_MAX;
  bool everyGiven = false;
  int64_t every = 1;
  // Gzip-compressed input is recognised by its first bytes and decompressed.
  bool gzip = true;
  // 2: the next scene is read while the last one is searched and written.
  int threads = 2;
  size_t inputBufferBytes = size_t{1} << 20;
  // Memory the scene buffers may take, in bytes; 0: the machine's memory. A
  // count of atoms whose scenes cannot fit is refused before anything is
  // allocated or written.
  uint64_t memoryBudget = 0;
  // Colours, sizes and bonds (the group rule by default).
  AppearanceOptions appearance;
  // Where the legend goes once the trajectory is written; none when empty.
  LegendWriter writeLegend;
};

using OutputOpener = std::function<std::unique_ptr<qz::ByteSink>(std::string& error)>;

// Recognises the input (gzip, then its kind), reads its start, opens the
// output only once that is good, then converts frame after frame. Returns the
// exit status.
int Convert(InputStream& input, const std::string& inputName, const ConvertOptions& options,
            const OutputOpener& openOutput, const std::string& outputName, Console& console);

// Reads the program's arguments (args[0] is the program's name) into
// options and the two file names. Returns -1 when the run goes on, else the
// exit status (--help, --version, a wrong command line, which it explains).
int ReadCommandLine(const std::vector<std::string>& args, ConvertOptions& options, std::string& inName,
                    std::string& outName, Console& console);

// The whole program: arguments, input and output files, conversion.
int RunQzconv(const std::vector<std::string>& args, Console& console);

}  // namespace qzconv
