#include "pair_bonds.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "close_filter.h"
#include "rounding.h"

namespace qzconv {

// PairDistance with the periodic flags is the group rule's (bonds.cpp).

namespace {

// As in the group rule's cells: a little wider than the largest cut-off, so
// that rounding never puts a bonded pair two cells apart.
constexpr double kCellMargin = 1.0001;
// The filter lets through every pair whose squared distance is within this
// factor of the cut-off's; the exact test decides.
constexpr double kFilterSlack = 1 + 1e-6;
// Single precision for the filter while every axis of the scene's frame is
// at most this many hundredths.
constexpr double kSingleSpan = 0x1p22;
constexpr double kMaxCellsPerAxis = 0x1p30;

// A run of candidate slots, seen from a query moved by one period where the
// cells lie across a face.
struct Range {
  int32_t from, to;
  double sx, sy, sz;
};

// The cell search over all atoms, for the finder and the distance pass.
struct PairSearch {
  // One thread's share of a scene: the bonds it found (first << 32 | second)
  // up to the slots' number, how many in all, and its bonds of each atom.
  struct Worker {
    std::vector<uint64_t> pairs;
    int64_t found = 0;
    std::vector<int32_t> count;
    std::vector<int32_t> hits;
    bool counted = false;  // `count` holds this scene's counts
  };
  // How one axis is cut into cells this scene. An axis with images whose
  // atoms leave a gap of a cut-off somewhere (a droplet in a periodic box)
  // is searched as if it had none: no pair can be close through its faces.
  struct Axis {
    bool wrap;            // neighbour cells across the faces, a period apart
    double lo, span;      // the frame: [lo, lo + span] in hundredths
    int32_t m;            // cells
    double perHundredth;  // m / span
    double fold;          // period for the filter's fold (one cell only), else infinite
  };

  int32_t n;
  double box[3];
  double period[3];  // hundredths
  bool periodic[3];
  int64_t plain[3];  // differences up to this are their own minimum image
  int types;
  std::vector<double> cut;  // types x types, length units; 0 where never bonded
  double reach;             // the largest cut-off, hundredths
  int64_t cellCap;

  Axis axis[3];
  bool single = true;
  float boundSingle = 0;
  double boundDouble = 0;
  std::atomic<bool> over{false};
  bool stopOver = false;
  int64_t keepCap = 0;

  std::vector<int32_t> cellOf, start, atom, slotOf, rx, ry, rz, ty;
  std::vector<float> fx, fy, fz;   // frame coordinates in cell order, padded for reads of four
  std::vector<double> dx, dy, dz;
  Worker workers[2];
  std::vector<uint64_t> sorted;
  std::vector<int32_t> offsets, found;

