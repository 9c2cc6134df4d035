#include "bonds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "reference_bonds.h"
#include "rounding.h"

namespace {

using qzconv::Bond;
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
  std::vector<int32_t> x, y, z;
  int32_t n1 = 0, n2 = 0;
  void Add(double ax, double ay, double az) {
    x.push_back(static_cast<int32_t>(std::llround(ax * 100)));
    y.push_back(static_cast<int32_t>(std::llround(ay * 100)));
    z.push_back(static_cast<int32_t>(std::llround(az * 100)));
  }
  SceneCoords Coords() const { return {x.data(), y.data(), z.data(), n1, n2}; }
};

struct Result {
  int64_t count;
  std::vector<Bond> bonds;
  std::vector<uint8_t> colors;
};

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

Result Linear(const Scene& s, const double box[3], int64_t capacity, qzconv::PartRunner* runner = nullptr,
              const bool periodic[3] = qzconv::kAllPeriodic) {
  BondFinder f(s.n1, s.n2, box[0], box[1], box[2], periodic);
  Result r{0, std::vector<Bond>(capacity), std::vector<uint8_t>(s.n1 + s.n2, 0)};
  r.count = f.Find(s.Coords(), r.bonds.data(), capacity, r.colors.data(), runner);
  if (runner != nullptr) {
    // Again on the same finder: nothing of the first scene may stay behind.
    r.count = f.Find(s.Coords(), r.bonds.data(), capacity, r.colors.data(), runner);
  }
  return r;
}

Result Quadratic(const Scene& s, const double box[3], int64_t capacity,
                 const bool periodic[3] = qzconv::kAllPeriodic) {
  Result r{0, std::vector<Bond>(capacity), std::vector<uint8_t>(s.n1 + s.n2, 0)};
  r.count = qzconv::reference::FindBondsQuadratic(s.Coords(), box, periodic, r.bonds.data(), capacity,
                                                  r.colors.data());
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
  // All of them stored, in pass order: 299 bonds of atom 1 first.
  int k = 0;
  for (int i = 1; i <= 300; ++i)
    for (int j = i + 1; j <= 300; ++j, ++k) {
      ASSERT_EQ(r.bonds[k].atom1, i) << k;
      ASSERT_EQ(r.bonds[k].atom2, j) << k;
      ASSERT_EQ(r.bonds[k].code, 128) << k;
    }
}

