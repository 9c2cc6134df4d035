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

// The candidate filter works on centred coordinates in floating point, which
// differ from the exact formula's components by far less than a millionth of
// a hundredth; it lets through every pair whose squared distance is within
// this factor of the cutoff's, and the exact test decides.
constexpr double kFilterSlack = 1 + 1e-6;

// The cutoffs in hundredths: whole numbers, so that the squared distance of
// two stored coordinates can be compared with them exactly.
constexpr int64_t kHundredthsGroup1 = 200, kHundredthsMixed = 300, kHundredthsGroup2 = 350;
static_assert(kHundredthsGroup1 == kCutoffGroup1 * 100 && kHundredthsMixed == kCutoffMixed * 100 &&
              kHundredthsGroup2 == kCutoffGroup2 * 100);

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
  const double dx = MinimumImage(s.x[a], s.x[b], box[0]);
  const double dy = MinimumImage(s.y[a], s.y[b], box[1]);
  const double dz = MinimumImage(s.z[a], s.z[b], box[2]);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

BondFinder::BondFinder(int32_t n1, int32_t n2, double lx, double ly, double lz)
    : n1_(n1 > 0 ? n1 : 0), n2_(n2 > 0 ? n2 : 0), box_{lx, ly, lz} {
  for (int a = 0; a < 3; ++a) {
    period_[a] = box_[a] * 100;
    // 0.49 of the box keeps |d / L| clear of 0.5 whatever the rounding.
    // Differences of 32-bit coordinates stay below 2^33.
    const double bound = std::floor(box_[a] * 49);
    plain_[a] = bound > 0 ? (bound < 0x1p40 ? static_cast<int64_t>(bound) : int64_t{1} << 40) : 0;
  }
  // Pass B searches the group-2 cells of pass C: they are wider than its cutoff.
  PlanGrid(g1_, 0, n1_, kCutoffGroup1);
  PlanGrid(g2_, n1_, n2_, kCutoffGroup2);
  const size_t most = static_cast<size_t>(std::max(n1_, n2_)) + 1;
  hits_.assign(most, 0);
  found_.assign(most, 0);
  offsets_.assign(most, 0);
  neighbours_.assign(static_cast<size_t>(n1_), 0);
}

void BondFinder::PlanGrid(Grid& g, int32_t first, int32_t count, double cutoff) const {
  g.first = first;
  g.count = count;
  // About two cells per atom at most: memory stays linear in the atoms
  // however large the box; a box too large for that gets wider cells.
  const double cap = 2.0 * count + 27.0;
  double width = cutoff * kCellMargin;
  for (;;) {
    double cells = 1;
    for (int a = 0; a < 3; ++a) {
      const double m = std::isfinite(period_[a]) ? std::floor(box_[a] / width) : 1;
      // Fewer than three cells would make a neighbour appear twice; one cell
      // then spans the axis and every pair along it is a candidate.
      g.m[a] = (m >= 3 && m <= kMaxCellsPerAxis) ? static_cast<int32_t>(m)
                                                 : (m > kMaxCellsPerAxis ? kMaxCellsPerAxis : 1);
      cells *= g.m[a];
    }
    if (cells <= cap) break;
    width *= 1.25;
  }
  g.fold = false;
  for (int a = 0; a < 3; ++a) {
    g.perHundredth[a] = g.m[a] / period_[a];
    g.fold = g.fold || g.m[a] == 1;
  }
  g.start.assign(static_cast<size_t>(g.m[0]) * static_cast<size_t>(g.m[1]) * static_cast<size_t>(g.m[2]) + 1, 0);
  g.atom.assign(static_cast<size_t>(count), 0);
  g.x.assign(static_cast<size_t>(count), 0);
  g.y.assign(static_cast<size_t>(count), 0);
  g.z.assign(static_cast<size_t>(count), 0);
}

double BondFinder::Centre(int32_t v, int axis) const {
  const double p = period_[axis];
  double w = v;
  if (w > 0.5 * p || w < -0.5 * p) w -= std::floor(w / p + 0.5) * p;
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
  const int32_t count = g.count;
  const size_t mx = static_cast<size_t>(g.m[0]), my = static_cast<size_t>(g.m[1]);
  fill_.resize(static_cast<size_t>(count));  // once per run: the cell of every atom
  std::fill(g.start.begin(), g.start.end(), 0);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = g.first + k;
    const size_t cell = (static_cast<size_t>(CellOf(g, Centre(s.z[i], 2), 2)) * my +
                         static_cast<size_t>(CellOf(g, Centre(s.y[i], 1), 1))) * mx +
                        static_cast<size_t>(CellOf(g, Centre(s.x[i], 0), 0));
    fill_[k] = static_cast<int32_t>(cell);
    ++g.start[cell + 1];
  }
  for (size_t c = 1; c < g.start.size(); ++c) g.start[c] += g.start[c - 1];
  // A stable counting sort: ascending atom numbers within each cell. The
  // start of each cell moves along as it fills and is put back afterwards.
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = g.first + k;
    const int32_t slot = g.start[static_cast<size_t>(fill_[k])]++;
    g.atom[slot] = i;
    g.x[slot] = Centre(s.x[i], 0);
    g.y[slot] = Centre(s.y[i], 1);
    g.z[slot] = Centre(s.z[i], 2);
  }
  for (size_t c = g.start.size() - 1; c > 0; --c) g.start[c] = g.start[c - 1];
  g.start[0] = 0;
}

