// libFuzzer target: arbitrary bytes as a LAMMPS dump, an XYZ file or
// whatever the content says (gzip and zstd included). The first byte chooses the
// reader and the options. The conversion must end with status 0 or 1 (2 only
// for --box on an input that has its own box); whatever it wrote must open,
// its header must count exactly the complete scenes in the file, and every
// scene must hold wrapped coordinates (where the box has images) and
// well-formed bonds. Two input
// buffer sizes must give the same result when no line is longer than the
// smaller one.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bytesink.h"
#include "convert.h"
#include "forwarding_sink.h"
#include "input_kind.h"
#include "trajectory.h"

namespace {

constexpr size_t kSmallBuffer = 97;
constexpr size_t kLargeBuffer = 4096;
constexpr uint64_t kMemoryBudget = uint64_t{64} << 20;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "readers_fuzz: invariant violated: %s\n", what);
    std::abort();
  }
}

struct Result {
  int status = -1;
  bool opened = false;
  std::string out, err;
  std::vector<uint8_t> bytes;
};

// Some axis of the input may have no images: a dump's BOX BOUNDS with a
// flag other than pp, an XYZ file's pbc=. Its atoms are not wrapped there.
bool MayHaveOpenFaces(std::string_view text) {
  for (size_t at = text.find("BOX BOUNDS"); at != std::string_view::npos; at = text.find("BOX BOUNDS", at + 1)) {
    const size_t end = text.find_first_of("\r\n", at);
    const std::string_view flags = text.substr(at + 10, end == std::string_view::npos ? end : end - at - 10);
    if (flags.find_first_of("fsm") != std::string_view::npos) return true;
  }
  for (size_t at = 0; at + 4 <= text.size(); ++at)
    if ((text[at] | 0x20) == 'p' && (text[at + 1] | 0x20) == 'b' && (text[at + 2] | 0x20) == 'c' && text[at + 3] == '=')
      return true;
  return false;
}

Result Run(std::string_view text, const qzconv::ConvertOptions& options) {
  Result r;
  qzconv::MemoryInput input(text);
  qz::MemorySink sink;
  qzconv::StringConsole console;
  r.status = qzconv::Convert(
      input, "fuzz", options,
      [&](std::string&) -> std::unique_ptr<qz::ByteSink> {
        r.opened = true;
        return std::make_unique<ForwardingSink>(sink);
      },
      "fuzz.qz", console);
  r.out = console.out;
  r.err = console.err;
  r.bytes = sink.bytes();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  qzconv::ConvertOptions o;
  o.threads = 1;
  switch (mode & 3) {
    case 1: o.from = qzconv::InputFormat::Lammps; break;
    case 2: o.from = qzconv::InputFormat::Xyz; break;
    default: o.from = qzconv::InputFormat::Auto; break;
  }
  o.reader.format32 = (mode & 4) != 0;
  if (mode & 8) {
    o.reader.boxGiven = true;
    o.reader.box[0] = o.reader.box[1] = o.reader.box[2] = 20;
  }
  o.every = 1 + ((mode >> 4) & 3);
  o.everyGiven = o.every != 1;
  if (mode & 64) {
    o.framesGiven = true;
    o.first = 1;
  }
  if (mode & 128) {
    o.reader.scaled = true;
    o.reader.scale = 3.5;
  }

  // As on a small machine: a header's atom count beyond this is refused
  // before anything is allocated, and no allocation reaches the fuzzer's limit.
  o.memoryBudget = kMemoryBudget;
  o.inputBufferBytes = kSmallBuffer;
  const Result r = Run(text, o);
  Check(r.status == 0 || r.status == 1 || (r.status == 2 && o.reader.boxGiven), "status 0 or 1");
  if (r.status != 0) Check(!r.err.empty(), "a failure is explained");

  size_t longest = 0, line = 0;
  for (char c : text) {
    line = c == '\n' ? 0 : line + 1;
    if (line > longest) longest = line;
  }
  // Its lines are known only once decompressed.
  const bool compressed = qz::CompressionOf(text) != qz::Compression::None;
  if (compressed) {
    // The decompression read ahead on a thread of its own gives what it
    // gives in line.
    qzconv::ConvertOptions inLine = o;
    inLine.threads = 1;
    const Result one = Run(text, inLine);
    Check(one.status == r.status && one.out == r.out && one.err == r.err && one.bytes == r.bytes,
          "decompressing ahead changes nothing");
  }
  if (longest + 2 < kSmallBuffer && !compressed) {
    o.inputBufferBytes = kLargeBuffer;
    const Result big = Run(text, o);
    Check(big.status == r.status && big.out == r.out && big.err == r.err && big.bytes == r.bytes,
          "the input buffer's size changes nothing");
  }
  // An output without a complete scene opens in no viewer: none is left.
  if (!r.opened || r.bytes.empty()) {
    Check(r.status != 0, "a run that writes nothing fails");
    return 0;
  }

  qz::Trajectory t;
  Check(t.Open(std::make_unique<qz::MemorySource>(r.bytes.data(), r.bytes.size())), "the output opens");
  const qz::TrajectoryHeader& h = t.header();
  Check(h.Format01 == !o.reader.format32, "the variant asked for");
  Check(static_cast<int64_t>(r.bytes.size()) == t.HeaderBytes() + int64_t{t.SceneCount()} * t.SceneBytes(),
        "only whole scenes are written");
  // A dump or XYZ file does not announce its length: the header says what
  // was written. Only the text input without --every/--frames keeps its own count.
  const bool textCount = r.out.rfind("Total ", 0) == 0 && !o.everyGiven && !o.framesGiven;
  // (Scenes without atoms take no bytes: the reader cannot count them.)
  if (!textCount && t.SceneBytes() > 0) Check(h.SceneCount == t.SceneCount(), "the header counts the scenes written");
  Check(h.MolType == 0 && h.BondTotal == 2 * h.MolTotal, "bond slots: twice the atoms");
  Check(h.MolTotal > 0 && t.SceneCount() > 0, "an output holds atoms and a complete scene");

  const int32_t n = t.AtomTotal();
  std::vector<qz::AtomRecord> atoms(static_cast<size_t>(n));
  std::vector<qz::BondRecord> bonds(static_cast<size_t>(2 * int64_t{n}));
  const double half[3] = {h.XMax * 100 + 1, h.YMax * 100 + 1, h.ZMax * 100 + 1};
  // (What a compressed input holds is known only once decompressed.)
  const bool wrapped = !compressed && !MayHaveOpenFaces(text);
  for (int32_t k = 0; k < t.SceneCount(); ++k) {
    Check(t.ReadScene(k, atoms.data(), bonds.data()), "every complete scene reads");
    for (const qz::AtomRecord& a : atoms) {
      Check(!wrapped || (a.X >= -half[0] && a.X <= half[0] && a.Y >= -half[1] && a.Y <= half[1] &&
                         a.Z >= -half[2] && a.Z <= half[2]),
            "coordinates wrapped into the box");
      Check(a.ColorCode <= 15, "colour codes 0 to 15");
    }
    bool empty = false;
    for (const qz::BondRecord& b : bonds) {
      if (b.BondCode == qz::kEmptyBond) {
        empty = true;
        continue;
      }
      Check(!empty, "bonds from the front");
      Check(1 <= b.Atom1 && b.Atom1 < b.Atom2 && b.Atom2 <= n, "bond atoms: 1 <= Atom1 < Atom2 <= atoms");
    }
  }
  return 0;
}
