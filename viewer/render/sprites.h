// Ball sprites cut from the sprite sheet and scaled to the current zoom, and
// the colour swatches of the colour popup.
#pragma once

#include <QImage>

#include <cstddef>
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

// The sprite sizes of the radius classes, and a cache of cut sprites.
//
// A sprite depends only on its edge and colour, so the cache is keyed by
// (edge, colour): however many radius classes a trajectory has, there are at
// most kMaxSpriteSize / 2 + 1 edges, and classes of equal edge share their
// pictures. Sprites are cut on first use and the least recently used are
// dropped when the cache would pass kBudgetBytes. A ball whose sprite does
// not fit (a frame that needs more than the budget) is drawn straight from
// the sheet, pixel by pixel, to the same result.
//
// A frame uses the cache in two steps: BeginFrame, Need for every ball it
// will draw, PrepareFrame (single-threaded: cuts and drops); then any number
// of threads may read the sprites (Find) and DrawFromSheet the rest.
class BallSprites {
 public:
  // Rebuilds the sprite sizes for the given scale P (pixels per length unit),
  // ball size factor and radius classes (largest first). Sprites already cut
  // stay valid while the sheet is the same.
  void Build(const QImage& sheet, double pixelScale, float ballMag, const std::vector<double>& radiusClass);

  int ClassCount() const { return static_cast<int>(spriteSize_.size()); }
  const std::vector<int32_t>& SpriteSize() const { return spriteSize_; }
  int CellSize() const { return cellSize_; }

  // Edge of the sprite of a radius value: 2 x trunc(P x BallMag x r x 0.5) + 1,
  // at least 1 and at most kMaxSpriteSize.
  static int32_t SizeFor(double pixelScale, float ballMag, double radius);
  static constexpr int32_t kMaxSpriteSize = 2 * 1024 + 1;
  // Memory the cut sprites may take together. A bound on memory, not measured
  // for speed: it holds one sprite of the largest edge (asserted below).
  static constexpr size_t kBudgetBytes = size_t{64} << 20;

  // The edge a ball of edge `size` is drawn at in a picture of W x H pixels:
  // never more than the smallest odd edge that reaches across the picture's
  // diagonal (a larger ball covers no more of it).
  static int32_t DrawSize(int32_t size, int W, int H);

  // The ball of colour k (0..15) at the size of radius class c, cut now if
  // need be (dropping others). The reference stays valid until the next call
  // that cuts.
  const Sprite& Get(int c, int k);

  void BeginFrame();
  // A ball of edge `size` (odd, 1..kMaxSpriteSize) and colour k will be drawn in this frame.
  void Need(int32_t size, int k) {
    const size_t slot = Slot(size, k);
    if (stamp_[slot] == frame_) return;
    stamp_[slot] = frame_;
    needed_.push_back(static_cast<uint32_t>(slot));
  }
  // Cuts the sprites the frame needs as far as the budget allows, dropping
  // those the frame does not need.
  void PrepareFrame();
  // Draws a ball of edge `size` and colour k with its top-left corner at
  // (left, top), clipped to the target: its sprite when cut, else straight
  // from the sheet. Reads only.
  void Draw(QImage& target, int32_t size, int k, int64_t left, int64_t top) const;
  // Straight from the sheet into RGB32 rows (`stride` pixels apart, `width`
  // wide), clipped to rows rowBegin..rowEnd - 1. Reads only.
  void DrawFromSheet(uint32_t* bits, int64_t stride, int width, int rowBegin, int rowEnd, int32_t size, int k,
                     int64_t left, int64_t top) const;

  // The cut sprite of (size, k), or null.
  const Sprite* Find(int32_t size, int k) const { return FindSlot(Slot(size, k)); }

  // The cache by slot: edge / 2 x 16 + colour.
  static constexpr size_t kSlots = static_cast<size_t>(kMaxSpriteSize / 2 + 1) * 16;
  static size_t Slot(int32_t size, int k) { return static_cast<size_t>(size / 2) * 16 + static_cast<size_t>(k & 15); }
  static int32_t SizeOfSlot(size_t slot) { return static_cast<int32_t>(slot / 16) * 2 + 1; }
  void NeedSlot(size_t slot) { Need(SizeOfSlot(slot), static_cast<int>(slot % 16)); }
  const Sprite* FindSlot(size_t slot) const { return sprites_.empty() ? nullptr : sprites_[slot].get(); }
  size_t CachedBytes() const { return cachedBytes_; }
  size_t CachedSprites() const { return cachedCount_; }

  static constexpr size_t BytesOf(size_t runs, size_t pixels) {
    // The two arrays and the object, each with an allocation's overhead.
    return sizeof(Sprite) + runs * sizeof(Sprite::Run) + pixels * sizeof(uint32_t) + 3 * 32;
  }
  // An upper bound on the bytes of a sprite of this edge: at most one run
  // per two pixels of a row, and every pixel opaque.
  static constexpr size_t MaxBytesOf(int32_t size) {
    const size_t s = static_cast<size_t>(size);
    return BytesOf(s * ((s + 1) / 2), s * s);
  }

 private:
  void Reset();
  // Cuts the sprite of a slot; with `force`, drops any other sprite to make
  // room, else only those the current frame does not need. False when it
  // does not fit.
  bool Cut(size_t slot, bool force);
  void Drop(size_t slot);
  void Unlink(size_t slot);
  void PushFront(size_t slot);

  QImage sheet_;  // RGB32 copy of the sheet
  qint64 sheetKey_ = -1;
  int tile_ = 0;
  int cellSize_ = 1;
  std::vector<int32_t> spriteSize_;

  // Per slot (edge / 2 x 16 + colour), made once.
  std::vector<std::unique_ptr<Sprite>> sprites_;
  std::vector<uint32_t> stamp_;       // the last frame that needed it
  std::vector<int32_t> prev_, next_;  // recency list of the cut sprites, most recent first
  std::vector<uint32_t> needed_;      // slots this frame needs, each once
  int32_t head_ = -1, tail_ = -1;
  uint32_t frame_ = 1;
  size_t cachedBytes_ = 0;
  size_t cachedCount_ = 0;
};

static_assert(BallSprites::MaxBytesOf(BallSprites::kMaxSpriteSize) <= BallSprites::kBudgetBytes,
              "every sprite fits the budget on its own");

// Tile k of the sheet (column k % 4, row k / 4, edge height / 4) stretched to
// size x size with nearest-neighbour sampling, so black stays pure black.
QImage StretchTile(const QImage& sheet, int k, int size);

// The 16 swatches of 15 x 15 pixels for the colour popup.
std::vector<QImage> BuildColorSwatches(const QImage& sheet);

// Draws a sprite with its top-left corner at (left, top) into an RGB32 image,
// clipped to the image.
void BlitSprite(QImage& target, const Sprite& s, int64_t left, int64_t top);

}  // namespace orbvue
