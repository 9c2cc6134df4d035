#include "frame.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "draw_walk.h"
#include "fonts.h"
#include "huge_pages.h"
#include "lines.h"
#include "mainunit.h"
#include "project.h"
#include "worker.h"

namespace orbvue {

namespace {

constexpr int kLabelPointSize = 12;
constexpr int kParts = 4;  // pieces of each pass, taken by whichever core is free

// Atom flags.
constexpr uint8_t kProjected = 1, kBall = 2, kLabel = 4, kSorted = 8;
constexpr uint32_t kLabelSlot = 0x80000000u;  // in FrameScratch::ballSlot
static_assert(BallSprites::kSlots < kLabelSlot);

// A sort entry: the key's bits inverted above, the record number below, so
// that ascending entries run far to near and, at equal keys, in record order.
inline uint64_t Entry(float key, uint32_t index) {
  uint32_t bits;
  std::memcpy(&bits, &key, 4);
  return (uint64_t{~bits} << 32) | index;
}
inline uint32_t IndexOf(uint64_t e) { return static_cast<uint32_t>(e); }

// Three digits of 11, 11 and 10 bits over the key half.
constexpr int kDigits = 3;
constexpr int kBuckets = 2048;
inline uint32_t Digit(uint64_t e, int d) { return static_cast<uint32_t>(e >> (32 + 11 * d)) & (kBuckets - 1); }

struct Chunk {
  uint64_t* begin = nullptr;
  size_t count = 0;
  uint32_t hist[kBuckets];
};

// Draw items, one per sorted entry: a ball (sprite slot, pixel), a ball with
// a number (sprite slot, atom), or a bond (bond slot).
constexpr uint64_t kBondItem = uint64_t{1} << 63, kLabelItem = uint64_t{1} << 62;
inline uint64_t BallItem(uint32_t slot, int32_t x, int32_t y) {
  return (uint64_t{slot} << 32) | (static_cast<uint32_t>(static_cast<uint16_t>(x))) |
         (uint32_t{static_cast<uint16_t>(y)} << 16);
}

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// One stable pass of the radix sort from the chunks into `out`, on both
// cores; chunk histograms are counted already.
void Scatter(Chunk* chunks, int nChunks, uint64_t* out, int digit) {
  static thread_local uint32_t offsets[kParts * 2][kBuckets];
  uint32_t (*off)[kBuckets] = offsets;
  uint32_t sum = 0;
  for (int b = 0; b < kBuckets; ++b)
    for (int c = 0; c < nChunks; ++c) {
      off[c][b] = sum;
      sum += chunks[c].hist[b];
    }
  ForParts(nChunks, [&](int c) {
    uint32_t* o = off[c];
    const uint64_t* in = chunks[c].begin;
    const size_t n = chunks[c].count;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t e = in[i];
      out[o[Digit(e, digit)]++] = e;
    }
  });
}

// Sorts the entries of `chunks` (counted for digit 0) into one run. Returns
// the buffer that holds the result: `spare` or `other`.
uint64_t* RadixSort(Chunk* chunks, int nChunks, size_t n, uint64_t* spare, uint64_t* other) {
  Scatter(chunks, nChunks, spare, 0);
  uint64_t* in = spare;
  uint64_t* out = other;
  Chunk parts[kParts];
  for (int d = 1; d < kDigits; ++d) {
    const size_t step = (n + kParts - 1) / kParts;
    for (int c = 0; c < kParts; ++c) {
      const size_t b = std::min(n, c * step), e = std::min(n, b + step);
      parts[c].begin = in + b;
      parts[c].count = e - b;
    }
    ForParts(kParts, [&](int c) {
      std::memset(parts[c].hist, 0, sizeof parts[c].hist);
      for (size_t i = 0; i < parts[c].count; ++i) ++parts[c].hist[Digit(parts[c].begin[i], d)];
    });
    // A digit that every entry shares moves nothing.
    bool one = false;
    for (int b = 0; b < kBuckets && !one; ++b) {
      size_t t = 0;
      for (int c = 0; c < kParts; ++c) t += parts[c].hist[b];
      if (t == n) one = true;
      if (t != 0) break;
    }
    if (one) continue;
    Scatter(parts, kParts, out, d);
    std::swap(in, out);
  }
  return in;
}

void SetFixedPen(QPainter& painter, QRgb color) {
  QPen pen{QColor::fromRgb(color)};
  pen.setWidth(1);
  painter.setPen(pen);
}

// Box faces through QPainter, as the window has always drawn them.
class FacePainter : public ScenePainter {
 public:
  FacePainter(QPainter& painter, QRgb color) : painter_(painter), color_(color) {}
  void Face(const Pixel c[4], bool) override {
    SetFixedPen(painter_, color_);
    for (int i = 0; i < 4; ++i) {
      const Pixel& a = c[i];
      const Pixel& b = c[(i + 1) % 4];
      if (a.ok && b.ok) painter_.drawLine(a.x, a.y, b.x, b.y);
    }
  }
  void Ball(int, int, int, int) override {}
  void Label(int, int, int) override {}
  void Bond(int, int, int, int, int, int) override {}

