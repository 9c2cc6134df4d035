// libFuzzer target: arbitrary bytes as a trajectory file. Opening must either
// fail with a reason or yield a consistent layout, and every complete scene
// must then be readable.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "trajectory.h"

namespace {

// Scenes of one input are read into buffers of at most this many bytes.
constexpr int64_t kMaxSceneBufferBytes = int64_t{256} << 20;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "trajectory_fuzz: invariant violated: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::Trajectory t;
  const bool opened = t.Open(std::make_unique<qz::MemorySource>(data, size));
  Check(opened == t.IsOpen(), "Open's result matches IsOpen");
  if (!opened) {
    Check(t.error() != qz::TrajectoryError::None, "a failed open names an error");
    Check(!t.message().empty(), "a failed open has a message");
    Check(!t.ReadScene(0, nullptr, nullptr), "a closed trajectory reads no scene");
    return 0;
  }
  Check(t.error() == qz::TrajectoryError::None, "an open trajectory has no error");

  const qz::TrajectoryHeader& h = t.header();
  Check(h.MolType >= 0 && h.MolTotal >= 0 && h.BondTotal >= 0 && h.SceneCount >= 0, "counts are not negative");
  const int64_t atoms = h.MolType != 0 ? int64_t{h.MolType} * h.MolTotal : int64_t{h.MolTotal};
  Check(t.AtomTotal() == atoms, "AtomTotal is MolType x MolTotal, or MolTotal");
  Check(t.BondTotal() == h.BondTotal, "BondTotal is the header's");
  const size_t radii = static_cast<size_t>(h.MolType != 0 ? h.MolType : h.MolTotal);
  Check(t.RadiusTable().size() == radii, "one radius per type, or per atom");
  const int64_t fixed = t.Format01() ? qz::kHeaderBytes01 : qz::kHeaderBytes32;
  Check(t.HeaderBytes() == fixed + 8 * static_cast<int64_t>(radii), "header bytes");
  Check(t.HeaderBytes() <= static_cast<int64_t>(size), "the header lies in the file");
  const int64_t sceneBytes = t.Format01() ? qz::kAtomBytes01 * atoms + qz::kBondBytes01 * h.BondTotal
                                          : qz::kAtomBytes32 * atoms + qz::kBondBytes32 * h.BondTotal;
  Check(t.SceneBytes() == sceneBytes, "scene bytes");

  const int32_t scenes = t.SceneCount();
  Check(scenes >= 0 && scenes <= h.SceneCount, "complete scenes never exceed the announced ones");
  if (sceneBytes > 0) {
    const int64_t backed = (static_cast<int64_t>(size) - t.HeaderBytes()) / sceneBytes;
    Check(scenes == (backed < h.SceneCount ? backed : h.SceneCount), "every complete scene counts");
  } else {
    Check(scenes == 0, "empty scenes are not counted");
  }
  Check(!t.ReadScene(-1, nullptr, nullptr), "scene -1 is out of range");
  Check(!t.ReadScene(scenes, nullptr, nullptr), "scene SceneCount() is out of range");
  if (scenes == 0) return 0;

  // A complete scene lies in the input, so the records are backed by it; the
  // cap only guards against a future change that would not hold to that.
  const int64_t bufferBytes = atoms * int64_t{sizeof(qz::AtomRecord)} + h.BondTotal * int64_t{sizeof(qz::BondRecord)};
  if (bufferBytes > kMaxSceneBufferBytes) return 0;
  std::vector<qz::AtomRecord> atomRecords(static_cast<size_t>(atoms));
  std::vector<qz::BondRecord> bondRecords(static_cast<size_t>(h.BondTotal));
  for (int32_t k = 0; k < scenes; ++k) {
    Check(t.ReadScene(k, atomRecords.data(), bondRecords.data()), "a complete scene reads");
    if (t.Format01()) {
      // 16-bit fields: signed coordinates, unsigned atom numbers.
      for (const qz::AtomRecord& a : atomRecords)
        Check(a.X >= -32768 && a.X <= 32767 && a.Y >= -32768 && a.Y <= 32767 && a.Z >= -32768 && a.Z <= 32767,
              "format 01 coordinates are 16-bit");
      for (const qz::BondRecord& b : bondRecords)
        Check(b.Atom1 >= 0 && b.Atom1 <= 65535 && b.Atom2 >= 0 && b.Atom2 <= 65535,
              "format 01 atom numbers are unsigned 16-bit");
    }
  }
  return 0;
}