// A search allowed to stop over the slots: below them it gives exactly the
// full search's records; above them it stops soon after the first bond
// beyond (within the partners of one atom), instead of counting billions of
// pairs; and the finder serves the next scene as if nothing had happened.
TEST(Bonds, SearchThatStopsOverTheSlots) {
  const double box[3] = {10, 10, 10};
  struct Case {
    const char* what;
    int n1, n2;
    double spread;  // atoms in a cube this wide around one point
    int64_t capacity;
  };
  const Case cases[] = {
      {"group 1 at one point", 2000, 0, 0, 4000},
      {"group 2 at one point", 0, 2000, 0, 4000},
      {"mixed at one point", 1000, 1000, 0, 4000},
      {"a dense cluster", 300, 300, 1.5, 1200},
      {"sparse: below the slots", 40, 40, 9.5, 160},
      {"no room at all", 10, 10, 0, 0},
  };
  std::mt19937_64 rng(3);
  for (const Case& c : cases) {
    Scene s;
    s.n1 = c.n1;
    s.n2 = c.n2;
    std::uniform_real_distribution<double> u(-c.spread / 2, c.spread / 2);
    for (int i = 0; i < c.n1 + c.n2; ++i) s.Add(1 + u(rng), 1 + u(rng), 1 + u(rng));
    Scene spread;  // the next scene, well apart
    spread.n1 = c.n1;
    spread.n2 = c.n2;
    for (int i = 0; i < c.n1 + c.n2; ++i) spread.Add(-4.9 + (i % 40) * 0.245, -4.9 + (i / 40 % 40) * 0.245, -4.9 + (i / 1600) * 3);
    const int n = c.n1 + c.n2;
    const Result full = Quadratic(s, box, c.capacity);
    for (int runner = 0; runner < 2; ++runner) {
      ShuffledParts shuffled(7);
      BondFinder f(s.n1, s.n2, box[0], box[1], box[2]);
      Result r{0, std::vector<Bond>(c.capacity), std::vector<uint8_t>(n, 0)};
      r.count = f.Find(s.Coords(), r.bonds.data(), c.capacity, r.colors.data(), runner ? &shuffled : nullptr, true);
      if (full.count <= c.capacity) {
        ASSERT_EQ(r.count, full.count) << c.what;
        EXPECT_EQ(r.colors, full.colors) << c.what;
        for (int64_t k = 0; k < c.capacity; ++k) {
          ASSERT_EQ(r.bonds[k].code, full.bonds[k].code) << c.what << " slot " << k;
          if (full.bonds[k].code != 255) {
            ASSERT_EQ(r.bonds[k].atom1, full.bonds[k].atom1) << c.what << " slot " << k;
          }
        }
      } else {
        EXPECT_GT(r.count, c.capacity) << c.what;
        // Each worker stops within the partners of one atom past its slots.
        EXPECT_LE(r.count, 2 * (c.capacity + n)) << c.what << ": " << full.count << " in all";
      }
      // The same finder, the next scene: the full search's records.
      const Result next = Quadratic(spread, box, 2 * n);
      Result again{0, std::vector<Bond>(2 * n), std::vector<uint8_t>(n, 0)};
      again.count = f.Find(spread.Coords(), again.bonds.data(), 2 * n, again.colors.data(), runner ? &shuffled : nullptr);
      ASSERT_EQ(again.count, next.count) << c.what;
      EXPECT_EQ(again.colors, next.colors) << c.what;
    }
  }
}

// The cell list's records, count and colours against the every-pair search,
// and the same with the search's parts split between two workers.
void ExpectSameAsEveryPair(const Scene& s, const double box[3], int64_t capacity, int iter, int64_t& count,
                           const bool periodic[3] = qzconv::kAllPeriodic) {
  const Result a = Linear(s, box, capacity, nullptr, periodic);
  const Result b = Quadratic(s, box, capacity, periodic);
  ShuffledParts shuffled(static_cast<uint64_t>(iter));
  const Result c = Linear(s, box, capacity, &shuffled, periodic);
  count = b.count;
  ASSERT_EQ(c.count, a.count) << "case " << iter;
  ASSERT_EQ(c.colors, a.colors) << "case " << iter;
  for (int64_t k = 0; k < capacity; ++k) {
    ASSERT_EQ(c.bonds[k].code, a.bonds[k].code) << "case " << iter << " slot " << k;
    ASSERT_EQ(c.bonds[k].atom1, a.bonds[k].atom1) << "case " << iter << " slot " << k;
    ASSERT_EQ(c.bonds[k].atom2, a.bonds[k].atom2) << "case " << iter << " slot " << k;
  }
  ASSERT_EQ(a.count, b.count) << "case " << iter;
  for (int64_t k = 0; k < capacity; ++k) {
    if (k >= b.count) {
      ASSERT_EQ(a.bonds[k].code, 255) << "case " << iter << " slot " << k;
      continue;
    }
    ASSERT_EQ(a.bonds[k].code, b.bonds[k].code) << "case " << iter << " slot " << k;
    ASSERT_EQ(a.bonds[k].atom1, b.bonds[k].atom1) << "case " << iter << " slot " << k;
    ASSERT_EQ(a.bonds[k].atom2, b.bonds[k].atom2) << "case " << iter << " slot " << k;
  }
  ASSERT_EQ(a.colors, b.colors) << "case " << iter;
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
      int32_t v[3];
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
        const int32_t* prev[3] = {&s.x[i - 1], &s.y[i - 1], &s.z[i - 1]};
        for (int a = 0; a < 3; ++a) v[a] = static_cast<int32_t>(std::clamp(std::lround(*prev[a] + d[a] / norm * r * 100), -32768L, 32767L));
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
        v[a] = static_cast<int32_t>(std::clamp(std::lround(h), -32768L, 32767L));
      }
      s.x.push_back(v[0]);
      s.y.push_back(v[1]);
      s.z.push_back(v[2]);
    }
    const int capacity = (iter % 5 == 0) ? n / 3 : 2 * n;
    int64_t count = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsEveryPair(s, box, capacity, iter, count));
    withBonds += count > 0;
    overflowed += count > capacity;
  }
  // The cases must exercise bonds and the limit, or the comparison proves little.
  EXPECT_GT(withBonds, 300);
  EXPECT_GT(overflowed, 30);
}

