#include "bonds.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "close_filter.h"
#include "rounding.h"

namespace qzconv {

namespace {

// Cells are a little wider than the cutoff, so that rounding in the cell
// assignment can never separate a bonded pair by more than one cell.
constexpr double kCellMargin = 1.0001;
constexpr double kMaxCellsPerAxis = 0x1p30;

// The candidate filter works on centred coordinates in floating point, which
// differ from the exact formula's components by far less than a millionth of
// a hundredth; it lets through every pair whose squared distance is within
// this factor of the cutoff's, and the exact test decides.
constexpr double kFilterSlack = 1 + 1e-6;

// The cutoffs in hundredths: whole numbers, so that the squared distance of
// two stored coordinates can be compared with them exactly.
constexpr int64_t kHundredths[3] = {200, 300, 350};
constexpr double kCutoff[3] = {kCutoffGroup1, kCutoffMixed, kCutoffGroup2};
static_assert(kHundredths[0] == kCutoff[0] * 100 && kHundredths[1] == kCutoff[1] * 100 &&
              kHundredths[2] == kCutoff[2] * 100);

// Average number of atoms an atom shares its cell with, above which a grid
// of wide cells gives way to the occupied cells of a fine one.
// bench/HISTORY.md, "How the bond search works": a sphere of 100,000 atoms 3.8 s -> 70 ms; 16 not varied.
constexpr int64_t kCrowded = 16;

// The single-precision filter serves boxes up to this many hundredths.
constexpr double kSinglePeriod = 0x1p22;

inline int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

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
  return PairDistance(s, a, b, box, kAllPeriodic);
}

double PairDistance(const SceneCoords& s, int32_t a, int32_t b, const double box[3], const bool periodic[3]) {
  auto component = [](int64_t u, int64_t v, double L, bool images) {
    return images ? MinimumImage(u, v, L) : static_cast<double>(u - v) * 0.01;
  };
  const double dx = component(s.x[a], s.x[b], box[0], periodic[0]);
  const double dy = component(s.y[a], s.y[b], box[1], periodic[1]);
  const double dz = component(s.z[a], s.z[b], box[2], periodic[2]);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

BondFinder::BondFinder(int32_t n1, int32_t n2, double lx, double ly, double lz, const bool periodic[3])
    : n1_(n1 > 0 ? n1 : 0), n2_(n2 > 0 ? n2 : 0), box_{lx, ly, lz}, periodic_{periodic[0], periodic[1], periodic[2]} {
  double widest = 0;
  single_ = true;
  for (int a = 0; a < 3; ++a) {
    period_[a] = box_[a] * 100;
    // 0.49 of the box keeps |d / L| clear of 0.5 whatever the rounding.
    // Differences of 32-bit coordinates stay below 2^33.
    const double bound = std::floor(box_[a] * 49);
    plain_[a] = bound > 0 ? (bound < 0x1p40 ? static_cast<int64_t>(bound) : int64_t{1} << 40) : 0;
    if (!periodic_[a]) plain_[a] = int64_t{1} << 40;
    single_ = single_ && period_[a] > 0 && period_[a] <= kSinglePeriod;
    widest = std::max(widest, period_[a]);
  }
  // Single precision: the stored coordinates, the query moved by a period
  // and the difference each round by at most half a unit in the last place
  // of numbers below twice the period, so a component is off by less than
  // widest / 2^20; the squares and sums add a few parts in 2^24. Double
  // precision: parts in 2^50 at most for any 32-bit coordinates.
  const double off = widest * 0x1p-20 + 1e-3;
  for (int p = 0; p < 3; ++p) {
    const double c = static_cast<double>(kHundredths[p]);
    boundDouble_[p] = c * c * kFilterSlack;
    const double reach = c + 2 * off;
    boundSingle_[p] = std::nextafter(static_cast<float>(reach * reach * kFilterSlack), INFINITY);
  }
  // Pass B searches the group-2 cells of pass C: they are wider than its cutoff.
  PlanGrid(g1_, 0, n1_, kCutoffGroup1);
  PlanGrid(g2_, n1_, n2_, kCutoffGroup2);
  const size_t most = static_cast<size_t>(std::max(n1_, n2_));
  workers_[0].hits.assign(most + 4, 0);
  found_.assign(most + 1, 0);
  fill_.assign(most, 0);
  offsets_.assign(most + 1, 0);
  workers_[0].neighbours.assign(static_cast<size_t>(n1_), 0);
}

void BondFinder::PlanGrid(Grid& g, int32_t first, int32_t count, double cutoff) const {
  g.first = first;
  g.count = count;
  // About two cells per atom at most in the array: memory stays linear in
  // the atoms however large the box.
  const double cap = 2.0 * count + 27.0;
  double width = cutoff * kCellMargin;
  for (int round = 0;; ++round) {
    double cells = 1;
    for (int a = 0; a < 3; ++a) {
      const double m = std::isfinite(period_[a]) ? std::floor(box_[a] / width) : 1;
      // Fewer than three cells would make a neighbour appear twice; one cell
      // then spans the axis and every pair along it is a candidate.
      g.dense[a] = m >= 3 ? static_cast<int32_t>(std::min(m, kMaxCellsPerAxis)) : 1;
      cells *= g.dense[a];
    }
    if (round == 0) std::copy(g.dense, g.dense + 3, g.fine);
    if (cells <= cap) break;
    width *= 1.25;
  }
  g.mayThin = !std::equal(g.dense, g.dense + 3, g.fine);
  const size_t n = static_cast<size_t>(count);
  if (g.mayThin) {
    g.keys.reserve(n);
    g.keyStart.reserve(n + 1);
    g.placed.assign(n, Placed{});
    size_t slots = 16;
    while (slots < 2 * n) slots *= 2;
    g.table.assign(slots, -1);
  }
  g.start.assign(static_cast<size_t>(g.dense[0]) * static_cast<size_t>(g.dense[1]) * static_cast<size_t>(g.dense[2]) + 1,
                 0);
  UseCells(g, g.dense, false);
  for (auto* v : {&g.atom, &g.rx, &g.ry, &g.rz}) v->assign(n, 0);
  for (auto* v : {&g.fx, &g.fy, &g.fz}) v->assign(single_ ? n + 4 : 0, 0.0f);
  for (auto* v : {&g.dx, &g.dy, &g.dz}) v->assign(single_ ? 0 : n, 0.0);
}

void BondFinder::UseCells(Grid& g, const int32_t m[3], bool sparse) const {
  g.sparse = sparse;
  g.fold = false;
  for (int a = 0; a < 3; ++a) {
    g.m[a] = m[a];
    g.perHundredth[a] = m[a] / period_[a];
    g.fold = g.fold || m[a] == 1;
  }
  const std::ptrdiff_t mx = g.m[0], mxy = std::ptrdiff_t{g.m[0]} * g.m[1];
  const std::ptrdiff_t half[4][2] = {{0, 1}, {1, -1}, {1, 0}, {1, 1}};  // dz, dy
  for (int k = 0; k < 4; ++k) g.half[k] = half[k][0] * mxy + half[k][1] * mx;
  for (int k = 0; k < 9; ++k) g.full[k] = (k / 3 - 1) * mxy + (k % 3 - 1) * mx;
}

inline double BondFinder::Centre(int32_t v, int axis) const {
  const double p = period_[axis];
  double w = v;
  if (w > 0.5 * p || w < -0.5 * p) {
    if (!periodic_[axis]) return w > 0 ? 0.5 * p : -0.5 * p;
    w -= std::floor(w / p + 0.5) * p;
  }
  return w;
}

int32_t BondFinder::CellOf(const Grid& g, double centred, int axis) const {
  const int32_t m = g.m[axis];
  if (m == 1) return 0;
  // Rounding may put a coordinate a hair outside the box: it belongs to the
  // cell at that face.
  const double u = (centred + 0.5 * period_[axis]) * g.perHundredth[axis];
  if (!(u >= 0)) return 0;
  if (u >= m) return m - 1;
  return static_cast<int32_t>(u);
}

void BondFinder::FillGrid(Grid& g, const SceneCoords& s) {
  if (g.mayThin) UseCells(g, g.dense, false);
  CountingSort(g, s);
  if (g.mayThin) {
    // Atoms that share a cell with many others on average (16 and more)
    // would each meet hundreds of candidates: fine cells instead.
    int64_t crowding = 0;
    for (size_t c = 0; c + 1 < g.start.size(); ++c) {
      const int64_t k = g.start[c + 1] - g.start[c];
      crowding += k * k;
    }
    if (crowding > kCrowded * int64_t{g.count}) {
      UseCells(g, g.fine, true);
      SortSparse(g, s);
    }
  }
  FillCoordinates(g, s);
}

void BondFinder::SortSparse(Grid& g, const SceneCoords& s) {
  const int32_t count = g.count;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = g.first + k;
    g.placed[k] = {{CellOf(g, Centre(s.z[i], 2), 2), CellOf(g, Centre(s.y[i], 1), 1), CellOf(g, Centre(s.x[i], 0), 0)},
                   i};
  }
  std::sort(g.placed.begin(), g.placed.end(), [](const Placed& a, const Placed& b) {
    return std::tie(a.cell.z, a.cell.y, a.cell.x, a.atom) < std::tie(b.cell.z, b.cell.y, b.cell.x, b.atom);
  });
  // The occupied cells and where each begins; within the capacity reserved
  // for one cell per atom.
  g.keys.clear();
  g.keyStart.clear();
  for (int32_t t = 0; t < count; ++t) {
    const CellKey& c = g.placed[t].cell;
    if (t == 0 || c.z != g.keys.back().z || c.y != g.keys.back().y || c.x != g.keys.back().x) {
      g.keys.push_back(c);
      g.keyStart.push_back(t);
    }
    g.atom[t] = g.placed[t].atom;
  }
  g.keyStart.push_back(count);
  std::fill(g.table.begin(), g.table.end(), -1);
  const size_t mask = g.table.size() - 1;
  for (size_t p = 0; p < g.keys.size(); ++p) {
    size_t h = CellHash(g.keys[p]) & mask;
    while (g.table[h] >= 0) h = (h + 1) & mask;
    g.table[h] = static_cast<int32_t>(p);
  }
}

void BondFinder::CountingSort(Grid& g, const SceneCoords& s) {
  const int32_t count = g.count;
  const size_t mx = static_cast<size_t>(g.m[0]), my = static_cast<size_t>(g.m[1]);
  int32_t* start = g.start.data();
  std::fill(g.start.begin(), g.start.end(), 0);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = g.first + k;
    const size_t cell = (static_cast<size_t>(CellOf(g, Centre(s.z[i], 2), 2)) * my +
                         static_cast<size_t>(CellOf(g, Centre(s.y[i], 1), 1))) * mx +
                        static_cast<size_t>(CellOf(g, Centre(s.x[i], 0), 0));
    fill_[k] = static_cast<int32_t>(cell);
    ++start[cell + 1];
  }
  const size_t cells = g.start.size() - 1;
  for (size_t c = 1; c <= cells; ++c) start[c] += start[c - 1];
  // A stable counting sort: ascending atom numbers within each cell. The
  // start of each cell moves along as it fills and is put back afterwards.
  int32_t* atom = g.atom.data();
  for (int32_t k = 0; k < count; ++k) atom[start[fill_[k]]++] = g.first + k;
  for (size_t c = cells; c > 0; --c) start[c] = start[c - 1];
  start[0] = 0;
}

