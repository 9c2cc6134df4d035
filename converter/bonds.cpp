#include "bonds.h"

#include <algorithm>
#include <cmath>

#include "rounding.h"

namespace qzconv {

namespace {

// Cells are a little wider than the cutoff, so that rounding in the cell
// assignment can never separate a bonded pair by more than one cell.
constexpr double kCellMargin = 1.0001;
constexpr int32_t kMaxCellsPerAxis = 1 << 20;

// The minimum image of a difference in hundredths. Differences of at most
// `plain` hundredths (under half a box) give RoundHalfDown(d / L) = 0, so the
// result is d itself.
inline double Component(int64_t diff, int64_t plain, double L) {
  const double d = static_cast<double>(diff) * 0.01;
  if (diff <= plain && diff >= -plain) return d;
  return d - RoundHalfDown(d / L) * L;
}

}  // namespace

uint8_t Group1BondCode(double r) {
  const double b = RoundHalfDown(r * 0.5 * 10);
  return static_cast<uint8_t>((128 - static_cast<int>(b)) & 0xff);
}

double PairDistance(const SceneCoords& s, int32_t a, int32_t b, const double box[3]) {
  const double dx = MinimumImage(s.x[a], s.x[b], box[0]);
  const double dy = MinimumImage(s.y[a], s.y[b], box[1]);
  const double dz = MinimumImage(s.z[a], s.z[b], box[2]);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

BondFinder::BondFinder(int32_t n1, int32_t n2, double lx, double ly, double lz)
    : n1_(n1 > 0 ? n1 : 0), n2_(n2 > 0 ? n2 : 0), box_{lx, ly, lz} {
  for (int a = 0; a < 3; ++a) {
    // 0.49 of the box keeps |d / L| clear of 0.5 whatever the rounding.
    // Differences of 32-bit coordinates stay below 2^33.
    const double bound = std::floor(box_[a] * 49);
    plain_[a] = bound > 0 ? (bound < 0x1p40 ? static_cast<int64_t>(bound) : int64_t{1} << 40) : 0;
  }
  PlanGrid(g1_, 0, n1_, kCutoffGroup1);
  PlanGrid(g2b_, n1_, n2_, kCutoffMixed);
  PlanGrid(g2c_, n1_, n2_, kCutoffGroup2);
  found_.reserve(64);
  neighbours_.assign(static_cast<size_t>(n1_), 0);
}

void BondFinder::PlanGrid(Grid& g, int32_t first, int32_t count, double cutoff) const {
  g.first = first;
  if (count < 0) count = 0;
  // About two cells per atom at most: memory stays linear in the atoms
  // however large the box; a box too large for that gets wider cells.
  const double cap = 2.0 * count + 27.0;
  double width = cutoff * kCellMargin;
  for (;;) {
    double cells = 1;
    for (int a = 0; a < 3; ++a) {
      const double m = std::floor(box_[a] / width);
      // Fewer than three cells would make a neighbour appear twice; one cell
      // then spans the axis and every pair along it is a candidate.
      g.m[a] = (m >= 3 && m <= kMaxCellsPerAxis) ? static_cast<int32_t>(m)
                                                 : (m > kMaxCellsPerAxis ? kMaxCellsPerAxis : 1);
      cells *= g.m[a];
    }
    if (cells <= cap) break;
    width *= 1.25;
  }
  g.start.assign(static_cast<size_t>(g.m[0]) * static_cast<size_t>(g.m[1]) * static_cast<size_t>(g.m[2]) + 1, 0);
  g.items.assign(static_cast<size_t>(count), 0);
  g.x.assign(static_cast<size_t>(count), 0);
  g.y.assign(static_cast<size_t>(count), 0);
  g.z.assign(static_cast<size_t>(count), 0);
  g.cell.assign(static_cast<size_t>(count) * 3, 0);
}

int32_t BondFinder::CellCoord(int32_t v, int axis, int32_t m) const {
  if (m == 1) return 0;
  double u = v * 0.01 / box_[axis];
  u -= std::floor(u);
  int32_t c = static_cast<int32_t>(u * m);
  if (c >= m) c = m - 1;
  if (c < 0) c = 0;
  return c;
}

void BondFinder::FillGrid(Grid& g, const SceneCoords& s) {
  const int32_t count = static_cast<int32_t>(g.items.size());
  const size_t mx = static_cast<size_t>(g.m[0]), my = static_cast<size_t>(g.m[1]);
  auto cellIndex = [&](const int32_t* c) {
    return (static_cast<size_t>(c[2]) * my + static_cast<size_t>(c[1])) * mx + static_cast<size_t>(c[0]);
  };
  std::fill(g.start.begin(), g.start.end(), 0);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = g.first + k;
    int32_t* c = &g.cell[3 * static_cast<size_t>(k)];
    c[0] = CellCoord(s.x[i], 0, g.m[0]);
    c[1] = CellCoord(s.y[i], 1, g.m[1]);
    c[2] = CellCoord(s.z[i], 2, g.m[2]);
    ++g.start[cellIndex(c) + 1];
  }
  for (size_t c = 1; c < g.start.size(); ++c) g.start[c] += g.start[c - 1];
  // Ascending atom order within each cell (a stable counting sort), the
  // coordinates alongside so that candidates are read in sequence.
  fill_.assign(g.start.begin(), g.start.end() - 1);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t* c = &g.cell[3 * static_cast<size_t>(k)];
    const int32_t slot = fill_[cellIndex(c)]++;
    const int32_t i = g.first + k;
    g.items[slot] = i;
    g.x[slot] = s.x[i];
    g.y[slot] = s.y[i];
    g.z[slot] = s.z[i];
  }
}