// Running out of slots at every point of every pass: the bonds that fit are
// the first ones in pass order, the count and the colours are complete.
TEST(Bonds, EveryCapacityKeepsTheFirstBonds) {
  std::mt19937_64 rng(99);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const double box[3] = {9.5, 8.0, 12.25};
  Scene s;
  s.n1 = 30;
  s.n2 = 40;
  for (int i = 0; i < s.n1 + s.n2; ++i) s.Add(uniform(-4.75, 4.75), uniform(-4, 4), uniform(-6.125, 6.125));
  const Result all = Quadratic(s, box, 10000);
  int pass[3] = {0, 0, 0};
  for (int64_t k = 0; k < all.count; ++k)
    ++pass[all.bonds[k].atom2 <= s.n1 ? 0 : (all.bonds[k].atom1 <= s.n1 ? 1 : 2)];
  ASSERT_GT(pass[0], 5);
  ASSERT_GT(pass[1], 5);
  ASSERT_GT(pass[2], 5);
  for (int64_t capacity = 0; capacity <= all.count + 2; ++capacity) {
    int64_t count = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsEveryPair(s, box, capacity, static_cast<int>(capacity), count));
  }
}

// Atoms with dozens of bonds each, found across many cells: their bonds must
// still come out in pass order when every one of them fits.
TEST(Bonds, CrowdedAtomsKeepPassOrder) {
  std::mt19937_64 rng(5);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const double box[3] = {30, 30, 30};
  Scene s;
  s.n1 = 2;
  s.n2 = 150;
  s.Add(0, 0, 0);
  s.Add(0.5, 0, 0);
  for (int i = 0; i < s.n2; ++i) {  // a shell of radius 2.5 around the first atom
    double d[3], norm = 0;
    for (double& c : d) {
      c = uniform(-1, 1);
      norm += c * c;
    }
    norm = std::sqrt(norm);
    s.Add(d[0] / norm * 2.5, d[1] / norm * 2.5, d[2] / norm * 2.5);
  }
  int64_t count = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectSameAsEveryPair(s, box, 20000, 0, count));
  EXPECT_GT(count, 3000);
}