  PairSearch(int64_t atoms, const double b[3], const bool p[3], const PairCutoffs& c);
  double Centre(int32_t v, int a) const;
  void Frame(const SceneCoords& s);
  void Sort(const SceneCoords& s, const int32_t* type);
  int Ranges(int32_t cx, int32_t cy, int32_t cz, bool half, Range* out) const;
  int Gather(const Range* ranges, int nr, double qx, double qy, double qz, int32_t* hits) const;
  double Distance(int32_t t, int32_t u) const;
  bool Bonded(int32_t t, int32_t u) const;
  void Search(int32_t zBegin, int32_t zEnd, Worker& w);
  void Partners(int32_t i);
  int64_t Store(Bond* bonds, int64_t capacity);
};

PairSearch::PairSearch(int64_t atoms, const double b[3], const bool p[3], const PairCutoffs& c)
    : n(static_cast<int32_t>(std::max<int64_t>(atoms, 0))), types(c.types()) {
  for (int a = 0; a < 3; ++a) {
    box[a] = b[a];
    period[a] = b[a] * 100;
    periodic[a] = p[a];
    const double bound = std::floor(b[a] * 49);  // 0.49 of the box: clear of a half
    plain[a] = bound > 0 ? (bound < 0x1p40 ? static_cast<int64_t>(bound) : int64_t{1} << 40) : 0;
    if (!p[a]) plain[a] = int64_t{1} << 40;
  }
  cut.assign(static_cast<size_t>(types) * types, 0.0);
  for (int u = 0; u < types; ++u)
    for (int v = 0; v < types; ++v) cut[static_cast<size_t>(u) * types + v] = c.Get(u, v) > 0 ? c.Get(u, v) : 0;
  reach = c.Largest() * 100;
  // About two cells per atom at most: memory linear in the atoms whatever the box.
  cellCap = 2 * int64_t{n} + 27;
  const size_t un = static_cast<size_t>(n);
  for (auto* v : {&cellOf, &atom, &slotOf, &rx, &ry, &rz, &ty}) v->assign(un, 0);
  for (auto* v : {&fx, &fy, &fz}) v->assign(un + 4, 0.0f);
  start.assign(static_cast<size_t>(cellCap) + 1, 0);
  workers[0].hits.assign(un + 4, 0);
}

double PairSearch::Centre(int32_t v, int a) const {
  const double p = period[a];
  double w = v;
  if (periodic[a] && (w > 0.5 * p || w < -0.5 * p)) w -= std::floor(w / p + 0.5) * p;
  return w;
}

void PairSearch::Frame(const SceneCoords& s) {
  const int32_t* c[3] = {s.x, s.y, s.z};
  const double width0 = reach * kCellMargin;
  double widest = 0;
  for (int a = 0; a < 3; ++a) {
    double lo = 0, hi = 0;
    for (int32_t i = 0; i < n; ++i) {
      const double w = Centre(c[a][i], a);
      if (i == 0 || w < lo) lo = w;
      if (i == 0 || w > hi) hi = w;
    }
    Axis& x = axis[a];
    // With a gap of a cut-off between the atoms' extremes through the faces,
    // every close pair is close inside the frame of the atoms' extent.
    x.wrap = periodic[a] && !(hi - lo + width0 <= period[a]);
    x.lo = x.wrap ? -0.5 * period[a] : lo;
    x.span = x.wrap ? period[a] : hi - lo;
    widest = std::max(widest, x.span);
  }
  double width = width0;
  for (;;) {
    double cells = 1;
    for (Axis& x : axis) {
      double m = width > 0 ? std::floor(x.span / width) : 1;
      if (!(m >= 1)) m = 1;
      m = std::min(m, kMaxCellsPerAxis);
      // Fewer than three cells with images would make a neighbour cell
      // appear twice: one cell then, and the filter folds.
      if (x.wrap && m < 3) m = 1;
      x.m = static_cast<int32_t>(m);
      cells *= m;
    }
    if (cells <= static_cast<double>(cellCap)) break;
    width *= 1.25;
  }
  for (int a = 0; a < 3; ++a) {
    Axis& x = axis[a];
    x.perHundredth = x.span > 0 ? x.m / x.span : 0;
    x.fold = x.wrap && x.m == 1 ? period[a] : INFINITY;
  }
  // The filter's numbers stay below `widest` (twice that for a query moved
  // by a period); single precision rounds each component by less than
  // widest / 2^20 then.
  single = widest <= kSingleSpan;
  const double off = widest * 0x1p-20 + 1e-3;
  boundDouble = reach * reach * kFilterSlack;
  boundSingle = std::nextafter(static_cast<float>((reach + 2 * off) * (reach + 2 * off) * kFilterSlack), INFINITY);
  if (!single && dx.size() != static_cast<size_t>(n)) {
    for (auto* v : {&dx, &dy, &dz}) v->assign(static_cast<size_t>(n), 0.0);
  }
}

void PairSearch::Sort(const SceneCoords& s, const int32_t* type) {
  const size_t mx = static_cast<size_t>(axis[0].m), my = static_cast<size_t>(axis[1].m);
  const size_t cells = mx * my * static_cast<size_t>(axis[2].m);
  std::fill(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(cells) + 1, 0);
  auto cellAlong = [this](int a, double w) {
    const Axis& x = axis[a];
    const double u = (w - x.lo) * x.perHundredth;
    if (!(u >= 0)) return int32_t{0};
    if (u >= x.m) return x.m - 1;
    return static_cast<int32_t>(u);
  };
  for (int32_t i = 0; i < n; ++i) {
    const size_t cell = (static_cast<size_t>(cellAlong(2, Centre(s.z[i], 2))) * my +
                         static_cast<size_t>(cellAlong(1, Centre(s.y[i], 1)))) * mx +
                        static_cast<size_t>(cellAlong(0, Centre(s.x[i], 0)));
    cellOf[i] = static_cast<int32_t>(cell);
    ++start[cell + 1];
  }
  for (size_t c = 1; c <= cells; ++c) start[c] += start[c - 1];
  // Stable: ascending atom numbers within a cell.
  for (int32_t i = 0; i < n; ++i) atom[start[cellOf[i]]++] = i;
  for (size_t c = cells; c > 0; --c) start[c] = start[c - 1];
  start[0] = 0;
  // Frame coordinates: centred on the box along the axes searched with
  // images (queries move by a period), from the frame's corner elsewhere.
  double origin[3];
  for (int a = 0; a < 3; ++a) origin[a] = axis[a].wrap ? 0 : axis[a].lo;
  for (int32_t t = 0; t < n; ++t) {
    const int32_t i = atom[t];
    slotOf[i] = t;
    rx[t] = s.x[i];
    ry[t] = s.y[i];
    rz[t] = s.z[i];
    ty[t] = type[i];
    const double gx = Centre(rx[t], 0) - origin[0], gy = Centre(ry[t], 1) - origin[1], gz = Centre(rz[t], 2) - origin[2];
    if (single) {
      fx[t] = static_cast<float>(gx);
      fy[t] = static_cast<float>(gy);
      fz[t] = static_cast<float>(gz);
    } else {
      dx[t] = gx;
      dy[t] = gy;
      dz[t] = gz;
    }
  }
}

int PairSearch::Ranges(int32_t cx, int32_t cy, int32_t cz, bool half, Range* out) const {
  const int32_t mx = axis[0].m, my = axis[1].m, mz = axis[2].m;
  int nr = 0;
  auto add = [&](int32_t x0, int32_t x1, int32_t y, int32_t z, double sx, double sy, double sz) {
    const size_t row = (static_cast<size_t>(z) * static_cast<size_t>(my) + static_cast<size_t>(y)) *
                       static_cast<size_t>(mx);
    const int32_t from = start[row + static_cast<size_t>(x0)], to = start[row + static_cast<size_t>(x1)];
    if (to > from) out[nr++] = {from, to, sx, sy, sz};
  };
  // The neighbour along an axis at offset d from cell c: its number and the
  // query's move, or false where there is none.
  auto step = [this](int a, int32_t c, int d, int32_t& to, double& shift) {
    const Axis& x = axis[a];
    to = c + d;
    shift = 0;
    if (to >= 0 && to < x.m) return true;
    if (!x.wrap) return false;
    shift = to < 0 ? period[a] : -period[a];
    to = to < 0 ? to + x.m : to - x.m;
    return true;
  };
  const int zLow = (mz == 1 || half) ? 0 : -1, zHigh = mz == 1 ? 0 : 1;
  for (int dzc = zLow; dzc <= zHigh; ++dzc) {
    int32_t z;
    double sz;
    if (!step(2, cz, dzc, z, sz)) continue;
    const int yLow = (my == 1 || (half && dzc == 0)) ? 0 : -1, yHigh = my == 1 ? 0 : 1;
    for (int dyc = yLow; dyc <= yHigh; ++dyc) {
      int32_t y;
      double sy;
      if (!step(1, cy, dyc, y, sy)) continue;
      if (half && dzc == 0 && dyc == 0) {
        // The cell itself is the caller's; of this row only the next cell.
        int32_t x;
        double sx;
        if (mx > 1 && step(0, cx, 1, x, sx)) add(x, x + 1, y, z, sx, sy, sz);
        continue;
      }
      // The cells cx - 1 .. cx + 1 inside the frame are one run; a cell
      // across a face with images is another.
      const int32_t x0 = std::max(cx - 1, 0), x1 = std::min(cx + 2, mx);
      add(x0, x1, y, z, 0, sy, sz);
      if (axis[0].wrap && mx >= 3) {
        if (cx == 0) add(mx - 1, mx, y, z, period[0], sy, sz);
        if (cx == mx - 1) add(0, 1, y, z, -period[0], sy, sz);
      }
    }
  }
  return nr;
}

int PairSearch::Gather(const Range* ranges, int nr, double qx, double qy, double qz,
                                 int32_t* hits) const {
  int nh = 0;
  if (single) {
    const float P[3] = {static_cast<float>(axis[0].fold), static_cast<float>(axis[1].fold),
                        static_cast<float>(axis[2].fold)};
    const bool fold = axis[0].fold < INFINITY || axis[1].fold < INFINITY || axis[2].fold < INFINITY;
    return FilterClose(ranges, nr, qx, qy, qz, fx.data(), fy.data(), fz.data(), P, fold, boundSingle, hits);
  }
  const double* X = dx.data();
  const double* Y = dy.data();
  const double* Z = dz.data();
  const double Px = axis[0].fold, Py = axis[1].fold, Pz = axis[2].fold;
  for (int r = 0; r < nr; ++r) {
    const Range& R = ranges[r];
    const double px = qx + R.sx, py = qy + R.sy, pz = qz + R.sz;
    for (int32_t u = R.from; u < R.to; ++u) {
      double ex = std::fabs(px - X[u]), ey = std::fabs(py - Y[u]), ez = std::fabs(pz - Z[u]);
      ex = std::min(ex, Px - ex);
      ey = std::min(ey, Py - ey);
      ez = std::min(ez, Pz - ez);
      hits[nh] = u;
      nh += ex * ex + ey * ey + ez * ez < boundDouble;
    }
  }
  return nh;
}

// The distance formula (PairDistance) for slots t and u.
inline double PairSearch::Distance(int32_t t, int32_t u) const {
  auto component = [this](int64_t diff, int a) {
    const double d = static_cast<double>(diff) * 0.01;
    if (diff <= plain[a] && diff >= -plain[a]) return d;
    return d - RoundHalfDown(d / box[a]) * box[a];
  };
  const double ex = component(int64_t{rx[t]} - rx[u], 0);
  const double ey = component(int64_t{ry[t]} - ry[u], 1);
  const double ez = component(int64_t{rz[t]} - rz[u], 2);
  return std::sqrt(ex * ex + ey * ey + ez * ez);
}

// The exact test against the cut-off of the two atoms' types.
inline bool PairSearch::Bonded(int32_t t, int32_t u) const {
  const double c = cut[static_cast<size_t>(ty[t]) * static_cast<size_t>(types) + static_cast<size_t>(ty[u])];
  return c > 0 && Distance(t, u) < c;
}

void PairSearch::Search(int32_t zBegin, int32_t zEnd, Worker& w) {
  const int32_t mx = axis[0].m, my = axis[1].m;
  int32_t* hits = w.hits.data();
  int32_t* count = w.count.data();
  Range ranges[20];
  auto keep = [&](int32_t i, int32_t j) {
    ++count[i];
    ++count[j];
    if (w.found < keepCap) {
      if (static_cast<size_t>(w.found) == w.pairs.size())
        w.pairs.resize(static_cast<size_t>(std::min<int64_t>(keepCap, std::max<int64_t>(1024, 2 * w.found))));
      w.pairs[static_cast<size_t>(w.found)] = static_cast<uint64_t>(i) << 32 | static_cast<uint32_t>(j);
    } else if (stopOver) {
      over.store(true, std::memory_order_relaxed);
    }
    ++w.found;
  };
  for (int32_t cz = zBegin; cz < zEnd; ++cz) {
    for (int32_t cy = 0; cy < my; ++cy) {
      for (int32_t cx = 0; cx < mx; ++cx) {
        const size_t cell = (static_cast<size_t>(cz) * static_cast<size_t>(my) + static_cast<size_t>(cy)) *
                                static_cast<size_t>(mx) + static_cast<size_t>(cx);
        const int32_t begin = start[cell], end = start[cell + 1];
        if (begin == end) continue;
        if (over.load(std::memory_order_relaxed)) return;
        // Each pair once: the later atoms of the cell and the 13 cells that
        // follow it in cell order.
        const int nr = 1 + Ranges(cx, cy, cz, true, ranges + 1);
        for (int32_t t = begin; t < end; ++t) {
          ranges[0] = {t + 1, end, 0, 0, 0};
          const double qx = single ? fx[t] : dx[t], qy = single ? fy[t] : dy[t], qz = single ? fz[t] : dz[t];
          const int nh = Gather(ranges, nr, qx, qy, qz, hits);
          for (int k = 0; k < nh; ++k) {
            const int32_t u = hits[k];
            if (Bonded(t, u)) keep(std::min(atom[t], atom[u]), std::max(atom[t], atom[u]));
          }
        }
      }
    }
  }
}

// The partners above atom i, ascending, into `found` with -1 behind them.
void PairSearch::Partners(int32_t i) {
  const int32_t t = slotOf[i];
  const size_t mx = static_cast<size_t>(axis[0].m), my = static_cast<size_t>(axis[1].m);
  const size_t cell = static_cast<size_t>(cellOf[i]);
  Range ranges[20];
  // The 27 cells around its own, that one included.
  const int nr = Ranges(static_cast<int32_t>(cell % mx), static_cast<int32_t>(cell / mx % my),
                        static_cast<int32_t>(cell / mx / my), false, ranges);
  int32_t* hits = workers[0].hits.data();
  const int nh = single ? Gather(ranges, nr, fx[t], fy[t], fz[t], hits) : Gather(ranges, nr, dx[t], dy[t], dz[t], hits);
  int nf = 0;
  for (int k = 0; k < nh; ++k) {
    const int32_t u = hits[k];
    if (atom[u] > i && Bonded(t, u)) found[nf++] = atom[u];
  }
  std::sort(found.begin(), found.begin() + nf);
  found[nf] = -1;
}

int64_t PairSearch::Store(Bond* bonds, int64_t capacity) {
  int64_t total = 0;
  for (const Worker& w : workers) total += w.found;
  if (total > capacity || total > INT32_MAX) {
    // Only the first `capacity` bonds are wanted: atom by atom until they are stored.
    int64_t put = 0;
    for (int32_t i = 0; i < n && put < capacity; ++i) {
      Partners(i);
      for (const int32_t* j = found.data(); *j >= 0 && put < capacity; ++j) bonds[put++] = {kMixedBondCode, i + 1, *j + 1};
    }
    for (int64_t k = put; k < capacity; ++k) bonds[k] = Bond{};
    return total;
  }
  // Every bond was kept: a counting sort on the first atom, then the few
  // second atoms of each put in order where they are.
  if (sorted.size() < static_cast<size_t>(total)) sorted.resize(static_cast<size_t>(total));
  int32_t* off = offsets.data();
  std::fill(off, off + n + 1, 0);
  for (const Worker& w : workers)
    for (int64_t k = 0; k < w.found; ++k) ++off[(w.pairs[static_cast<size_t>(k)] >> 32) + 1];
  int32_t largest = 0;
  for (int32_t v = 0; v < n; ++v) {
    largest = std::max(largest, off[v + 1]);
    off[v + 1] += off[v];
  }
  uint64_t* keys = sorted.data();
  for (const Worker& w : workers) {
    const uint64_t* pairs = w.pairs.data();
    for (int64_t k = 0; k < w.found; ++k) keys[off[pairs[k] >> 32]++] = pairs[k];
  }
  if (largest <= 32) {  // as the group rule's; not measured on its own
    for (int64_t k = 1; k < total; ++k) {
      const uint64_t v = keys[k];
      int64_t p = k;
      for (; p > 0 && keys[p - 1] > v; --p) keys[p] = keys[p - 1];
      keys[p] = v;
    }
  } else {
    int32_t begin = 0;
    for (int32_t v = 0; v < n; ++v) {
      std::sort(keys + begin, keys + off[v]);
      begin = off[v];
    }
  }
  for (int64_t k = 0; k < total; ++k)
    bonds[k] = {kMixedBondCode, static_cast<int32_t>(keys[k] >> 32) + 1, static_cast<int32_t>(keys[k]) + 1};
  for (int64_t k = total; k < capacity; ++k) bonds[k] = Bond{};
  return total;
}

}  // namespace

struct PairBondFinder::Impl : PairSearch {
  using PairSearch::PairSearch;
};

PairBondFinder::PairBondFinder(int64_t atoms, const double box[3], const bool periodic[3], const PairCutoffs& cutoffs)
    : impl_(new Impl(atoms, box, periodic, cutoffs)) {}

PairBondFinder::~PairBondFinder() { delete impl_; }

int64_t PairBondFinder::Find(const SceneCoords& s, const int32_t* type, Bond* bonds, int64_t capacity,
                             int32_t* bondCount, PartRunner* runner, bool stopOverCapacity) {
  PairSearch& m = *impl_;
  if (capacity < 0) capacity = 0;
  const int32_t n = m.n;
  m.stopOver = stopOverCapacity;
  m.over.store(false, std::memory_order_relaxed);
  m.keepCap = std::min<int64_t>(capacity, INT32_MAX);
  for (PairSearch::Worker& w : m.workers) w.found = 0;
  if (m.offsets.size() != static_cast<size_t>(n) + 1) {
    // Arrays of the search for bonds alone (the distance pass has none).
    m.offsets.assign(static_cast<size_t>(n) + 1, 0);
    m.found.assign(static_cast<size_t>(n) + 1, 0);
    m.workers[0].count.assign(static_cast<size_t>(n), 0);
  }
  std::fill(m.workers[0].count.begin(), m.workers[0].count.end(), 0);
  m.workers[1].counted = false;
  if (n >= 2 && m.reach > 0) {
    m.Frame(s);
    m.Sort(s, type);
    const int32_t mz = m.axis[2].m;
    if (runner == nullptr) {
      m.Search(0, mz, m.workers[0]);
    } else {
      PairSearch::Worker& helper = m.workers[1];
      if (helper.hits.size() != m.workers[0].hits.size()) helper.hits.assign(m.workers[0].hits.size(), 0);
      if (helper.count.size() != static_cast<size_t>(n)) helper.count.assign(static_cast<size_t>(n), 0);
      helper.counted = true;
      // Slabs of cells along z, small enough that neither thread waits long
      // for the other's last. As the group rule's: bench/HISTORY.md (2026-12-16, later).
      const int parts = std::min<int32_t>(mz, 24);
      runner->Run(parts, [&m, mz, parts](int part, int worker) {
        m.Search(static_cast<int32_t>(int64_t{mz} * part / parts), static_cast<int32_t>(int64_t{mz} * (part + 1) / parts),
                 m.workers[worker]);
      });
    }
  }
  int64_t total = m.workers[0].found + m.workers[1].found;
  if (m.over.load(std::memory_order_relaxed)) {
    if (m.workers[1].counted) std::fill(m.workers[1].count.begin(), m.workers[1].count.end(), 0);
    return total;
  }
  total = m.Store(bonds, capacity);
  const int32_t* mine = m.workers[0].count.data();
  if (m.workers[1].counted) {
    int32_t* theirs = m.workers[1].count.data();
    for (int32_t i = 0; i < n; ++i) {
      bondCount[i] = mine[i] + theirs[i];
      theirs[i] = 0;
    }
  } else {
    std::copy(mine, mine + n, bondCount);
  }
  return total;
}

namespace {

// The radial distribution pass. Its reach is 1.75 times the distance at
// which an atom has its twelfth neighbour, from a few atoms picked across the scene:
// local, so a droplet in a big box or a layer in a slab is measured by its
// own density, and far enough for the first minimum of liquids (about 1.5
// neighbour distances), the second shell of crystals, and the O-O shell of
// water.
constexpr int kReachProbes = 16;
constexpr int kReachNeighbour = 12;
constexpr double kReachFactor = 1.75;
// Atoms of each type whose neighbours are counted: all of a type up to this
// many, else this many spread over the type. Some 60 partners each in
// reach: about 6e4 distances for the whole pass on a one-type liquid.
// bench/HISTORY.md (2026-12-18): the pass 3.0-3.7 ms against a scene's search 4.7-6.6.
constexpr int32_t kCentresPerType = 1024;
constexpr int kBins = 256;
// A first peak is a local maximum at least this part of the highest; a
// minimum ends where the curve rises again by this part of its peak.
constexpr double kPeakShare = 0.5;
constexpr double kRise = 0.1;

// Hundredths from each of a few atoms to its twelfth neighbour, median: the
// minimum image along the periodic axes (an estimate).
double TwelfthNeighbour(const SceneCoords& s, int32_t n, const double box[3], const bool periodic[3]) {
  // Stored coordinates lie in the box along periodic axes (within a
  // hundredth): a difference is folded once. Single precision will do for
  // an estimate, and lets the squares of one probe be taken four or eight
  // at a time before the few close ones are picked.
  float fold[3];
  for (int a = 0; a < 3; ++a) fold[a] = periodic[a] ? static_cast<float>(box[a] * 100) : INFINITY;
  std::vector<float> sq(static_cast<size_t>(n));
  std::vector<double> found;
  const int probes = std::min<int32_t>(kReachProbes, n);
  for (int p = 0; p < probes; ++p) {
    const int32_t i = static_cast<int32_t>((2 * int64_t{p} + 1) * n / (2 * probes));
    const float qx = static_cast<float>(s.x[i]), qy = static_cast<float>(s.y[i]), qz = static_cast<float>(s.z[i]);
    int32_t j = 0;
#if defined(__SSE2__)
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 Qx = _mm_set1_ps(qx), Qy = _mm_set1_ps(qy), Qz = _mm_set1_ps(qz);
    const __m128 Fx = _mm_set1_ps(fold[0]), Fy = _mm_set1_ps(fold[1]), Fz = _mm_set1_ps(fold[2]);
    auto axis = [&](const int32_t* c, __m128 q, __m128 f) {
      const __m128 d = _mm_andnot_ps(sign, _mm_sub_ps(q, _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)))));
      const __m128 e = _mm_min_ps(d, _mm_andnot_ps(sign, _mm_sub_ps(f, d)));
      return _mm_mul_ps(e, e);
    };
    for (; j + 4 <= n; j += 4)
      _mm_storeu_ps(sq.data() + j, _mm_add_ps(_mm_add_ps(axis(s.x + j, Qx, Fx), axis(s.y + j, Qy, Fy)), axis(s.z + j, Qz, Fz)));
#endif
    for (; j < n; ++j) {
      float dx = std::fabs(qx - static_cast<float>(s.x[j])), dy = std::fabs(qy - static_cast<float>(s.y[j])),
            dz = std::fabs(qz - static_cast<float>(s.z[j]));
      dx = std::min(dx, std::fabs(fold[0] - dx));
      dy = std::min(dy, std::fabs(fold[1] - dy));
      dz = std::min(dz, std::fabs(fold[2] - dz));
      sq[static_cast<size_t>(j)] = (dx * dx + dy * dy) + dz * dz;
    }
    sq[static_cast<size_t>(i)] = INFINITY;
    float best[kReachNeighbour];
    int have = 0;
    float worst = INFINITY;  // the twelfth so far
    for (int32_t j = 0; j < n; ++j) {
      const float v = sq[static_cast<size_t>(j)];
      if (v >= worst) continue;
      int k = have < kReachNeighbour ? have++ : have - 1;
      for (; k > 0 && best[k - 1] > v; --k) best[k] = best[k - 1];
      best[k] = v;
      if (have == kReachNeighbour) worst = best[have - 1];
    }
    if (have > 0 && best[have - 1] < INFINITY) found.push_back(std::sqrt(static_cast<double>(best[have - 1])));
  }
  if (found.empty()) return 0;
  std::nth_element(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(found.size() / 2), found.end());
  return found[found.size() / 2];
}

