#include "sprites.h"

#include <gtest/gtest.h>

namespace {

using orbvue::BallSprites;

// A sheet of 4 x 4 tiles of edge t: tile k is a filled disc of colour
// (k + 1) * 15 in every channel, on black, with one black pixel at its centre.
QImage DiscSheet(int t) {
  QImage sheet(4 * t, 4 * t, QImage::Format_RGB32);
  sheet.fill(0xff000000u);
  for (int k = 0; k < 16; ++k) {
    const int ox = t * (k % 4), oy = t * (k / 4);
    const uint32_t grey = static_cast<uint32_t>((k + 1) * 15);
    for (int y = 0; y < t; ++y)
      for (int x = 0; x < t; ++x) {
        const double dx = x + 0.5 - t / 2.0, dy = y + 0.5 - t / 2.0;
        if (dx * dx + dy * dy <= (t / 2.0) * (t / 2.0)) sheet.setPixel(ox + x, oy + y, 0xff000000u | grey * 0x010101u);
      }
    sheet.setPixel(ox + t / 2, oy + t / 2, 0xff000000u);
  }
  return sheet;
}

TEST(Sprites, SizesFollowZoomBallSizeAndRadius) {
  struct Case {
    double P;
    float mag;
    double r;
    int size;
  };
  const Case cases[] = {
      {5, 1, 1.0, 5},   {5, 1, 0.35, 1}, {5, 0, 2.0, 1},  {10, 1, 2.0, 21}, {10, 1, 1.0, 11},
      {5.5, 1, 1.0, 5}, {5, 1, 2.0, 11}, {-5, 1, 1.0, 1}, {5, -2, 1.0, 1},  {1e9, 1, 1.0, BallSprites::kMaxSpriteSize},
  };
  for (const auto& c : cases) EXPECT_EQ(BallSprites::SizeFor(c.P, c.mag, c.r), c.size) << c.P << " " << c.mag << " " << c.r;
}

TEST(Sprites, ClassesShareTheCellOfTheLargest) {
  BallSprites s;
  s.Build(DiscSheet(16), 10, 1.0f, {2.0, 1.0});
  ASSERT_EQ(s.ClassCount(), 2);
  EXPECT_EQ(s.SpriteSize()[0], 21);
  EXPECT_EQ(s.SpriteSize()[1], 11);
  EXPECT_EQ(s.CellSize(), 21);
  // The colour-3 ball of the second class: 11 x 11, every opaque pixel of tile 3's colour.
  const orbvue::Sprite& ball = s.Get(1, 3);
  EXPECT_EQ(ball.size, 11);
  ASSERT_FALSE(ball.runs.empty());
  for (const auto& run : ball.runs) {
    EXPECT_LT(run.row, 11);
    EXPECT_LE(run.x + run.length, 11);
  }
  for (uint32_t p : ball.pixels) EXPECT_EQ(p, 0xff000000u | 60u * 0x010101u);
}

TEST(Sprites, BlackStaysTransparentAndTheCentreIsTheCentre) {
  BallSprites s;
  s.Build(DiscSheet(32), 32, 1.0f, {1.0});  // sprites of 33 pixels from 32-pixel tiles
  const orbvue::Sprite& ball = s.Get(0, 5);
  ASSERT_EQ(ball.size, 33);
  QImage target(40, 40, QImage::Format_RGB32);
  target.fill(0xff123456u);
  orbvue::BlitSprite(target, ball, 3, 4);
  // The black centre pixel of the tile shows the background.
  EXPECT_EQ(target.pixel(3 + 16, 4 + 16), 0xff123456u);
  EXPECT_EQ(target.pixel(3 + 14, 4 + 16), 0xff000000u | 90u * 0x010101u);
  // Corners are outside the disc: background.
  EXPECT_EQ(target.pixel(3, 4), 0xff123456u);
  EXPECT_EQ(target.pixel(3 + 32, 4 + 32), 0xff123456u);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const QRgb p = target.pixel(x, y);
      EXPECT_TRUE(p == 0xff123456u || p == (0xff000000u | 90u * 0x010101u)) << x << "," << y;
    }
}

TEST(Sprites, ClippingAtTheImageEdges) {
  BallSprites s;
  s.Build(DiscSheet(16), 10, 1.0f, {2.0});
  const orbvue::Sprite& ball = s.Get(0, 0);
  QImage target(10, 10, QImage::Format_RGB32);
  for (int left : {-30, -15, -5, 0, 5, 9, 10, 30}) {
    for (int top : {-30, -10, 0, 8, 30}) {
      target.fill(0xff000000u);
      orbvue::BlitSprite(target, ball, left, top);  // must stay inside the image
    }
  }
  target.fill(0xff000000u);
  orbvue::BlitSprite(target, ball, -10, -10);  // centre at (0, 0)
  EXPECT_NE(target.pixel(1, 2), 0xff000000u);
  EXPECT_EQ(target.pixel(9, 9), 0xff000000u);
}