// Pairs exactly at a cutoff (whole hundredths whose squares add up to the
// cutoff's): inside the box the formula's rounding decides, across a face
// its subtraction of the box length. Either way the outcome must be the
// formula's; the pairs are taken one at a time, each in a scene of its own.
TEST(Bonds, PairsExactlyAtTheCutoffsFallAsTheFormulaSays) {
  struct Pass {
    int n1, n2;
    int hundredths;
  };
  const Pass passes[] = {{2, 0, 200}, {1, 1, 300}, {0, 2, 350}};
  const double boxes[] = {111.0, 655.34, 9.5, 41.8264, 7.0};
  int bonded = 0, pairs = 0;
  for (const Pass& p : passes) {
    std::vector<std::array<int, 3>> triples;
    const int c = p.hundredths;
    for (int x = 0; x <= c; ++x)
      for (int y = x; y <= c; ++y)
        for (int z = y; z <= c; ++z)
          if (x * x + y * y + z * z == c * c) triples.push_back({x, y, z});
    ASSERT_GE(triples.size(), 5u);
    for (const double L : boxes) {
      const double box[3] = {L, L, L};
      const int32_t period = static_cast<int32_t>(std::llround(L * 100));
      for (auto t : triples) {
        std::sort(t.begin(), t.end());
        do {
          for (int signs = 0; signs < 8; ++signs) {
            for (int across = 0; across < 5; ++across) {  // none, x, y, z, all three
              Scene s;
              s.n1 = p.n1;
              s.n2 = p.n2;
              int32_t a[3], b[3];
              for (int k = 0; k < 3; ++k) {
                // a - b is d, or d plus or minus the period with both atoms
                // inside the box at opposite faces.
                const int32_t d = (signs >> k & 1) ? -t[k] : t[k];
                const int32_t e = std::abs(d) > 1 ? 1 : 0;
                const bool wrap = (across == 4 || across == k + 1) && d != 0;
                a[k] = !wrap ? 17 * (k + 1) : d > 0 ? -period / 2 + e : period / 2 - e;
                b[k] = a[k] - d + (!wrap ? 0 : d > 0 ? period : -period);
              }
              s.x = {a[0], b[0]};
              s.y = {a[1], b[1]};
              s.z = {a[2], b[2]};
              int64_t count = 0;
              ASSERT_NO_FATAL_FAILURE(ExpectSameAsEveryPair(s, box, 4, pairs, count))
                  << t[0] << " " << t[1] << " " << t[2] << " in " << L << " across " << across;
              bonded += count > 0;
              ++pairs;
            }
          }
        } while (std::next_permutation(t.begin(), t.end()));
      }
    }
  }
  // The ties must fall both ways, or the cases prove little.
  EXPECT_GT(bonded, pairs / 50);
  EXPECT_LT(bonded, pairs - pairs / 50);
}

