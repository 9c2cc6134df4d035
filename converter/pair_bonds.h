// Bonds by a cut-off for each pair of atom types, in one list over all atoms:
// the bond modes beside the three fixed passes of the group rule
// (`--bonds auto`, `--cutoff`). Every pair (i, j), i < j, of the scene whose
// distance is below the cut-off of its two types is a bond, found in
// ascending (i, j) order, with code 16; every atom's count of bonds is kept
// for the coordination colours.
#pragma once

#include <cstdint>
#include <vector>

#include "bonds.h"

namespace qzconv {

// Cut-offs for every pair of types 0 .. types - 1, symmetric, in the
// trajectory's length unit (after --scale). A pair whose cut-off is 0 (or
// less) is never bonded.
class PairCutoffs {
 public:
  explicit PairCutoffs(int types = 0) : types_(types), cutoff_(static_cast<size_t>(types) * types, 0.0) {}
  int types() const { return types_; }
  double Get(int a, int b) const { return cutoff_[static_cast<size_t>(a) * types_ + b]; }
  void Set(int a, int b, double cutoff) {
    cutoff_[static_cast<size_t>(a) * types_ + b] = cutoff;
    cutoff_[static_cast<size_t>(b) * types_ + a] = cutoff;
  }
  // The largest cut-off of any pair; 0 when nothing is bonded.
  double Largest() const {
    double most = 0;
    for (double c : cutoff_) most = c > most ? c : most;
    return most;
  }

 private:
  int types_;
  std::vector<double> cutoff_;  // types x types
};

// Exact distance of atoms a and b as the pair search measures it: the
// difference of the stored hundredths times 0.01, folded to its minimum
// image (as the group rule folds it) on the periodic axes only.
double PairDistance(const SceneCoords& s, int32_t a, int32_t b, const double box[3], const bool periodic[3]);

class PairBondFinder {
 public:
  // Sized once per run for `atoms` atoms in a box of the given edges
  // (positive and finite); `periodic` tells which axes have images.
  PairBondFinder(int64_t atoms, const double box[3], const bool periodic[3], const PairCutoffs& cutoffs);
  ~PairBondFinder();
  PairBondFinder(const PairBondFinder&) = delete;
  PairBondFinder& operator=(const PairBondFinder&) = delete;

  // `type[i]` is atom i's type (0 .. types - 1), scene order. Fills
  // bonds[0, capacity) from the front with the bonds in ascending (i, j)
  // order (code 16, 1-based atom numbers), code 255 behind them, and
  // bondCount[i] with atom i's number of bonds. Returns the number of bonds
  // found, which may exceed capacity (only the first `capacity` are stored).
  // With `stopOverCapacity` the search may stop as soon as more than
  // `capacity` are found: the count then only tells that there are more, and
  // bonds and counts are left as they are. With a runner the search may be
  // shared with a second thread; the results are the same.
  int64_t Find(const SceneCoords& s, const int32_t* type, Bond* bonds, int64_t capacity, int32_t* bondCount,
               PartRunner* runner = nullptr, bool stopOverCapacity = false);

 private:
  struct Impl;
  Impl* impl_;
};

// The cut-off of each pair of types from one scene (the first frame): the
// first minimum of the pair's radial distribution function after its first
// peak; for a perfect lattice (delta peaks) a distance between its first
// two shells. No cut-off reaches beyond the first shell around both of its
// types (all partners together): a pair that first meets further out (Au-Au
// in Cu3Au, O-O in water) gets 0, as does a pair with no neighbours in
// reach (never bonded). Rounded to thousandths of the length unit.
PairCutoffs CutoffsFromDistances(const SceneCoords& s, const int32_t* type, int types, const double box[3],
                                 const bool periodic[3]);

}  // namespace qzconv