TEST(Sprites, TileEdgeIsAQuarterOfTheHeight) {
  // 130 pixels high: 32-pixel tiles; the bottom two rows are not used.
  QImage sheet = DiscSheet(32).copy(0, 0, 128, 130);
  for (int y = 128; y < 130; ++y)
    for (int x = 0; x < 128; ++x) sheet.setPixel(x, y, 0xffffffffu);
  const QImage tile = orbvue::StretchTile(sheet, 15, 32);
  EXPECT_EQ(tile.pixel(16, 31), 0xff000000u | 240u * 0x010101u);
  EXPECT_EQ(tile.pixel(0, 31), 0xff000000u);  // outside the disc, not the white rows
  // A sheet under four pixels high has no tiles: nothing is drawn.
  BallSprites s;
  s.Build(QImage(40, 3, QImage::Format_RGB32), 10, 1.0f, {1.0});
  EXPECT_TRUE(s.Get(0, 7).runs.empty());
  s.Build(QImage(), 10, 1.0f, {1.0});
  EXPECT_TRUE(s.Get(0, 7).runs.empty());
  // Swatches: 16 of 15 x 15.
  const auto swatches = orbvue::BuildColorSwatches(DiscSheet(16));
  ASSERT_EQ(swatches.size(), 16u);
  EXPECT_EQ(swatches[4].size(), QSize(15, 15));
  EXPECT_EQ(swatches[4].pixel(7, 5), 0xff000000u | 75u * 0x010101u);
}

// A ball whose sprite is not cut (over the budget) is drawn straight from the
// sheet: the same pixels as its cut sprite, clipped the same way.
TEST(Sprites, BallsOverTheBudgetDrawTheSamePixels) {
  const QImage sheet = DiscSheet(32);
  for (int size : {1, 3, 5, 33, 101, 641, BallSprites::kMaxSpriteSize}) {
    SCOPED_TRACE(size);
    BallSprites cut, direct;
    const double radius = (size - 1) / 2 + 0.5;  // 2 x trunc(P x r x 0.5) + 1 = size at P = 2
    cut.Build(sheet, 2, 1.0f, {radius});
    direct.Build(sheet, 2, 1.0f, {radius});
    ASSERT_EQ(cut.SpriteSize()[0], size);
    const orbvue::Sprite& ball = cut.Get(0, 9);
    ASSERT_EQ(direct.Find(size, 9), nullptr);
    for (int64_t left : {int64_t{-size}, int64_t{-size / 2}, int64_t{0}, int64_t{17}, int64_t{60}, int64_t{-3000000000}}) {
      for (int64_t top : {int64_t{-size / 3}, int64_t{5}, int64_t{70}, int64_t{3000000000}}) {
        QImage a(80, 75, QImage::Format_RGB32), b(80, 75, QImage::Format_RGB32);
        a.fill(0xff102030u);
        b.fill(0xff102030u);
        orbvue::BlitSprite(a, ball, left, top);
        direct.Draw(b, size, 9, left, top);
        ASSERT_EQ(a, b) << left << "," << top;
        // A band of rows: only those rows change.
        QImage c(80, 75, QImage::Format_RGB32);
        c.fill(0xff102030u);
        direct.DrawFromSheet(reinterpret_cast<uint32_t*>(c.bits()), c.bytesPerLine() / 4, c.width(), 20, 40, size, 9,
                             left, top);
        for (int y = 0; y < 75; ++y)
          for (int x = 0; x < 80; ++x)
            ASSERT_EQ(c.pixel(x, y), y >= 20 && y < 40 ? a.pixel(x, y) : 0xff102030u) << x << "," << y;
      }
    }
  }
}

// A ball is never drawn larger than reaches across the picture.
TEST(Sprites, DrawnEdgeStopsAtThePicturesDiagonal) {
  struct Case {
    int size, W, H, edge;
  };
  const Case cases[] = {{2049, 500, 400, 641}, {5, 500, 400, 5}, {641, 500, 400, 641}, {643, 500, 400, 641},
                        {2049, 1, 1, 3},       {2049, 8192, 8192, 2049}, {1, 1, 1, 1}};
  for (const Case& c : cases) EXPECT_EQ(BallSprites::DrawSize(c.size, c.W, c.H), c.edge) << c.size << " " << c.W;
}

// Frames that need more than the budget cut what fits and draw the rest from
// the sheet; the cache never passes the budget, and sprites a later frame
// needs are cut for it, dropping the least recently used.
TEST(Sprites, TheCacheStaysInItsBudget) {
  const QImage sheet = DiscSheet(32);
  std::vector<double> radii;
  for (int i = 0; i < 40; ++i) radii.push_back(1024 - 10 * i);  // edges 2049, 2029, ... at P = 2
  BallSprites s;
  s.Build(sheet, 2, 1.0f, radii);
  s.BeginFrame();
  for (int32_t size : s.SpriteSize())
    for (int k = 0; k < 16; ++k) s.Need(size, k);
  s.PrepareFrame();
  EXPECT_LE(s.CachedBytes(), BallSprites::kBudgetBytes);
  EXPECT_GT(s.CachedSprites(), 0u);
  EXPECT_LT(s.CachedSprites(), 40u * 16u);

  // A small frame after it: all of its sprites are cut.
  for (int frame = 0; frame < 3; ++frame) {
    s.BeginFrame();
    const int32_t size = s.SpriteSize()[39 - frame];
    for (int k = 0; k < 16; k += 5) s.Need(size, k);
    s.PrepareFrame();
    EXPECT_LE(s.CachedBytes(), BallSprites::kBudgetBytes);
    for (int k = 0; k < 16; k += 5) EXPECT_NE(s.Find(size, k), nullptr) << frame << " " << k;
  }
  // Sprites survive a zoom that keeps their edge; a new sheet drops them.
  s.Build(sheet, 2, 1.0f, {radii[39]});
  EXPECT_NE(s.Find(s.SpriteSize()[0], 0), nullptr);
  s.Build(DiscSheet(16), 2, 1.0f, {radii[39]});
  EXPECT_EQ(s.Find(s.SpriteSize()[0], 0), nullptr);
  EXPECT_EQ(s.CachedBytes(), 0u);
}

}  // namespace
