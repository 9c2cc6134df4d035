#include "sprites.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera.h"

namespace orbvue {

namespace {

constexpr uint32_t kRgbMask = 0x00ffffff;

// Source offset within a tile of edge T of destination pixel d of S:
// floor((d + 0.5) x T / S), sampling at pixel centres.
inline int TileOffset(int d, int T, int S) { return static_cast<int>((int64_t{2} * d + 1) * T / (int64_t{2} * S)); }

// The tile row that row y of the ball of colour k and edge S samples, or -1
// when it lies outside the sheet (black).
inline int SheetRow(const QImage& sheet, int tile, int k, int S, int y) {
  const int sy = tile * (k / 4) + TileOffset(y, tile, S);
  return tile <= 0 || sy >= sheet.height() ? -1 : sy;
}

// The pixels of row y of the ball of colour k and edge S: calls
// pixel(x, value) for every x in x0..x1 - 1, value 0 for black. The source
// column steps along without a division per pixel.
template <typename F>
void SampleRow(const QImage& sheet, int tile, int k, int S, int y, int x0, int x1, F&& pixel) {
  const int sy = SheetRow(sheet, tile, k, S, y);
  if (sy < 0) {
    for (int x = x0; x < x1; ++x) pixel(x, 0u);
    return;
  }
  const auto* row = reinterpret_cast<const uint32_t*>(sheet.constScanLine(sy));
  const int ox = tile * (k % 4), width = sheet.width();
  // Source column ox + q with q = floor(num / den), num = (2x + 1) T.
  const int64_t den = int64_t{2} * S, step = int64_t{2} * tile;
  const int64_t num0 = (int64_t{2} * x0 + 1) * tile;
  int64_t q = num0 / den, rem = num0 % den;
  for (int x = x0; x < x1; ++x) {
    const int64_t sx = ox + q;
    // A sheet narrower than four tiles has nothing there: black.
    pixel(x, sx < width ? row[sx] & kRgbMask : 0u);
    rem += step;
    if (rem >= den) {
      q += rem / den;
      rem %= den;
    }
  }
}

}  // namespace

int32_t BallSprites::SizeFor(double pixelScale, float ballMag, double radius) {
  // P x BallMag x r x 0.5, multiplied in that order.
  const double half = pixelScale * static_cast<double>(ballMag) * radius * 0.5;
  const int32_t h = TruncToInt(half);
  if (h <= 0) return 1;  // also a negative scale: the smallest ball
  if (h >= (kMaxSpriteSize - 1) / 2) return kMaxSpriteSize;
  return 2 * h + 1;
}

int32_t BallSprites::DrawSize(int32_t size, int W, int H) {
  const double diagonal = std::ceil(std::sqrt(static_cast<double>(W) * W + static_cast<double>(H) * H));
  const int32_t cap = TruncToInt(diagonal) | 1;
  return std::clamp(std::min(size, cap), 1, kMaxSpriteSize);
}

void BallSprites::Build(const QImage& sheet, double pixelScale, float ballMag,
                        const std::vector<double>& radiusClass) {
  if (sprites_.empty() || sheet.isNull() != sheet_.isNull() || sheet.cacheKey() != sheetKey_) {
    sheet_ = sheet.isNull() ? QImage() : sheet.convertToFormat(QImage::Format_RGB32);
    sheetKey_ = sheet.cacheKey();
    tile_ = sheet_.isNull() ? 0 : sheet_.height() / 4;
    Reset();
  }
  spriteSize_.resize(radiusClass.size());
  for (size_t c = 0; c < radiusClass.size(); ++c) spriteSize_[c] = SizeFor(pixelScale, ballMag, radiusClass[c]);
  cellSize_ = spriteSize_.empty() ? 1 : spriteSize_[0];
}

void BallSprites::Reset() {
  sprites_.clear();
  sprites_.resize(kSlots);
  stamp_.assign(kSlots, 0);
  prev_.assign(kSlots, -1);
  next_.assign(kSlots, -1);
  needed_.clear();
  needed_.reserve(kSlots);
  head_ = tail_ = -1;
  frame_ = 1;
  cachedBytes_ = 0;
  cachedCount_ = 0;
}

void BallSprites::Unlink(size_t slot) {
  const int32_t p = prev_[slot], n = next_[slot];
  (p >= 0 ? next_[static_cast<size_t>(p)] : head_) = n;
  (n >= 0 ? prev_[static_cast<size_t>(n)] : tail_) = p;
  prev_[slot] = next_[slot] = -1;
}

void BallSprites::PushFront(size_t slot) {
  prev_[slot] = -1;
  next_[slot] = head_;
  if (head_ >= 0) prev_[static_cast<size_t>(head_)] = static_cast<int32_t>(slot);
  head_ = static_cast<int32_t>(slot);
  if (tail_ < 0) tail_ = head_;
}

void BallSprites::Drop(size_t slot) {
  Sprite& s = *sprites_[slot];
  cachedBytes_ -= BytesOf(s.runs.size(), s.pixels.size());
  --cachedCount_;
  Unlink(slot);
  sprites_[slot].reset();
}

bool BallSprites::Cut(size_t slot, bool force) {
  const int32_t size = static_cast<int32_t>(slot / 16) * 2 + 1;
  const int k = static_cast<int>(slot % 16);
  // Two passes over the sampled rows: count, make room, then fill exactly,
  // so that the cache never passes the budget even for a moment. Rows that
  // sample the same sheet row are equal: each is sampled once.
  size_t runs = 0, pixels = 0, rowRuns = 0, rowPixels = 0;
  for (int y = 0, last = -2; y < size; ++y) {
    const int sy = SheetRow(sheet_, tile_, k, size, y);
    if (sy != last) {
      last = sy;
      rowRuns = rowPixels = 0;
      bool inRun = false;
      SampleRow(sheet_, tile_, k, size, y, 0, size, [&](int, uint32_t v) {
        if (v != 0) {
          ++rowPixels;
          if (!inRun) ++rowRuns;
        }
        inRun = v != 0;
      });
    }
    runs += rowRuns;
    pixels += rowPixels;
  }
  const size_t bytes = BytesOf(runs, pixels);
  if (bytes > kBudgetBytes) return false;
  while (cachedBytes_ + bytes > kBudgetBytes) {
    const int32_t victim = tail_;
    if (victim < 0 || (!force && stamp_[static_cast<size_t>(victim)] == frame_)) return false;
    Drop(static_cast<size_t>(victim));
  }

  auto s = std::make_unique<Sprite>();
  s->size = size;
  s->runs.reserve(runs);
  s->pixels.reserve(pixels);
  size_t firstRun = 0, endRun = 0;  // runs of the last row sampled
  for (int y = 0, last = -2; y < size; ++y) {
    const int sy = SheetRow(sheet_, tile_, k, size, y);
    if (sy == last) {
      // The row above again: its runs, with pixels of their own.
      for (size_t r = firstRun; r < endRun; ++r) {
        const Sprite::Run above = s->runs[r];
        s->runs.push_back({static_cast<int16_t>(y), above.x, above.length, static_cast<uint32_t>(s->pixels.size())});
        for (int16_t i = 0; i < above.length; ++i) s->pixels.push_back(s->pixels[above.offset + i]);
      }
      firstRun = endRun;
      endRun = s->runs.size();
      continue;
    }
    last = sy;
    firstRun = s->runs.size();
    bool inRun = false;
    SampleRow(sheet_, tile_, k, size, y, 0, size, [&](int x, uint32_t v) {
      if (v != 0) {
        if (!inRun)
          s->runs.push_back({static_cast<int16_t>(y), static_cast<int16_t>(x), 0,
                             static_cast<uint32_t>(s->pixels.size())});
        s->pixels.push_back(0xff000000u | v);
        ++s->runs.back().length;
      }
      inRun = v != 0;
    });
    endRun = s->runs.size();
  }
  cachedBytes_ += bytes;
  ++cachedCount_;
  sprites_[slot] = std::move(s);
  PushFront(slot);
  return true;
}

const Sprite& BallSprites::Get(int c, int k) {
  if (sprites_.empty()) Reset();
  const size_t slot = Slot(spriteSize_[static_cast<size_t>(c)], k);
  if (sprites_[slot]) {
    Unlink(slot);
    PushFront(slot);
  } else {
    Cut(slot, true);  // every sprite fits the budget on its own
  }
  return *sprites_[slot];
}

void BallSprites::BeginFrame() {
  if (sprites_.empty()) Reset();
  needed_.clear();
  if (++frame_ == 0) {
    // The stamps wrapped around: start them afresh.
    std::fill(stamp_.begin(), stamp_.end(), 0u);
    frame_ = 1;
  }
}

void BallSprites::PrepareFrame() {
  // Recently used first, so the sprites this frame needs are not dropped.
  for (uint32_t slot : needed_) {
    if (!sprites_[slot]) continue;
    Unlink(slot);
    PushFront(slot);
  }
  for (uint32_t slot : needed_)
    if (!sprites_[slot]) Cut(slot, false);
}

void BallSprites::Draw(QImage& target, int32_t size, int k, int64_t left, int64_t top) const {
  if (const Sprite* s = Find(size, k)) {
    BlitSprite(target, *s, left, top);
    return;
  }
  if (target.isNull()) return;
  DrawFromSheet(reinterpret_cast<uint32_t*>(target.bits()), target.bytesPerLine() / 4, target.width(), 0,
                target.height(), size, k, left, top);
}

void BallSprites::DrawFromSheet(uint32_t* bits, int64_t stride, int width, int rowBegin, int rowEnd, int32_t size,
                                int k, int64_t left, int64_t top) const {
  // The visible part only, sampled as the sprite would be cut.
  const int64_t y0 = std::max<int64_t>({top, rowBegin, 0});
  const int64_t y1 = std::min<int64_t>(top + size, rowEnd);
  const int64_t x0 = std::max<int64_t>(left, 0), x1 = std::min<int64_t>(left + size, width);
  if (x1 <= x0 || y1 <= y0) return;
  for (int64_t y = y0; y < y1; ++y) {
    uint32_t* dst = bits + y * stride + left;
    SampleRow(sheet_, tile_, k, size, static_cast<int>(y - top), static_cast<int>(x0 - left),
              static_cast<int>(x1 - left), [&](int x, uint32_t v) {
                if (v != 0) dst[x] = 0xff000000u | v;
              });
  }
}

QImage StretchTile(const QImage& sheet, int k, int size) {
  QImage out(size, size, QImage::Format_RGB32);
  out.fill(0xff000000u);
  const int tile = sheet.isNull() ? 0 : sheet.height() / 4;
  if (tile <= 0 || size <= 0) return out;
  const QImage src = sheet.format() == QImage::Format_RGB32 ? sheet : sheet.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < size; ++y) {
    auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
    SampleRow(src, tile, k, size, y, 0, size, [&](int x, uint32_t v) { dst[x] = 0xff000000u | v; });
  }
  return out;
}

std::vector<QImage> BuildColorSwatches(const QImage& sheet) {
  std::vector<QImage> swatches;
  for (int k = 0; k < 16; ++k) swatches.push_back(StretchTile(sheet, k, 15));
  return swatches;
}

void BlitSprite(QImage& target, const Sprite& s, int64_t left, int64_t top) {
  const int W = target.width(), H = target.height();
  if (left >= W || left + s.size <= 0 || top >= H || top + s.size <= 0) return;
  uchar* bits = target.bits();
  const qsizetype stride = target.bytesPerLine();
  for (const Sprite::Run& r : s.runs) {
    const int64_t y = top + r.row;
    if (y < 0 || y >= H) continue;
    int64_t x0 = left + r.x, x1 = x0 + r.length;
    const uint32_t* src = s.pixels.data() + r.offset;
    if (x0 < 0) {
      src -= x0;
      x0 = 0;
    }
    if (x1 > W) x1 = W;
    if (x1 <= x0) continue;
    std::memcpy(reinterpret_cast<uint32_t*>(bits + y * stride) + x0, src, sizeof(uint32_t) * static_cast<size_t>(x1 - x0));
  }
}

}  // namespace orbvue
