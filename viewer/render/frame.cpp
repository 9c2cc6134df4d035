#include "frame.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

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
// Pieces of each pass, taken by whichever core is free. bench/HISTORY.md
// (2026-12-15, later): four from the start; no other count was measured.
constexpr int kParts = 4;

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
// bench/HISTORY.md, trial E: the 1,000,000-atom sort 63 -> 11 ms; no other widths measured.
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

void SetFixedPen(QPainter& painter, QRgb color, int width = 1) {
  QPen pen{QColor::fromRgb(color)};
  pen.setWidth(width);
  painter.setPen(pen);
}

// Box faces through QPainter, as the window has always drawn them.
class FacePainter : public ScenePainter {
 public:
  // `width`: the pen, wider in a picture drawn larger (Smooth).
  FacePainter(QPainter& painter, QRgb color, int width) : painter_(painter), color_(color), width_(width) {}
  void Face(const Pixel c[4], bool) override {
    SetFixedPen(painter_, color_, width_);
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
  int width_;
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

inline int32_t PartStart(int32_t total, int part) { return static_cast<int32_t>(int64_t{total} * part / kParts); }

// The frame's scratch arrays as plain pointers, taken once a frame.
//
// The parts of the phases below take these and the FrameInput by value: their
// loops' byte stores (flags, copies) may alias anything reached through a
// pointer or a reference, which the compiler would then read again for
// every record, but not a copy of the part's own.
struct FrameArrays {
  int32_t* screen;      // x, y per atom
  uint8_t* atomFlags;   // per atom
  uint32_t* ballSlot;   // per atom
  uint8_t* bondSorted;  // per bond slot
  FrameScratch::BondLine* bondLine;  // per bond slot
  FrameScratch::BondLine* lines;     // per place in the order
  uint64_t* entries;    // the passes' runs of sort entries: a part's starts at its first record's place
  uint32_t* lowerItems;
  uint8_t* spriteUsed;  // per sprite slot, and the spare
  const Sprite** spriteOf;
};

FrameArrays ArraysOf(FrameScratch& s) {
  return {.screen = s.screen.data(),
          .atomFlags = s.atomFlags.data(),
          .ballSlot = s.ballSlot.data(),
          .bondSorted = s.bondSorted.data(),
          .bondLine = s.bondLine.get(),
          .lines = s.lines.get(),
          .entries = s.sortA.get(),
          .lowerItems = s.lowerItems.get(),
          .spriteUsed = s.spriteUsed.data(),
          .spriteOf = s.spriteOf.data()};
}

// Sized for the scene; the sort buffers and lines are made again only when
// the number of records changes.
void PrepareScratch(FrameScratch& s, int32_t atoms, int32_t bonds) {
  const size_t records = static_cast<size_t>(atoms) + static_cast<size_t>(bonds);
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
}

// What one part of a pass found beyond its sort entries: the records it
// counted as shown, and whether any entry it sorted is drawn by QPainter
// (a ball with a number, a line wider than one pixel).
struct PassPart {
  int32_t shown = 0;
  bool painted = false;
};

PassPart Sum(const PassPart (&parts)[kParts]) {
  PassPart all;
  for (const PassPart& p : parts) {
    all.shown += p.shown;
    all.painted |= p.painted;
  }
  return all;
}

// Atoms [b, e) in record order: pixel, depth key, whether the ball shows and
// can reach the picture of W x H; the sort entries of those that can, to `ch`.
PassPart AtomPassPart(const FrameInput in, const FrameArrays a, int W, int H, int32_t b, int32_t e, Chunk& ch) {
  ch.begin = a.entries + b;
  std::memset(ch.hist, 0, sizeof ch.hist);
  uint64_t* out = ch.begin;
  uint32_t* const hist = ch.hist;
  int32_t shown = 0;
  bool painted = false;
  const AtomProjection projection = AtomProjection::Of(*in.cam, W, H);
  const int32_t* const spriteSize = in.balls->SpriteSize().data();  // per radius class
  const int32_t classes = in.balls->ClassCount();
  // No ball is drawn larger than reaches across the picture.
  const int64_t cap = BallSprites::DrawSize(BallSprites::kMaxSpriteSize, W, H);
  const int64_t width = W, height = H;
  // Radius-table entries: a molecule's atoms, or every atom.
  const int32_t period = in.switches.molType != 0 ? in.switches.molType : in.atoms;
  // Pixels, depths and keys a block at a time, the rest an atom at a time.
  // bench/HISTORY.md (2026-12-15, late): the block projection took the keys of
  // 1,000,000 atoms from 22 to 10 ms; the block's length was not varied.
  constexpr int32_t kBlock = 256;
  int32_t depthOf[kBlock];
  uint8_t projectedOf[kBlock];
  int32_t r = period > 0 ? b % period : 0;
  for (int32_t p0 = b, nb = 0; p0 < e; p0 += nb) {
    nb = std::min(kBlock, e - p0);
    ProjectAtoms(projection, in.atomRecs + p0, nb, a.screen + 2 * static_cast<size_t>(p0), depthOf,
                 in.depthKey + p0, projectedOf);
    for (int32_t p = p0; p < p0 + nb; ++p, r = r + 1 == period ? 0 : r + 1) {
      const int32_t vd = depthOf[p - p0];
      const int k = in.atomRecs[p].ColorCode;
      uint8_t fl = projectedOf[p - p0] ? kProjected : 0;
      bool visible;
      if (FixedSliceDrops(in.switches, vd)) {
        in.atomShown[p] = 0;
        visible = false;
      } else {
        visible = AtomShows(in.switches, k, in.atomShown, p, vd);
      }
      if (visible) {
        ++shown;
        if (fl & kProjected) {
          fl |= kBall;
          const bool label = AtomCarriesLabel(in.switches, in.molLabelled, p, r);
          const int32_t c = in.radiusClassOf[r];
          const int64_t size = c >= 0 && c < classes ? std::min<int64_t>(spriteSize[c], cap) : 0;
          const int32_t x = a.screen[2 * static_cast<size_t>(p)], y = a.screen[2 * static_cast<size_t>(p) + 1];
          const int64_t left = int64_t{x} - size / 2, top = int64_t{y} - size / 2;
          // A ball wholly outside the picture is left out of the sort; one
          // with a number is kept, the number may still show. Whether the
          // ball is in is a coin toss in a zoomed view, so the entry is
          // written either way and kept by moving on or not.
          const bool inside =
              size > 0 && (label || (left < width && top < height && left + size > 0 && top + size > 0));
          const uint64_t entry = Entry(in.depthKey[p], static_cast<uint32_t>(p));
          *out = entry;  // at or before this atom's own place in the part
          out += inside;
          hist[Digit(entry, 0)] += inside;
          const size_t slot = BallSprites::Slot(static_cast<int32_t>(size), k);
          a.ballSlot[p] = static_cast<uint32_t>(slot) | (label ? kLabelSlot : 0u);
          fl |= (inside ? kSorted : 0) | (label ? kLabel : 0);
          painted |= inside && label;
          // Balls left out mark the spare slot past the real ones.
          std::atomic_ref<uint8_t> use(a.spriteUsed[inside ? slot : BallSprites::kSlots]);
          if (!use.load(std::memory_order_relaxed)) use.store(1, std::memory_order_relaxed);
        }
      }
      a.atomFlags[p] = fl;
    }
  }
  ch.count = static_cast<size_t>(out - ch.begin);
  return {shown, painted};
}

// Bond slots [b, e), after the atoms' pass: depth keys, counts, and the
// lines that can show in the picture of W x H, with their sort entries to `ch`.
PassPart BondPassPart(const FrameInput in, const FrameArrays a, int W, int H, int32_t b, int32_t e, Chunk& ch) {
  ch.begin = a.entries + in.atoms + b;
  std::memset(ch.hist, 0, sizeof ch.hist);
  uint64_t* out = ch.begin;
  PassPart result;
  const float* const atomKey = in.depthKey;
  float* const bondKey = in.depthKey + in.atoms;
  // The ends of a bond a few slots on, fetched while this one is done: atoms
  // are met in no particular order. bench/HISTORY.md (2026-12-15, evening):
  // twelve slots on, the 100,000-atom frame's keys 6.1 -> 3.9 ms.
  constexpr int32_t kAhead = 12;
  for (int32_t j = b; j < e; ++j) {
    if (j + kAhead < e) {
      const qz::BondRecord& q = in.bondRecs[j + kAhead];
      if (BondJoinsAtoms(q, in.atoms)) {
        const size_t q1 = static_cast<size_t>(q.Atom1) - 1, q2 = static_cast<size_t>(q.Atom2) - 1;
        __builtin_prefetch(&in.atomRecs[q1]);
        __builtin_prefetch(&in.atomRecs[q2]);
        __builtin_prefetch(&a.screen[2 * q1]);
        __builtin_prefetch(&a.screen[2 * q2]);
        __builtin_prefetch(&atomKey[q1]);
        __builtin_prefetch(&atomKey[q2]);
      }
    }
    const qz::BondRecord& rec = in.bondRecs[j];
    float& key = bondKey[j];
    a.bondSorted[j] = 0;
    if (!BondJoinsAtoms(rec, in.atoms)) {
      key = 0;
      continue;
    }
    const size_t i1 = static_cast<size_t>(rec.Atom1) - 1, i2 = static_cast<size_t>(rec.Atom2) - 1;
    key = static_cast<float>(0.5 * static_cast<double>(atomKey[i1]) + 0.5 * static_cast<double>(atomKey[i2]));
    const uint8_t code = rec.BondCode;
    if (!BondShows(in.switches, code)) continue;
    ++result.shown;
    if (!WithinHalfBox(in.switches, in.atomRecs[i1], in.atomRecs[i2])) continue;
    if (!(a.atomFlags[i1] & kProjected) || !(a.atomFlags[i2] & kProjected)) continue;
    const int width = BondPenWidth(in.switches, code);
    const int64_t x1 = a.screen[2 * i1], y1 = a.screen[2 * i1 + 1];
    const int64_t x2 = a.screen[2 * i2], y2 = a.screen[2 * i2 + 1];
    // Both ends beyond one edge, farther than the pen reaches: nothing shows.
    const int64_t margin = int64_t{std::max(width, 1)} + 2;
    if ((x1 < -margin && x2 < -margin) || (y1 < -margin && y2 < -margin) || (x1 >= W + margin && x2 >= W + margin) ||
        (y1 >= H + margin && y2 >= H + margin))
      continue;
    // A picture drawn larger draws its one-pixel lines as wide as its scale,
    // without QPainter.
    result.painted |= width > in.switches.scale;
    a.bondSorted[j] = 1;
    a.bondLine[j] = {static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x2),
                     static_cast<int32_t>(y2), width, qz::BondColorGroup(code)};
    const uint64_t entry = Entry(key, static_cast<uint32_t>(in.atoms + j));
    *out++ = entry;
    ++ch.hist[Digit(entry, 0)];
  }
  ch.count = static_cast<size_t>(out - ch.begin);
  return result;
}

// Every sprite the frame needs is cut here, as far as the cache's budget
// allows, before the drawing threads read them; balls whose sprite is not
// cut are drawn from the sheet.
void PrepareSprites(BallSprites& balls, FrameScratch& s) {
  balls.BeginFrame();
  for (size_t slot = 0; slot < BallSprites::kSlots; ++slot)
    if (s.spriteUsed[slot]) balls.NeedSlot(slot);
  balls.PrepareFrame();
  for (size_t slot = 0; slot < BallSprites::kSlots; ++slot)
    if (s.spriteUsed[slot]) s.spriteOf[slot] = balls.FindSlot(slot);
}

// The bands of a frame: rows [0, split) and [split, H), or one band of all
// rows; with two, per part of the order, the length of each band's list of
// the places whose items reach it.
struct Bands {
  int count = 1;
  int split = 0;
  size_t listed[2][kParts] = {};
};

// Places [b, e) of the order: the draw order, a draw item per place (a
// ball's slot and pixel, or its slot and atom when it carries a number, or a
// bond's slot with its line beside), and with two bands the list of places
// whose items reach each band. Returns the lengths of the two lists.
//
// The upper band's list is written over this part's sorted entries while
// they are read: its k-th place (4 bytes) is written once entry b + k
// (8 bytes) has been read, so it only ever covers entries already gathered.
std::pair<size_t, size_t> GatherPart(const FrameInput in, const FrameArrays a, uint64_t* sorted, uint64_t* items,
                                     const int bands, const int64_t split, size_t b, size_t e) {
  uint32_t* const upperBegin = reinterpret_cast<uint32_t*>(sorted + b);
  uint32_t* const lowerBegin = a.lowerItems + b;
  uint32_t* upper = upperBegin;
  uint32_t* lower = lowerBegin;
  // An item goes to each band it may reach, by the same bounds the drawing
  // clips to.
  auto place = [&](size_t i, int64_t top, int64_t bottom) {
    assert(reinterpret_cast<char*>(upper + 1) <= reinterpret_cast<char*>(sorted + i + 1));
    const uint32_t at = static_cast<uint32_t>(i);
    std::memcpy(upper, &at, 4);  // over the sorted entries: a byte copy, no type to alias
    upper += top < split;
    *lower = at;
    lower += bottom > split;
  };
  const uint32_t atoms = static_cast<uint32_t>(in.atoms);
  const int64_t spread = in.switches.scale - 1;
  // bench/HISTORY.md (2026-12-15): items fetched 16 ahead since the first
  // gather; the distance was not measured on its own.
  constexpr size_t kAhead = 16;
  for (size_t i = b; i < e; ++i) {
    if (i + kAhead < e) {
      const uint32_t q = IndexOf(sorted[i + kAhead]);
      if (q < atoms) {
        __builtin_prefetch(&a.ballSlot[q]);
        __builtin_prefetch(&a.screen[2 * size_t{q}]);
      } else {
        // 24 bytes: the line may start near the end of a cache line.
        __builtin_prefetch(&a.bondLine[q - atoms]);
        __builtin_prefetch(reinterpret_cast<const char*>(&a.bondLine[q - atoms]) + sizeof(FrameScratch::BondLine) - 1);
      }
    }
    const uint32_t p = IndexOf(sorted[i]);
    in.drawOrder[i] = static_cast<int32_t>(p);
    if (p >= atoms) {
      const FrameScratch::BondLine& l = a.bondLine[p - atoms];
      a.lines[i] = l;
      items[i] = kBondItem | (p - atoms);
      // A thin line's pixels lie within a row of its ends' rows; the lines
      // beside it in a picture drawn larger, within scale - 1 more.
      if (bands > 1) place(i, int64_t{std::min(l.y1, l.y2)} - 1 - spread, int64_t{std::max(l.y1, l.y2)} + 2 + spread);
      continue;
    }
    const uint32_t slot = a.ballSlot[p] & ~kLabelSlot;
    const int32_t x = a.screen[2 * size_t{p}], y = a.screen[2 * size_t{p} + 1];
    if (a.ballSlot[p] & kLabelSlot)
      items[i] = kLabelItem | (uint64_t{slot} << 32) | p;
    else
      items[i] = BallItem(slot, x, y);
    if (bands > 1) {
      const int64_t size = BallSprites::SizeOfSlot(slot), top = int64_t{y} - size / 2;
      place(i, top, top + size);
    }
  }
  return {static_cast<size_t>(upper - upperBegin), static_cast<size_t>(lower - lowerBegin)};
}

// Draws draw items into one band's rows. A frame with two bands has one on
// each core: only a frame in one band is given the QPainter, which draws over
// the whole picture and is not to be shared between threads.
class BandPainter {
 public:
  const uint64_t* item;
  const FrameScratch::BondLine* line;
  const Sprite* const* spriteOf;  // per sprite slot: the cut sprite, or null
  const int32_t* screen;
  const BallSprites* balls;
  QPainter* painter;  // null in a frame of two bands
  uint32_t bondColor[16];
  uint32_t fore;
  int ascent;  // of the numbers' font
  int32_t molType;
  int scale;  // the picture is drawn this many times larger (Smooth)
  PixelRows rows;

