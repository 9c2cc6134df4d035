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

}  // namespace