// The first shell in a histogram of distances (kBins bins of `bin` length
// units): where g(r) has its first peak, and the cut-off between that peak
// and where g(r) rises again; both 0 when no shell is resolved in reach.
struct Shell {
  double peak = 0, cutoff = 0;
};

Shell FirstMinimum(const std::vector<double>& counts, double bin) {
  std::vector<double> g(kBins, 0.0);
  double total = 0;
  for (int k = 0; k < kBins; ++k) {
    total += counts[static_cast<size_t>(k)];
    // Per shell volume: the shape of g(r), up to a constant.
    const double shell = (k + 1.0) * (k + 1.0) * (k + 1.0) - 1.0 * k * k * k;
    g[static_cast<size_t>(k)] = counts[static_cast<size_t>(k)] / shell;
  }
  if (total == 0) return {};
  // Binomial smoothing (1 4 6 4 1), more passes for fewer counts: about 50
  // counts a bin at least, so that noise does not make a minimum.
  const int passes = std::clamp(static_cast<int>(std::ceil(50.0 * kBins / total)), 1, 8);
  std::vector<double> h(kBins);
  for (int p = 0; p < passes; ++p) {
    for (int k = 0; k < kBins; ++k) {
      double sum = 0, weight = 0;
      static constexpr double w[5] = {1, 4, 6, 4, 1};
      for (int d = -2; d <= 2; ++d) {
        const int j = k + d;
        if (j < 0 || j >= kBins) continue;
        sum += w[d + 2] * g[static_cast<size_t>(j)];
        weight += w[d + 2];
      }
      h[static_cast<size_t>(k)] = sum / weight;
    }
    g.swap(h);
  }
  const double highest = *std::max_element(g.begin(), g.end());
  if (!(highest > 0)) return {};
  int peak = -1;
  for (int k = 0; k < kBins && peak < 0; ++k) {
    const double v = g[static_cast<size_t>(k)];
    const bool rising = k == 0 || v >= g[static_cast<size_t>(k) - 1];
    const bool falling = k + 1 == kBins || v > g[static_cast<size_t>(k) + 1];
    if (rising && falling && v >= kPeakShare * highest) peak = k;
  }
  if (peak < 0 || peak + 1 >= kBins) return {};  // no shell resolved in reach
  // Down from the peak to the lowest point before the curve rises again; a
  // run of equal lowest values (the empty gap between two shells of a
  // crystal) gives its middle.
  const double rise = kRise * g[static_cast<size_t>(peak)];
  double low = g[static_cast<size_t>(peak)];
  int first = peak, last = peak;
  bool risen = false;
  for (int k = peak + 1; k < kBins; ++k) {
    const double v = g[static_cast<size_t>(k)];
    if (v < low) {
      low = v;
      first = last = k;
    } else if (v == low && last == k - 1) {
      last = k;
    } else if (v >= low + rise) {
      risen = true;
      break;
    }
  }
  if (!risen && last + 1 >= kBins) return {};  // still falling at the reach
  return {(peak + 0.5) * bin, 0.5 * (first + last + 1) * bin};
}

}  // namespace