// The same with 32-bit coordinates: boxes up to the largest a 32-bit
// coordinate can hold and beyond, atoms anywhere in the 32-bit range, boxes
// of a few cells along some axes, clusters in huge boxes (few cells, many
// atoms each) and pairs exactly at the cutoffs.
TEST(Bonds, WideCoordinatesMatchEveryPairSearch) {
  std::mt19937_64 rng(20261216);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  auto clamp32 = [](double h) {
    return static_cast<int32_t>(std::clamp<long long>(std::llround(h), INT32_MIN, INT32_MAX));
  };
  const std::array<double, 3> shapes[] = {
      {1e6, 1e6, 1e6},         {42949672.95, 42949672.95, 42949672.95}, {1e4, 3, 1e5},  {2e5, 7.5, 7.5},
      {700, 700, 700},         {655.35, 1000.01, 5.2},                  {1e12, 1e12, 1}, {33.3, 33.3, 1e7},
      {12.345678, 9.87, 10.5}, {0.37, 1e6, 0.37},      {41943.04, 41943.04, 41943.04}, {41000.01, 1e4, 20.5},
  };
  int withBonds = 0, overflowed = 0, wrapped = 0;
  for (int iter = 0; iter < 400; ++iter) {
    double box[3];
    if (iter < 300) {
      const auto& shape = shapes[iter % std::size(shapes)];
      for (int a = 0; a < 3; ++a) box[a] = shape[a];
    } else {
      for (double& L : box) L = std::exp(uniform(std::log(0.3), std::log(4.2e7)));
    }
    Scene s;
    s.n1 = static_cast<int32_t>(pick(0, 110));
    s.n2 = static_cast<int32_t>(pick(0, 110));
    const int n = s.n1 + s.n2;
    const int mode = iter % 5;
    std::array<double, 3> centres[3];
    for (auto& c : centres)
      for (int a = 0; a < 3; ++a) c[a] = uniform(-2.1e9, 2.1e9);
    for (int i = 0; i < n; ++i) {
      int32_t v[3];
      if (i % 2 == 1 && mode < 3 && pick(0, 1) == 0) {
        // Near a cutoff from the atom before, in any direction, or along an
        // axis exactly at it.
        const double cutoffs[3] = {2.0, 3.0, 3.5};
        const double r = cutoffs[pick(0, 2)] * 100;
        const int32_t prev[3] = {s.x[i - 1], s.y[i - 1], s.z[i - 1]};
        if (pick(0, 2) == 0) {
          const int axis = static_cast<int>(pick(0, 2));
          for (int a = 0; a < 3; ++a) v[a] = clamp32(prev[a] + (a == axis ? (pick(0, 1) ? r : -r) : 0));
        } else {
          double d[3], norm = 0;
          for (double& c : d) {
            c = uniform(-1, 1);
            norm += c * c;
          }
          norm = std::sqrt(norm);
          const double len = r + uniform(-3, 1);
          for (int a = 0; a < 3; ++a) v[a] = clamp32(prev[a] + d[a] / norm * len);
        }
      } else {
        for (int a = 0; a < 3; ++a) {
          const double half = box[a] * 50;
          double h = 0;
          switch (mode) {
            case 0:  // inside the box, dense enough for bonds
              h = uniform(-std::min(half, 1000.0 * std::cbrt(n)), std::min(half, 1000.0 * std::cbrt(n)));
              break;
            case 1:  // anywhere in the 32-bit range
              h = uniform(-2147483648.0, 2147483647.0);
              break;
            case 2:  // clusters anywhere
              h = centres[i % 3][a] + uniform(-400, 400);
              break;
            case 3:  // on and around the box faces and their images
              h = half * static_cast<double>(pick(-3, 3)) + static_cast<double>(pick(-350, 350));
              break;
            case 4:  // near the ends of the range: differences need 33 bits
              h = pick(0, 1) ? 2147483647.0 - uniform(0, 600) : -2147483648.0 + uniform(0, 600);
              break;
          }
          v[a] = clamp32(h);
        }
      }
      s.x.push_back(v[0]);
      s.y.push_back(v[1]);
      s.z.push_back(v[2]);
    }
    for (int i = 0; i < n; ++i)
      wrapped += std::abs(static_cast<double>(s.x[i])) > box[0] * 50 || std::abs(static_cast<double>(s.y[i])) > box[1] * 50;
    const int64_t capacity = (iter % 7 == 0) ? n / 3 : 2 * n;
    int64_t count = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsEveryPair(s, box, capacity, iter, count));
    withBonds += count > 0;
    overflowed += count > capacity;
  }
  EXPECT_GT(withBonds, 200);
  EXPECT_GT(overflowed, 10);
  EXPECT_GT(wrapped, 1000);
}