void BondFinder::FillCoordinates(Grid& g, const SceneCoords& s) {
  const int32_t count = g.count;
  const int32_t* atom = g.atom.data();
  // The coordinates follow in slot order: one scattered read of each axis a
  // slot, where writing them in the sort's order would scatter seven writes.
  for (int32_t t = 0; t < count; ++t) {
    const int32_t i = atom[t];
    g.rx[t] = s.x[i];
    g.ry[t] = s.y[i];
    g.rz[t] = s.z[i];
  }
  if (single_) {
    for (int32_t t = 0; t < count; ++t) {
      g.fx[t] = static_cast<float>(Centre(g.rx[t], 0));
      g.fy[t] = static_cast<float>(Centre(g.ry[t], 1));
      g.fz[t] = static_cast<float>(Centre(g.rz[t], 2));
    }
  } else {
    for (int32_t t = 0; t < count; ++t) {
      g.dx[t] = Centre(g.rx[t], 0);
      g.dy[t] = Centre(g.ry[t], 1);
      g.dz[t] = Centre(g.rz[t], 2);
    }
  }
}

size_t BondFinder::CellHash(const CellKey& k) {
  // Neighbouring cells differ in the low bits of their coordinates: mix
  // them all into the high bits of a product, which the table then uses.
  uint64_t h = static_cast<uint32_t>(k.x);
  h = h * 0x9e3779b97f4a7c15ull + static_cast<uint32_t>(k.y);
  h = h * 0x9e3779b97f4a7c15ull + static_cast<uint32_t>(k.z);
  h *= 0x9e3779b97f4a7c15ull;
  return static_cast<size_t>(h ^ (h >> 32));
}

