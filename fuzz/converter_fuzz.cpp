// libFuzzer target: arbitrary bytes as the converter's text input. The
// conversion must end with status 0 or 1, and whatever it wrote must be a
// trajectory that opens and agrees with the input's header and with the bond
// rules: records in range and in order, codes and colours consistent with
// the distances, and (for small scenes) exactly the pairs within the cutoffs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bonds.h"
#include "bytesink.h"
#include "convert.h"
#include "scanner.h"
#include "trajectory.h"

// A small input buffer: cheap per input, and many refills inside tokens.
constexpr size_t kInputBuffer = 97;

namespace {

// Scenes up to this many atoms are checked against a search over every pair.
constexpr int kEveryPairAtoms = 400;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "converter_fuzz: invariant violated: %s\n", what);
    std::abort();
  }
}

// Hands the converter a sink whose bytes outlive the conversion.
class ForwardingSink : public qz::ByteSink {
 public:
  explicit ForwardingSink(qz::MemorySink& sink) : sink_(sink) {}
  bool Write(const void* data, size_t n) override { return sink_.Write(data, n); }
  bool Finish() override { return sink_.Finish(); }
  void Abandon() override { sink_.Abandon(); }
  const std::string& error() const override { return sink_.error(); }

 private:
  qz::MemorySink& sink_;
};

struct Pair {
  int pass;  // 0: group-1 pair, 1: mixed pair, 2: group-2 pair
  int a1, a2;  // 1-based
  bool operator<(const Pair& o) const { return std::tie(pass, a1, a2) < std::tie(o.pass, o.a1, o.a2); }
  bool operator==(const Pair& o) const { return pass == o.pass && a1 == o.a1 && a2 == o.a2; }
};

constexpr double kCutoffs[3] = {qzconv::kCutoffGroup1, qzconv::kCutoffMixed, qzconv::kCutoffGroup2};

void CheckScene(const qzconv::SceneCoords& s, const double box[3], const std::vector<qz::AtomRecord>& atoms,
                const std::vector<qz::BondRecord>& bonds) {
  const int n1 = s.n1;
  const int n = s.n1 + s.n2;
  std::vector<Pair> found;
  size_t used = 0;
  while (used < bonds.size() && bonds[used].BondCode != qz::kEmptyBond) ++used;
  for (size_t k = used; k < bonds.size(); ++k)
    Check(bonds[k].BondCode == qz::kEmptyBond, "empty bond slots only behind the bonds");

  std::vector<int64_t> neighbours(static_cast<size_t>(n1), 0);
  for (size_t k = 0; k < used; ++k) {
    const qz::BondRecord& b = bonds[k];
    Check(1 <= b.Atom1 && b.Atom1 < b.Atom2 && b.Atom2 <= n, "bond atoms: 1 <= Atom1 < Atom2 <= atoms");
    const Pair p{b.Atom2 <= n1 ? 0 : (b.Atom1 <= n1 ? 1 : 2), b.Atom1, b.Atom2};
    Check(found.empty() || found.back() < p, "bonds by pass, then first atom, then second atom, no repeats");
    found.push_back(p);
    const double r = qzconv::PairDistance(s, p.a1 - 1, p.a2 - 1, box);
    Check(r < kCutoffs[p.pass], "a bond is shorter than its cutoff");
    if (p.pass == 0) {
      Check(b.BondCode == qzconv::Group1BondCode(r), "group-1 bond code follows the distance");
      ++neighbours[static_cast<size_t>(p.a1 - 1)];
      ++neighbours[static_cast<size_t>(p.a2 - 1)];
    } else {
      Check(b.BondCode == qzconv::kMixedBondCode, "other bonds have the mixed code");
    }
  }
  for (int i = 0; i < n1; ++i)
    Check(atoms[static_cast<size_t>(i)].ColorCode == qzconv::CoordinationColor(neighbours[static_cast<size_t>(i)]),
          "group-1 colour follows the group-1 bonds");

  if (n > kEveryPairAtoms) return;
  std::vector<Pair> expected;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const int pass = j < n1 ? 0 : (i < n1 ? 1 : 2);
      if (qzconv::PairDistance(s, i, j, box) < kCutoffs[pass]) expected.push_back({pass, i + 1, j + 1});
    }
  std::sort(expected.begin(), expected.end());
  Check(expected == found, "the bonds are exactly the pairs within the cutoffs");
}

