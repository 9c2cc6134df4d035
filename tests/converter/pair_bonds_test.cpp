#include "pair_bonds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference_bonds.h"
#include "rounding.h"

namespace {

using qzconv::Bond;
using qzconv::PairBondFinder;
using qzconv::PairCutoffs;
using qzconv::SceneCoords;

constexpr bool kAllPeriodic[3] = {true, true, true};

// A scene given in length units (hundredths stored), one type per atom.
struct Scene {
  std::vector<int32_t> x, y, z, type;
  void Add(double ax, double ay, double az, int t = 0) {
    x.push_back(static_cast<int32_t>(std::llround(ax * 100)));
    y.push_back(static_cast<int32_t>(std::llround(ay * 100)));
    z.push_back(static_cast<int32_t>(std::llround(az * 100)));
    type.push_back(t);
  }
  int32_t size() const { return static_cast<int32_t>(x.size()); }
  SceneCoords Coords() const { return {x.data(), y.data(), z.data(), size(), 0}; }
};

struct Result {
  int64_t count = 0;
  std::vector<Bond> bonds;
  std::vector<int32_t> bondCount;
};

Result Find(const Scene& s, const PairCutoffs& cutoffs, const double box[3], const bool periodic[3], int64_t capacity,
            qzconv::PartRunner* runner = nullptr) {
  PairBondFinder f(s.size(), box, periodic, cutoffs);
  Result r{0, std::vector<Bond>(static_cast<size_t>(capacity)), std::vector<int32_t>(s.x.size(), -7)};
  r.count = f.Find(s.Coords(), s.type.data(), r.bonds.data(), capacity, r.bondCount.data(), runner);
  return r;
}

Result Plain(const Scene& s, const PairCutoffs& cutoffs, const double box[3], const bool periodic[3],
             int64_t capacity) {
  Result r{0, std::vector<Bond>(static_cast<size_t>(capacity)), std::vector<int32_t>(s.x.size(), -7)};
  r.count = qzconv::reference::FindPairBondsQuadratic(s.Coords(), s.type.data(), cutoffs, box, periodic,
                                                       r.bonds.data(), capacity, r.bondCount.data());
  return r;
}

PairCutoffs Cutoffs(int types, std::vector<std::array<double, 3>> pairs) {
  PairCutoffs c(types);
  for (const auto& p : pairs) c.Set(static_cast<int>(p[0]), static_cast<int>(p[1]), p[2]);
  return c;
}

TEST(PairBonds, CutoffsPerPairOfTypes) {
  struct Case {
    const char* what;
    std::array<double, 3> box;
    std::array<bool, 3> periodic;
    PairCutoffs cutoffs;
    std::vector<std::array<double, 4>> atoms;  // x, y, z, type
    std::vector<std::array<int, 2>> bonds;
    std::vector<int32_t> counts;
  };
  const PairCutoffs water = Cutoffs(2, {{0, 1, 1.2}});  // O-H only
  const Case cases[] = {
      {"O-H bonded, H-H not", {20, 20, 20}, {true, true, true}, water,
       {{0, 0, 0, 0}, {0.96, 0, 0, 1}, {-0.24, 0.93, 0, 1}},
       {{1, 2}, {1, 3}}, {2, 1, 1}},
      {"a pair not listed is never bonded", {20, 20, 20}, {true, true, true}, water,
       {{0, 0, 0, 0}, {0.5, 0, 0, 0}, {5, 5, 5, 1}, {5.1, 5, 5, 1}}, {}, {0, 0, 0, 0}},
      {"exactly at the cut-off: not bonded", {20, 20, 20}, {true, true, true}, Cutoffs(1, {{0, 0, 1.5}}),
       {{0, 0, 0, 0}, {1.5, 0, 0, 0}, {0, 0.9, 1.19, 0}}, {{1, 3}}, {1, 0, 1}},
      {"ascending (i, j) over all atoms whatever the types", {20, 20, 20}, {true, true, true},
       Cutoffs(3, {{0, 1, 2}, {1, 2, 2}, {0, 2, 2}, {2, 2, 2}}),
       {{0, 0, 0, 2}, {1, 0, 0, 0}, {0, 1, 0, 1}, {5, 5, 5, 2}, {5, 5, 6, 2}},
       {{1, 2}, {1, 3}, {2, 3}, {4, 5}}, {2, 2, 2, 1, 1}},
      {"through a periodic face", {10, 10, 10}, {true, true, true}, Cutoffs(1, {{0, 0, 1}}),
       {{4.8, 0, 0, 0}, {-4.9, 0, 0, 0}}, {{1, 2}}, {1, 1}},
      {"not through a face without images", {10, 10, 10}, {false, true, true}, Cutoffs(1, {{0, 0, 1}}),
       {{4.8, 0, 0, 0}, {-4.9, 0, 0, 0}, {0, 4.8, 0, 0}, {0, -4.9, 0, 0}}, {{3, 4}}, {0, 0, 1, 1}},
      {"far outside a box without images", {10, 10, 10}, {false, false, false}, Cutoffs(1, {{0, 0, 1}}),
       {{40, 0, 0, 0}, {40.5, 0, 0, 0}, {30, 0, 0, 0}, {-40, 0, 0, 0}}, {{1, 2}}, {1, 1, 0, 0}},
      {"the twelve of an fcc shell, and one beyond it", {20, 20, 20}, {true, true, true},
       Cutoffs(2, {{0, 1, 1.1}}),
       {{0, 0, 0, 0}, {0.7, 0.7, 0, 1}, {0.7, -0.7, 0, 1}, {-0.7, 0.7, 0, 1}, {-0.7, -0.7, 0, 1}, {0.7, 0, 0.7, 1},
        {0.7, 0, -0.7, 1}, {-0.7, 0, 0.7, 1}, {-0.7, 0, -0.7, 1}, {0, 0.7, 0.7, 1}, {0, 0.7, -0.7, 1},
        {0, -0.7, 0.7, 1}, {0, -0.7, -0.7, 1}, {1.1, 0, 0, 1}},
       {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10}, {1, 11}, {1, 12}, {1, 13}},
       {12, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
      {"nothing", {10, 10, 10}, {true, true, true}, Cutoffs(1, {{0, 0, 1}}), {}, {}, {}},
  };
  for (const Case& c : cases) {
    Scene s;
    for (const auto& a : c.atoms) s.Add(a[0], a[1], a[2], static_cast<int>(a[3]));
    const bool periodic[3] = {c.periodic[0], c.periodic[1], c.periodic[2]};
    const int64_t capacity = static_cast<int64_t>(c.bonds.size()) + 3;
    for (int plain = 0; plain < 2; ++plain) {
      const Result r = plain ? Plain(s, c.cutoffs, c.box.data(), periodic, capacity)
                             : Find(s, c.cutoffs, c.box.data(), periodic, capacity);
      const char* how = plain ? " (every pair)" : "";
      ASSERT_EQ(r.count, static_cast<int64_t>(c.bonds.size())) << c.what << how;
      for (size_t k = 0; k < c.bonds.size(); ++k) {
        EXPECT_EQ(r.bonds[k].code, 16) << c.what << how << " bond " << k;
        EXPECT_EQ(r.bonds[k].atom1, c.bonds[k][0]) << c.what << how << " bond " << k;
        EXPECT_EQ(r.bonds[k].atom2, c.bonds[k][1]) << c.what << how << " bond " << k;
      }
      for (int64_t k = r.count; k < capacity; ++k) EXPECT_EQ(r.bonds[k].code, 255) << c.what << how;
      EXPECT_EQ(r.bondCount, c.counts) << c.what << how;
    }
  }
}

// Hands the parts of a search to the two workers at random, on one thread:
// all of the helper's first, then the caller's, each in increasing order.
class ShuffledParts : public qzconv::PartRunner {
 public:
  explicit ShuffledParts(uint64_t seed) : rng_(seed) {}
  void Run(int count, const std::function<void(int, int)>& work) override {
    std::vector<int> parts[2];
    for (int k = 0; k < count; ++k) parts[rng_() % 2].push_back(k);
    for (int worker : {1, 0})
      for (int k : parts[worker]) work(k, worker);
  }

 private:
  std::mt19937_64 rng_;
};

// Fewer slots than bonds: the first bonds in (i, j) order are stored, the
// count and every atom's bonds are complete; allowed to stop, the search
// tells only that there are more.
TEST(PairBonds, SlotsRunOut) {
  const double box[3] = {30, 30, 30};
  Scene s;
  for (int i = 0; i < 40; ++i) s.Add(0.3 * (i % 7), 0.3 * (i / 7), 0.1 * (i % 3), i % 2);
  const PairCutoffs cut = Cutoffs(2, {{0, 0, 0.8}, {0, 1, 0.9}, {1, 1, 0.7}});
  const Result all = Plain(s, cut, box, kAllPeriodic, 2000);
  ASSERT_GT(all.count, 100);
  for (int64_t capacity : {int64_t{0}, int64_t{1}, int64_t{37}, all.count - 1, all.count, all.count + 5}) {
    const Result r = Find(s, cut, box, kAllPeriodic, capacity);
    ASSERT_EQ(r.count, all.count) << capacity;
    EXPECT_EQ(r.bondCount, all.bondCount) << capacity;
    for (int64_t k = 0; k < capacity; ++k) {
      ASSERT_EQ(r.bonds[k].code, k < all.count ? 16 : 255) << capacity << " slot " << k;
      if (k >= all.count) continue;
      ASSERT_EQ(r.bonds[k].atom1, all.bonds[k].atom1) << capacity << " slot " << k;
      ASSERT_EQ(r.bonds[k].atom2, all.bonds[k].atom2) << capacity << " slot " << k;
    }
    for (int threads = 1; threads <= 2; ++threads) {
      ShuffledParts shuffled(static_cast<uint64_t>(capacity));
      PairBondFinder f(s.size(), box, kAllPeriodic, cut);
      std::vector<Bond> bonds(static_cast<size_t>(capacity));
      std::vector<int32_t> counts(s.x.size());
      const int64_t stopped = f.Find(s.Coords(), s.type.data(), bonds.data(), capacity, counts.data(),
                                     threads == 2 ? &shuffled : nullptr, true);
      if (all.count > capacity) {
        EXPECT_GT(stopped, capacity) << capacity;
      } else {
        EXPECT_EQ(stopped, all.count) << capacity;
        EXPECT_EQ(counts, all.bondCount) << capacity;
      }
      // The same finder, all slots: nothing of the stopped search stays behind.
      std::vector<Bond> more(static_cast<size_t>(all.count));
      ASSERT_EQ(f.Find(s.Coords(), s.type.data(), more.data(), all.count, counts.data(),
                       threads == 2 ? &shuffled : nullptr, true),
                all.count);
      EXPECT_EQ(counts, all.bondCount) << capacity;
      for (int64_t k = 0; k < all.count; ++k) {
        ASSERT_EQ(more[k].atom1, all.bonds[k].atom1) << capacity << " slot " << k;
        ASSERT_EQ(more[k].atom2, all.bonds[k].atom2) << capacity << " slot " << k;
      }
    }
  }
}



void ExpectSame(const Result& got, const Result& want, int64_t capacity, const std::string& what) {
  ASSERT_EQ(got.count, want.count) << what;
  ASSERT_EQ(got.bondCount, want.bondCount) << what;
  for (int64_t k = 0; k < capacity; ++k) {
    ASSERT_EQ(got.bonds[k].code, want.bonds[k].code) << what << " slot " << k;
    if (want.bonds[k].code == 255) continue;
    ASSERT_EQ(got.bonds[k].atom1, want.bonds[k].atom1) << what << " slot " << k;
    ASSERT_EQ(got.bonds[k].atom2, want.bonds[k].atom2) << what << " slot " << k;
  }
}

// The cell list against the every-pair search on random scenes: dense and
// sparse, liquids and clusters (at the faces, or far inside a big periodic
// box), atoms beyond the faces of axes without images, one to six types with
// cut-offs of their own (some whole hundredths, for ties; some 0), fewer
// slots than bonds; the search alone, shared by two workers, and the same
// finder again on a second scene.
TEST(PairBonds, CellListMatchesEveryPairSearch) {
  std::mt19937_64 rng(20270124);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const std::array<double, 3> shapes[] = {{10, 10, 10},  {1.5, 40, 3},   {655.34, 655.34, 655.34}, {5.9, 7.2, 100},
                                          {3, 3, 3},     {0.5, 0.5, 0.5}, {41.8264, 41.8264, 41.8264}, {655.34, 2.2, 9.9},
                                          {12, 12, 12.5}, {2e5, 7.5, 7.5}};
  const double someCutoffs[] = {0, 0.5, 1.0, 1.5, 2.0, 2.37, 3.0, 3.5, 1.234567};
  int withBonds = 0, overflowed = 0, dropped = 0;
  for (int iter = 0; iter < 600; ++iter) {
    const auto& shape = shapes[iter % std::size(shapes)];
    double box[3] = {shape[0], shape[1], shape[2]};
    if (iter >= 500)
      for (double& L : box) L = std::exp(uniform(std::log(0.3), std::log(1e6)));
    const int flags = iter / 3 % 8;  // every combination of periodic axes
    const bool periodic[3] = {(flags & 1) == 0, (flags & 2) == 0, (flags & 4) == 0};
    const int types = pick(1, 6);
    PairCutoffs cut(types);
    for (int a = 0; a < types; ++a)
      for (int b = a; b < types; ++b) cut.Set(a, b, someCutoffs[pick(0, static_cast<int>(std::size(someCutoffs)) - 1)]);
    const int n = pick(0, 220);
    const int mode = iter % 4;
    std::array<double, 3> centre;
    for (int a = 0; a < 3; ++a) centre[a] = uniform(-box[a] * 50, box[a] * 50);
    auto scene = [&]() {
      Scene s;
      for (int i = 0; i < n; ++i) {
        int32_t v[3];
        const bool near = i > 0 && i % 2 == 1 && pick(0, 1) == 0;
        for (int a = 0; a < 3; ++a) {
          const double half = box[a] * 50;
          const double span = std::min(half, 1.2 * std::cbrt(static_cast<double>(n)) * 100);
          double h = 0;
          switch (mode) {
            case 0: h = uniform(-span, span); break;                                   // a liquid
            case 1: h = centre[a] + uniform(-150, 150); break;                         // a cluster, anywhere
            case 2: h = (pick(0, 1) ? half : -half) + uniform(-250, 250); break;       // at the faces and beyond
            case 3: h = uniform(-32768, 32767); break;                                 // anywhere
          }
          if (near) {
            // Near a cut-off from the atom before, along x, or exactly at one.
            const int32_t prev = a == 0 ? s.x[i - 1] : a == 1 ? s.y[i - 1] : s.z[i - 1];
            const double c = someCutoffs[pick(1, static_cast<int>(std::size(someCutoffs)) - 1)] * 100;
            h = prev + (a == 0 ? (pick(0, 1) ? c : -c) + (pick(0, 2) == 0 ? 0 : pick(-2, 2)) : 0);
          }
          v[a] = static_cast<int32_t>(std::clamp(std::lround(h), -32768L, 32767L));
        }
        s.x.push_back(v[0]);
        s.y.push_back(v[1]);
        s.z.push_back(v[2]);
        s.type.push_back(pick(0, types - 1));
      }
      return s;
    };
    const Scene first = scene(), second = scene();
    const int64_t capacity = iter % 5 == 0 ? n / 3 : 6 * n;
    const std::string what = "case " + std::to_string(iter) + " periodic " + std::to_string(periodic[0]) +
                             std::to_string(periodic[1]) + std::to_string(periodic[2]);
    PairBondFinder one(n, box, periodic, cut), two(n, box, periodic, cut);
    ShuffledParts shuffled(static_cast<uint64_t>(iter));
    for (const Scene* s : {&first, &second}) {
      const Result want = Plain(*s, cut, box, periodic, capacity);
      for (int threads = 1; threads <= 2; ++threads) {
        PairBondFinder& f = threads == 1 ? one : two;
        Result got{0, std::vector<Bond>(static_cast<size_t>(capacity)), std::vector<int32_t>(s->x.size(), -7)};
        got.count = f.Find(s->Coords(), s->type.data(), got.bonds.data(), capacity, got.bondCount.data(),
                           threads == 2 ? &shuffled : nullptr);
        ASSERT_NO_FATAL_FAILURE(ExpectSame(got, want, capacity, what + " threads " + std::to_string(threads)));
      }
      withBonds += want.count > 0;
      overflowed += want.count > capacity;
    }
    // Through faces without images the every-pair search with images finds more.
    if (flags != 0) {
      const Result images = Plain(first, cut, box, kAllPeriodic, 0);
      dropped += images.count > Plain(first, cut, box, periodic, 0).count;
    }
  }
  EXPECT_GT(withBonds, 700);
  EXPECT_GT(overflowed, 100);
  EXPECT_GT(dropped, 50);
}

// Perfect lattices filling a periodic box: `cells` unit cells of edge `a`
// per axis, the basis in fractions of the cell, one type per basis atom.
Scene Lattice(const std::vector<std::array<double, 4>>& basis, int cells, double a) {
  Scene s;
  const double half = cells * a / 2;
  for (int i = 0; i < cells; ++i)
    for (int j = 0; j < cells; ++j)
      for (int k = 0; k < cells; ++k)
        for (const auto& b : basis)
          s.Add((i + b[0]) * a - half, (j + b[1]) * a - half, (k + b[2]) * a - half, static_cast<int>(b[3]));
  return s;
}

// The cut-offs found for perfect lattices lie between the first two shells,
// so that every atom counts its first shell and no more.
TEST(PairBonds, CutoffsOfPerfectLattices) {
  struct Case {
    const char* what;
    std::vector<std::array<double, 4>> basis;
    int types;
    double a;
    std::vector<int32_t> coordination;  // per basis atom
    int cells = 5;
  };
  const Case cases[] = {
      {"simple cubic", {{0, 0, 0, 0}}, 1, 2.0, {6}},
      {"bcc: the second shell only 15 % further", {{0, 0, 0, 0}, {0.5, 0.5, 0.5, 0}}, 1, 3.0, {8, 8}},
      {"fcc, LJ units", {{0, 0, 0, 0}, {0.5, 0.5, 0, 0}, {0.5, 0, 0.5, 0}, {0, 0.5, 0.5, 0}}, 1, 1.5874, {12, 12, 12, 12}},
      {"fcc, 2916 atoms: some of them the centres",
       {{0, 0, 0, 0}, {0.5, 0.5, 0, 0}, {0.5, 0, 0.5, 0}, {0, 0.5, 0.5, 0}}, 1, 1.5874, {12, 12, 12, 12}, 9},
      {"diamond Si",
       {{0, 0, 0, 0}, {0.5, 0.5, 0, 0}, {0.5, 0, 0.5, 0}, {0, 0.5, 0.5, 0}, {0.25, 0.25, 0.25, 0},
        {0.75, 0.75, 0.25, 0}, {0.75, 0.25, 0.75, 0}, {0.25, 0.75, 0.75, 0}},
       1, 5.431, {4, 4, 4, 4, 4, 4, 4, 4}},
      // Na-Cl at a/2 (6 each); Na-Na and Cl-Cl first meet at a/sqrt(2), in
      // the second shell of the structure: no bond.
      {"rock salt, two types",
       {{0, 0, 0, 0}, {0.5, 0.5, 0, 0}, {0.5, 0, 0.5, 0}, {0, 0.5, 0.5, 0}, {0.5, 0, 0, 1}, {0, 0.5, 0, 1},
        {0, 0, 0.5, 1}, {0.5, 0.5, 0.5, 1}},
       2, 5.64, {6, 6, 6, 6, 6, 6, 6, 6}},
  };
  for (const Case& c : cases) {
    const int cells = c.cells;
    const Scene s = Lattice(c.basis, cells, c.a);
    const double box[3] = {cells * c.a, cells * c.a, cells * c.a};
    const PairCutoffs cut = qzconv::CutoffsFromDistances(s.Coords(), s.type.data(), c.types, box, kAllPeriodic);
    ASSERT_EQ(cut.types(), c.types) << c.what;
    const Result r = Find(s, cut, box, kAllPeriodic, 20 * s.size());
    for (int32_t i = 0; i < s.size(); ++i)
      ASSERT_EQ(r.bondCount[i], c.coordination[i % c.basis.size()]) << c.what << " atom " << i;
  }
}
// One frame of a simulation's output in tests/data: a LAMMPS text dump
// (columns id, type, x, y, z by name; BOX BOUNDS flags) or an extended XYZ
// file (Lattice of an orthogonal box; species as types in order of first
// appearance). Coordinates are stored as the converter stores them: wrapped
// into the box along periodic axes, hundredths, halves down.
struct Frame {
  Scene scene;
  double box[3] = {0, 0, 0};
  bool periodic[3] = {true, true, true};
  int types = 0;
};

Frame ReadFrame(const std::string& name, int frame) {
  Frame f;
  std::ifstream in(std::string(QZ_SOURCE_DIR) + "/tests/data/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::string line;
  std::vector<std::string> species;
  auto store = [&](double v, int a, double centre) {
    v -= centre;
    if (f.periodic[a]) v = qzconv::WrapIntoBox(v, f.box[a]);
    return static_cast<int32_t>(qzconv::RoundHalfDown(v * 100));
  };
  auto add = [&](double x, double y, double z, int t, const double centre[3]) {
    f.scene.x.push_back(store(x, 0, centre[0]));
    f.scene.y.push_back(store(y, 1, centre[1]));
    f.scene.z.push_back(store(z, 2, centre[2]));
    f.scene.type.push_back(t);
    f.types = std::max(f.types, t + 1);
  };
  if (name.size() > 4 && name.substr(name.size() - 4) == ".xyz") {
    for (int k = 0; std::getline(in, line); ++k) {
      const int n = std::stoi(line);
      std::getline(in, line);
      const size_t at = line.find("Lattice=\"");
      std::istringstream cell(line.substr(at + 9));
      double m[9];
      for (double& v : m) cell >> v;
      f.box[0] = m[0];
      f.box[1] = m[4];
      f.box[2] = m[8];
      const double centre[3] = {0, 0, 0};
      for (int i = 0; i < n; ++i) {
        std::getline(in, line);
        if (k != frame) continue;
        std::istringstream atomLine(line);
        std::string sp;
        double x, y, z;
        atomLine >> sp >> x >> y >> z;
        if (std::find(species.begin(), species.end(), sp) == species.end()) species.push_back(sp);
        add(x, y, z, static_cast<int>(std::find(species.begin(), species.end(), sp) - species.begin()), centre);
      }
      if (k == frame) return f;
    }
    ADD_FAILURE() << name << " has no frame " << frame;
    return f;
  }
  double lo[3] = {0, 0, 0};
  for (int k = -1; std::getline(in, line);) {
    if (line.rfind("ITEM: TIMESTEP", 0) == 0) ++k;
    if (line.rfind("ITEM: BOX BOUNDS", 0) == 0) {
      std::istringstream flags(line.substr(16));
      for (bool& p : f.periodic) {
        std::string flag;
        flags >> flag;
        p = flag == "pp";
      }
      for (int a = 0; a < 3; ++a) {
        std::getline(in, line);
        std::istringstream bounds(line);
        double hi;
        bounds >> lo[a] >> hi;
        f.box[a] = hi - lo[a];
      }
    }
    if (line.rfind("ITEM: ATOMS", 0) == 0 && k == frame) {
      std::istringstream head(line.substr(11));
      std::vector<std::string> columns;
      for (std::string c; head >> c;) columns.push_back(c);
      auto column = [&](const char* c) { return std::find(columns.begin(), columns.end(), c) - columns.begin(); };
      const auto id = column("id"), type = column("type"), x = column("x"), y = column("y"), z = column("z");
      const double centre[3] = {lo[0] + f.box[0] / 2, lo[1] + f.box[1] / 2, lo[2] + f.box[2] / 2};
      std::vector<std::pair<long, std::array<double, 4>>> atoms;
      while (in.peek() != 'I' && std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string v; words >> v;) w.push_back(v);
        atoms.push_back({std::stol(w[static_cast<size_t>(id)]),
                         {std::stod(w[static_cast<size_t>(x)]), std::stod(w[static_cast<size_t>(y)]),
                          std::stod(w[static_cast<size_t>(z)]), std::stod(w[static_cast<size_t>(type)]) - 1}});
      }
      std::sort(atoms.begin(), atoms.end());  // id order, as the converter keeps it
      for (const auto& a : atoms) add(a.second[0], a.second[1], a.second[2], static_cast<int>(a.second[3]), centre);
      return f;
    }
  }
  ADD_FAILURE() << name << " has no frame " << frame;
  return f;
}

// The cut-offs of the distance pass on real runs (tests/data/README.md):
// each pair's cut-off in its range (0: never bonded), and the bonds of every
// atom found with them: all alike, or on average within a range.
TEST(PairBonds, CutoffsOfRealRuns) {
  struct Pair {
    int a, b;
    double lo, hi;  // lo < cut-off < hi; both 0: the cut-off is 0
  };
  struct Case {
    const char* file;
    int frame;
    std::vector<Pair> cutoffs;
    std::vector<int32_t> each;  // bonds of every atom of type 1, 2, ...; empty: see the mean
    double meanLo, meanHi;
  };
  const Case cases[] = {
      // The perfect lattice: shells at 1.19 and 1.68.
      {"lj_fcc_melt.dump", 0, {{0, 0, 1.19, 1.68}}, {12}, 12, 12},
      // Melted: the first minimum of a LJ liquid, about 1.5.
      {"lj_fcc_melt.dump", 1, {{0, 0, 1.45, 1.65}}, {}, 11.5, 14},
      {"lj_fcc_melt.dump", 4, {{0, 0, 1.45, 1.65}}, {}, 11.5, 14},
      // Diamond at 500 K: fourth neighbour at most 2.57, fifth at least 3.45.
      {"si_sw.dump", 0, {{0, 0, 2.57, 3.45}}, {4}, 4, 4},
      {"si_sw.dump", 2, {{0, 0, 2.57, 3.45}}, {4}, 4, 4},
      {"si_sw_liquid.dump", 0, {{0, 0, 2.9, 3.5}}, {}, 5.5, 8.5},
      // Water by bare types: O-H within the molecule only (1.01 at most;
      // hydrogen bonds from 1.46); H-H and O-O meet beyond the first shell.
      {"water_spce.dump", 0, {{0, 1, 1.01, 1.46}, {0, 0, 0, 0}, {1, 1, 0, 0}}, {2, 1}, 0, 0},
      {"water_spce.dump", 3, {{0, 1, 1.01, 1.46}, {0, 0, 0, 0}, {1, 1, 0, 0}}, {2, 1}, 0, 0},
      // Au first: Au-Au first meets in the second shell.
      {"ase_cu3au.xyz", 0, {{0, 0, 0, 0}, {0, 1, 3.02, 3.38}, {1, 1, 3.02, 3.38}}, {12, 12}, 12, 12},
      {"ase_cuau.xyz", 0, {{0, 0, 2.8, 3.4}, {0, 1, 2.8, 3.4}, {1, 1, 2.8, 3.4}}, {12, 12}, 12, 12},
      // A cluster in a box without images: surface atoms have fewer.
      {"lj_cluster.dump", 0, {{0, 0, 1.35, 1.6}}, {}, 9, 11.5},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.file) + " frame " + std::to_string(c.frame);
    const Frame f = ReadFrame(c.file, c.frame);
    ASSERT_GT(f.scene.size(), 100) << what;
    const PairCutoffs cut =
        qzconv::CutoffsFromDistances(f.scene.Coords(), f.scene.type.data(), f.types, f.box, f.periodic);
    for (const Pair& p : c.cutoffs) {
      const double v = cut.Get(p.a, p.b);
      if (p.hi == 0) {
        EXPECT_EQ(v, 0) << what << " pair " << p.a + 1 << "-" << p.b + 1;
      } else {
        EXPECT_GT(v, p.lo) << what << " pair " << p.a + 1 << "-" << p.b + 1;
        EXPECT_LT(v, p.hi) << what << " pair " << p.a + 1 << "-" << p.b + 1;
      }
    }
    const Result r = Find(f.scene, cut, f.box, f.periodic, 30 * f.scene.size());
    double sum = 0;
    for (int32_t i = 0; i < f.scene.size(); ++i) {
      sum += r.bondCount[i];
      if (!c.each.empty()) {
        ASSERT_EQ(r.bondCount[i], c.each[f.scene.type[i]]) << what << " atom " << i + 1;
      }
    }
    if (c.each.empty()) {
      EXPECT_GE(sum / f.scene.size(), c.meanLo) << what;
      EXPECT_LE(sum / f.scene.size(), c.meanHi) << what;
    }
  }
}

// The pass measures its reach by the atoms' own spacing: a crystallite
// in a box a hundred times its size, or at a face of a box without images,
// still gets a cut-off between its first two shells; a pair of types that
// never meet within reach gets 0.
TEST(PairBonds, CutoffsOfAClusterAnywhere) {
  const Scene ball = [] {
    // fcc, nearest neighbours 1.0, a ball of radius 4.
    Scene s;
    const double a = std::sqrt(2.0);
    const double basis[4][3] = {{0, 0, 0}, {0.5, 0.5, 0}, {0.5, 0, 0.5}, {0, 0.5, 0.5}};
    for (int i = -4; i <= 4; ++i)
      for (int j = -4; j <= 4; ++j)
        for (int k = -4; k <= 4; ++k)
          for (const auto& b : basis) {
            const double x = (i + b[0]) * a, y = (j + b[1]) * a, z = (k + b[2]) * a;
            if (x * x + y * y + z * z <= 16) s.Add(x, y, z);
          }
    return s;
  }();
  struct Case {
    const char* what;
    double box;
    std::array<bool, 3> periodic;
    double shift;  // the ball's centre along x
  };
  const Case cases[] = {
      {"in a periodic box of 1000", 1000, {true, true, true}, 0},
      {"across a periodic face", 1000, {true, true, true}, 500},
      {"in a box without images that it fills", 8.2, {false, false, false}, 0},
  };
  for (const Case& c : cases) {
    Scene s = ball;
    for (int32_t& x : s.x) x += static_cast<int32_t>(c.shift * 100);
    const double box[3] = {c.box, c.box, c.box};
    const bool periodic[3] = {c.periodic[0], c.periodic[1], c.periodic[2]};
    if (c.periodic[0])
      for (int32_t& x : s.x) x = static_cast<int32_t>(qzconv::RoundHalfDown(qzconv::WrapIntoBox(x * 0.01, c.box) * 100));
    const PairCutoffs cut = qzconv::CutoffsFromDistances(s.Coords(), s.type.data(), 1, box, periodic);
    EXPECT_GT(cut.Get(0, 0), 1.0) << c.what;
    EXPECT_LT(cut.Get(0, 0), std::sqrt(2.0)) << c.what;
    const Result r = Find(s, cut, box, periodic, 20 * s.size());
    for (int32_t i = 0; i < s.size(); ++i) {
      const double x = s.x[i] * 0.01 - c.shift, y = s.y[i] * 0.01, z = s.z[i] * 0.01;
      const double fold = x - std::round(x / c.box) * c.box;
      if (fold * fold + y * y + z * z < 6.25) {  // all twelve inside the ball
        ASSERT_EQ(r.bondCount[i], 12) << c.what << " atom " << i << " cut-off " << cut.Get(0, 0) << " at " << fold
                                      << " " << y << " " << z;
      }
    }
  }
  // Two types far apart (and a third with no atoms): their pairs get 0.
  Scene two = ball;
  const int32_t half = two.size();
  for (int32_t i = 0; i < half; ++i) two.Add(two.x[i] * 0.01 + 50, two.y[i] * 0.01, two.z[i] * 0.01, 1);
  const double box[3] = {200, 200, 200};
  const PairCutoffs cut = qzconv::CutoffsFromDistances(two.Coords(), two.type.data(), 3, box, kAllPeriodic);
  EXPECT_GT(cut.Get(0, 0), 1.0);
  EXPECT_GT(cut.Get(1, 1), 1.0);
  EXPECT_EQ(cut.Get(0, 1), 0);
  EXPECT_EQ(cut.Get(0, 2), 0);
  EXPECT_EQ(cut.Get(2, 2), 0);
}

// The cluster of tests/data in its shrink-wrapped box (LAMMPS `boundary s s
// s`), all atoms group 1, by the group rule: the pairs closer than 2.0 are
// the real ones only (6512 in the first frame, give or take a few that
// the rounding to hundredths moves across 2.0); with images the search
// also joins the 194 pairs on opposite faces.
TEST(Bonds, RealClusterWithoutImages) {
  const Frame f = ReadFrame("lj_cluster.dump", 0);
  ASSERT_FALSE(f.periodic[0] || f.periodic[1] || f.periodic[2]);
  Scene s = f.scene;
  const SceneCoords c{s.x.data(), s.y.data(), s.z.data(), s.size(), 0};
  int64_t found[2] = {0, 0};
  for (const bool images : {false, true}) {
    const bool periodic[3] = {images, images, images};
    qzconv::BondFinder finder(s.size(), 0, f.box[0], f.box[1], f.box[2], periodic);
    std::vector<Bond> bonds(static_cast<size_t>(20 * s.size()));
    std::vector<uint8_t> color(static_cast<size_t>(s.size()));
    const int64_t count = finder.Find(c, bonds.data(), static_cast<int64_t>(bonds.size()), color.data());
    found[images] = count;
    Result plain{0, std::vector<Bond>(bonds.size()), std::vector<int32_t>(s.x.size())};
    std::vector<uint8_t> plainColor(color.size());
    EXPECT_EQ(qzconv::reference::FindBondsQuadratic(c, f.box, periodic, plain.bonds.data(),
                                                    static_cast<int64_t>(bonds.size()), plainColor.data()),
              count);
    EXPECT_EQ(color, plainColor);
  }
  EXPECT_NEAR(static_cast<double>(found[0]), 6512, 10);
  EXPECT_EQ(found[1] - found[0], 194);
}

}  // namespace