 private:
  QPainter& painter_;
  QRgb color_;
};

// n pixels; runs of four or more in 16-byte pieces, the last one
// overlapping the one before.
inline void CopyRun(uint32_t* d, const uint32_t* s, int n) {
  if (n >= 4) {
    int k = 0;
    for (; k + 4 <= n; k += 4) std::memcpy(d + k, s + k, 16);
    if (k < n) std::memcpy(d + n - 4, s + n - 4, 16);
    return;
  }
  for (int k = 0; k < n; ++k) d[k] = s[k];
}

// The opaque runs of a sprite that fall in the band's rows.
inline void BlitRows(const PixelRows& t, const Sprite& s, int64_t left, int64_t top) {
  if (left >= t.width || left + s.size <= 0 || top >= t.rowEnd || top + s.size <= t.rowBegin) return;
  if (left >= 0 && left + s.size <= t.width && top >= t.rowBegin && top + s.size <= t.rowEnd) {
    // Wholly inside: no clipping. Runs are a few pixels long.
    uint32_t* origin = t.bits + top * t.stride + left;
    const uint32_t* pixels = s.pixels.data();
    for (const Sprite::Run& r : s.runs) {
      CopyRun(origin + r.row * t.stride + r.x, pixels + r.offset, r.length);
    }
    return;
  }
  for (const Sprite::Run& r : s.runs) {
    const int64_t y = top + r.row;
    if (y < t.rowBegin) continue;
    if (y >= t.rowEnd) break;  // runs go row by row
    int64_t x0 = left + r.x, x1 = x0 + r.length;
    const uint32_t* src = s.pixels.data() + r.offset;
    if (x0 < 0) {
      src -= x0;
      x0 = 0;
    }
    if (x1 > t.width) x1 = t.width;
    if (x1 <= x0) continue;
    CopyRun(t.bits + y * t.stride + x0, src, static_cast<int>(x1 - x0));
  }
}

inline bool BondAtomsValid(const qz::BondRecord& b, int32_t atoms) {
  return b.Atom1 >= 1 && b.Atom1 <= atoms && b.Atom2 >= 1 && b.Atom2 <= atoms;
}

}  // namespace

QImage NewPicture(int width, int height) {
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  if (width <= 0 || height <= 0 || bytes < (size_t{2} << 20)) return QImage(width, height, QImage::Format_RGB32);
  void* pixels = nullptr;
  try {
    pixels = qz::AllocateHuge(bytes);
  } catch (const std::bad_alloc&) {
    return QImage(width, height, QImage::Format_RGB32);  // a null picture if Qt cannot either
  }
  return QImage(static_cast<uchar*>(pixels), width, height, width * 4, QImage::Format_RGB32,
                [](void* p) { std::free(p); }, pixels);
}

void FillPicture(QImage& picture, uint32_t color) {
  const int H = picture.height(), W = picture.width();
  if (picture.format() != QImage::Format_RGB32 || H <= 0 || W <= 0) {
    picture.fill(color);
    return;
  }
  const uint32_t pixel = color | 0xff000000u;
  uint8_t* bits = picture.bits();
  const int64_t stride = picture.bytesPerLine();
  // One row filled, the others copied from it: a pixel loop over the whole
  // of a large picture is slow wherever the code is instrumented.
  ForParts(2, [&](int part) {
    const int y0 = static_cast<int>(int64_t{H} * part / 2), y1 = static_cast<int>(int64_t{H} * (part + 1) / 2);
    if (y0 >= y1) return;
    uint32_t* first = reinterpret_cast<uint32_t*>(bits + y0 * stride);
    std::fill(first, first + W, pixel);
    for (int y = y0 + 1; y < y1; ++y) std::memcpy(bits + y * stride, first, static_cast<size_t>(W) * 4);
  });
}