// The text reader's one-pass reading of plain numbers must see the same
// tokens, lines and values as Next() and ParseReal().
void CheckOnePassReading(std::string_view text) {
  qzconv::MemoryInput inA(text), inB(text);
  qzconv::Scanner a(inA, kInputBuffer), b(inB, kInputBuffer);
  for (;;) {
    std::string_view ta, tb;
    double va = 0, vb = 0;
    const bool moreA = a.Next(ta);
    bool numberB = b.NextPlainReal(vb, tb), moreB = true;
    if (!numberB) {
      moreB = b.Next(tb);
      numberB = moreB && qzconv::ParseReal(tb, vb);
    }
    Check(moreA == moreB, "one-pass reading: same number of tokens");
    if (!moreA) return;
    const bool numberA = qzconv::ParseReal(ta, va);
    Check(ta == tb && a.line() == b.line(), "one-pass reading: same token and line");
    Check(numberA == numberB, "one-pass reading: the same tokens are numbers");
    Check(!numberA || std::memcmp(&va, &vb, sizeof va) == 0, "one-pass reading: same value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckOnePassReading(text);

  // The header as the converter reads it.
  qzconv::MemoryInput headerInput(text);
  // A buffer larger than the input reads it exactly as the converter's
  // larger default one does, without another megabyte per run.
  // The same buffer as the conversion below: a token longer than the buffer
  // is never a number, so both must see the same tokens.
  qzconv::Scanner headerScanner(headerInput, kInputBuffer);
  qzconv::InputHeader ih;
  std::string headerError;
  const bool headerOk = qzconv::ReadInputHeader(headerScanner, "fuzz.txt", ih, headerError);

  qzconv::MemoryInput input(text);
  qz::MemorySink sink;
  bool opened = false;
  qzconv::StringConsole console;
  // The text input as it stands: no other format, no decompression.
  qzconv::ConvertOptions options;
  options.from = qzconv::InputFormat::Text;
  options.gzip = false;
  options.inputBufferBytes = kInputBuffer;
  const int status = qzconv::Convert(
      input, "fuzz.txt", options,
      [&](std::string&) -> std::unique_ptr<qz::ByteSink> {
        opened = true;
        return std::make_unique<ForwardingSink>(sink);
      },
      "fuzz.qz", console);
  Check(status == qzconv::kExitOk || status == qzconv::kExitFailed, "status 0 or 1");
  if (!headerOk) {
    Check(!headerError.empty(), "a bad header has a reason");
    Check(status == qzconv::kExitFailed, "a bad header fails");
    Check(!opened, "no output without a good header");
    Check(!console.err.empty(), "a bad header is reported");
    return 0;
  }
  Check(opened, "a good header opens the output");
  const std::vector<uint8_t>& bytes = sink.bytes();
  // Without a complete scene there is nothing a viewer opens: the run fails
  // and leaves no output.
  if (bytes.empty()) {
    Check(status == qzconv::kExitFailed, "a run that writes nothing fails");
    Check(sink.abandoned(), "an output without scenes is abandoned");
    return 0;
  }

  qz::Trajectory t;
  Check(t.Open(std::make_unique<qz::MemorySource>(bytes.data(), bytes.size())), "the output opens");
  const qz::TrajectoryHeader& h = t.header();
  const int n1 = static_cast<int>(ih.n1);
  const int n2 = static_cast<int>(ih.n2);
  const int n = n1 + n2;
  Check(h.Format01 && h.MolType == 0 && h.MolTotal == n && t.AtomTotal() == n, "atoms: N1 + N2, format 01");
  Check(h.BondTotal == 2 * n, "bond slots: twice the atoms");
  Check(h.SceneCount == static_cast<int32_t>(ih.scenes), "announced scenes: S");
  Check(h.XMin == -ih.lx / 2 && h.XMax == ih.lx / 2 && h.YMin == -ih.ly / 2 && h.YMax == ih.ly / 2 &&
            h.ZMin == -ih.lz / 2 && h.ZMax == ih.lz / 2,
        "box centred on 0 with the input's lengths");
  Check(h.StartTime == ih.t0 && h.SceneTime == ih.dt, "times: T0 and dT");
  Check(t.RadiusTable().size() == static_cast<size_t>(n), "one radius per atom");
  Check(t.SceneCount() <= h.SceneCount, "complete scenes never exceed the announced ones");
  Check(n > 0 && t.SceneCount() > 0, "an output holds atoms and a complete scene");
  Check(static_cast<int64_t>(bytes.size()) == t.HeaderBytes() + int64_t{t.SceneCount()} * t.SceneBytes(),
        "only whole scenes are written");

  const double box[3] = {ih.lx, ih.ly, ih.lz};
  std::vector<qz::AtomRecord> atoms(static_cast<size_t>(n));
  std::vector<qz::BondRecord> bonds(static_cast<size_t>(2 * n));
  std::vector<int32_t> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n)), zs(static_cast<size_t>(n));
  for (int32_t k = 0; k < t.SceneCount(); ++k) {
    Check(t.ReadScene(k, atoms.data(), bonds.data()), "every complete scene reads");
    for (size_t i = 0; i < atoms.size(); ++i) {
      xs[i] = atoms[i].X;
      ys[i] = atoms[i].Y;
      zs[i] = atoms[i].Z;
    }
    const qzconv::SceneCoords s{xs.data(), ys.data(), zs.data(), n1, n2};
    CheckScene(s, box, atoms, bonds);
  }
  return 0;
}
