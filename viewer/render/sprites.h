// Ball sprites cut from the sprite sheet and scaled to the current zoom, and
// the colour swatches of the colour popup.
#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

namespace orbvue {

// One ball picture ready to blit: its opaque pixels as runs per row (black
// is transparent), so drawing an atom is a few memcpy calls.
struct Sprite {
  int size = 0;  // edge in pixels
  struct Run {
    int16_t row, x, length;
    uint32_t offset;  // into pixels
  };
  std::vector<Run> runs;
  std::vector<uint32_t> pixels;  // 0xffRRGGBB
};

class BallSprites {
 public:
  // Rebuilds the sprite sizes for the given scale P (pixels per length unit),
  // ball size factor and radius classes (largest first). The pictures
  // themselves are cut from the sheet on first use.
  void Build(const QImage& sheet, double pixelScale, float ballMag, const std::vector<double>& radiusClass);

  int ClassCount() const { return static_cast<int>(spriteSize_.size()); }
  const std::vector<int32_t>& SpriteSize() const { return spriteSize_; }
  int CellSize() const { return cellSize_; }
  // The ball of colour k (0..15) at the size of radius class c.
  const Sprite& Get(int c, int k);

  // Edge of the sprite of a radius value: 2 x trunc(P x BallMag x r x 0.5) + 1,
  // at least 1 and at most kMaxSpriteSize.
  static int32_t SizeFor(double pixelScale, float ballMag, double radius);
  static constexpr int32_t kMaxSpriteSize = 2 * 1024 + 1;

 private:
  QImage sheet_;  // RGB32 copy of the sheet
  int tile_ = 0;
  int cellSize_ = 1;
  std::vector<int32_t> spriteSize_;
  std::vector<std::unique_ptr<Sprite>> sprites_;  // class x 16 + colour, built on demand
};

// Tile k of the sheet (column k % 4, row k / 4, edge height / 4) stretched to
// size x size with nearest-neighbour sampling, so black stays pure black.
QImage StretchTile(const QImage& sheet, int k, int size);

// The 16 swatches of 15 x 15 pixels for the colour popup.
std::vector<QImage> BuildColorSwatches(const QImage& sheet);

// Draws a sprite with its top-left corner at (left, top) into an RGB32 image,
// clipped to the image.
void BlitSprite(QImage& target, const Sprite& s, int left, int top);

}  // namespace orbvue