void DrawFrame(TMainForm& f, QPainter& painter) {
  using Clock = std::chrono::steady_clock;
  if (!f.Frame) f.Frame = std::make_unique<FrameScratch>();
  FrameScratch& s = *f.Frame;
  const Camera& cam = f.Cam;
  const int W = f.BackBitmap.width(), H = f.BackBitmap.height();
  const int32_t atoms = f.Traj.AtomTotal, bonds = f.Traj.BondTotal;
  const size_t records = static_cast<size_t>(atoms) + static_cast<size_t>(bonds);
  const int32_t m = f.Traj.MolType != 0 ? f.Traj.MolType : atoms;
  const int32_t molType = f.Traj.MolType;
  const bool fixNow = f.View.FixSliceNow;
  // Widened: the slab is -t..t, and -t of the most negative thickness has
  // no 32-bit value (a negative thickness is an empty slab).
  const int64_t fix = f.View.FixThickness, notFix = f.View.NotFixThickness;
  const double P = cam.PixelScale();
  const double half[3] = {0.5 * f.Buf.CurRegionSize[0], 0.5 * f.Buf.CurRegionSize[1], 0.5 * f.Buf.CurRegionSize[2]};
  BallSprites& balls = f.Sprites.Balls;
  const std::vector<int32_t>& spriteSize = balls.SpriteSize();
  const int classes = balls.ClassCount();
  // No ball is drawn larger than reaches across the picture.
  const int64_t diagonalCap = BallSprites::DrawSize(BallSprites::kMaxSpriteSize, W, H);

  if (f.Opt.Framed) {
    FacePainter faces(painter, ToQRgb(f.View.ForeColor));
    DrawFaces(f, faces, true);
  }

  s.screen.resize(2 * static_cast<size_t>(atoms));
  s.atomFlags.resize(static_cast<size_t>(atoms));
  s.ballSlot.resize(static_cast<size_t>(atoms));
  s.bondSorted.resize(static_cast<size_t>(bonds));
  if (s.sortSize != records) {
    // sortB is used as one run from its start, the lines as a spread over
    // the same length: large pages add at most one page to what they take.
    // sortA also holds a run at the start of each part, and stays small.
    s.sortA.reset(new uint64_t[records]);
    s.sortB = qz::NewHugeArray<uint64_t>(records);
    s.lines = qz::NewHugeArray<FrameScratch::BondLine>(records);
    s.lowerItems = qz::NewHugeArray<uint32_t>(records);
    s.sortSize = records;
  }
  if (s.bondLineSize != static_cast<size_t>(bonds)) {
    s.bondLine = qz::NewHugeArray<FrameScratch::BondLine>(static_cast<size_t>(bonds));
    s.bondLineSize = static_cast<size_t>(bonds);
  }
  s.spriteUsed.assign(BallSprites::kSlots + 1, 0);  // and a spare for balls left out
  s.spriteOf.assign(BallSprites::kSlots, nullptr);

  // Pass over the atoms, in record order: pixel, depth key, whether the
  // ball shows and can reach the picture.
  const auto t0 = Clock::now();
  Chunk chunks[2 * kParts];
  int32_t counted[2 * kParts] = {};
  bool labels[kParts] = {}, thick[kParts] = {};
  const bool hideMol = f.Opt.HideMol, notFixSlice = f.Opt.NotFixSlice, numbered = f.Opt.Numbered;
  const AtomProjection projection = AtomProjection::Of(cam, W, H);
  const qz::AtomRecord* atomRec = f.Buf.AtomRecs.data();
  uint8_t* shownOf = f.Vis.AtomShown.data();
  const uint8_t* labelled = f.Vis.MolLabelled.data();
  const int32_t* classOf = f.Traj.RadiusClassOf.data();
  const int32_t* sizeOf = spriteSize.data();
  float* keyOf = f.Buf.DepthKey.data();
  int32_t* screenOf = s.screen.data();
  uint8_t* flagsOf = s.atomFlags.data();
  uint32_t* ballSlotOf = s.ballSlot.data();
  uint8_t* usedOf = s.spriteUsed.data();
  bool colorShown[16];
  for (int k = 0; k < 16; ++k) colorShown[k] = f.Vis.MolColorShown[k];
  ForParts(kParts, [&](int part) {
    const int32_t b = static_cast<int32_t>(int64_t{atoms} * part / kParts);
    const int32_t e = static_cast<int32_t>(int64_t{atoms} * (part + 1) / kParts);
    Chunk& ch = chunks[part];
    ch.begin = s.sortA.get() + b;
    std::memset(ch.hist, 0, sizeof ch.hist);
    // Everything the loop reads through locals: its byte stores could alias
    // anything reached through the closure, and would have it read again
    // every atom.
    const qz::AtomRecord* const recOf = atomRec;
    uint8_t* const shown = shownOf;
    const uint8_t* const labelledOf = labelled;
    const int32_t* const cls = classOf;
    const int32_t* const sizes = sizeOf;
    float* const keys = keyOf;
    int32_t* const screenAt = screenOf;
    uint8_t* const flags = flagsOf;
    uint32_t* const slotAt = ballSlotOf;
    uint8_t* const used = usedOf;
    uint32_t* const hist = ch.hist;
    const bool fixing = fixNow, hiding = hideMol, notFixing = notFixSlice, allNumbered = numbered;
    const int64_t cap = diagonalCap, fixT = fix, notFixT = notFix;
    const int64_t width = W, height = H;
    const int32_t mol = molType, period = m, classCount = classes;
    bool colorOn[16];
    for (int k = 0; k < 16; ++k) colorOn[k] = colorShown[k];
    uint64_t* out = ch.begin;
    int32_t count = 0;
    bool anyLabel = false;
    // Pixels, depths and keys a block at a time, the rest an atom at a time.
    constexpr int32_t kBlock = 256;
    int32_t depthOf[kBlock];
    uint8_t projectedOf[kBlock];
    int32_t r = period > 0 ? b % period : 0;
    for (int32_t p0 = b, nb = 0; p0 < e; p0 += nb) {
      nb = std::min(kBlock, e - p0);
      ProjectAtoms(projection, recOf + p0, nb, screenAt + 2 * static_cast<size_t>(p0), depthOf, keys + p0, projectedOf);
      for (int32_t p = p0; p < p0 + nb; ++p, r = r + 1 == period ? 0 : r + 1) {
        const qz::AtomRecord& a = recOf[p];
        const int32_t x = screenAt[2 * static_cast<size_t>(p)], y = screenAt[2 * static_cast<size_t>(p) + 1];
        const int32_t vd = depthOf[p - p0];
        const float key = keys[p];
        uint8_t fl = projectedOf[p - p0] ? kProjected : 0;
        const int k = a.ColorCode;
        bool visible = true;
        if (fixing && (vd < -fixT || vd > fixT)) {
          shown[p] = 0;
          visible = false;
        } else if (k > 15 || hiding || !shown[p] || !colorOn[k] || (notFixing && (vd < -notFixT || vd > notFixT))) {
          visible = false;
        }
        if (visible) {
          ++count;
          if (fl & kProjected) {
            fl |= kBall;
            const bool label =
                mol == 0 ? (allNumbered || labelledOf[p]) : (r == 0 && (allNumbered || labelledOf[p / mol]));
            const int32_t c = cls[r];
            const int64_t size = c >= 0 && c < classCount ? std::min<int64_t>(sizes[c], cap) : 0;
            const int64_t left = int64_t{x} - size / 2, top = int64_t{y} - size / 2;
            // A ball wholly outside the picture is left out of the sort; one
            // with a number is kept, the number may still show. Whether the
            // ball is in is a coin toss in a zoomed view, so the entry is
            // written either way and kept by moving on or not.
            const bool in = size > 0 && (label || (left < width && top < height && left + size > 0 && top + size > 0));
            const uint64_t entry = Entry(key, static_cast<uint32_t>(p));
            *out = entry;  // at or before this atom's own place in the part
            out += in;
            hist[Digit(entry, 0)] += in;
            const size_t slot = BallSprites::Slot(static_cast<int32_t>(size), k);
            slotAt[p] = static_cast<uint32_t>(slot) | (label ? kLabelSlot : 0u);
            fl |= (in ? kSorted : 0) | (label ? kLabel : 0);
            anyLabel |= in && label;
            // Balls left out mark the spare slot past the real ones.
            std::atomic_ref<uint8_t> use(used[in ? slot : BallSprites::kSlots]);
            if (!use.load(std::memory_order_relaxed)) use.store(1, std::memory_order_relaxed);
          }
        }
        flags[p] = fl;
      }
    }
    ch.count = static_cast<size_t>(out - ch.begin);
    counted[part] = count;
    labels[part] = anyLabel;
  });
  const auto t1 = Clock::now();

  // Pass over the bond slots: keys, counts, and which lines can show. The
  // arrays are reached through local pointers: the byte stores below could
  // alias anything reached through the form.
  const bool hideBond = f.Opt.HideBond, thickBond = f.Opt.ThickBond;
  bool bondShown[16];
  for (int g = 0; g < 16; ++g) bondShown[g] = f.Vis.BondColorShown[g];
  uint8_t* bondSortedOf = s.bondSorted.data();
  FrameScratch::BondLine* bondLineOf = s.bondLine.get();
  ForParts(kParts, [&](int part) {
    const int32_t b = static_cast<int32_t>(int64_t{bonds} * part / kParts);
    const int32_t e = static_cast<int32_t>(int64_t{bonds} * (part + 1) / kParts);
    Chunk& ch = chunks[kParts + part];
    ch.begin = s.sortA.get() + atoms + b;
    std::memset(ch.hist, 0, sizeof ch.hist);
    uint64_t* out = ch.begin;
    uint32_t* const hist = ch.hist;
    int32_t count = 0;
    bool anyThick = false;
    const qz::BondRecord* const bondRec = f.Buf.BondRecs.data();
    const qz::AtomRecord* const atomRec = f.Buf.AtomRecs.data();
    float* const keys = f.Buf.DepthKey.data();
    const float* const atomKey = keys;
    float* const bondKey = keys + atoms;
    const int32_t* const screenOf = s.screen.data();
    const uint8_t* const flagsOf = s.atomFlags.data();
    uint8_t* const sortedOf = bondSortedOf;
    FrameScratch::BondLine* const lineOf = bondLineOf;
    const double h0 = half[0], h1 = half[1], h2 = half[2];
    constexpr int32_t kAhead = 12;
    for (int32_t j = b; j < e; ++j) {
      // The ends of a bond a few slots on, fetched while this one is done:
      // atoms are met in no particular order.
      if (j + kAhead < e) {
        const qz::BondRecord& q = bondRec[j + kAhead];
        if (q.BondCode != qz::kEmptyBond && BondAtomsValid(q, atoms)) {
          const size_t q1 = static_cast<size_t>(q.Atom1) - 1, q2 = static_cast<size_t>(q.Atom2) - 1;
          __builtin_prefetch(&atomRec[q1]);
          __builtin_prefetch(&atomRec[q2]);
          __builtin_prefetch(&screenOf[2 * q1]);
          __builtin_prefetch(&screenOf[2 * q2]);
          __builtin_prefetch(&atomKey[q1]);
          __builtin_prefetch(&atomKey[q2]);
        }
      }
      const qz::BondRecord& r = bondRec[j];
      float& key = bondKey[j];
      sortedOf[j] = 0;
      const int code = r.BondCode;
      if (code == qz::kEmptyBond || !BondAtomsValid(r, atoms)) {
        key = 0;
        continue;
      }
      const size_t i1 = static_cast<size_t>(r.Atom1) - 1, i2 = static_cast<size_t>(r.Atom2) - 1;
      key = static_cast<float>(0.5 * static_cast<double>(atomKey[i1]) + 0.5 * static_cast<double>(atomKey[i2]));
      const int g = code / 16;
      if (hideBond || !bondShown[g]) continue;
      ++count;
      const qz::AtomRecord& a1 = atomRec[i1];
      const qz::AtomRecord& a2 = atomRec[i2];
      // A bond across the periodic boundary is counted but not drawn.
      if (!(std::abs(static_cast<double>(int64_t{a1.X} - a2.X)) < h0 &&
            std::abs(static_cast<double>(int64_t{a1.Y} - a2.Y)) < h1 &&
            std::abs(static_cast<double>(int64_t{a1.Z} - a2.Z)) < h2))
        continue;
      if (!(flagsOf[i1] & kProjected) || !(flagsOf[i2] & kProjected)) continue;
      const int width = thickBond ? TruncToInt(P * (code % 16 + 1) * 0.02) : 1;
      const int64_t x1 = screenOf[2 * i1], y1 = screenOf[2 * i1 + 1];
      const int64_t x2 = screenOf[2 * i2], y2 = screenOf[2 * i2 + 1];
      // Both ends beyond one edge, farther than the pen reaches: nothing shows.
      const int64_t margin = int64_t{std::max(width, 1)} + 2;
      if ((x1 < -margin && x2 < -margin) || (y1 < -margin && y2 < -margin) || (x1 >= W + margin && x2 >= W + margin) ||
          (y1 >= H + margin && y2 >= H + margin))
        continue;
      anyThick |= width > 1;
      sortedOf[j] = 1;
      lineOf[j] = {static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x2), static_cast<int32_t>(y2),
                   width, g};
      const uint64_t entry = Entry(key, static_cast<uint32_t>(atoms + j));
      *out++ = entry;
      ++hist[Digit(entry, 0)];
    }
    ch.count = static_cast<size_t>(out - ch.begin);
    counted[kParts + part] = count;
    thick[part] = anyThick;
  });
  int32_t molCount = 0, bondCount = 0;
  bool anyLabel = false, anyThick = false;
  size_t n = 0;
  for (int part = 0; part < kParts; ++part) {
    molCount += counted[part];
    bondCount += counted[kParts + part];
    anyLabel |= labels[part];
    anyThick |= thick[part];
  }
  for (const Chunk& c : chunks) n += c.count;
  f.Buf.VisibleMolCount += molCount;
  f.Buf.VisibleBondCount += bondCount;
  const auto t2 = Clock::now();

  // Far to near.
  uint64_t* sorted = RadixSort(chunks, 2 * kParts, n, s.sortB.get(), s.sortA.get());
  uint64_t* items = sorted == s.sortA.get() ? s.sortB.get() : s.sortA.get();
  const auto t3 = Clock::now();

  // Every sprite the frame needs is cut here, as far as the cache's budget
  // allows, before the drawing threads read them; balls whose sprite is not
  // cut are drawn from the sheet.
  balls.BeginFrame();
  for (size_t slot = 0; slot < BallSprites::kSlots; ++slot)
    if (s.spriteUsed[slot]) balls.NeedSlot(slot);
  balls.PrepareFrame();
  for (size_t slot = 0; slot < BallSprites::kSlots; ++slot)
    if (s.spriteUsed[slot]) s.spriteOf[slot] = balls.FindSlot(slot);

  // Numbers and thick lines are drawn by QPainter on the whole picture, so
  // a frame with any of them is drawn in one band; so is a frame drawn on
  // one processor; else two, each walking the items that reach its rows.
  const bool onePass = anyLabel || anyThick || PartsRunHereAlone();
  const int bands = onePass ? 1 : 2;
  const int bandRow = H / 2;
  size_t bandCount[2][kParts] = {};

  // Draw order and draw items, in sorted order; a ball's slot and pixel and
  // a bond's line, written in record order by the passes above, are fetched
  // a few entries ahead.
  int32_t* drawOrder = f.Buf.DrawOrder.data();
  FrameScratch::BondLine* lines = s.lines.get();
  const FrameScratch::BondLine* bondLines = s.bondLine.get();
  ForParts(kParts, [&](int part) {
    const size_t b = n * part / kParts, e = n * (part + 1) / kParts;
    constexpr size_t kAhead = 16;
    const uint32_t na = static_cast<uint32_t>(atoms);
    // Local copies: the byte copies into the upper list could alias anything
    // reached through the closure, and would have it read again every item.
    const uint64_t* const sortedAt = sorted;
    const uint32_t* const slotOf = ballSlotOf;
    const int32_t* const screen = screenOf;
    const FrameScratch::BondLine* const lineOf = bondLines;
    int32_t* const order = drawOrder;
    FrameScratch::BondLine* const lineAt = lines;
    uint64_t* const itemAt = items;
    const int nBands = bands;
    const int64_t split = bandRow;
    // The upper list's k-th place (4 bytes) lies before sorted entry b + k
    // (8 bytes) is read: within the entries already gathered.
    uint32_t* const upperBegin = reinterpret_cast<uint32_t*>(const_cast<uint64_t*>(sortedAt) + b);
    uint32_t* const lowerBegin = s.lowerItems.get() + b;
    uint32_t* upper = upperBegin;
    uint32_t* lower = lowerBegin;
    // The bands are rows [0, bandRow) and [bandRow, H); an item goes to each
    // band it may reach, by the same bounds the drawing clips to.
    auto place = [&](size_t i, int64_t top, int64_t bottom) {
      const uint32_t at = static_cast<uint32_t>(i);
      std::memcpy(upper, &at, 4);  // over the sorted entries: a byte copy, no type to alias
      upper += top < split;
      *lower = at;
      lower += bottom > split;
    };
    for (size_t i = b; i < e; ++i) {
      if (i + kAhead < e) {
        const uint32_t q = IndexOf(sortedAt[i + kAhead]);
        if (q < na) {
          __builtin_prefetch(&slotOf[q]);
          __builtin_prefetch(&screen[2 * size_t{q}]);
        } else {
          // 24 bytes: the line may start near the end of a cache line.
          __builtin_prefetch(&lineOf[q - na]);
          __builtin_prefetch(reinterpret_cast<const char*>(&lineOf[q - na]) + sizeof(FrameScratch::BondLine) - 1);
        }
      }
      const uint32_t p = IndexOf(sortedAt[i]);
      order[i] = static_cast<int32_t>(p);
      if (p >= na) {
        const FrameScratch::BondLine& l = lineOf[p - na];
        lineAt[i] = l;
        itemAt[i] = kBondItem | (p - na);
        // A thin line's pixels lie within a row of its ends' rows.
        if (nBands > 1) place(i, int64_t{std::min(l.y1, l.y2)} - 1, int64_t{std::max(l.y1, l.y2)} + 2);
        continue;
      }
      const uint32_t slot = slotOf[p] & ~kLabelSlot;
      const int32_t x = screen[2 * size_t{p}], y = screen[2 * size_t{p} + 1];
      if (slotOf[p] & kLabelSlot)
        itemAt[i] = kLabelItem | (uint64_t{slot} << 32) | p;
      else
        itemAt[i] = BallItem(slot, x, y);
      if (nBands > 1) {
        const int64_t size = BallSprites::SizeOfSlot(slot), top = int64_t{y} - size / 2;
        place(i, top, top + size);
      }
    }
    if (nBands > 1) {
      bandCount[0][part] = static_cast<size_t>(upper - upperBegin);
      bandCount[1][part] = static_cast<size_t>(lower - lowerBegin);
    }
  });
  const auto t4 = Clock::now();

  // The picture, in bands.
  QPen bondPen[16];
  int bondPenWidth[16];
  std::fill(std::begin(bondPenWidth), std::end(bondPenWidth), -1);
  int ascent = 0;
  if (anyLabel) {
    painter.setFont(CanvasFont(kLabelPointSize));
    ascent = QFontMetrics(painter.font(), &f.BackBitmap).ascent();
  }
  uint32_t bondColor[16];
  for (int g = 0; g < 16; ++g) bondColor[g] = ToQRgb(f.Traj.BondColor[g]);
  const QRgb fore = ToQRgb(f.View.ForeColor);
  uint32_t* bits = reinterpret_cast<uint32_t*>(f.BackBitmap.bits());
  const int64_t stride = f.BackBitmap.bytesPerLine() / 4;
  ForParts(bands, [&](int band) {
    PixelRows t;
    t.bits = bits;
    t.stride = stride;
    t.width = W;
    t.height = H;
    t.rowBegin = bands > 1 ? (band == 0 ? 0 : bandRow) : 0;
    t.rowEnd = bands > 1 ? (band == 0 ? bandRow : H) : H;
    const uint64_t* const itemAt = items;
    const FrameScratch::BondLine* const lineAt = lines;
    const Sprite* const* const spriteAt = s.spriteOf.data();
    auto draw = [&](size_t i) {
      const uint64_t it = itemAt[i];
      if (it & kBondItem) {
        const FrameScratch::BondLine& l = lineAt[i];
        const int g = l.group;
        if (l.width <= 1) {
          DrawThinLine(t, l.x1, l.y1, l.x2, l.y2, bondColor[g]);
        } else {
          if (bondPenWidth[g] != l.width) {
            bondPen[g] = QPen{QColor::fromRgb(bondColor[g])};
            bondPen[g].setWidth(l.width);
            bondPenWidth[g] = l.width;
          }
          painter.setPen(bondPen[g]);
          painter.drawLine(l.x1, l.y1, l.x2, l.y2);
        }
        return;
      }
      const uint32_t slot = static_cast<uint32_t>(it >> 32) & 0x3fffffffu;
      const Sprite* sp = spriteAt[slot];
      // The ball: its sprite, or straight from the sheet when the cache had
      // no room for it.
      auto ball = [&](int64_t x, int64_t y) {
        const int64_t size = BallSprites::SizeOfSlot(slot);
        if (sp)
          BlitRows(t, *sp, x - size / 2, y - size / 2);
        else
          balls.DrawFromSheet(t.bits, t.stride, t.width, t.rowBegin, t.rowEnd, static_cast<int32_t>(size),
                              static_cast<int>(slot % 16), x - size / 2, y - size / 2);
      };
      if (it & kLabelItem) {
        const uint32_t p = static_cast<uint32_t>(it);
        const int x = s.screen[2 * size_t{p}], y = s.screen[2 * size_t{p} + 1];
        ball(x, y);
        SetFixedPen(painter, fore);
        painter.drawText(TextPoint(x, int64_t{y} + ascent),
                         QString::number(molType == 0 ? p + 1 : p / static_cast<uint32_t>(molType) + 1));
        return;
      }
      ball(static_cast<int16_t>(it & 0xffff), static_cast<int16_t>((it >> 16) & 0xffff));
    };
    if (bands == 1) {
      for (size_t i = 0; i < n; ++i) draw(i);
      return;
    }
    for (int part = 0; part < kParts; ++part) {
      const size_t b = n * part / kParts;
      const uint32_t* list = band == 0 ? reinterpret_cast<const uint32_t*>(sorted + b) : s.lowerItems.get() + b;
      const size_t count = bandCount[band][part];
      // Half of a band's items were gathered on the other core: they are
      // asked for ahead of their turn.
      constexpr size_t kAhead = 8;
      for (size_t j = 0; j < count; ++j) {
        if (j + kAhead < count) {
          uint32_t next;
          std::memcpy(&next, list + j + kAhead, 4);
          __builtin_prefetch(&itemAt[next]);
          __builtin_prefetch(&lineAt[next]);
        }
        uint32_t at;
        std::memcpy(&at, list + j, 4);
        draw(at);
      }
    }
  });
  const auto t5 = Clock::now();

  // The records that do not show follow in record order: each part of the
  // passes above knows how many of its records it sorted, so where its rest
  // goes, and the parts fill in at once.
  {
    size_t at[2 * kParts];
    size_t o = n;
    for (int part = 0; part < 2 * kParts; ++part) {
      const int64_t total = part < kParts ? int64_t{atoms} : int64_t{bonds};
      const int k = part % kParts;
      const int64_t b = total * k / kParts, e = total * (k + 1) / kParts;
      at[part] = o;
      o += static_cast<size_t>(e - b) - chunks[part].count;
    }
    const uint8_t* const flagsOf = s.atomFlags.data();
    const uint8_t* const bondSortedOf = s.bondSorted.data();
    ForParts(2 * kParts, [&](int part) {
      int32_t* out = drawOrder + at[part];
      const int k = part % kParts;
      if (part < kParts) {
        const int32_t b = static_cast<int32_t>(int64_t{atoms} * k / kParts);
        const int32_t e = static_cast<int32_t>(int64_t{atoms} * (k + 1) / kParts);
        for (int32_t p = b; p < e; ++p)
          if (!(flagsOf[p] & kSorted)) *out++ = p;
      } else {
        const int32_t b = static_cast<int32_t>(int64_t{bonds} * k / kParts);
        const int32_t e = static_cast<int32_t>(int64_t{bonds} * (k + 1) / kParts);
        for (int32_t j = b; j < e; ++j)
          if (!bondSortedOf[j]) *out++ = atoms + j;
      }
    });
  }
  f.Buf.SortedEntries = static_cast<int64_t>(n);
  const auto t6 = Clock::now();

  if (f.Opt.Framed) {
    FacePainter faces(painter, fore);
    DrawFaces(f, faces, false);
  }

  s.phaseMs[FrameScratch::kAtoms] = Ms(t0, t1);
  s.phaseMs[FrameScratch::kBonds] = Ms(t1, t2);
  s.phaseMs[FrameScratch::kSort] = Ms(t2, t3);
  s.phaseMs[FrameScratch::kGather] = Ms(t3, t4);
  s.phaseMs[FrameScratch::kDraw] = Ms(t4, t5);
  s.phaseMs[FrameScratch::kRest] = Ms(t5, t6);
}

const qz::HugeVector<int32_t>& FullDrawOrder(TMainForm& f) {
  const size_t records = f.Buf.DrawOrder.size();
  if (f.Buf.SortedEntries >= static_cast<int64_t>(records)) return f.Buf.DrawOrder;
  if (!f.Frame) f.Frame = std::make_unique<FrameScratch>();
  FrameScratch& s = *f.Frame;
  // All records by key in record order: the same sort as the render's, so
  // the records the render drew keep their order among themselves.
  std::vector<uint64_t> a(records), b(records);
  Chunk chunk;
  chunk.begin = a.data();
  chunk.count = records;
  std::memset(chunk.hist, 0, sizeof chunk.hist);
  for (size_t i = 0; i < records; ++i) {
    a[i] = Entry(f.Buf.DepthKey[i], static_cast<uint32_t>(i));
    ++chunk.hist[Digit(a[i], 0)];
  }
  const uint64_t* sorted = RadixSort(&chunk, 1, records, b.data(), a.data());
  s.fullOrder.resize(records);
  for (size_t i = 0; i < records; ++i) s.fullOrder[i] = static_cast<int32_t>(IndexOf(sorted[i]));
  return s.fullOrder;
}

}  // namespace orbvue