// Axes without images (a dump's boundaries other than pp): no bond through
// such a face, none through a wrapped neighbour cell, and atoms beyond the
// face (the box of a shrink-wrapped axis lags the atoms) still bonded by
// their plain distance; the periodic axes keep their images.
TEST(Bonds, AxesWithoutImages) {
  const double box[3] = {10, 10, 10};
  struct Expect {
    uint8_t code;
    int a1, a2;
  };
  struct Case {
    const char* what;
    std::array<bool, 3> periodic;
    int n1, n2;
    std::vector<std::array<double, 3>> atoms;
    std::vector<Expect> bonds;
    std::vector<uint8_t> colors;  // group 1
  };
  const std::vector<Case> cases = {
      {"across an x face without images", {false, true, true}, 2, 0, {{4.9, 1, 1}, {-4.9, 1, 1}}, {}, {15, 15}},
      {"across a y face with images", {false, true, true}, 2, 0, {{1, 4.9, 1}, {1, -4.9, 1}}, {{127, 1, 2}},
       {14, 14}},
      {"across a z face without images, group 2", {true, true, false}, 0, 2, {{0, 0, 4.5}, {0, 0, -4.5}}, {}, {}},
      {"mixed across every face without images", {false, false, false}, 1, 1, {{4, 4, 4}, {-4.5, -4.5, -4.5}}, {},
       {15}},
      {"beyond the faces, close together", {false, false, false}, 2, 1, {{7, 0, 0}, {8.5, 0, 0}, {8.5, 0, 40}},
       {{121, 1, 2}}, {14, 14}},
      {"beyond opposite faces, one box apart", {false, true, true}, 2, 0, {{5.5, 0, 0}, {-4.5, 0, 0}}, {}, {15, 15}},
      {"one box apart with images: the same place", {true, true, true}, 2, 0, {{5.5, 0, 0}, {-4.5, 0, 0}},
       {{128, 1, 2}}, {14, 14}},
  };
  for (const auto& c : cases) {
    Scene s;
    s.n1 = c.n1;
    s.n2 = c.n2;
    for (const auto& a : c.atoms) s.Add(a[0], a[1], a[2]);
    const bool periodic[3] = {c.periodic[0], c.periodic[1], c.periodic[2]};
    const int capacity = 2 * (c.n1 + c.n2);
    const Result r = Linear(s, box, capacity, nullptr, periodic);
    const Result q = Quadratic(s, box, capacity, periodic);
    ASSERT_EQ(r.count, static_cast<int64_t>(c.bonds.size())) << c.what;
    ASSERT_EQ(q.count, r.count) << c.what;
    for (size_t k = 0; k < c.bonds.size(); ++k) {
      EXPECT_EQ(r.bonds[k].code, c.bonds[k].code) << c.what << " bond " << k;
      EXPECT_EQ(r.bonds[k].atom1, c.bonds[k].a1) << c.what << " bond " << k;
      EXPECT_EQ(r.bonds[k].atom2, c.bonds[k].a2) << c.what << " bond " << k;
    }
    for (int i = 0; i < c.n1; ++i) EXPECT_EQ(r.colors[i], c.colors[i]) << c.what << " atom " << i;
  }
}

// A cluster in a box without images that it nearly fills (LAMMPS's
// `boundary s s s` wraps the box tightly around it): the atoms at opposite
// faces are close through the faces, and must not be bonded through them.
TEST(Bonds, ClusterAtTheFacesOfABoxWithoutImages) {
  std::mt19937_64 rng(23);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const double box[3] = {12, 12, 12};
  const bool none[3] = {false, false, false};
  Scene s;
  s.n1 = 150;
  s.n2 = 150;
  for (int i = 0; i < s.n1 + s.n2; ++i) s.Add(uniform(-6, 6), uniform(-6, 6), uniform(-6, 6));
  const Result r = Linear(s, box, 20000, nullptr, none);
  const Result periodic = Linear(s, box, 20000);
  int64_t count = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectSameAsEveryPair(s, box, 20000, 1, count, none));
  // Through the faces there were bonds: with images the count is larger.
  EXPECT_GT(periodic.count, r.count + 50);
  const qzconv::SceneCoords c = s.Coords();
  for (int64_t k = 0; k < r.count; ++k) {
    const int32_t a = r.bonds[k].atom1 - 1, b = r.bonds[k].atom2 - 1;
    const double dx = (c.x[a] - c.x[b]) * 0.01, dy = (c.y[a] - c.y[b]) * 0.01, dz = (c.z[a] - c.z[b]) * 0.01;
    ASSERT_LT(std::sqrt(dx * dx + dy * dy + dz * dz), 3.5) << "slot " << k;
  }
}

