#include "sprites.h"

#include <algorithm>
#include <cstring>

#include "camera.h"

namespace orbvue {

namespace {
constexpr uint32_t kRgbMask = 0x00ffffff;
}

int32_t BallSprites::SizeFor(double pixelScale, float ballMag, double radius) {
  // P x BallMag x r x 0.5, multiplied in that order.
  const double half = pixelScale * static_cast<double>(ballMag) * radius * 0.5;
  const int32_t h = TruncToInt(half);
  if (h <= 0) return 1;  // also a negative scale: the smallest ball
  if (h >= (kMaxSpriteSize - 1) / 2) return kMaxSpriteSize;
  return 2 * h + 1;
}

void BallSprites::Build(const QImage& sheet, double pixelScale, float ballMag,
                        const std::vector<double>& radiusClass) {
  sheet_ = sheet.isNull() ? QImage() : sheet.convertToFormat(QImage::Format_RGB32);
  tile_ = sheet_.isNull() ? 0 : sheet_.height() / 4;
  spriteSize_.clear();
  for (double r : radiusClass) spriteSize_.push_back(SizeFor(pixelScale, ballMag, r));
  cellSize_ = spriteSize_.empty() ? 1 : spriteSize_[0];
  sprites_.clear();
  sprites_.resize(spriteSize_.size() * 16);
}

QImage StretchTile(const QImage& sheet, int k, int size) {
  QImage out(size, size, QImage::Format_RGB32);
  out.fill(0xff000000u);
  const int tile = sheet.isNull() ? 0 : sheet.height() / 4;
  if (tile <= 0 || size <= 0) return out;
  const QImage src = sheet.format() == QImage::Format_RGB32 ? sheet : sheet.convertToFormat(QImage::Format_RGB32);
  const int ox = tile * (k % 4), oy = tile * (k / 4);
  std::vector<int> map(size);
  // Sample at pixel centres: source = floor((d + 0.5) x T / S).
  for (int d = 0; d < size; ++d) map[d] = static_cast<int>((int64_t{2} * d + 1) * tile / (int64_t{2} * size));
  for (int y = 0; y < size; ++y) {
    const int sy = oy + map[y];
    auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
    if (sy >= src.height()) continue;
    const auto* row = reinterpret_cast<const uint32_t*>(src.constScanLine(sy));
    for (int x = 0; x < size; ++x) {
      const int sx = ox + map[x];
      // A sheet narrower than four tiles has nothing there: black.
      dst[x] = sx < src.width() ? (0xff000000u | (row[sx] & kRgbMask)) : 0xff000000u;
    }
  }
  return out;
}

const Sprite& BallSprites::Get(int c, int k) {
  std::unique_ptr<Sprite>& slot = sprites_[static_cast<size_t>(c) * 16 + k];
  if (slot) return *slot;
  slot = std::make_unique<Sprite>();
  Sprite& s = *slot;
  s.size = spriteSize_[c];
  const QImage ball = StretchTile(sheet_, k, s.size);
  for (int y = 0; y < s.size; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(ball.constScanLine(y));
    int x = 0;
    while (x < s.size) {
      while (x < s.size && (row[x] & kRgbMask) == 0) ++x;
      const int start = x;
      while (x < s.size && (row[x] & kRgbMask) != 0) ++x;
      if (x > start) {
        s.runs.push_back({static_cast<int16_t>(y), static_cast<int16_t>(start), static_cast<int16_t>(x - start),
                          static_cast<uint32_t>(s.pixels.size())});
        s.pixels.insert(s.pixels.end(), row + start, row + x);
      }
    }
  }
  return s;
}

std::vector<QImage> BuildColorSwatches(const QImage& sheet) {
  std::vector<QImage> swatches;
  for (int k = 0; k < 16; ++k) swatches.push_back(StretchTile(sheet, k, 15));
  return swatches;
}

void BlitSprite(QImage& target, const Sprite& s, int left, int top) {
  const int W = target.width(), H = target.height();
  if (left >= W || top >= H || left + s.size <= 0 || top + s.size <= 0) return;
  uchar* bits = target.bits();
  const qsizetype stride = target.bytesPerLine();
  for (const Sprite::Run& r : s.runs) {
    const int y = top + r.row;
    if (y < 0 || y >= H) continue;
    int x0 = left + r.x, x1 = x0 + r.length;
    const uint32_t* src = s.pixels.data() + r.offset;
    if (x0 < 0) {
      src -= x0;
      x0 = 0;
    }
    if (x1 > W) x1 = W;
    if (x1 <= x0) continue;
    std::memcpy(reinterpret_cast<uint32_t*>(bits + y * stride) + x0, src, sizeof(uint32_t) * (x1 - x0));
  }
}

}  // namespace orbvue