void BondFinder::Neighbours(const Grid& g, const SceneCoords& s, int32_t i, const int32_t c[3], double cutoff,
                            bool above) {
  found_.clear();
  const int64_t xi = s.x[i], yi = s.y[i], zi = s.z[i];
  auto scan = [&](int32_t from, int32_t to) {
    for (int32_t t = from; t < to; ++t) {
      if (above && g.items[t] <= i) continue;
      // Each component rejects on its own as soon as it is known; the
      // outcome is that of the full distance.
      const double dx = Component(xi - g.x[t], plain_[0], box_[0]);
      if (std::fabs(dx) >= cutoff) continue;
      const double dy = Component(yi - g.y[t], plain_[1], box_[1]);
      if (std::fabs(dy) >= cutoff) continue;
      const double dz = Component(zi - g.z[t], plain_[2], box_[2]);
      if (std::fabs(dz) >= cutoff) continue;
      if (std::sqrt(dx * dx + dy * dy + dz * dz) < cutoff) found_.push_back(g.items[t]);
    }
  };
  const int32_t mx = g.m[0], my = g.m[1], mz = g.m[2];
  const int zs = mz == 1 ? 1 : 3, ys = my == 1 ? 1 : 3;
  for (int dz = 0; dz < zs; ++dz) {
    int32_t cz = mz == 1 ? 0 : c[2] + dz - 1;
    cz += cz < 0 ? mz : cz >= mz ? -mz : 0;
    for (int dy = 0; dy < ys; ++dy) {
      int32_t cy = my == 1 ? 0 : c[1] + dy - 1;
      cy += cy < 0 ? my : cy >= my ? -my : 0;
      const size_t row = (static_cast<size_t>(cz) * static_cast<size_t>(my) + static_cast<size_t>(cy)) *
                         static_cast<size_t>(mx);
      if (mx == 1) {
        scan(g.start[row], g.start[row + 1]);
      } else if (c[0] >= 1 && c[0] <= mx - 2) {
        // Three neighbouring cells along x are one range of items.
        scan(g.start[row + c[0] - 1], g.start[row + c[0] + 2]);
      } else {
        for (int dx = -1; dx <= 1; ++dx) {
          int32_t cx = c[0] + dx;
          cx += cx < 0 ? mx : cx >= mx ? -mx : 0;
          scan(g.start[row + cx], g.start[row + cx + 1]);
        }
      }
    }
  }
  if (!std::is_sorted(found_.begin(), found_.end())) std::sort(found_.begin(), found_.end());
}

int64_t BondFinder::Find(const SceneCoords& s, Bond* bonds, int64_t capacity, uint8_t* color) {
  int64_t count = 0;
  int64_t stored = 0;
  std::fill(neighbours_.begin(), neighbours_.end(), 0);

  // Pass A: group-1 pairs.
  if (n1_ >= 2) {
    FillGrid(g1_, s);
    for (int32_t i = 0; i < n1_; ++i) {
      Neighbours(g1_, s, i, &g1_.cell[3 * static_cast<size_t>(i)], kCutoffGroup1, true);
      for (const int32_t j : found_) {
        ++neighbours_[i];
        ++neighbours_[j];
        ++count;
        if (stored < capacity) bonds[stored++] = {Group1BondCode(PairDistance(s, i, j, box_)), i + 1, j + 1};
      }
    }
  }
  // Pass B: a group-1 atom and a group-2 atom.
  if (n1_ >= 1 && n2_ >= 1) {
    FillGrid(g2b_, s);
    for (int32_t i = 0; i < n1_; ++i) {
      const int32_t c[3] = {CellCoord(s.x[i], 0, g2b_.m[0]), CellCoord(s.y[i], 1, g2b_.m[1]),
                            CellCoord(s.z[i], 2, g2b_.m[2])};
      Neighbours(g2b_, s, i, c, kCutoffMixed, false);
      for (const int32_t j : found_) {
        ++count;
        if (stored < capacity) bonds[stored++] = {kMixedBondCode, i + 1, j + 1};
      }
    }
  }
  // Pass C: group-2 pairs.
  if (n2_ >= 2) {
    FillGrid(g2c_, s);
    for (int32_t i = n1_; i < n1_ + n2_; ++i) {
      Neighbours(g2c_, s, i, &g2c_.cell[3 * static_cast<size_t>(i - n1_)], kCutoffGroup2, true);
      for (const int32_t j : found_) {
        ++count;
        if (stored < capacity) bonds[stored++] = {kMixedBondCode, i + 1, j + 1};
      }
    }
  }

  for (int64_t k = stored; k < capacity; ++k) bonds[k] = Bond{};
  for (int32_t i = 0; i < n1_; ++i) color[i] = CoordinationColor(neighbours_[i]);
  return count;
}

}  // namespace qzconv