// Random scenes with some axes without images, atoms inside and far beyond
// the box, clusters at the faces, pairs near the cut-offs: the cell list
// against the every-pair search; all axes with images give today's records.
TEST(Bonds, AxesWithoutImagesMatchEveryPairSearch) {
  std::mt19937_64 rng(20270123);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const std::array<double, 3> shapes[] = {{10, 10, 10}, {1.5, 40, 3},  {655.34, 655.34, 655.34}, {5.9, 7.2, 100},
                                          {3, 3, 3},    {0.5, 0.5, 0.5}, {41.8264, 41.8264, 41.8264}, {655.34, 2.2, 9.9}};
  int withBonds = 0, overflowed = 0, outside = 0;
  for (int iter = 0; iter < 480; ++iter) {
    const auto& shape = shapes[iter % std::size(shapes)];
    const double box[3] = {shape[0], shape[1], shape[2]};
    // Every combination of flags but all periodic, in turn.
    const int flags = 1 + iter / std::size(shapes) % 7;
    const bool periodic[3] = {(flags & 1) == 0, (flags & 2) == 0, (flags & 4) == 0};
    Scene s;
    s.n1 = pick(0, 100);
    s.n2 = pick(0, 100);
    const int n = s.n1 + s.n2;
    const int mode = iter % 3;
    for (int i = 0; i < n; ++i) {
      int32_t v[3];
      for (int a = 0; a < 3; ++a) {
        const double half = box[a] * 50;
        const double span = std::min(half, 2.5 * std::cbrt(static_cast<double>(n)) * 100);
        double h = 0;
        switch (mode) {
          case 0: h = uniform(-span, span); break;                            // inside the box
          case 1: h = (pick(0, 1) ? half : -half) + uniform(-400, 400); break;  // at and beyond the faces
          case 2: h = uniform(-32768, 32767); break;                          // anywhere
        }
        if (i % 2 == 1 && pick(0, 1) == 0) {
          // Near a cut-off from the atom before, along this axis.
          const int32_t prev = a == 0 ? s.x[i - 1] : a == 1 ? s.y[i - 1] : s.z[i - 1];
          h = prev + (a == 0 ? (pick(0, 1) ? 1 : -1) * (pick(2, 3) * 100 + pick(-2, 2)) : pick(-20, 20));
        }
        v[a] = static_cast<int32_t>(std::clamp(std::lround(h), -32768L, 32767L));
        outside += !periodic[a] && std::abs(v[a]) > half;
      }
      s.x.push_back(v[0]);
      s.y.push_back(v[1]);
      s.z.push_back(v[2]);
    }
    const int capacity = (iter % 5 == 0) ? n / 3 : 2 * n;
    int64_t count = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsEveryPair(s, box, capacity, iter, count, periodic))
        << "periodic " << periodic[0] << periodic[1] << periodic[2];
    withBonds += count > 0;
    overflowed += count > capacity;
  }
  EXPECT_GT(withBonds, 240);
  EXPECT_GT(overflowed, 20);
  EXPECT_GT(outside, 2000);
}

// A finder for a huge box holds a bounded grid: no cell array sized by the
// box, and the search still finds the bonds of a tight cluster.
TEST(Bonds, HugeBoxesKeepTheGridSmall) {
  const double boxes[][3] = {{1e6, 1e6, 1e6}, {42949672.95, 42949672.95, 42949672.95}, {1e300, 1e300, 1e300},
                             {1e12, 1e3, 1e12}};
  for (const auto& box : boxes) {
    Scene s;
    s.n1 = 3;
    s.n2 = 2;
    s.Add(1000, 1000, 1);  // group 1
    s.Add(1001, 1000, 1);
    s.Add(-5000, 7, 1);
    s.Add(1000, 1002.5, 1);  // group 2: 2.5 from atom 1, 2.69 from atom 2
    s.Add(1003, 1002.5, 1);  // 3.0 from the one before, 3.2 from atom 2
    const Result r = Linear(s, box, 10);
    ASSERT_EQ(r.count, 4) << box[0];
    const int expect[4][3] = {{123, 1, 2}, {16, 1, 4}, {16, 2, 4}, {16, 4, 5}};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(r.bonds[k].code, expect[k][0]) << box[0] << " bond " << k;
      EXPECT_EQ(r.bonds[k].atom1, expect[k][1]) << box[0] << " bond " << k;
      EXPECT_EQ(r.bonds[k].atom2, expect[k][2]) << box[0] << " bond " << k;
    }
    EXPECT_EQ(r.colors[0], 14);
    EXPECT_EQ(r.colors[2], 15);
  }
}