int BondFinder::Ranges(const Grid& g, int32_t cx, int32_t cy, int32_t cz, bool half, Range* out) const {
  const int32_t mx = g.m[0], my = g.m[1], mz = g.m[2];
  const int32_t* start = g.start.data();
  int n = 0;
  auto add = [&](size_t from, size_t to, double sx, double sy, double sz) {
    if (start[to] > start[from]) out[n++] = {start[from], start[to], sx, sy, sz};
  };
  const int dzLow = (mz == 1 || half) ? 0 : -1, dzHigh = mz == 1 ? 0 : 1;
  for (int dz = dzLow; dz <= dzHigh; ++dz) {
    int32_t z = cz + dz;
    double sz = 0;
    if (z < 0) {
      z += mz;
      sz = period_[2];
    } else if (z >= mz) {
      z -= mz;
      sz = -period_[2];
    }
    const int dyLow = (my == 1 || (half && dz == 0)) ? 0 : -1, dyHigh = my == 1 ? 0 : 1;
    for (int dy = dyLow; dy <= dyHigh; ++dy) {
      int32_t y = cy + dy;
      double sy = 0;
      if (y < 0) {
        y += my;
        sy = period_[1];
      } else if (y >= my) {
        y -= my;
        sy = -period_[1];
      }
      const size_t row = (static_cast<size_t>(z) * static_cast<size_t>(my) + static_cast<size_t>(y)) *
                         static_cast<size_t>(mx);
      if (half && dz == 0 && dy == 0) {
        // The cell itself is the caller's; of this row only the next cell.
        if (mx == 1) continue;
        if (cx + 1 < mx) add(row + cx + 1, row + cx + 2, 0, sy, sz);
        else add(row, row + 1, -period_[0], sy, sz);
      } else if (mx == 1) {
        add(row, row + 1, 0, sy, sz);
      } else if (cx >= 1 && cx <= mx - 2) {
        // Three neighbouring cells along x are one run of slots.
        add(row + cx - 1, row + cx + 2, 0, sy, sz);
      } else if (cx == 0) {
        add(row, row + 2, 0, sy, sz);
        add(row + mx - 1, row + mx, period_[0], sy, sz);
      } else {
        add(row + mx - 2, row + mx, 0, sy, sz);
        add(row, row + 1, -period_[0], sy, sz);
      }
    }
  }
  return n;
}

