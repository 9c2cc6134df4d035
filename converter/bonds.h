// Bond and coordination detection for one scene, in linear time: a periodic
// cell list proposes candidate pairs (each pair of a group once), a
// branch-free filter keeps the close ones, each is decided by the exact
// distance formula, and the bonds are put into the order of the three passes
// (group-1 pairs, mixed pairs, group-2 pairs; first atom ascending, then
// second atom ascending), so the records are the same as a search over every
// pair.
//
// One finder serves both trajectory variants: coordinates are 32-bit
// hundredths (format 01 widens its 16-bit values), atom numbers 32-bit, and
// every difference of two coordinates is taken in 64 bits. Memory is linear
// in the atoms whatever the box.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "huge_pages.h"

namespace qzconv {

// Distance thresholds of the three passes, in length units.
inline constexpr double kCutoffGroup1 = 2.0;
inline constexpr double kCutoffMixed = 3.0;
inline constexpr double kCutoffGroup2 = 3.5;

// Axes with periodic images, for the finders' default: all three.
inline constexpr bool kAllPeriodic[3] = {true, true, true};

inline constexpr uint8_t kMixedBondCode = 16;
inline constexpr uint8_t kEmptyBondCode = 255;

// One bond slot: code and 1-based atom numbers, atom1 < atom2. A format 01
// writer narrows the numbers to 16 bits (they fit: its atom count is limited).
struct Bond {
  uint8_t code = kEmptyBondCode;
  int32_t atom1 = 0;
  int32_t atom2 = 0;
};

// Coordinates of one scene, hundredths, group 1 first.
struct SceneCoords {
  const int32_t* x;
  const int32_t* y;
  const int32_t* z;
  int32_t n1;  // group-1 atoms
  int32_t n2;  // group-2 atoms
};

// Ball colour of a group-1 atom from its number of group-1 neighbours.
inline uint8_t CoordinationColor(int64_t neighbours) {
  switch (neighbours) {
    case 0: return 15;
    case 1: return 14;
    case 2: return 10;
    case 3: return 2;
    default: return 1;
  }
}

// Bond code of a group-1 pair at distance r: (128 - B) mod 256.
uint8_t Group1BondCode(double r);

// Exact periodic distance of atoms a and b, as the bond passes measure it.
double PairDistance(const SceneCoords& s, int32_t a, int32_t b, const double box[3]);
// The same with images along the `periodic` axes only: along the others the
// difference is taken as it is.
double PairDistance(const SceneCoords& s, int32_t a, int32_t b, const double box[3], const bool periodic[3]);

// Runs the parts 0 .. count - 1 of a job, each exactly once, on the calling
// thread (worker 0) and on at most one other thread that offers to help
// (worker 1); each worker takes its parts in increasing order. Returns when
// every part is done.
class PartRunner {
 public:
  virtual ~PartRunner() = default;
  virtual void Run(int count, const std::function<void(int part, int worker)>& work) = 0;
};

class BondFinder {
 public:
  // Sized once per run for n1 + n2 atoms (their sum must fit 32 bits) in a
  // box of the given lengths (positive and finite). An axis that is not
  // `periodic` has no images: no minimum image along it and no neighbour
  // cells across its faces; atoms beyond its faces are still searched.
  BondFinder(int32_t n1, int32_t n2, double lx, double ly, double lz, const bool periodic[3] = kAllPeriodic);

  // Fills bonds[0, capacity): bonds from the front, code 255 behind them, and
  // color[0, n1) with the coordination colours. Returns the number of bonds
  // found, which may exceed capacity; then only the first `capacity` bonds
  // are stored. With a runner the candidate pairs are looked for in parts
  // that a second thread may share; the results are the same.
  //
  // With `stopOverCapacity` a scene with more bonds than slots is not
  // counted to its end: the search stops as soon as one thread has found
  // more than `capacity` (a crowded scene has billions of pairs), and the
  // count returned only tells that there are more; bonds and colours are
  // then left as they are.
  int64_t Find(const SceneCoords& scene, Bond* bonds, int64_t capacity, uint8_t* color,
               PartRunner* runner = nullptr, bool stopOverCapacity = false);