int32_t BondFinder::Occupied(const Grid& g, int32_t x, int32_t y, int32_t z) {
  const size_t mask = g.table.size() - 1;
  for (size_t h = CellHash({z, y, x}) & mask;; h = (h + 1) & mask) {
    const int32_t p = g.table[h];
    if (p < 0) return -1;
    const CellKey& k = g.keys[static_cast<size_t>(p)];
    if (k.x == x && k.y == y && k.z == z) return p;
  }
}

int BondFinder::Ranges(const Grid& g, int32_t cx, int32_t cy, int32_t cz, bool half, Range* out) const {
  const int32_t mx = g.m[0], my = g.m[1], mz = g.m[2];
  int n = 0;
  // Cells x0 .. x1 - 1 of row (y, z): consecutive in cell order, so their
  // slots are one run (of a sparse grid: from the first occupied one to the
  // last).
  auto add = [&](int32_t x0, int32_t x1, int32_t y, int32_t z, double sx, double sy, double sz) {
    int32_t from, to;
    if (!g.sparse) {
      const size_t row = (static_cast<size_t>(z) * static_cast<size_t>(my) + static_cast<size_t>(y)) *
                         static_cast<size_t>(mx);
      from = g.start[row + static_cast<size_t>(x0)];
      to = g.start[row + static_cast<size_t>(x1)];
    } else {
      int32_t first = -1, last = -1;
      for (int32_t x = x0; x < x1; ++x) {
        const int32_t p = Occupied(g, x, y, z);
        if (p >= 0) {
          if (first < 0) first = p;
          last = p;
        }
      }
      if (first < 0) return;
      from = g.keyStart[static_cast<size_t>(first)];
      to = g.keyStart[static_cast<size_t>(last) + 1];
    }
    if (to > from) out[n++] = {from, to, sx, sy, sz};
  };
  const int dzLow = (mz == 1 || half) ? 0 : -1, dzHigh = mz == 1 ? 0 : 1;
  for (int dz = dzLow; dz <= dzHigh; ++dz) {
    int32_t z = cz + dz;
    double sz = 0;
    // Across a face without images there are no cells.
    if (z < 0) {
      if (!periodic_[2]) continue;
      z += mz;
      sz = period_[2];
    } else if (z >= mz) {
      if (!periodic_[2]) continue;
      z -= mz;
      sz = -period_[2];
    }
    const int dyLow = (my == 1 || (half && dz == 0)) ? 0 : -1, dyHigh = my == 1 ? 0 : 1;
    for (int dy = dyLow; dy <= dyHigh; ++dy) {
      int32_t y = cy + dy;
      double sy = 0;
      if (y < 0) {
        if (!periodic_[1]) continue;
        y += my;
        sy = period_[1];
      } else if (y >= my) {
        if (!periodic_[1]) continue;
        y -= my;
        sy = -period_[1];
      }
      if (half && dz == 0 && dy == 0) {
        // The cell itself is the caller's; of this row only the next cell.
        if (mx == 1) continue;
        if (cx + 1 < mx) add(cx + 1, cx + 2, y, z, 0, sy, sz);
        else if (periodic_[0]) add(0, 1, y, z, -period_[0], sy, sz);
      } else if (mx == 1) {
        add(0, 1, y, z, 0, sy, sz);
      } else if (cx >= 1 && cx <= mx - 2) {
        // Three neighbouring cells along x are one run of slots.
        add(cx - 1, cx + 2, y, z, 0, sy, sz);
      } else if (cx == 0) {
        add(0, 2, y, z, 0, sy, sz);
        if (periodic_[0]) add(mx - 1, mx, y, z, period_[0], sy, sz);
      } else {
        add(mx - 2, mx, y, z, 0, sy, sz);
        if (periodic_[0]) add(0, 1, y, z, -period_[0], sy, sz);
      }
    }
  }
  return n;
}

