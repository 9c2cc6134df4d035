#include "bonds.h"

#include <algorithm>
#include <cmath>

#include "rounding.h"

namespace qzconv {

namespace {

// Cells are a little wider than the cutoff, so that rounding in the cell
// assignment can never separate a bonded pair by more than one cell.
constexpr double kCellMargin = 1.0001;
constexpr int kMaxCellsPerAxis = 1 << 20;

// Distance below `cutoff`? Each component rejects as soon as it is known and
// at or above the cutoff; the outcome is that of the full distance.
inline bool WithinCutoff(const SceneCoords& s, int a, int b, const double box[3], double cutoff) {
  const double dx = MinimumImage(s.x[a], s.x[b], box[0]);
  if (dx >= cutoff) return false;
  const double dy = MinimumImage(s.y[a], s.y[b], box[1]);
  if (dy >= cutoff) return false;
  const double dz = MinimumImage(s.z[a], s.z[b], box[2]);
  if (dz >= cutoff) return false;
  return std::sqrt(dx * dx + dy * dy + dz * dz) < cutoff;
}

}  // namespace

uint8_t Group1BondCode(double r) {
  const double b = RoundHalfDown(r * 0.5 * 10);
  return static_cast<uint8_t>((128 - static_cast<int>(b)) & 0xff);
}

double PairDistance(const SceneCoords& s, int a, int b, const double box[3]) {
  const double dx = MinimumImage(s.x[a], s.x[b], box[0]);
  const double dy = MinimumImage(s.y[a], s.y[b], box[1]);
  const double dz = MinimumImage(s.z[a], s.z[b], box[2]);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

BondFinder::BondFinder(int n1, int n2, double lx, double ly, double lz)
    : n1_(n1), n2_(n2), box_{lx, ly, lz} {
  PlanGrid(g1_, 0, n1, kCutoffGroup1);
  PlanGrid(g2b_, n1, n2, kCutoffMixed);
  PlanGrid(g2c_, n1, n2, kCutoffGroup2);
  found_.reserve(64);
  neighbours_.assign(static_cast<size_t>(n1 > 0 ? n1 : 0), 0);
}

void BondFinder::PlanGrid(Grid& g, int first, int count, double cutoff) const {
  g.first = first;
  if (count < 0) count = 0;
  // About one cell per atom at most: memory stays linear in the atoms however
  // large the box.
  const double cap = 2.0 * count + 27.0;
  double width = cutoff * kCellMargin;
  for (;;) {
    double cells = 1;
    for (int a = 0; a < 3; ++a) {
      const double m = std::floor(box_[a] / width);
      // Fewer than three cells would make a neighbour appear twice; one cell
      // then spans the axis and every pair along it is a candidate.
      g.m[a] = (m >= 3 && m <= kMaxCellsPerAxis) ? static_cast<int>(m) : (m > kMaxCellsPerAxis ? kMaxCellsPerAxis : 1);
      cells *= g.m[a];
    }
    if (cells <= cap) break;
    width *= 1.25;
  }
  g.start.assign(static_cast<size_t>(g.m[0]) * g.m[1] * g.m[2] + 1, 0);
  g.items.assign(static_cast<size_t>(count), 0);
  g.cellOf.assign(static_cast<size_t>(count), 0);
}

int BondFinder::CellCoord(int v, int axis, int m) const {
  if (m == 1) return 0;
  double u = v * 0.01 / box_[axis];
  u -= std::floor(u);
  int c = static_cast<int>(u * m);
  if (c >= m) c = m - 1;
  if (c < 0) c = 0;
  return c;
}

void BondFinder::FillGrid(Grid& g, const SceneCoords& s) {
  const int count = static_cast<int>(g.items.size());
  std::fill(g.start.begin(), g.start.end(), 0);
  for (int k = 0; k < count; ++k) {
    const int i = g.first + k;
    const int cell = (CellCoord(s.z[i], 2, g.m[2]) * g.m[1] + CellCoord(s.y[i], 1, g.m[1])) * g.m[0] +
                     CellCoord(s.x[i], 0, g.m[0]);
    g.cellOf[k] = cell;
    ++g.start[cell + 1];
  }
  for (size_t c = 1; c < g.start.size(); ++c) g.start[c] += g.start[c - 1];
  // Ascending atom order within each cell (a stable counting sort).
  fill_.assign(g.start.begin(), g.start.end() - 1);
  for (int k = 0; k < count; ++k) g.items[fill_[g.cellOf[k]]++] = g.first + k;
}

void BondFinder::Neighbours(const Grid& g, const SceneCoords& s, int i, double cutoff, bool above) {
  found_.clear();
  const int c[3] = {CellCoord(s.x[i], 0, g.m[0]), CellCoord(s.y[i], 1, g.m[1]), CellCoord(s.z[i], 2, g.m[2])};
  const int lo[3] = {g.m[0] == 1 ? 0 : -1, g.m[1] == 1 ? 0 : -1, g.m[2] == 1 ? 0 : -1};
  const int hi[3] = {g.m[0] == 1 ? 0 : 1, g.m[1] == 1 ? 0 : 1, g.m[2] == 1 ? 0 : 1};
  for (int dz = lo[2]; dz <= hi[2]; ++dz) {
    const int cz = (c[2] + dz + g.m[2]) % g.m[2];
    for (int dy = lo[1]; dy <= hi[1]; ++dy) {
      const int cy = (c[1] + dy + g.m[1]) % g.m[1];
      for (int dx = lo[0]; dx <= hi[0]; ++dx) {
        const int cx = (c[0] + dx + g.m[0]) % g.m[0];
        const int cell = (cz * g.m[1] + cy) * g.m[0] + cx;
        const int32_t* it = g.items.data() + g.start[cell];
        const int32_t* end = g.items.data() + g.start[cell + 1];
        if (above) it = std::upper_bound(it, end, i);
        for (; it != end; ++it) {
          if (WithinCutoff(s, i, *it, box_, cutoff)) found_.push_back(*it);
        }
      }
    }
  }
  if (!std::is_sorted(found_.begin(), found_.end())) std::sort(found_.begin(), found_.end());
}

int64_t BondFinder::Find(const SceneCoords& s, Bond01* bonds, int capacity, uint8_t* color) {
  int64_t count = 0;
  int stored = 0;
  std::fill(neighbours_.begin(), neighbours_.end(), 0);

  // Pass A: group-1 pairs.
  if (n1_ >= 2) {
    FillGrid(g1_, s);
    for (int i = 0; i < n1_; ++i) {
      Neighbours(g1_, s, i, kCutoffGroup1, true);
      for (const int32_t j : found_) {
        ++neighbours_[i];
        ++neighbours_[j];
        ++count;
        if (stored < capacity)
          bonds[stored++] = {Group1BondCode(PairDistance(s, i, j, box_)), static_cast<uint16_t>(i + 1),
                             static_cast<uint16_t>(j + 1)};
      }
    }
  }
  // Pass B: a group-1 atom and a group-2 atom.
  if (n1_ >= 1 && n2_ >= 1) {
    FillGrid(g2b_, s);
    for (int i = 0; i < n1_; ++i) {
      Neighbours(g2b_, s, i, kCutoffMixed, false);
      for (const int32_t j : found_) {
        ++count;
        if (stored < capacity)
          bonds[stored++] = {kMixedBondCode, static_cast<uint16_t>(i + 1), static_cast<uint16_t>(j + 1)};
      }
    }
  }
  // Pass C: group-2 pairs.
  if (n2_ >= 2) {
    FillGrid(g2c_, s);
    for (int i = n1_; i < n1_ + n2_; ++i) {
      Neighbours(g2c_, s, i, kCutoffGroup2, true);
      for (const int32_t j : found_) {
        ++count;
        if (stored < capacity)
          bonds[stored++] = {kMixedBondCode, static_cast<uint16_t>(i + 1), static_cast<uint16_t>(j + 1)};
      }
    }
  }

  for (int k = stored; k < capacity; ++k) bonds[k] = Bond01{};
  for (int i = 0; i < n1_; ++i) color[i] = CoordinationColor(neighbours_[i]);
  return count;
}

}  // namespace qzconv