 private:
  // A cell by its coordinates, ordered as the cells are: z, then y, then x.
  struct CellKey {
    int32_t z, y, x;
  };
  // An atom of a sparse grid, for sorting into cell order.
  struct Placed {
    CellKey cell;
    int32_t atom;
  };
  // The atoms of one group sorted into periodic cells at least a cutoff
  // wide, with their coordinates alongside in cell order.
  struct Grid {
    int32_t first = 0, count = 0;  // atom numbers first .. first + count - 1
    int32_t m[3] = {1, 1, 1};      // cells per axis
    double perHundredth[3] = {0, 0, 0};  // cells per hundredth: m / period
    // An axis with one cell has no neighbour cells: candidates along it are
    // folded to their minimum image one by one.
    bool fold = false;
    // Every cell has its entry in `start`, at most about two cells per atom;
    // a larger box gets wider cells there (`dense`). When the atoms of a
    // scene then crowd into few of them (a droplet in a big box), the grid
    // keeps cells a cutoff wide (`fine`) but only the occupied ones, found
    // through a hash table (`keys`, `keyStart`, `table`).
    int32_t dense[3] = {1, 1, 1}, fine[3] = {1, 1, 1};
    bool mayThin = false;  // dense and fine differ
    bool sparse = false;   // this scene's cells are the occupied fine ones
    qz::HugeVector<CellKey> keys;        // occupied cells, ascending
    qz::HugeVector<int32_t> keyStart;    // per occupied cell, into the slot arrays; one extra
    qz::HugeVector<int32_t> table;       // occupied cells by hash of their key, -1 where none
    qz::HugeVector<Placed> placed;       // the sort's work array
    // Away from the box faces the neighbour cells of a cell lie at fixed
    // distances in cell numbers: for each row of three cells along x, the
    // cell number of its middle cell minus the cell's own. The 13 cells that
    // follow a cell are the next one and four rows (`half`); all 27 are nine
    // rows (`full`).
    std::ptrdiff_t half[4] = {0, 0, 0, 0};
    std::ptrdiff_t full[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    qz::HugeVector<int32_t> start;       // per cell, into the arrays below; one extra at the end
    qz::HugeVector<int32_t> atom;        // atom numbers in cell order, ascending within a cell
    qz::HugeVector<int32_t> rx, ry, rz;  // the stored coordinates, in cell order
    // Centred coordinates in hundredths, in cell order, for the candidate
    // filter: single precision when the box is small enough (see `single_`),
    // else double. Padded for reads of four at a time.
    qz::HugeVector<float> fx, fy, fz;
    qz::HugeVector<double> dx, dy, dz;
  };
  // A run of candidates in cell order, seen from a query moved by one period
  // where the neighbour cell lies across a box face.
  struct Range {
    int32_t from, to;
    double sx, sy, sz;
  };
  // What one thread collects while looking for pairs: the bonds of each pass
  // in no particular order (as first << 32 | second), how many it found, and
  // its share of the group-1 neighbour counts. A worker takes its parts in
  // pass order and keeps at most `pairCap_` bonds of a pass and the slots'
  // number in all: whenever a pass's bonds all fit the slots left by the
  // passes before it, each worker has kept every one of them.
  struct Worker {
    qz::HugeVector<int32_t> hits;  // slots of one query's candidates
    qz::HugeVector<uint64_t> pairs[3];
    int64_t found[3] = {0, 0, 0};
    int64_t kept[3] = {0, 0, 0};
    int64_t room = 0;  // bonds it may still keep this scene
    qz::HugeVector<int32_t> neighbours;
    bool counted = false;  // `neighbours` holds counts of this scene
  };
  // A part of the pair search: cells (slabs of cells along z, or occupied
  // cells of a sparse grid) of a same-group pass, or group-1 atoms of the
  // mixed pass.
  struct Part {
    int pass;
    int32_t begin, end;
  };