PairCutoffs CutoffsFromDistances(const SceneCoords& s, const int32_t* type, int types, const double box[3],
                                 const bool periodic[3]) {
  PairCutoffs out(types > 0 ? types : 0);
  const int32_t n = s.n1 + s.n2;
  if (n < 2 || types <= 0) return out;
  const double reach = kReachFactor * TwelfthNeighbour(s, n, box, periodic);  // hundredths
  if (!(reach > 0)) return out;
  PairCutoffs one(1);
  one.Set(0, 0, reach * 0.01);
  // The finder's cells, one cut-off wide: every pair in reach is a candidate.
  std::vector<int32_t> zero(static_cast<size_t>(n), 0);
  PairSearch cells(n, box, periodic, one);
  cells.Frame(s);
  cells.Sort(s, zero.data());
  // Distances from centres of type a to partners of type b, counts[a][b],
  // in kBins bins up to the reach; only pairs of types that meet have bins.
  const double bin = reach * 0.01 / kBins;
  const size_t nt = static_cast<size_t>(types);
  std::vector<std::vector<double>> counts(nt * nt);
  std::vector<int32_t> members(static_cast<size_t>(types), 0), seen(static_cast<size_t>(types), 0);
  for (int32_t i = 0; i < n; ++i) ++members[static_cast<size_t>(type[i])];
  std::vector<int32_t>& hits = cells.workers[0].hits;
  for (int32_t i = 0; i < n; ++i) {
    // Centres spread evenly over each type's atoms.
    const size_t ti = static_cast<size_t>(type[i]);
    const int64_t k = seen[ti]++;
    const int64_t m = members[ti];
    if (m > kCentresPerType && k * kCentresPerType / m == (k + 1) * kCentresPerType / m) continue;
    const int32_t t = cells.slotOf[i];
    const size_t cell = static_cast<size_t>(cells.cellOf[i]);
    const size_t mx = static_cast<size_t>(cells.axis[0].m), my = static_cast<size_t>(cells.axis[1].m);
    Range ranges[20];
    const int nr = cells.Ranges(static_cast<int32_t>(cell % mx), static_cast<int32_t>(cell / mx % my),
                                static_cast<int32_t>(cell / mx / my), false, ranges);
    const int nh = cells.single ? cells.Gather(ranges, nr, cells.fx[t], cells.fy[t], cells.fz[t], hits.data())
                                : cells.Gather(ranges, nr, cells.dx[t], cells.dy[t], cells.dz[t], hits.data());
    for (int h = 0; h < nh; ++h) {
      const int32_t u = hits[static_cast<size_t>(h)];
      const int32_t j = cells.atom[static_cast<size_t>(u)];
      if (j == i) continue;
      const double r = cells.Distance(t, u);
      const int b = static_cast<int>(r / bin);
      if (b >= kBins) continue;
      std::vector<double>& c = counts[ti * nt + static_cast<size_t>(type[j])];
      if (c.empty()) c.assign(kBins, 0.0);
      // Centres of a type picked one in `m / kCentresPerType` count as many.
      c[static_cast<size_t>(b)] += m > kCentresPerType ? static_cast<double>(m) / kCentresPerType : 1.0;
    }
  }
  // The first shell around each type, whatever the partners': a pair is
  // bonded up to its own first minimum, but not beyond the first shell of
  // both its types. A pair that first meets in a later shell of the
  // structure (Au-Au in Cu3Au, O-O and H-H across water molecules) is no
  // bond.
  std::vector<double> around(nt, 0.0), sum(kBins);
  auto add = [&sum](const std::vector<double>& c) {
    for (size_t k = 0; k < c.size(); ++k) sum[k] += c[k];
  };
  for (size_t a = 0; a < nt; ++a) {
    std::fill(sum.begin(), sum.end(), 0.0);
    for (size_t b = 0; b < nt; ++b) add(counts[a * nt + b]);
    around[a] = FirstMinimum(sum, bin).cutoff;
  }
  for (size_t a = 0; a < nt; ++a)
    for (size_t b = a; b < nt; ++b) {
      if (counts[a * nt + b].empty() && counts[b * nt + a].empty()) continue;
      std::fill(sum.begin(), sum.end(), 0.0);
      add(counts[a * nt + b]);
      if (a != b) add(counts[b * nt + a]);
      const Shell own = FirstMinimum(sum, bin);
      const double shell = std::max(around[a], around[b]);
      if (!(own.cutoff > 0) || !(own.peak < shell)) continue;
      // Thousandths of the length unit: printed with three decimals, the
      // cut-off is given back as it was.
      out.Set(static_cast<int>(a), static_cast<int>(b), std::round(std::min(own.cutoff, shell) * 1000) / 1000);
    }
  return out;
}

}  // namespace qzconv