int BondFinder::Gather(const Grid& g, const Range* ranges, int nr, double qx, double qy, double qz, int pass,
                       int32_t* hits) const {
  int nh = 0;
  // No branch on the distance: every candidate is written, and counted only
  // when close, which the processor could not predict.
  if (single_) {
    const float P[3] = {static_cast<float>(period_[0]), static_cast<float>(period_[1]),
                        static_cast<float>(period_[2])};
    return FilterClose(ranges, nr, qx, qy, qz, g.fx.data(), g.fy.data(), g.fz.data(), P, g.fold,
                       static_cast<float>(boundSingle_[pass]), hits);
  }
  const double bound = boundDouble_[pass];
  const double* X = g.dx.data();
  const double* Y = g.dy.data();
  const double* Z = g.dz.data();
  const double Px = period_[0], Py = period_[1], Pz = period_[2];
  for (int r = 0; r < nr; ++r) {
    const Range& R = ranges[r];
    const double px = qx + R.sx, py = qy + R.sy, pz = qz + R.sz;
    if (!g.fold) {
      for (int32_t u = R.from; u < R.to; ++u) {
        const double dx = px - X[u], dy = py - Y[u], dz = pz - Z[u];
        hits[nh] = u;
        nh += dx * dx + dy * dy + dz * dz < bound;
      }
    } else {
      for (int32_t u = R.from; u < R.to; ++u) {
        double dx = std::fabs(px - X[u]), dy = std::fabs(py - Y[u]), dz = std::fabs(pz - Z[u]);
        dx = std::min(dx, Px - dx);
        dy = std::min(dy, Py - dy);
        dz = std::min(dz, Pz - dz);
        hits[nh] = u;
        nh += dx * dx + dy * dy + dz * dz < bound;
      }
    }
  }
  return nh;
}