  void PlanGrid(Grid& g, int32_t first, int32_t count, double cutoff) const;
  void UseCells(Grid& g, const int32_t m[3], bool sparse) const;
  void FillGrid(Grid& g, const SceneCoords& s);
  void CountingSort(Grid& g, const SceneCoords& s);
  void SortSparse(Grid& g, const SceneCoords& s);
  void FillCoordinates(Grid& g, const SceneCoords& s);
  // The coordinate moved by whole periods into [-period/2, period/2]; along
  // an axis without images, clamped to that range (which never moves two
  // atoms apart, so close pairs stay in neighbouring cells).
  double Centre(int32_t v, int axis) const;
  int32_t CellOf(const Grid& g, double centred, int axis) const;
  static size_t CellHash(const CellKey& k);
  // The number of occupied cell (x, y, z) in a sparse grid, or -1.
  static int32_t Occupied(const Grid& g, int32_t x, int32_t y, int32_t z);
  // The runs of the cells around cell (cx, cy, cz): all 27 (`half` false), or
  // the 13 that follow it in cell order (`half` true; the cell itself is the
  // caller's). Returns the number written to `out` (at most 18).
  int Ranges(const Grid& g, int32_t cx, int32_t cy, int32_t cz, bool half, Range* out) const;
  // Slots of the candidates in `ranges` that may lie within the cutoff of
  // `pass` from (qx, qy, qz), into `hits`; returns their number.
  int Gather(const Grid& g, const Range* ranges, int nr, double qx, double qy, double qz, int pass,
             int32_t* hits) const;
  // The exact test of the bond passes for two atoms' stored coordinates.
  bool Bonded(int32_t ax, int32_t ay, int32_t az, int32_t bx, int32_t by, int32_t bz, int pass) const;

  // Pairs of cells or slabs [begin, end) (see Part), each pair once.
  template <class OnPair>
  void SameGroupPairs(const Grid& g, int pass, int32_t begin, int32_t end, int32_t* hits, OnPair&& onPair);
  // Pairs of the group-1 atoms in slots [begin, end) of their grid.
  template <class OnPair>
  void MixedPairs(int32_t begin, int32_t end, int32_t* hits, OnPair&& onPair);
  // Splits the passes that run into parts, `each` parts a pass at most.
  void PlanParts(const bool run[3], int each);
  void RunPart(const Part& part, Worker& w);
  // Partners of atom i in the pass's grid, ascending, only those above i in
  // the same-group passes, into found_ with -1 behind them.
  void PartnersOf(const SceneCoords& s, int32_t i, int pass);
  // One pass, after the search: counts its bonds and stores as many as fit
  // from bonds[stored].
  int64_t StorePass(int pass, const SceneCoords& s, Bond* bonds, int64_t& stored, int64_t capacity);

  int32_t n1_, n2_;
  double box_[3];
  bool periodic_[3];
  double period_[3];  // box lengths in hundredths
  // Coordinate differences up to this many hundredths are their own minimum
  // image: no division needed (all of them along an axis without images).
  int64_t plain_[3];
  // The filter runs in single precision when every period is at most 2^22
  // hundredths; its bounds, per pass, allow for the rounding either way.
  bool single_ = false;
  double boundDouble_[3] = {0, 0, 0};
  float boundSingle_[3] = {0, 0, 0};
  Grid g1_;  // group 1, cells for pass A
  Grid g2_;  // group 2, cells for passes B and C
  Worker workers_[2];  // the calling thread's and a helper's
  std::vector<Part> parts_;
  int64_t pairCap_ = 0;            // bonds a worker keeps of one pass
  bool stopOver_ = false;          // this scene's search may stop over capacity
  std::atomic<bool> over_{false};  // it has: every query ends at once
  qz::HugeVector<int32_t> found_;  // partners of one atom
  qz::HugeVector<int32_t> fill_;     // cell of each atom, during FillGrid
  qz::HugeVector<uint64_t> sorted_;  // a pass's bonds, ordered by first atom
  qz::HugeVector<int32_t> offsets_;  // per atom, for the counting sorts
};

}  // namespace qzconv