// More atoms than 16 bits can number: a liquid-like scene of 70,000 atoms,
// some shown in other periodic images. Every record is checked against the
// distance formula and the pass order; for a sample of atoms the bonds are
// compared with a search over all their partners.
TEST(Bonds, SeventyThousandAtoms) {
  std::mt19937_64 rng(7);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const int32_t n1 = 20000, n2 = 50000, n = n1 + n2;
  const double box[3] = {145.3, 144.9, 145.1};
  Scene s;
  s.n1 = n1;
  s.n2 = n2;
  for (int i = 0; i < n; ++i) {
    int32_t v[3];
    for (int a = 0; a < 3; ++a) {
      double h = uniform(-box[a] * 50, box[a] * 50);
      if (i % 17 == 0) h += 100 * box[a] * static_cast<double>(i % 5 - 2) * (a + 1);
      v[a] = static_cast<int32_t>(std::llround(h));
    }
    s.x.push_back(v[0]);
    s.y.push_back(v[1]);
    s.z.push_back(v[2]);
  }
  const int64_t capacity = 2 * int64_t{n};
  const Result r = Linear(s, box, capacity);
  ASSERT_GT(r.count, n / 2);
  ASSERT_LE(r.count, capacity);
  const double cutoffs[3] = {2.0, 3.0, 3.5};
  const qzconv::SceneCoords c = s.Coords();
  std::vector<std::vector<int32_t>> partners(static_cast<size_t>(n));
  std::array<int64_t, 3> prev = {-1, 0, 0};
  int32_t highest = 0;
  for (int64_t k = 0; k < r.count; ++k) {
    const Bond& b = r.bonds[k];
    ASSERT_TRUE(1 <= b.atom1 && b.atom1 < b.atom2 && b.atom2 <= n) << k;
    const int pass = b.atom2 <= n1 ? 0 : (b.atom1 <= n1 ? 1 : 2);
    const std::array<int64_t, 3> key = {pass, b.atom1, b.atom2};
    ASSERT_LT(prev, key) << "slot " << k;
    prev = key;
    const double d = qzconv::PairDistance(c, b.atom1 - 1, b.atom2 - 1, box);
    ASSERT_LT(d, cutoffs[pass]) << "slot " << k;
    ASSERT_EQ(b.code, pass == 0 ? qzconv::Group1BondCode(d) : 16) << "slot " << k;
    partners[b.atom1 - 1].push_back(b.atom2 - 1);
    partners[b.atom2 - 1].push_back(b.atom1 - 1);
    highest = std::max(highest, b.atom2);
  }
  EXPECT_GT(highest, 65536);
  for (int64_t k = r.count; k < capacity; ++k) ASSERT_EQ(r.bonds[k].code, 255) << k;
  for (int sample = 0; sample < 300; ++sample) {
    const int32_t a = sample < 150 ? sample * 131 % n1 : n1 + sample * 331 % n2;
    std::vector<int32_t> expect;
    for (int32_t b = 0; b < n; ++b) {
      if (b == a) continue;
      const int pass = (a < n1) + (b < n1) == 2 ? 0 : ((a < n1) + (b < n1) == 1 ? 1 : 2);
      if (qzconv::PairDistance(c, a, b, box) < cutoffs[pass]) expect.push_back(b);
    }
    std::vector<int32_t> got = partners[a];
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, expect) << "atom " << a + 1;
    if (a < n1) {
      const int64_t group1 = std::count_if(expect.begin(), expect.end(), [&](int32_t b) { return b < n1; });
      EXPECT_EQ(r.colors[a], qzconv::CoordinationColor(group1)) << "atom " << a + 1;
    }
  }
}

}  // namespace