inline bool BondFinder::Bonded(int32_t ax, int32_t ay, int32_t az, int32_t bx, int32_t by, int32_t bz,
                              int pass) const {
  const int64_t c = kHundredths[pass];
  const int64_t dx = int64_t{ax} - bx;
  const int64_t dy = int64_t{ay} - by;
  const int64_t dz = int64_t{az} - bz;
  if (Abs(dx) <= plain_[0] && Abs(dy) <= plain_[1] && Abs(dz) <= plain_[2] && Abs(dx) < c && Abs(dy) < c &&
      Abs(dz) < c) {
    // Each component is then the difference times 0.01, and the formula's
    // rounding errors (a few parts in 1e16) cannot move a squared distance
    // across the cutoff's unless it is exactly the cutoff's.
    const int64_t sq = dx * dx + dy * dy + dz * dz;
    if (sq != c * c) return sq < c * c;
  }
  const double ex = Component(dx, plain_[0], box_[0]);
  const double ey = Component(dy, plain_[1], box_[1]);
  const double ez = Component(dz, plain_[2], box_[2]);
  return std::sqrt(ex * ex + ey * ey + ez * ez) < kCutoff[pass];
}

template <class OnPair>
void BondFinder::SameGroupPairs(const Grid& g, int pass, int32_t partBegin, int32_t partEnd, int32_t* hits,
                                OnPair&& onPair) {
  const int32_t* start = g.start.data();
  const int32_t* atom = g.atom.data();
  const int32_t *rx = g.rx.data(), *ry = g.ry.data(), *rz = g.rz.data();
  const int32_t mx = g.m[0], my = g.m[1], mz = g.m[2];
  Range ranges[20];
  // Each pair once: the later atoms of a cell and the 13 cells that follow
  // it. ranges[1 ..] hold the cells' runs; a run that continues the cell's
  // own slots joins its tail.
  auto visit = [&](int32_t begin, int32_t end, int nr) {
    const bool joined = nr > 0 && ranges[1].from == end && ranges[1].sx == 0 && ranges[1].sy == 0 &&
                        ranges[1].sz == 0;
    Range* own = joined ? ranges + 1 : ranges;
    const int32_t tailEnd = joined ? ranges[1].to : end;
    const int count = nr + (joined ? 0 : 1);
    for (int32_t t = begin; t < end; ++t) {
      if (over_.load(std::memory_order_relaxed)) return;
      *own = {t + 1, tailEnd, 0, 0, 0};
      const double qx = single_ ? g.fx[t] : g.dx[t], qy = single_ ? g.fy[t] : g.dy[t],
                   qz = single_ ? g.fz[t] : g.dz[t];
      const int nh = Gather(g, own, count, qx, qy, qz, pass, hits);
      for (int k = 0; k < nh; ++k) {
        const int32_t u = hits[k];
        if (Bonded(rx[t], ry[t], rz[t], rx[u], ry[u], rz[u], pass))
          onPair(std::min(atom[t], atom[u]), std::max(atom[t], atom[u]));
      }
    }
  };
  if (g.sparse) {
    for (size_t c = static_cast<size_t>(partBegin); c < static_cast<size_t>(partEnd); ++c) {
      const CellKey& k = g.keys[c];
      visit(g.keyStart[c], g.keyStart[c + 1], Ranges(g, k.x, k.y, k.z, true, ranges + 1));
    }
    return;
  }
  std::ptrdiff_t cell = std::ptrdiff_t{partBegin} * my * mx;
  for (int32_t cz = partBegin; cz < partEnd; ++cz) {
    for (int32_t cy = 0; cy < my; ++cy) {
      for (int32_t cx = 0; cx < mx; ++cx, ++cell) {
        const int32_t begin = start[cell], end = start[cell + 1];
        if (begin == end) continue;
        int nr;
        if (!g.fold && cx >= 1 && cx <= mx - 2 && cy >= 1 && cy <= my - 2 && cz <= mz - 2) {
          ranges[1] = {end, start[cell + 2], 0, 0, 0};
          nr = 1;
          for (const std::ptrdiff_t d : g.half) {
            const int32_t from = start[cell + d - 1], to = start[cell + d + 2];
            if (to > from) ranges[1 + nr++] = {from, to, 0, 0, 0};
          }
        } else {
          nr = Ranges(g, cx, cy, cz, true, ranges + 1);
        }
        visit(begin, end, nr);
      }
    }
  }
}

