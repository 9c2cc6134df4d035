// Bond and coordination detection for one scene, in linear time: a periodic
// cell list proposes candidate pairs, each is decided by the exact distance
// formula, and the bonds are emitted in the order of the three passes (group-1
// pairs, mixed pairs, group-2 pairs; first atom ascending, then second atom
// ascending), so the records are the same as a search over every pair.
//
// One finder serves both trajectory variants: coordinates are 32-bit
// hundredths (format 01 widens its 16-bit values), atom numbers 32-bit, and
// every difference of two coordinates is taken in 64 bits. Memory is linear
// in the atoms whatever the box.
#pragma once

#include <cstdint>
#include <vector>

namespace qzconv {

// Distance thresholds of the three passes, in length units.
inline constexpr double kCutoffGroup1 = 2.0;
inline constexpr double kCutoffMixed = 3.0;
inline constexpr double kCutoffGroup2 = 3.5;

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

class BondFinder {
 public:
  // Sized once per run for n1 + n2 atoms in a box of the given lengths.
  BondFinder(int32_t n1, int32_t n2, double lx, double ly, double lz);

  // Fills bonds[0, capacity): bonds from the front, code 255 behind them, and
  // color[0, n1) with the coordination colours. Returns the number of bonds
  // found, which may exceed capacity; then only the first `capacity` bonds
  // are stored.
  int64_t Find(const SceneCoords& scene, Bond* bonds, int64_t capacity, uint8_t* color);

 private:
  struct Grid {
    int32_t m[3] = {1, 1, 1};
    std::vector<int32_t> start;  // per cell, into items; one extra at the end
    std::vector<int32_t> items;  // atom numbers sorted by cell, ascending within a cell
    std::vector<int32_t> x, y, z;  // their coordinates, in the same order
    std::vector<int32_t> cell;   // per atom of the set (minus `first`): x, y and z cell
    int32_t first = 0;
  };

  void PlanGrid(Grid& g, int32_t first, int32_t count, double cutoff) const;
  void FillGrid(Grid& g, const SceneCoords& s);
  int32_t CellCoord(int32_t v, int axis, int32_t m) const;
  // Candidates j of atom i within the cutoff, ascending, j > i when `above`.
  // `c` is the cell of atom i in this grid.
  void Neighbours(const Grid& g, const SceneCoords& s, int32_t i, const int32_t c[3], double cutoff, bool above);

  int32_t n1_, n2_;
  double box_[3];
  // Coordinate differences up to this many hundredths are their own minimum
  // image: no division needed.
  int64_t plain_[3];
  Grid g1_;   // group 1, pass A
  Grid g2b_;  // group 2, pass B
  Grid g2c_;  // group 2, pass C
  std::vector<int32_t> found_;
  std::vector<int32_t> fill_;
  std::vector<int64_t> neighbours_;
};

}  // namespace qzconv
