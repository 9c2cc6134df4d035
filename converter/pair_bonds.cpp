#include "pair_bonds.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "rounding.h"

namespace qzconv {

// PairDistance with the periodic flags is the group rule's (bonds.cpp).

struct PairBondFinder::Impl {
  int64_t atoms;
  double box[3];
  bool periodic[3];
  PairCutoffs cutoffs;
};

PairBondFinder::PairBondFinder(int64_t atoms, const double box[3], const bool periodic[3], const PairCutoffs& cutoffs)
    : impl_(new Impl{atoms > 0 ? atoms : 0, {box[0], box[1], box[2]}, {periodic[0], periodic[1], periodic[2]},
                     cutoffs}) {}

PairBondFinder::~PairBondFinder() { delete impl_; }

int64_t PairBondFinder::Find(const SceneCoords& s, const int32_t* type, Bond* bonds, int64_t capacity,
                             int32_t* bondCount, PartRunner* /*runner*/, bool stopOverCapacity) {
  const Impl& m = *impl_;
  if (capacity < 0) capacity = 0;
  const int32_t n = static_cast<int32_t>(m.atoms);
  std::fill(bondCount, bondCount + n, 0);
  int64_t count = 0;
  for (int32_t i = 0; i + 1 < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      const double cut = m.cutoffs.Get(type[i], type[j]);
      if (!(cut > 0)) continue;
      if (!(PairDistance(s, i, j, m.box, m.periodic) < cut)) continue;
      if (count < capacity) bonds[count] = {kMixedBondCode, i + 1, j + 1};
      ++count;
      ++bondCount[i];
      ++bondCount[j];
      if (stopOverCapacity && count > capacity) return count;
    }
  }
  for (int64_t k = count; k < capacity; ++k) bonds[k] = Bond{};
  return count;
}

PairCutoffs CutoffsFromDistances(const SceneCoords& s, const int32_t* type, int types, const double box[3],
                                 const bool periodic[3]) {
  // Plain for now: each pair's first gap in its sorted distances up to a
  // reach of a few neighbour distances (right for perfect lattices only).
  PairCutoffs out(types);
  const int32_t n = s.n1 + s.n2;
  if (n < 2 || types <= 0) return out;
  double volume = 1;
  for (int a = 0; a < 3; ++a) volume *= box[a];
  const double spacing = std::cbrt(volume / n);
  const double reach = 2.5 * spacing;
  std::vector<std::vector<double>> dist(static_cast<size_t>(types) * types);
  for (int32_t i = 0; i + 1 < n; ++i)
    for (int32_t j = i + 1; j < n; ++j) {
      const double r = PairDistance(s, i, j, box, periodic);
      if (r >= reach) continue;
      const int a = std::min(type[i], type[j]), b = std::max(type[i], type[j]);
      dist[static_cast<size_t>(a) * types + b].push_back(r);
    }
  for (int a = 0; a < types; ++a)
    for (int b = a; b < types; ++b) {
      std::vector<double>& d = dist[static_cast<size_t>(a) * types + b];
      if (d.empty()) continue;
      std::sort(d.begin(), d.end());
      // Halfway from the closest distance to the next one clearly beyond it.
      double at = 2 * d.front();
      for (double r : d)
        if (r > 1.02 * d.front()) {
          at = 0.5 * (d.front() + r);
          break;
        }
      out.Set(a, b, at);
    }
  return out;
}

}  // namespace qzconv