template <class OnPair>
void BondFinder::MixedPairs(int32_t begin, int32_t end, int32_t* hits, OnPair&& onPair) {
  const Grid& g = g2_;
  const int32_t* start = g.start.data();
  const int32_t mx = g.m[0], my = g.m[1], mz = g.m[2];
  const int32_t *rx = g.rx.data(), *ry = g.ry.data(), *rz = g.rz.data();
  Range ranges[20];
  // Group-1 atoms in the order of their own cells: neighbouring queries
  // read neighbouring group-2 cells.
  for (int32_t t = begin; t < end; ++t) {
    if (over_.load(std::memory_order_relaxed)) return;
    const int32_t ax = g1_.rx[t], ay = g1_.ry[t], az = g1_.rz[t];
    const double qx = Centre(ax, 0), qy = Centre(ay, 1), qz = Centre(az, 2);
    const int32_t cx = CellOf(g, qx, 0), cy = CellOf(g, qy, 1), cz = CellOf(g, qz, 2);
    int nr = 0;
    if (!g.sparse && !g.fold && cx >= 1 && cx <= mx - 2 && cy >= 1 && cy <= my - 2 && cz >= 1 && cz <= mz - 2) {
      const std::ptrdiff_t cell = (std::ptrdiff_t{cz} * my + cy) * mx + cx;
      for (const std::ptrdiff_t d : g.full) {
        const int32_t from = start[cell + d - 1], to = start[cell + d + 2];
        if (to > from) ranges[nr++] = {from, to, 0, 0, 0};
      }
    } else {
      nr = Ranges(g, cx, cy, cz, false, ranges);
    }
    const int nh = Gather(g, ranges, nr, qx, qy, qz, 1, hits);
    for (int k = 0; k < nh; ++k) {
      const int32_t u = hits[k];
      if (Bonded(ax, ay, az, rx[u], ry[u], rz[u], 1)) onPair(g1_.atom[t], g.atom[u]);
    }
  }
}

void BondFinder::PartnersOf(const SceneCoords& s, int32_t i, int pass) {
  const Grid& g = pass == 0 ? g1_ : g2_;
  const double qx = Centre(s.x[i], 0), qy = Centre(s.y[i], 1), qz = Centre(s.z[i], 2);
  Range ranges[20];
  const int nr = Ranges(g, CellOf(g, qx, 0), CellOf(g, qy, 1), CellOf(g, qz, 2), false, ranges);
  const int32_t* hits = workers_[0].hits.data();
  const int nh = Gather(g, ranges, nr, qx, qy, qz, pass, workers_[0].hits.data());
  int32_t* found = found_.data();
  int nf = 0;
  for (int k = 0; k < nh; ++k) {
    const int32_t u = hits[k];
    const int32_t j = g.atom[u];
    if ((pass == 1 || j > i) && Bonded(s.x[i], s.y[i], s.z[i], g.rx[u], g.ry[u], g.rz[u], pass)) found[nf++] = j;
  }
  std::sort(found, found + nf);
  found[nf] = -1;
}

