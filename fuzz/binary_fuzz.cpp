// libFuzzer target: arbitrary bytes as an XTC, TRR or DCD file, and as the
// compressed coordinates of one XTC frame. The first byte chooses the kind
// (or the content does) and whether a bit stream goes to the XTC decoder on
// its own. A conversion must end with status 0 or 1 and whatever it wrote
// must open; the decoder must stay within its bytes and its atoms (the
// sanitizers watch every read and write).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "binary_readers.h"
#include "bytesink.h"
#include "convert.h"
#include "forwarding_sink.h"
#include "trajectory.h"

namespace {

constexpr uint64_t kMemoryBudget = uint64_t{64} << 20;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "binary_fuzz: invariant violated: %s\n", what);
    std::abort();
  }
}

// The first 36 bytes as the packing, the rest as the bit stream, for as
// many atoms as two bytes say (at most 4096, each checked for room).
void Decode(const uint8_t* data, size_t size) {
  if (size < 38) return;
  qzconv::XtcPacking k;
  k.precision = qzconv::FloatOf(qzconv::Be32(data));
  for (int a = 0; a < 3; ++a) {
    k.minint[a] = static_cast<int32_t>(qzconv::Be32(data + 4 + 4 * a));
    k.maxint[a] = static_cast<int32_t>(qzconv::Be32(data + 16 + 4 * a));
  }
  k.smallidx = static_cast<int32_t>(qzconv::Be32(data + 28));
  const uint32_t atoms = (uint32_t{data[32]} << 8 | data[33]) % 4097;
  // The stream in a buffer of its own size: a read past it is the
  // sanitizer's to see.
  std::vector<uint8_t> bits(data + 36, data + size);
  std::vector<float> xyz(size_t{atoms} * 3);
  std::string error;
  const bool ok = qzconv::DecodeXtcCoordinates(k, bits.data(), bits.size(), atoms, xyz.data(), error);
  Check(ok || !error.empty(), "a refused stream says why");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  ++data, --size;
  if (choice >= 0xf0) {
    Decode(data, size);
    return 0;
  }
  qzconv::ConvertOptions o;
  switch (choice % 4) {
    case 0: o.from = qzconv::InputFormat::Xtc; break;
    case 1: o.from = qzconv::InputFormat::Trr; break;
    case 2: o.from = qzconv::InputFormat::Dcd; break;
    default: break;  // by the content
  }
  o.threads = 1;
  o.memoryBudget = kMemoryBudget;
  o.reader.format32 = (choice & 4) != 0;
  o.appearance.bonds = (choice & 8) != 0 ? qzconv::BondMode::Auto : qzconv::BondMode::None;
  if ((choice & 16) != 0) {
    o.reader.boxGiven = true;
    o.reader.box[0] = o.reader.box[1] = o.reader.box[2] = 30;
  }
  const std::string input(reinterpret_cast<const char*>(data), size);
  qzconv::MemoryInput in(input);
  qzconv::StringConsole console;
  qz::MemorySink sink;
  const int status = qzconv::Convert(
      in, "in", o, [&](std::string&) -> std::unique_ptr<qz::ByteSink> { return std::make_unique<ForwardingSink>(sink); },
      "out.qz", console);
  Check(status == 0 || status == 1, "the exit status is 0 or 1");
  if (status == 0 && !sink.bytes().empty()) {
    qz::Trajectory t;
    const auto& b = sink.bytes();
    Check(t.Open(std::make_unique<qz::MemorySource>(b.data(), b.size())), "what was written opens");
  }
  return 0;
}