  // Item i of the order.
  void Draw(size_t i);

 private:
  QPen bondPen_[16];  // the last wide pen of each colour group, and its width
  int bondPenWidth_[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

void BandPainter::Draw(size_t i) {
  const uint64_t it = item[i];
  if (it & kBondItem) {
    const FrameScratch::BondLine& l = line[i];
    const int g = l.group;
    if (l.width <= scale) {
      if (scale == 1)
        DrawThinLine(rows, l.x1, l.y1, l.x2, l.y2, bondColor[g]);
      else
        DrawScaledThinLine(rows, l.x1, l.y1, l.x2, l.y2, bondColor[g], scale);
      return;
    }
    assert(painter);  // a wider line makes the frame one band
    if (bondPenWidth_[g] != l.width) {
      bondPen_[g] = QPen{QColor::fromRgb(bondColor[g])};
      bondPen_[g].setWidth(l.width);
      bondPenWidth_[g] = l.width;
    }
    painter->setPen(bondPen_[g]);
    painter->drawLine(l.x1, l.y1, l.x2, l.y2);
    return;
  }
  const uint32_t slot = static_cast<uint32_t>(it >> 32) & 0x3fffffffu;
  const Sprite* sp = spriteOf[slot];
  // The ball: its sprite, or straight from the sheet when the cache had no
  // room for it.
  auto ball = [&](int64_t x, int64_t y) {
    const int64_t size = BallSprites::SizeOfSlot(slot);
    if (sp)
      BlitRows(rows, *sp, x - size / 2, y - size / 2);
    else
      balls->DrawFromSheet(rows.bits, rows.stride, rows.width, rows.rowBegin, rows.rowEnd, static_cast<int32_t>(size),
                           static_cast<int>(slot % 16), x - size / 2, y - size / 2);
  };
  if (it & kLabelItem) {
    const uint32_t p = static_cast<uint32_t>(it);
    const int x = screen[2 * size_t{p}], y = screen[2 * size_t{p} + 1];
    ball(x, y);
    assert(painter);  // a number makes the frame one band
    SetFixedPen(*painter, fore);
    painter->drawText(TextPoint(x, int64_t{y} + ascent), QString::number(LabelNumber(molType, static_cast<int32_t>(p))));
    return;
  }
  ball(static_cast<int16_t>(it & 0xffff), static_cast<int16_t>((it >> 16) & 0xffff));
}

// One band of the picture: every item in order when the frame has one band,
// else the items on the band's lists (the upper band's over the sorted
// entries, the lower band's in lowerItems), part by part.
void DrawBand(BandPainter& band, const Bands& bands, int which, size_t n, const uint64_t* sorted,
              const uint32_t* lowerItems) {
  if (bands.count == 1) {
    for (size_t i = 0; i < n; ++i) band.Draw(i);
    return;
  }
  const uint64_t* const item = band.item;
  const FrameScratch::BondLine* const line = band.line;
  for (int part = 0; part < kParts; ++part) {
    const size_t b = n * part / kParts;
    const uint32_t* list = which == 0 ? reinterpret_cast<const uint32_t*>(sorted + b) : lowerItems + b;
    const size_t count = bands.listed[which][part];
    // Half of a band's items were gathered on the other core: they are asked
    // for ahead of their turn. bench/HISTORY.md (2026-12-16, morning): eight
    // ahead, the 100,000-atom frame's drawing 10.4 -> 8.6 ms; sixteen, the same.
    constexpr size_t kAhead = 8;
    for (size_t j = 0; j < count; ++j) {
      if (j + kAhead < count) {
        uint32_t next;
        std::memcpy(&next, list + j + kAhead, 4);
        __builtin_prefetch(&item[next]);
        __builtin_prefetch(&line[next]);
      }
      uint32_t at;
      std::memcpy(&at, list + j, 4);
      band.Draw(at);
    }
  }
}

// The phases of a frame, in the order DrawFrame runs and times them; each
// splits its work into parts taken by whichever core is free.

PassPart AtomPass(const FrameInput& in, const FrameArrays& a, int W, int H, Chunk* chunks) {
  PassPart parts[kParts];
  ForParts(kParts, [&](int part) {
    parts[part] = AtomPassPart(in, a, W, H, PartStart(in.atoms, part), PartStart(in.atoms, part + 1), chunks[part]);
  });
  return Sum(parts);
}

PassPart BondPass(const FrameInput& in, const FrameArrays& a, int W, int H, Chunk* chunks) {
  PassPart parts[kParts];
  ForParts(kParts, [&](int part) {
    parts[part] = BondPassPart(in, a, W, H, PartStart(in.bonds, part), PartStart(in.bonds, part + 1), chunks[part]);
  });
  return Sum(parts);
}

// The n sorted entries to the draw order and the draw items, and with two
// bands (rows split at H / 2) the bands' lists.
Bands Gather(const FrameInput& in, const FrameArrays& a, uint64_t* sorted, size_t n, uint64_t* items, int count, int H) {
  Bands bands;
  bands.count = count;
  bands.split = H / 2;
  ForParts(kParts, [&](int part) {
    const auto [upper, lower] =
        GatherPart(in, a, sorted, items, bands.count, bands.split, n * part / kParts, n * (part + 1) / kParts);
    if (bands.count > 1) {
      bands.listed[0][part] = upper;
      bands.listed[1][part] = lower;
    }
  });
  return bands;
}

// The picture, a band on each core. `numbers`: some items carry a number.
void DrawBands(const FrameInput& in, const FrameArrays& a, QImage& picture, QPainter& painter, const Bands& bands,
               const uint64_t* sorted, size_t n, const uint64_t* items, bool numbers) {
  int ascent = 0;
  if (numbers) {
    painter.setFont(CanvasFont(kLabelPointSize, in.switches.scale));
    ascent = QFontMetrics(painter.font(), &picture).ascent();
  }
  PixelRows all;
  all.bits = reinterpret_cast<uint32_t*>(picture.bits());
  all.stride = picture.bytesPerLine() / 4;
  all.width = picture.width();
  all.height = picture.height();
  all.rowBegin = 0;
  all.rowEnd = all.height;
  ForParts(bands.count, [&](int which) {
    BandPainter band;
    band.item = items;
    band.line = a.lines;
    band.spriteOf = a.spriteOf;
    band.screen = a.screen;
    band.balls = in.balls;
    band.painter = bands.count == 1 ? &painter : nullptr;
    std::copy(std::begin(in.bondColor), std::end(in.bondColor), band.bondColor);
    band.fore = in.foreColor;
    band.ascent = ascent;
    band.molType = in.switches.molType;
    band.scale = in.switches.scale;
    band.rows = all;
    if (bands.count > 1 && which == 0) band.rows.rowEnd = bands.split;
    if (bands.count > 1 && which == 1) band.rows.rowBegin = bands.split;
    DrawBand(band, bands, which, n, sorted, a.lowerItems);
  });
}

// Part `part` of the records that do not show, in record order from place
// `at` of the order on: the atoms of the atom pass's part, or for parts
// kParts on the bond slots of the bond pass's.
void RestPart(const FrameInput in, const FrameArrays a, int part, size_t at) {
  int32_t* out = in.drawOrder + at;
  const int k = part % kParts;
  if (part < kParts) {
    const int32_t b = PartStart(in.atoms, k), e = PartStart(in.atoms, k + 1);
    for (int32_t p = b; p < e; ++p)
      if (!(a.atomFlags[p] & kSorted)) *out++ = p;
  } else {
    const int32_t b = PartStart(in.bonds, k), e = PartStart(in.bonds, k + 1);
    for (int32_t j = b; j < e; ++j)
      if (!a.bondSorted[j]) *out++ = in.atoms + j;
  }
}

// The records that do not show follow the n sorted ones, in record order:
// each part of the passes knows how many of its records it sorted, so where
// its rest goes, and the parts fill in at once.
void PlaceTheRest(const FrameInput& in, const FrameArrays& a, const Chunk* chunks, size_t n) {
  size_t at[2 * kParts];
  size_t o = n;
  for (int part = 0; part < 2 * kParts; ++part) {
    const int32_t total = part < kParts ? in.atoms : in.bonds;
    const int k = part % kParts;
    at[part] = o;
    o += static_cast<size_t>(PartStart(total, k + 1) - PartStart(total, k)) - chunks[part].count;
  }
  ForParts(2 * kParts, [&](int part) { RestPart(in, a, part, at[part]); });
}

void DrawBoxFaces(const FrameInput& in, QPainter& painter, int W, int H, bool back) {
  FacePainter faces(painter, in.foreColor, in.switches.scale);
  DrawFaces(*in.cam, in.boxCorner, in.faceAway, W, H, faces, back);
}

}  // namespace

QImage NewPicture(int width, int height) {
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  // Under one 2 MiB page there is nothing to gain. bench/HISTORY.md (2026-12-15,
  // afternoon): a first touch cost 13 us a 4 KiB page, 0.25 us a 4 KiB share of a 2 MiB one.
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
  // Two halves: bench/HISTORY.md (2026-12-15, evening); per band, 2026-12-16, morning: no gain.
  ForParts(2, [&](int part) {
    const int y0 = static_cast<int>(int64_t{H} * part / 2), y1 = static_cast<int>(int64_t{H} * (part + 1) / 2);
    if (y0 >= y1) return;
    uint32_t* first = reinterpret_cast<uint32_t*>(bits + y0 * stride);
    std::fill(first, first + W, pixel);
    for (int y = y0 + 1; y < y1; ++y) std::memcpy(bits + y * stride, first, static_cast<size_t>(W) * 4);
  });
}

FrameInput FrameInputOf(TMainForm& f) {
  FrameInput in;
  in.atomRecs = f.Buf.AtomRecs.data();
  in.bondRecs = f.Buf.BondRecs.data();
  in.atoms = f.Traj.AtomTotal;
  in.bonds = f.Traj.BondTotal;
  in.radiusClassOf = f.Traj.RadiusClassOf.data();
  in.switches = DrawSwitchesOf(f, WalkMode::Render);
  in.atomShown = f.Vis.AtomShown.data();
  in.molLabelled = f.Vis.MolLabelled.data();
  in.cam = &f.Cam;
  in.framed = f.Opt.Framed;
  in.boxCorner = f.Buf.BoxCorner;
  in.faceAway = f.Buf.FaceAway;
  in.balls = &f.Sprites.Balls;
  for (int g = 0; g < 16; ++g) in.bondColor[g] = ToQRgb(f.Traj.BondColor[g]);
  in.foreColor = ToQRgb(f.View.ForeColor);
  in.depthKey = f.Buf.DepthKey.data();
  in.drawOrder = f.Buf.DrawOrder.data();
  return in;
}

FrameCounts DrawFrame(const FrameInput& in, FrameScratch& s, QImage& picture, QPainter& painter) {
  using Clock = std::chrono::steady_clock;
  const int W = picture.width(), H = picture.height();
  if (in.framed) DrawBoxFaces(in, painter, W, H, true);
  PrepareScratch(s, in.atoms, in.bonds);
  const FrameArrays a = ArraysOf(s);

  // Each pass leaves a run of sort entries per part: what can show.
  const auto t0 = Clock::now();
  Chunk chunks[2 * kParts];
  const PassPart atoms = AtomPass(in, a, W, H, chunks);
  const auto t1 = Clock::now();
  const PassPart bonds = BondPass(in, a, W, H, chunks + kParts);
  const auto t2 = Clock::now();

  // Far to near.
  size_t n = 0;
  for (const Chunk& c : chunks) n += c.count;
  uint64_t* const sorted = RadixSort(chunks, 2 * kParts, n, s.sortB.get(), s.sortA.get());
  uint64_t* const items = sorted == s.sortA.get() ? s.sortB.get() : s.sortA.get();
  const auto t3 = Clock::now();

  PrepareSprites(*in.balls, s);
  // Numbers and wide lines are drawn by QPainter on the whole picture, so a
  // frame with any of them is drawn in one band; so is a frame drawn on one
  // processor (bench/HISTORY.md, 2026-12-16: --render's processor time -6 %).
  // Else two, each walking the items that reach its rows (bands of 96 rows
  // lost with bonds, 2026-12-15, night: 10.3 against 6.0 ms at 100,000 atoms).
  const int bandCount = atoms.painted || bonds.painted || PartsRunHereAlone() ? 1 : 2;
  const Bands bands = Gather(in, a, sorted, n, items, bandCount, H);
  const auto t4 = Clock::now();

  DrawBands(in, a, picture, painter, bands, sorted, n, items, atoms.painted);
  const auto t5 = Clock::now();

  PlaceTheRest(in, a, chunks, n);
  const auto t6 = Clock::now();

  if (in.framed) DrawBoxFaces(in, painter, W, H, false);

  s.phaseMs[FrameScratch::kAtoms] = Ms(t0, t1);
  s.phaseMs[FrameScratch::kBonds] = Ms(t1, t2);
  s.phaseMs[FrameScratch::kSort] = Ms(t2, t3);
  s.phaseMs[FrameScratch::kGather] = Ms(t3, t4);
  s.phaseMs[FrameScratch::kDraw] = Ms(t4, t5);
  s.phaseMs[FrameScratch::kRest] = Ms(t5, t6);
  s.drawnAtoms = in.atoms;
  s.drawnWidth = W;
  s.drawnHeight = H;
  FrameCounts counts;
  counts.atoms = atoms.shown;
  counts.bonds = bonds.shown;
  counts.sorted = static_cast<int64_t>(n);
  return counts;
}

PickedBall PickAtom(const FrameScratch& s, const float* depthKey, int x, int y) {
  PickedBall best;
  if (s.drawnAtoms <= 0 || x < 0 || y < 0 || x >= s.drawnWidth || y >= s.drawnHeight) return best;
  // The entry the sort gave each ball: the largest of those under the pixel
  // is the one drawn last.
  uint64_t bestEntry = 0;
  const uint8_t* const flags = s.atomFlags.data();
  const int32_t* const screen = s.screen.data();
  const uint32_t* const ballSlots = s.ballSlot.data();
  for (int32_t p = 0; p < s.drawnAtoms; ++p) {
    if (!(flags[p] & kSorted)) continue;
    const int64_t dx = int64_t{x} - screen[2 * size_t(p)], dy = int64_t{y} - screen[2 * size_t(p) + 1];
    const int64_t size = BallSprites::SizeOfSlot(ballSlots[p] & ~kLabelSlot);
    // The sprite's square starts size / 2 before the centre pixel: the
    // disc of diameter `size` about that pixel's centre, in half pixels.
    if (dx > size || dx < -size || dy > size || dy < -size || 4 * (dx * dx + dy * dy) > size * size) continue;
    const uint64_t e = Entry(depthKey[p], static_cast<uint32_t>(p));
    if (best.atom < 0 || e > bestEntry) {
      bestEntry = e;
      best = {p, screen[2 * size_t(p)], screen[2 * size_t(p) + 1], static_cast<int32_t>(size)};
    }
  }
  return best;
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