void BondFinder::PlanParts(const bool run[3], int each) {
  parts_.clear();
  for (int pass = 0; pass < 3; ++pass) {
    if (!run[pass]) continue;
    const Grid& g = pass == 0 ? g1_ : g2_;
    // Slabs of cells along z (or occupied cells) for the same-group passes,
    // group-1 atoms for the mixed one.
    const int64_t units = pass == 1 ? g1_.count : (g.sparse ? static_cast<int64_t>(g.keys.size()) : g.m[2]);
    const int64_t n = std::min<int64_t>(units, each);
    for (int64_t k = 0; k < n; ++k)
      parts_.push_back({pass, static_cast<int32_t>(units * k / n), static_cast<int32_t>(units * (k + 1) / n)});
  }
}

void BondFinder::RunPart(const Part& part, Worker& w) {
  const int pass = part.pass;
  auto keep = [this, &w, pass, cap = pairCap_](int32_t first, int32_t second) {
    ++w.found[pass];
    int64_t& kept = w.kept[pass];
    if (kept < cap && w.room > 0) {
      --w.room;
      qz::HugeVector<uint64_t>& pairs = w.pairs[pass];
      if (static_cast<size_t>(kept) == pairs.size())
        pairs.resize(static_cast<size_t>(std::min<int64_t>(cap, std::max<int64_t>(1024, 2 * kept))));
      pairs[static_cast<size_t>(kept++)] = static_cast<uint64_t>(first) << 32 | static_cast<uint32_t>(second);
    } else if (stopOver_) {
      // Not kept: this worker alone has found more bonds than the slots
      // (cap never exceeds the capacity, which fits 31 bits).
      over_.store(true, std::memory_order_relaxed);
    }
  };
  if (over_.load(std::memory_order_relaxed)) return;
  int32_t* hits = w.hits.data();
  if (pass == 0) {
    if (!w.counted) {
      if (w.neighbours.size() != static_cast<size_t>(n1_)) w.neighbours.assign(static_cast<size_t>(n1_), 0);
      w.counted = true;
    }
    int32_t* neighbours = w.neighbours.data();
    SameGroupPairs(g1_, 0, part.begin, part.end, hits, [&](int32_t i, int32_t j) {
      ++neighbours[i];
      ++neighbours[j];
      keep(i, j);
    });
  } else if (pass == 1) {
    MixedPairs(part.begin, part.end, hits, keep);
  } else {
    SameGroupPairs(g2_, 2, part.begin, part.end, hits, keep);
  }
}

int64_t BondFinder::StorePass(int pass, const SceneCoords& s, Bond* bonds, int64_t& stored, int64_t capacity) {
  const int64_t room = capacity - stored;
  // The counting sorts below count in 32 bits; more bonds than that in one
  // pass take the slot-by-slot way.
  const int64_t keepable = std::min<int64_t>(room, INT32_MAX);
  const int64_t found = workers_[0].found[pass] + workers_[1].found[pass];
  Bond* out = bonds + stored;
  auto code = [&](int32_t first, int32_t second) {
    return pass == 0 ? Group1BondCode(PairDistance(s, first, second, box_, periodic_)) : kMixedBondCode;
  };

  if (found > keepable) {
    // Only the first `room` bonds in pass order are wanted: atom by atom,
    // until they are stored.
    int64_t put = 0;
    const int32_t from = pass == 2 ? n1_ : 0, to = pass == 2 ? n1_ + n2_ : n1_;
    for (int32_t i = from; i < to && put < room; ++i) {
      PartnersOf(s, i, pass);
      for (const int32_t* j = found_.data(); *j >= 0 && put < room; ++j) out[put++] = {code(i, *j), i + 1, *j + 1};
    }
    stored += put;
    return found;
  }

  // Every bond of the pass was kept (see Worker): into pass
  // order with a counting sort on the first atom, then the few second atoms
  // of each first atom put in order where they are. The workers' lists come
  // in any order; the order of the keys alone decides.
  const int64_t kept = found;
  if (sorted_.size() < static_cast<size_t>(kept)) sorted_.resize(static_cast<size_t>(kept));
  int32_t* offsets = offsets_.data();
  const int32_t base1 = pass == 2 ? n1_ : 0, span1 = pass == 2 ? n2_ : n1_;
  std::fill(offsets, offsets + span1 + 1, 0);
  for (const Worker& w : workers_)
    for (int64_t k = 0; k < w.kept[pass]; ++k) ++offsets[(w.pairs[pass][k] >> 32) - base1 + 1];
  int32_t largest = 0;
  for (int32_t v = 0; v < span1; ++v) {
    largest = std::max(largest, offsets[v + 1]);
    offsets[v + 1] += offsets[v];
  }
  uint64_t* keys = sorted_.data();
  for (const Worker& w : workers_) {
    const uint64_t* pairs = w.pairs[pass].data();
    for (int64_t k = 0; k < w.kept[pass]; ++k) keys[offsets[(pairs[k] >> 32) - base1]++] = pairs[k];
  }
  // The keys of one first atom differ only in the second atom: sorting the
  // keys sorts the seconds, and a key never passes one of another atom. An
  // insertion sort suits the few bonds of an atom; an atom with many (a
  // crowded scene) gets a sort of its own. The 32 was not measured on its own.
  if (largest <= 32) {
    for (int64_t k = 1; k < kept; ++k) {
      const uint64_t v = keys[k];
      int64_t p = k;
      for (; p > 0 && keys[p - 1] > v; --p) keys[p] = keys[p - 1];
      keys[p] = v;
    }
  } else {
    int32_t begin = 0;
    for (int32_t v = 0; v < span1; ++v) {
      std::sort(keys + begin, keys + offsets[v]);
      begin = offsets[v];
    }
  }
  for (int64_t k = 0; k < kept; ++k) {
    const int32_t first = static_cast<int32_t>(keys[k] >> 32), second = static_cast<int32_t>(keys[k]);
    out[k] = {pass == 0 ? code(first, second) : kMixedBondCode, first + 1, second + 1};
  }
  stored += kept;
  return found;
}

