/*
 * Finds bonds by measuring every pair of atoms, with cost growing as the square of their number.
 * Both searches share one distance test, which works on coordinates in hundredths and wraps them
 * only along periodic axes. One search splits the atoms at n1 and runs three passes with fixed
 * cut-offs; the other makes a single pass with a cut-off per type pair. Output order follows the
 * loops, i before j.
 */
#include "reference_bonds.h"

#include <cmath>
#include <vector>

#include "rounding.h"

namespace qzconv::reference {

namespace {

double Component(int64_t a, int64_t b, double L, bool periodic = true) {
  double d = static_cast<double>(a - b) * 0.01;
  if (!periodic) return d;
  // Shifts by whole box lengths to the nearest image: with L = 10, a = 950 and b = 50, d is 9.0, k
  // is 1 and the result -1.0.
  const double k = RoundHalfDown(d / L);
  d = d - k * L;
  return d;
}

// r < cutoff, every component first compared on its own, as the passes do.
bool Bonded(const SceneCoords& s, int32_t i, int32_t j, const double box[3], const bool periodic[3], double cutoff,
            double& r) {
  const double dx = Component(s.x[i], s.x[j], box[0], periodic[0]);
  // The difference is signed, so a large negative one passes here and is rejected only by the
  // final test on r.
  if (dx >= cutoff) return false;
  const double dy = Component(s.y[i], s.y[j], box[1], periodic[1]);
  if (dy >= cutoff) return false;
  const double dz = Component(s.z[i], s.z[j], box[2], periodic[2]);
  if (dz >= cutoff) return false;
  r = std::sqrt(dx * dx + dy * dy + dz * dz);
  return r < cutoff;
}

}  // namespace

int64_t FindBondsQuadratic(const SceneCoords& s, const double box[3], Bond* bonds, int64_t capacity, uint8_t* color) {
  const bool periodic[3] = {true, true, true};
  return FindBondsQuadratic(s, box, periodic, bonds, capacity, color);
}

int64_t FindBondsQuadratic(const SceneCoords& s, const double box[3], const bool periodic[3], Bond* bonds,
                           int64_t capacity, uint8_t* color) {
  const int32_t n1 = s.n1;
  const int32_t n = s.n1 + s.n2;
  std::vector<int64_t> neighbours(n1 > 0 ? n1 : 0, 0);
  int64_t count = 0;
  auto store = [&](uint8_t code, int32_t i, int32_t j) {
    // Indices are stored from 1. Counting goes on past capacity, so a result above capacity tells
    // the caller that bonds were left out.
    if (count < capacity) bonds[count] = {code, i + 1, j + 1};
    ++count;
  };
  double r = 0;
  for (int32_t i = 0; i <= n1 - 2; ++i)
    for (int32_t j = i + 1; j <= n1 - 1; ++j)
      if (Bonded(s, i, j, box, periodic, 2.0, r)) {
        ++neighbours[i];
        ++neighbours[j];
        // With r below 2 the code runs from 128 down to 118; r = 1.0 gives 123.
        store(static_cast<uint8_t>((128 - static_cast<int>(RoundHalfDown(r * 0.5 * 10))) % 256), i, j);
      }
  for (int32_t i = 0; i <= n1 - 1; ++i)
    for (int32_t j = n1; j <= n - 1; ++j)
      if (Bonded(s, i, j, box, periodic, 3.0, r)) store(16, i, j);
  for (int32_t i = n1; i <= n - 2; ++i)
    for (int32_t j = i + 1; j <= n - 1; ++j)
      if (Bonded(s, i, j, box, periodic, 3.5, r)) store(16, i, j);
  for (int64_t k = count; k < capacity; ++k) bonds[k] = Bond{};
  static const uint8_t kColors[5] = {15, 14, 10, 2, 1};
  // Only first-pass bonds count here: no neighbour gives 15, four or more give 1.
  for (int32_t i = 0; i < n1; ++i) color[i] = kColors[neighbours[i] < 4 ? neighbours[i] : 4];
  return count;
}

int64_t FindPairBondsQuadratic(const SceneCoords& s, const int32_t* type, const PairCutoffs& cutoffs,
                               const double box[3], const bool periodic[3], Bond* bonds, int64_t capacity,
                               int32_t* bondCount) {
  const int32_t n = s.n1 + s.n2;
  int64_t count = 0;
  double r = 0;
  for (int32_t i = 0; i < n; ++i) bondCount[i] = 0;
  for (int32_t i = 0; i <= n - 2; ++i)
    for (int32_t j = i + 1; j <= n - 1; ++j) {
      const double cutoff = cutoffs.Get(type[i], type[j]);
      // A cut-off of zero or less means the two types never bond.
      if (cutoff > 0 && Bonded(s, i, j, box, periodic, cutoff, r)) {
        if (count < capacity) bonds[count] = {16, i + 1, j + 1};
        ++count;
        // Counted even when the bond itself no longer fits.
        ++bondCount[i];
        ++bondCount[j];
      }
    }
  for (int64_t k = count; k < capacity; ++k) bonds[k] = Bond{};
  return count;
}

}  // namespace qzconv::reference
