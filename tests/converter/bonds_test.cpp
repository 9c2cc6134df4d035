#include "bonds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "reference_bonds.h"
#include "rounding.h"

namespace {

using qzconv::Bond01;
using qzconv::BondFinder;
using qzconv::RoundHalfDown;
using qzconv::SceneCoords;

TEST(Rounding, HalvesGoDown) {
  const std::pair<double, double> cases[] = {
      {2.5, 2}, {-2.5, -3}, {2.51, 3}, {2.49, 2}, {-2.51, -3}, {-2.49, -2},
      {0.5, 0}, {-0.5, -1}, {0, 0},    {7, 7},    {-7, -7},    {12.5, 12},
  };
  for (auto [v, r] : cases) EXPECT_EQ(RoundHalfDown(v), r) << v;
}

TEST(Rounding, CoordinatesWrapIntoTheHalfOpenBox) {
  struct Case {
    double v, L;
    int stored;
  };
  const Case cases[] = {
      {5.0, 10, 500},  {-5.0, 10, 500},  {12.3, 10, 230},   {-7.0, 10, 300},
      {0.125, 10, 12}, {-0.125, 10, -13}, {15.0, 10, 500},  {-15.0, 10, 500},
      {-4.99, 10, -499}, {1e6 + 0.5, 10, 50}, {-327.67, 655.34, 32767}, {-327.66, 655.34, -32766}, {327.67, 655.34, 32767},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RoundHalfDown(qzconv::WrapIntoBox(c.v, c.L) * 100), c.stored) << c.v << " in " << c.L;
}

// A small scene given in length units (hundredths stored).
struct Scene {
  std::vector<int16_t> x, y, z;
  int n1 = 0, n2 = 0;
  void Add(double ax, double ay, double az) {
    x.push_back(static_cast<int16_t>(std::lround(ax * 100)));
    y.push_back(static_cast<int16_t>(std::lround(ay * 100)));
    z.push_back(static_cast<int16_t>(std::lround(az * 100)));
  }
  SceneCoords Coords() const { return {x.data(), y.data(), z.data(), n1, n2}; }
};

struct Result {
  int64_t count;
  std::vector<Bond01> bonds;
  std::vector<uint8_t> colors;
};

Result Linear(const Scene& s, const double box[3], int capacity) {
  BondFinder f(s.n1, s.n2, box[0], box[1], box[2]);
  Result r{0, std::vector<Bond01>(capacity), std::vector<uint8_t>(s.n1 + s.n2, 0)};
  r.count = f.Find(s.Coords(), r.bonds.data(), capacity, r.colors.data());
  return r;
}

Result Quadratic(const Scene& s, const double box[3], int capacity) {
  Result r{0, std::vector<Bond01>(capacity), std::vector<uint8_t>(s.n1 + s.n2, 0)};
  r.count = qzconv::reference::FindBondsQuadratic(s.Coords(), box, r.bonds.data(), capacity, r.colors.data());
  return r;
}

TEST(Bonds, CodesThresholdsAndColours) {
  const double box[3] = {10, 10, 10};
  struct Expect {
    uint8_t code;
    int a1, a2;
  };
  struct Case {
    const char* what;
    int n1, n2;
    std::vector<std::array<double, 3>> atoms;
    std::vector<Expect> bonds;
    std::vector<uint8_t> colors;  // group 1
  };
  const std::vector<Case> cases = {
      {"1.0 apart", 2, 0, {{0, 0, 0}, {1, 0, 0}}, {{123, 1, 2}}, {14, 14}},
      {"2.0 apart", 2, 0, {{0, 0, 0}, {0, 2, 0}}, {}, {15, 15}},
      {"1.99 apart", 2, 0, {{0, 0, 0}, {0, 0, 1.99}}, {{118, 1, 2}}, {14, 14}},
      {"0.1 apart", 2, 0, {{0, 0, 0}, {0.1, 0, 0}}, {{128, 1, 2}}, {14, 14}},
      {"across the boundary", 2, 0, {{4.9, 1, 1}, {-4.9, 1, 1}}, {{127, 1, 2}}, {14, 14}},
      {"mixed 2.5", 1, 1, {{0, 0, 0}, {2.5, 0, 0}}, {{16, 1, 2}}, {15}},
      {"mixed 3.0", 1, 1, {{0, 0, 0}, {0, 3, 0}}, {}, {15}},
      {"group 2 at 3.4", 0, 2, {{0, 0, 0}, {3.4, 0, 0}}, {{16, 1, 2}}, {}},
      {"group 2 at 3.5", 0, 2, {{0, 0, 0}, {3.5, 0, 0}}, {}, {}},
      {"group 2 at 3.5 across", 0, 2, {{4.5, 0, 0}, {-2.0, 0, 0}}, {}, {}},
      {"a chain 1-2-3", 3, 0, {{0, 0, 0}, {1.5, 0, 0}, {3.0, 0, 0}}, {{121, 1, 2}, {121, 2, 3}}, {14, 10, 14}},
      {"four neighbours", 5, 0, {{0, 0, 0}, {1.5, 0, 0}, {-1.5, 0, 0}, {0, 1.5, 0}, {0, -1.5, 0}},
       {{121, 1, 2}, {121, 1, 3}, {121, 1, 4}, {121, 1, 5}}, {1, 14, 14, 14, 14}},
      {"pass order: group 1, mixed, group 2", 2, 2, {{3, 3, 3}, {3, 3, 4}, {3, 3, 2}, {3, 3, 0}},
       {{123, 1, 2}, {16, 1, 3}, {16, 2, 3}, {16, 3, 4}}, {14, 14}},
      {"one group-1 atom, no group 2", 1, 0, {{0, 0, 0}}, {}, {15}},
      {"nothing", 0, 0, {}, {}, {}},
  };
  for (const auto& c : cases) {
    Scene s;
    s.n1 = c.n1;
    s.n2 = c.n2;
    for (const auto& a : c.atoms) s.Add(a[0], a[1], a[2]);
    const int capacity = 2 * (c.n1 + c.n2);
    const Result r = Linear(s, box, capacity);
    ASSERT_EQ(r.count, static_cast<int64_t>(c.bonds.size())) << c.what;
    for (size_t k = 0; k < c.bonds.size(); ++k) {
      EXPECT_EQ(r.bonds[k].code, c.bonds[k].code) << c.what << " bond " << k;
      EXPECT_EQ(r.bonds[k].atom1, c.bonds[k].a1) << c.what << " bond " << k;
      EXPECT_EQ(r.bonds[k].atom2, c.bonds[k].a2) << c.what << " bond " << k;
    }
    for (int k = static_cast<int>(c.bonds.size()); k < capacity; ++k) EXPECT_EQ(r.bonds[k].code, 255) << c.what;
    for (int i = 0; i < c.n1; ++i) EXPECT_EQ(r.colors[i], c.colors[i]) << c.what << " atom " << i;
  }
}

TEST(Bonds, SixCloseAtomsExceedTheirTwelveSlots) {
  const double box[3] = {10, 10, 10};
  Scene s;
  s.n1 = 6;
  for (int i = 0; i < 6; ++i) s.Add(0.1 * i, 0.2 * (i % 2), 0);
  const Result r = Linear(s, box, 12);
  EXPECT_EQ(r.count, 15);
  // The first twelve pairs were stored in pass order.
  EXPECT_EQ(r.bonds[11].atom1, 3);
  EXPECT_EQ(r.bonds[11].atom2, 6);
}

TEST(Bonds, NeighbourCountsDoNotWrapAt256) {
  const double box[3] = {10, 10, 10};
  Scene s;
  s.n1 = 300;  // all at one point: 299 neighbours each
  for (int i = 0; i < 300; ++i) s.Add(1, 1, 1);
  const Result r = Linear(s, box, 300 * 299 / 2);
  EXPECT_EQ(r.count, 300 * 299 / 2);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(r.colors[i], 1) << i;
}

// Random scenes of many shapes: the cell list must give exactly the records
// of the every-pair search.
TEST(Bonds, CellListMatchesEveryPairSearch) {
  std::mt19937_64 rng(20261215);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const std::array<double, 3> shapes[] = {
      {10, 10, 10},    {1.5, 40, 3},     {655.34, 655.34, 655.34}, {5.9, 7.2, 100}, {3, 3, 3},
      {0.5, 0.5, 0.5}, {6.99, 7.0, 7.01}, {10.5, 0.3, 21},         {41.8264, 41.8264, 41.8264}, {655.34, 2.2, 9.9},
  };
  int withBonds = 0, overflowed = 0;
  for (int iter = 0; iter < 600; ++iter) {
    double box[3];
    if (iter < 400) {
      const auto& shape = shapes[iter % std::size(shapes)];
      for (int a = 0; a < 3; ++a) box[a] = shape[a];
    } else {
      for (double& L : box) L = pick(0, 3) == 0 ? uniform(0.2, 8) : uniform(0.2, 655.34);
    }
    Scene s;
    s.n1 = pick(0, 120);
    s.n2 = pick(0, 120);
    const int n = s.n1 + s.n2;
    const int mode = iter % 4;
    // Roughly liquid density for the in-box modes, so pairs sit near the cutoffs.
    std::vector<std::array<double, 3>> centres;
    for (int c = 0; c < 4; ++c) centres.push_back({uniform(-300, 300), uniform(-300, 300), uniform(-300, 300)});
    for (int i = 0; i < n; ++i) {
      int16_t v[3];
      if (mode == 0 && i % 2 == 1 && iter % 8 < 4) {
        // Pairs just inside or outside a cutoff, in any direction: they find
        // out cells that are too narrow.
        const double cutoffs[3] = {2.0, 3.0, 3.5};
        const double r = cutoffs[pick(0, 2)] - uniform(-0.01, 0.03);
        double d[3], norm = 0;
        for (double& c : d) {
          c = uniform(-1, 1);
          norm += c * c;
        }
        norm = std::sqrt(norm);
        const int16_t* prev[3] = {&s.x[i - 1], &s.y[i - 1], &s.z[i - 1]};
        for (int a = 0; a < 3; ++a) v[a] = static_cast<int16_t>(std::clamp(std::lround(*prev[a] + d[a] / norm * r * 100), -32768L, 32767L));
        s.x.push_back(v[0]);
        s.y.push_back(v[1]);
        s.z.push_back(v[2]);
        continue;
      }
      for (int a = 0; a < 3; ++a) {
        const double half = box[a] * 50;
        const double span = std::min(half, 2.5 * std::cbrt(static_cast<double>(n)) * 100);
        double h = 0;
        switch (mode) {
          case 0: h = uniform(-span, span); break;                        // inside the box
          case 1: h = uniform(-32768, 32767); break;                      // anywhere, far outside too
          case 2: h = centres[i % 4][a] * 100 / 3 + uniform(-300, 300); break;  // clusters
          case 3: h = 50.0 * pick(-8, 8) + (pick(0, 1) ? half : 0); break;      // exact thresholds
        }
        v[a] = static_cast<int16_t>(std::clamp(std::lround(h), -32768L, 32767L));
      }
      s.x.push_back(v[0]);
      s.y.push_back(v[1]);
      s.z.push_back(v[2]);
    }
    const int capacity = (iter % 5 == 0) ? n / 3 : 2 * n;
    const Result a = Linear(s, box, capacity);
    const Result b = Quadratic(s, box, capacity);
    ASSERT_EQ(a.count, b.count) << "case " << iter;
    for (int k = 0; k < capacity; ++k) {
      if (k >= b.count) {
        ASSERT_EQ(a.bonds[k].code, 255) << "case " << iter << " slot " << k;
        continue;
      }
      ASSERT_EQ(a.bonds[k].code, b.bonds[k].code) << "case " << iter << " slot " << k;
      ASSERT_EQ(a.bonds[k].atom1, b.bonds[k].atom1) << "case " << iter << " slot " << k;
      ASSERT_EQ(a.bonds[k].atom2, b.bonds[k].atom2) << "case " << iter << " slot " << k;
    }
    ASSERT_EQ(a.colors, b.colors) << "case " << iter;
    withBonds += a.count > 0;
    overflowed += a.count > capacity;
  }
  // The cases must exercise bonds and the limit, or the comparison proves little.
  EXPECT_GT(withBonds, 300);
  EXPECT_GT(overflowed, 30);
}

}  // namespace