int64_t BondFinder::Find(const SceneCoords& s, Bond* bonds, int64_t capacity, uint8_t* color, PartRunner* runner,
                         bool stopOverCapacity) {
  if (capacity < 0) capacity = 0;
  stopOver_ = stopOverCapacity;
  over_.store(false, std::memory_order_relaxed);
  const bool run[3] = {n1_ >= 2, n1_ >= 1 && n2_ >= 1, n2_ >= 2};
  if (run[0] || run[1]) FillGrid(g1_, s);
  if (run[1] || run[2]) FillGrid(g2_, s);
  // A pass with more bonds than 2^31 - 1 or than the slots left is stored
  // atom by atom; a worker need not keep more of it.
  pairCap_ = std::min<int64_t>(capacity, INT32_MAX);
  for (Worker& w : workers_) {
    std::fill(w.found, w.found + 3, 0);
    std::fill(w.kept, w.kept + 3, 0);
    w.room = capacity;
  }
  std::fill(workers_[0].neighbours.begin(), workers_[0].neighbours.end(), 0);
  workers_[0].counted = true;
  workers_[1].counted = false;
  if (runner == nullptr) {
    PlanParts(run, 1);
    for (const Part& part : parts_) RunPart(part, workers_[0]);
  } else {
    if (workers_[1].hits.size() != workers_[0].hits.size()) workers_[1].hits.assign(workers_[0].hits.size(), 0);
    // Parts small enough that neither thread waits long for the other's last.
    // bench/HISTORY.md (2026-12-16, later): a helper thread 1.3x; 24 not varied.
    PlanParts(run, 24);
    runner->Run(static_cast<int>(parts_.size()), [this](int part, int worker) {
      RunPart(parts_[static_cast<size_t>(part)], workers_[worker]);
    });
  }
  int64_t count = 0;
  if (over_.load(std::memory_order_relaxed)) {
    for (const Worker& w : workers_) count += w.found[0] + w.found[1] + w.found[2];
    // The helper's counts go, as after every scene.
    if (workers_[1].counted) std::fill(workers_[1].neighbours.begin(), workers_[1].neighbours.end(), 0);
    return count;
  }
  int64_t stored = 0;
  for (int pass = 0; pass < 3; ++pass)
    if (run[pass]) count += StorePass(pass, s, bonds, stored, capacity);
  for (int64_t k = stored; k < capacity; ++k) bonds[k] = Bond{};
  const int32_t* mine = workers_[0].neighbours.data();
  if (workers_[1].counted) {
    // The helper's counts join ours, and its array is left zeroed for the next scene.
    int32_t* theirs = workers_[1].neighbours.data();
    for (int32_t i = 0; i < n1_; ++i) {
      color[i] = CoordinationColor(int64_t{mine[i]} + theirs[i]);
      theirs[i] = 0;
    }
  } else {
    for (int32_t i = 0; i < n1_; ++i) color[i] = CoordinationColor(mine[i]);
  }
  return count;
}

}  // namespace qzconv