int BondFinder::Gather(const Grid& g, const Range* ranges, int nr, double qx, double qy, double qz, double bound,
                       int nh) {
  int32_t* hits = hits_.data();
  const double* X = g.x.data();
  const double* Y = g.y.data();
  const double* Z = g.z.data();
  // No branch on the distance: each candidate is written and counted only
  // when close, which the processor cannot predict.
  if (!g.fold) {
    for (int r = 0; r < nr; ++r) {
      const Range& R = ranges[r];
      const double px = qx + R.sx, py = qy + R.sy, pz = qz + R.sz;
      for (int32_t u = R.from; u < R.to; ++u) {
        const double dx = px - X[u], dy = py - Y[u], dz = pz - Z[u];
        hits[nh] = u;
        nh += dx * dx + dy * dy + dz * dz < bound;
      }
    }
  } else {
    const double Px = period_[0], Py = period_[1], Pz = period_[2];
    for (int r = 0; r < nr; ++r) {
      const Range& R = ranges[r];
      const double px = qx + R.sx, py = qy + R.sy, pz = qz + R.sz;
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

bool BondFinder::Bonded(const SceneCoords& s, int32_t a, int32_t b, double cutoff, int64_t hundredths) const {
  const int64_t dx = int64_t{s.x[a]} - s.x[b];
  const int64_t dy = int64_t{s.y[a]} - s.y[b];
  const int64_t dz = int64_t{s.z[a]} - s.z[b];
  if (Abs(dx) <= plain_[0] && Abs(dy) <= plain_[1] && Abs(dz) <= plain_[2] && Abs(dx) < hundredths &&
      Abs(dy) < hundredths && Abs(dz) < hundredths) {
    // Each component is then the difference times 0.01, and the formula's
    // rounding errors (a few parts in 1e16) cannot move a squared distance
    // across the cutoff's unless it is exactly the cutoff's.
    const int64_t sq = dx * dx + dy * dy + dz * dz, c2 = hundredths * hundredths;
    if (sq != c2) return sq < c2;
  }
  const double ex = Component(dx, plain_[0], box_[0]);
  const double ey = Component(dy, plain_[1], box_[1]);
  const double ez = Component(dz, plain_[2], box_[2]);
  return std::sqrt(ex * ex + ey * ey + ez * ez) < cutoff;
}

template <class OnPair>
void BondFinder::SameGroupPairs(const Grid& g, const SceneCoords& s, double cutoff, OnPair&& onPair) {
  const int64_t hundredths = std::llround(cutoff * 100);
  const double bound = static_cast<double>(hundredths * hundredths) * kFilterSlack;
  const int32_t* start = g.start.data();
  const int32_t* atom = g.atom.data();
  Range ranges[20];
  size_t cell = 0;
  for (int32_t cz = 0; cz < g.m[2]; ++cz) {
    for (int32_t cy = 0; cy < g.m[1]; ++cy) {
      for (int32_t cx = 0; cx < g.m[0]; ++cx, ++cell) {
        const int32_t begin = start[cell], end = start[cell + 1];
        if (begin == end) continue;
        // Each pair once: the later atoms of this cell and the 13 cells that
        // follow it. A run that continues this cell's slots joins its tail.
        const int nr = Ranges(g, cx, cy, cz, true, ranges + 1);
        const bool joined = nr > 0 && ranges[1].from == end && ranges[1].sx == 0 && ranges[1].sy == 0 &&
                            ranges[1].sz == 0;
        Range* own = joined ? ranges + 1 : ranges;
        const int32_t tailEnd = joined ? ranges[1].to : end;
        const int count = nr + (joined ? 0 : 1);
        for (int32_t t = begin; t < end; ++t) {
          *own = {t + 1, tailEnd, 0, 0, 0};
          const int nh = Gather(g, own, count, g.x[t], g.y[t], g.z[t], bound, 0);
          const int32_t a = atom[t];
          for (int k = 0; k < nh; ++k) {
            const int32_t b = atom[hits_[k]];
            if (Bonded(s, a, b, cutoff, hundredths)) onPair(std::min(a, b), std::max(a, b));
          }
        }
      }
    }
  }
}

template <class OnPair>
void BondFinder::MixedPairs(const SceneCoords& s, OnPair&& onPair) {
  const double bound = static_cast<double>(kHundredthsMixed * kHundredthsMixed) * kFilterSlack;
  Range ranges[20];
  // Group-1 atoms in the order of their own cells: neighbouring queries
  // read neighbouring group-2 cells.
  for (int32_t t = 0; t < g1_.count; ++t) {
    const double qx = g1_.x[t], qy = g1_.y[t], qz = g1_.z[t];
    const int nr = Ranges(g2_, CellOf(g2_, qx, 0), CellOf(g2_, qy, 1), CellOf(g2_, qz, 2), false, ranges);
    const int nh = Gather(g2_, ranges, nr, qx, qy, qz, bound, 0);
    const int32_t i = g1_.atom[t];
    for (int k = 0; k < nh; ++k) {
      const int32_t j = g2_.atom[hits_[k]];
      if (Bonded(s, i, j, kCutoffMixed, kHundredthsMixed)) onPair(i, j);
    }
  }
}

void BondFinder::PartnersOf(const Grid& g, const SceneCoords& s, int32_t i, double cutoff, bool above) {
  const int64_t hundredths = std::llround(cutoff * 100);
  const double bound = static_cast<double>(hundredths * hundredths) * kFilterSlack;
  const double qx = Centre(s.x[i], 0), qy = Centre(s.y[i], 1), qz = Centre(s.z[i], 2);
  Range ranges[20];
  const int nr = Ranges(g, CellOf(g, qx, 0), CellOf(g, qy, 1), CellOf(g, qz, 2), false, ranges);
  const int nh = Gather(g, ranges, nr, qx, qy, qz, bound, 0);
  int32_t* found = found_.data();
  int nf = 0;
  for (int k = 0; k < nh; ++k) {
    const int32_t j = g.atom[hits_[k]];
    if ((!above || j > i) && Bonded(s, i, j, cutoff, hundredths)) found[nf++] = j;
  }
  std::sort(found, found + nf);
  found[nf] = -1;  // end mark
}

int64_t BondFinder::RunPass(int pass, const SceneCoords& s, Bond* bonds, int64_t& stored, int64_t capacity) {
  const int64_t room = capacity - stored;
  int64_t found = 0, kept = 0;
  auto keep = [&](int32_t first, int32_t second) {
    ++found;
    if (kept < room) {
      if (static_cast<size_t>(kept) == pairs_.size())
        pairs_.resize(static_cast<size_t>(std::min<int64_t>(room, std::max<int64_t>(1024, 2 * kept))));
      pairs_[static_cast<size_t>(kept++)] = static_cast<uint64_t>(first) << 32 | static_cast<uint32_t>(second);
    }
  };
  if (pass == 0) {
    SameGroupPairs(g1_, s, kCutoffGroup1, [&](int32_t i, int32_t j) {
      ++neighbours_[i];
      ++neighbours_[j];
      keep(i, j);
    });
  } else if (pass == 1) {
    MixedPairs(s, keep);
  } else {
    SameGroupPairs(g2_, s, kCutoffGroup2, keep);
  }
  Bond* out = bonds + stored;
  const uint8_t code = kMixedBondCode;

  if (found > room) {
    // Only the first `room` bonds in pass order are wanted: atom by atom,
    // until they are stored.
    if (room == 0) return found;
    int64_t put = 0;
    const int32_t from = pass == 2 ? n1_ : 0, to = pass == 2 ? n1_ + n2_ : n1_;
    const Grid& g = pass == 0 ? g1_ : g2_;
    const double cutoff = pass == 0 ? kCutoffGroup1 : pass == 1 ? kCutoffMixed : kCutoffGroup2;
    for (int32_t i = from; i < to && put < room; ++i) {
      PartnersOf(g, s, i, cutoff, pass != 1);
      for (const int32_t* j = found_.data(); *j >= 0 && put < room; ++j)
        out[put++] = {pass == 0 ? Group1BondCode(PairDistance(s, i, *j, box_)) : code, i + 1, *j + 1};
    }
    stored += put;
    return found;
  }

  // Into pass order: a counting sort on the first atom, then the few second
  // atoms of each first atom sorted in place.
  const int32_t base = pass == 2 ? n1_ : 0, span = pass == 2 ? n2_ : n1_;
  int64_t* offsets = offsets_.data();
  std::fill(offsets, offsets + span + 1, 0);
  for (int64_t k = 0; k < kept; ++k) ++offsets[(pairs_[k] >> 32) - base + 1];
  for (int32_t f = 0; f < span; ++f) offsets[f + 1] += offsets[f];
  for (int64_t k = 0; k < kept; ++k) {
    const uint64_t key = pairs_[k];
    out[offsets[(key >> 32) - base]++].atom2 = static_cast<int32_t>(key & 0xffffffffu) + 1;
  }
  int64_t begin = 0;
  for (int32_t f = 0; f < span; ++f) {
    const int64_t end = offsets[f];
    if (end == begin) continue;
    const int32_t first = base + f + 1;
    for (int64_t k = begin + 1; k < end; ++k) {
      const int32_t v = out[k].atom2;
      int64_t p = k;
      for (; p > begin && out[p - 1].atom2 > v; --p) out[p].atom2 = out[p - 1].atom2;
      out[p].atom2 = v;
    }
    for (int64_t k = begin; k < end; ++k) {
      out[k].atom1 = first;
      out[k].code = pass == 0 ? Group1BondCode(PairDistance(s, first - 1, out[k].atom2 - 1, box_)) : code;
    }
    begin = end;
  }
  stored += kept;
  return found;
}

int64_t BondFinder::Find(const SceneCoords& s, Bond* bonds, int64_t capacity, uint8_t* color) {
  if (capacity < 0) capacity = 0;
  int64_t count = 0;
  int64_t stored = 0;
  std::fill(neighbours_.begin(), neighbours_.end(), 0);
  if (n1_ >= 2 || (n1_ >= 1 && n2_ >= 1)) FillGrid(g1_, s);
  if (n2_ >= 2 || (n1_ >= 1 && n2_ >= 1)) FillGrid(g2_, s);
  if (n1_ >= 2) count += RunPass(0, s, bonds, stored, capacity);            // group-1 pairs
  if (n1_ >= 1 && n2_ >= 1) count += RunPass(1, s, bonds, stored, capacity);  // mixed pairs
  if (n2_ >= 2) count += RunPass(2, s, bonds, stored, capacity);            // group-2 pairs
  for (int64_t k = stored; k < capacity; ++k) bonds[k] = Bond{};
  for (int32_t i = 0; i < n1_; ++i) color[i] = CoordinationColor(neighbours_[i]);
  return count;
}

}  // namespace qzconv
