#include "pair_bonds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "reference_bonds.h"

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
    PairBondFinder f(s.size(), box, kAllPeriodic, cut);
    std::vector<Bond> bonds(static_cast<size_t>(capacity));
    std::vector<int32_t> counts(s.x.size());
    const int64_t stopped = f.Find(s.Coords(), s.type.data(), bonds.data(), capacity, counts.data(), nullptr, true);
    if (all.count > capacity) {
      EXPECT_GT(stopped, capacity) << capacity;
    } else {
      EXPECT_EQ(stopped, all.count) << capacity;
    }
  }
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

// The cut-offs found for perfect lattices lie between the first two shells
// of each pair of types, so that every atom counts its first shell.
TEST(PairBonds, CutoffsOfPerfectLattices) {
  struct Case {
    const char* what;
    std::vector<std::array<double, 4>> basis;
    int types;
    double a;
    std::vector<int32_t> coordination;  // per basis atom
  };
  const Case cases[] = {
      {"simple cubic", {{0, 0, 0, 0}}, 1, 2.0, {6}},
      {"bcc: the second shell only 15 % further", {{0, 0, 0, 0}, {0.5, 0.5, 0.5, 0}}, 1, 3.0, {8, 8}},
      {"fcc, LJ units", {{0, 0, 0, 0}, {0.5, 0.5, 0, 0}, {0.5, 0, 0.5, 0}, {0, 0.5, 0.5, 0}}, 1, 1.5874, {12, 12, 12, 12}},
      {"diamond Si",
       {{0, 0, 0, 0}, {0.5, 0.5, 0, 0}, {0.5, 0, 0.5, 0}, {0, 0.5, 0.5, 0}, {0.25, 0.25, 0.25, 0},
        {0.75, 0.75, 0.25, 0}, {0.75, 0.25, 0.75, 0}, {0.25, 0.75, 0.75, 0}},
       1, 5.431, {4, 4, 4, 4, 4, 4, 4, 4}},
      // Na-Cl at a/2 (6 each), Na-Na and Cl-Cl at a/sqrt(2) (12 each).
      {"rock salt, two types",
       {{0, 0, 0, 0}, {0.5, 0.5, 0, 0}, {0.5, 0, 0.5, 0}, {0, 0.5, 0.5, 0}, {0.5, 0, 0, 1}, {0, 0.5, 0, 1},
        {0, 0, 0.5, 1}, {0.5, 0.5, 0.5, 1}},
       2, 5.64, {18, 18, 18, 18, 18, 18, 18, 18}},
  };
  for (const Case& c : cases) {
    const int cells = 5;
    const Scene s = Lattice(c.basis, cells, c.a);
    const double box[3] = {cells * c.a, cells * c.a, cells * c.a};
    const PairCutoffs cut = qzconv::CutoffsFromDistances(s.Coords(), s.type.data(), c.types, box, kAllPeriodic);
    ASSERT_EQ(cut.types(), c.types) << c.what;
    const Result r = Find(s, cut, box, kAllPeriodic, 20 * s.size());
    for (int32_t i = 0; i < s.size(); ++i)
      ASSERT_EQ(r.bondCount[i], c.coordination[i % c.basis.size()]) << c.what << " atom " << i;
  }
}
}  // namespace
