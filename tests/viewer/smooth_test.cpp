// Smooth edges (the View menu's Smooth, --antialias K): the block average
// and its SSE2 path, the K-times drawing against the window's own drawing of
// a K-times window, the picture against the block average of that drawing,
// K = 1 against the unchanged path, and the option, menu and settings key.

#include <QPainter>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "batch.h"
#include "cli.h"
#include "export/picture_alpha.h"
#include "fixtures.h"
#include "fonts.h"
#include "frame.h"
#include "headless_host.h"
#include "lines.h"
#include "mainunit.h"
#include "smooth.h"
#include "viewer_fixture.h"
#include "worker.h"

namespace {

using namespace orbvue;
using orbvue::testing::Atom;
using orbvue::testing::Bond;
using orbvue::testing::TrajectorySpec;

// Each k x k block of `big` averaged channel by channel, (sum + k k / 2) /
// (k k), written out here pixel by pixel through the toolkit's channels.
QImage BlockAverage(const QImage& big, int k, int W, int H) {
  QImage out(W, H, big.format());
  const int n = k * k;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int r = 0, g = 0, b = 0, a = 0;
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) {
          const QRgb p = big.pixel(k * x + i, k * y + j);
          r += qRed(p);
          g += qGreen(p);
          b += qBlue(p);
          a += qAlpha(p);
        }
      out.setPixel(x, y, qRgba((r + n / 2) / n, (g + n / 2) / n, (b + n / 2) / n, (a + n / 2) / n));
    }
  return out;
}

// Pixels that differ (every channel, alpha too), with the first one named.
std::string Differences(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return "sizes differ";
  int64_t count = 0;
  std::string first;
  for (int y = 0; y < a.height(); ++y) {
    const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x)
      if (pa[x] != pb[x] && count++ == 0) {
        std::ostringstream s;
        s << "(" << x << "," << y << "): " << std::hex << pa[x] << " vs " << pb[x];
        first = s.str();
      }
  }
  return count == 0 ? "" : std::to_string(count) + " pixels, first " + first;
}

size_t DistinctColours(const QImage& p) {
  std::set<QRgb> seen;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) seen.insert(p.pixel(x, y));
  return seen.size();
}

QImage RandomPicture(int W, int H, std::mt19937& rng, QImage::Format format = QImage::Format_ARGB32) {
  QImage p(W, H, format);
  std::uniform_int_distribution<uint32_t> any;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) p.setPixel(x, y, any(rng) | (format == QImage::Format_RGB32 ? 0xff000000u : 0u));
  return p;
}

TEST(SmoothBlocks, EveryChannelRoundsItsHalvesUp) {
  struct Case {
    int k;
    std::vector<QRgb> block;  // row by row
    QRgb want;
  };
  const Case cases[] = {
      {2, {0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u}, 0x00000000u},
      {2, {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu}, 0xffffffffu},
      {2, {0x01020304u, 0x02030405u, 0x03040506u, 0x04050607u}, 0x03040506u},  // 10/4, 14/4, 18/4, 22/4
      {2, {0x00000001u, 0x00000000u, 0x00000000u, 0x00000000u}, 0x00000000u},  // 1/4 down
      {2, {0x00000002u, 0x00000000u, 0x00000000u, 0x00000000u}, 0x00000001u},  // a half: up
      {2, {0xff0000ffu, 0xff0000ffu, 0x00000000u, 0x00000000u}, 0x80000080u},  // 510/4 = 127.5: 128
      {2, {0xfe000000u, 0xff000000u, 0xff000000u, 0xff000000u}, 0xff000000u},  // 1019/4 = 254.75
      {3, {0x00000000u, 0x00000001u, 0x00000002u, 0x00000003u, 0x00000004u, 0x00000005u, 0x00000006u, 0x00000007u,
           0x00000008u},
       0x00000004u},  // 36/9
      {3, {0x000000ffu, 0x000000ffu, 0, 0, 0, 0, 0, 0, 0}, 0x00000039u},  // 510/9 = 56.7: 57
      {4, std::vector<QRgb>(8, 0x00ff0000u), 0x00800000u},                // 8 x 255 over 16: 127.5 up
  };
  for (const Case& c : cases) {
    QImage big(c.k, c.k, QImage::Format_ARGB32);
    for (int i = 0; i < c.k * c.k; ++i)
      big.setPixel(i % c.k, i / c.k, i < static_cast<int>(c.block.size()) ? c.block[i] : 0u);
    QImage out(1, 1, QImage::Format_ARGB32);
    AverageBlocks(big, out, c.k);
    EXPECT_EQ(out.pixel(0, 0), c.want) << "k " << c.k << ", first " << std::hex << c.block[0];
  }
}

// The SSE2 path against its plain twin and both against the average written
// out here, at widths that leave every number of pixels after the last four,
// with rows wider than the picture (the larger picture may be).
TEST(SmoothBlocks, FastPathAndPlainTwinAverageAlike) {
  std::mt19937 rng(7);
  for (int W : {1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 33}) {
    for (int H : {1, 2, 5}) {
      for (int k : {2, 3, 4}) {
        const QImage big = RandomPicture(k * W + 3, k * H + 1, rng);
        const QImage want = BlockAverage(big, k, W, H);
        QImage plain(W, H, QImage::Format_ARGB32), whole(W, H, QImage::Format_ARGB32);
        plain.fill(0u);
        AverageBlocksPlain(reinterpret_cast<const uint32_t*>(big.constBits()), big.bytesPerLine() / 4,
                           reinterpret_cast<uint32_t*>(plain.bits()), plain.bytesPerLine() / 4, W, 0, H, k);
        EXPECT_EQ(Differences(plain, want), "") << W << "x" << H << " k " << k << ", plain";
        AverageBlocks(big, whole, k);
        EXPECT_EQ(Differences(whole, want), "") << W << "x" << H << " k " << k << ", in two parts";
#if defined(__SSE2__)
        if (k == 2) {
          QImage fast(W, H, QImage::Format_ARGB32);
          fast.fill(0u);
          AverageBlocks2Sse2(reinterpret_cast<const uint32_t*>(big.constBits()), big.bytesPerLine() / 4,
                             reinterpret_cast<uint32_t*>(fast.bits()), fast.bytesPerLine() / 4, W, 0, H);
          EXPECT_EQ(Differences(fast, want), "") << W << "x" << H << ", SSE2";
        }
#endif
      }
    }
  }
}

TEST(SmoothBlocks, FactorKeepsTheDrawingWithinTheSideLimit) {
  struct Case {
    int asked, W, H, want;
  };
  const Case cases[] = {
      {1, 500, 400, 1},   {2, 500, 400, 2},   {4, 1024, 768, 4},  {2, 4096, 10, 2},   {2, 4097, 10, 1},
      {2, 10, 4097, 1},   {4, 3000, 10, 2},   {3, 2730, 2730, 3}, {3, 2731, 10, 2},   {4, 8192, 8192, 1},
      {0, 100, 100, 1},   {-3, 100, 100, 1},  {9, 100, 100, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SmoothScaleFor(c.asked, c.W, c.H), c.want) << c.asked << " at " << c.W << "x" << c.H;
}

// A one-pixel line of a picture drawn k times larger: k lines of QPainter's
// one-pixel pen side by side, across the major axis; in bands as whole.
TEST(ScaledThinLines, KOnePixelLinesSideBySide) {
  const int W = 61, H = 47;
  const QRgb color = 0xff12ab34u;
  struct Case {
    int x1, y1, x2, y2;
  };
  const Case cases[] = {{5, 5, 5, 5},   {0, 0, 60, 46},  {60, 0, 0, 46},    {3, 10, 40, 10},   {10, 3, 10, 40},
                        {7, 9, 30, 21}, {30, 21, 7, 9},  {2, 40, 40, 2},    {-30, 20, 90, 25}, {20, -30, 25, 90},
                        {0, 0, 1, 2},   {12, 30, 13, 30}, {59, 45, 61, 47}, {40, 20, 20, 40}};
  for (const Case& c : cases) {
    for (int k : {2, 3, 4}) {
      QImage qt(W, H, QImage::Format_RGB32), own(W, H, QImage::Format_RGB32), banded(W, H, QImage::Format_RGB32);
      for (QImage* img : {&qt, &own, &banded}) img->fill(0xff000000u);
      const bool steep = std::abs(c.x2 - c.x1) < std::abs(c.y2 - c.y1);
      {
        QPainter p(&qt);
        QPen pen{QColor::fromRgb(color)};
        pen.setWidth(1);
        p.setPen(pen);
        for (int d = -((k - 1) / 2); d < -((k - 1) / 2) + k; ++d)
          p.drawLine(c.x1 + (steep ? d : 0), c.y1 + (steep ? 0 : d), c.x2 + (steep ? d : 0), c.y2 + (steep ? 0 : d));
      }
      PixelRows t;
      t.stride = own.bytesPerLine() / 4;
      t.width = W;
      t.height = H;
      t.bits = reinterpret_cast<uint32_t*>(own.bits());
      t.rowBegin = 0;
      t.rowEnd = H;
      DrawScaledThinLine(t, c.x1, c.y1, c.x2, c.y2, color, k);
      t.bits = reinterpret_cast<uint32_t*>(banded.bits());
      t.rowEnd = H / 3;
      DrawScaledThinLine(t, c.x1, c.y1, c.x2, c.y2, color, k);
      t.rowBegin = H / 3;
      t.rowEnd = H;
      DrawScaledThinLine(t, c.x1, c.y1, c.x2, c.y2, color, k);
      const std::string where = "line (" + std::to_string(c.x1) + "," + std::to_string(c.y1) + ")-(" +
                                std::to_string(c.x2) + "," + std::to_string(c.y2) + ") k " + std::to_string(k);
      EXPECT_EQ(Differences(qt, own), "") << where;
      EXPECT_EQ(Differences(own, banded), "") << where << ", in two bands";
    }
  }
}

class Smooth : public orbvue::testing::ViewerTest<> {
 protected:
  static constexpr int kW = 160, kH = 120;
  Smooth() : ViewerTest(kW, kH) {}

  // Balls of two sizes and every colour scattered through the box, with
  // bonds of every group and thickness between near atoms when `bonds`.
  static TrajectorySpec Scene(bool bonds) {
    std::mt19937 rng(2026);
    std::uniform_int_distribution<int> coord(-480, 480), color(0, 15), code(0, 254);
    TrajectorySpec s;
    const int atoms = 180;
    std::vector<Atom> a;
    for (int i = 0; i < atoms; ++i) a.push_back({static_cast<uint8_t>(color(rng)), coord(rng), coord(rng), coord(rng)});
    s.sceneAtoms.push_back(a);
    for (int i = 0; i < atoms; ++i) s.radius.push_back(i % 3 ? 0.8 : 1.6);
    if (bonds) {
      std::vector<Bond> b;
      for (int i = 1; i < atoms; ++i) b.push_back({static_cast<uint8_t>(code(rng)), i, i + 1});
      s.sceneBonds.push_back(b);
    }
    return s;
  }

  TMainForm& OpenScene(bool bonds) {
    Open(Scene(bonds), "scene.qz");
    for (int g = 0; g < 16; ++g) form->Traj.BondColor[g] = Rgb(16 * g, 255 - 16 * g, 90 + 10 * g);
    return *form;
  }
};

// With the factor 1 the render takes the path it always took: its picture is
// the frame drawn by DrawFrame into a filled picture with the time text
// written over it as the render always wrote it, and no larger picture is
// kept.
TEST_F(Smooth, OneTimesIsTheUnchangedPicture) {
  struct Case {
    const char* name;
    void (*set)(TMainForm&);
  };
  const Case cases[] = {
      {"plain", [](TMainForm&) {}},
      {"numbers, thick bonds, time", [](TMainForm& f) {
         f.Opt.Numbered = true;
         f.Opt.ThickBond = true;
         f.Opt.DispTime = true;
         f.View.TimePosX = 150;
         f.View.TimePosY = 4;
       }},
      {"turned, zoomed, shifted, no box", [](TMainForm& f) {
         f.Cam.Alpha = 30;
         f.Cam.Beta = -50;
         SetViewAngles(f.Cam);
         SetZoomRate(f.Cam, 2.5);
         f.Cam.ShiftRight = 2;
         f.Opt.Framed = false;
         f.RebuildSprites();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMainForm& f = OpenScene(true);
    c.set(f);
    f.View.Smooth = 1;
    f.RenderScene(false);
    ASSERT_TRUE(f.Frame);
    EXPECT_TRUE(f.Frame->smoothPicture.isNull());
    QImage today = NewPicture(kW, kH);
    FillPicture(today, ToQRgb(f.View.BackColor));
    FrameScratch scratch;
    {
      QPainter painter(&today);
      DrawFrame(FrameInputOf(f), scratch, today, painter);
      if (f.Opt.DispTime) {
        const QString text = QString::fromStdString(f.TimeText());
        painter.setFont(CanvasFont(f.View.TimeFontSize));
        const QFontMetrics fm(painter.font(), &today);
        painter.setPen(QColor::fromRgb(ToQRgb(f.View.ForeColor)));
        painter.drawText(TextPoint(int64_t{f.View.TimePosX} - fm.horizontalAdvance(text),
                                   int64_t{f.View.TimePosY} + fm.ascent()),
                         text);
      }
    }
    EXPECT_EQ(Differences(f.BackBitmap, today), "");
  }
}

// The larger drawing is the window's own picture of a window K times the
// size at K times the zoom, with the time text K times larger at K times its
// place: balls, their sizes, the centre and the shifts all scale together.
TEST_F(Smooth, LargerDrawingIsTheWindowKTimesLargerAtKTimesTheZoom) {
  struct Case {
    int k;
    double zoom;
    int shiftRight, shiftUp, alpha;
    bool perspective;
  };
  const Case cases[] = {{2, 1.0, 0, 0, 0, true}, {2, 3.3, 3, -2, 40, true}, {3, 1.7, -1, 4, 75, false},
                        {4, 0.6, 2, 1, 10, true}};
  TrajectorySpec spec = Scene(false);
  spec.Write(dir / "balls.qz");
  for (const Case& c : cases) {
    SCOPED_TRACE("k " + std::to_string(c.k) + ", zoom " + std::to_string(c.zoom));
    auto setUp = [&](TMainForm& f) {
      f.Opt.Framed = false;  // the box's pen is K times wider, not the window's
      f.Opt.DispTime = true;
      f.View.TimePosX = 150;
      f.View.TimePosY = 3;
      f.Cam.Alpha = c.alpha;
      SetViewAngles(f.Cam);
      f.Cam.Perspective = c.perspective;
      SetZoomRate(f.Cam, c.zoom);
      f.Cam.ShiftRight = c.shiftRight;
      f.Cam.ShiftUp = c.shiftUp;
      f.RebuildSprites();
    };
    TMainForm& f = OpenFile(dir / "balls.qz");
    setUp(f);
    f.View.Smooth = c.k;
    f.RenderScene(false);
    ASSERT_EQ(f.Frame->smoothPicture.size(), QSize(c.k * kW, c.k * kH));

    HeadlessHost largeHost(c.k * kW, c.k * kH);
    TMainForm large(largeHost, dir / "prog", {dir / "balls.qz"});
    setUp(large);
    large.Cam.Magnification = static_cast<float>(static_cast<double>(f.Cam.Magnification) * c.k);
    large.View.TimePosX = f.View.TimePosX * c.k;
    large.View.TimePosY = f.View.TimePosY * c.k;
    large.View.TimeFontSize = f.View.TimeFontSize * c.k;
    large.RebuildSprites();
    large.RenderScene(false);
    EXPECT_EQ(Differences(f.Frame->smoothPicture, large.BackBitmap), "");
    EXPECT_EQ(f.Buf.VisibleMolCount, large.Buf.VisibleMolCount);
  }
}

// The picture is the block average of the larger drawing, whatever it holds:
// box, bonds one pixel and thick, numbers, time; drawn in two bands or one.
TEST_F(Smooth, PictureIsTheBlockAverageOfTheLargerDrawing) {
  struct Case {
    const char* name;
    int k;
    void (*set)(TMainForm&);
  };
  const Case cases[] = {
      {"box and thin bonds", 2, [](TMainForm&) {}},
      {"turned, shifted", 2, [](TMainForm& f) {
         f.Cam.Alpha = 20;
         f.Cam.Beta = 65;
         SetViewAngles(f.Cam);
         f.Cam.ShiftUp = 2;
       }},
      {"thick bonds, numbers, time", 2, [](TMainForm& f) {
         f.Opt.ThickBond = true;
         f.Opt.Numbered = true;
         f.Opt.DispTime = true;
         f.View.TimePosX = 150;
       }},
      {"three times", 3, [](TMainForm& f) { f.Opt.ThickBond = true; }},
      {"four times, zoomed", 4, [](TMainForm& f) {
         SetZoomRate(f.Cam, 2.2);
         f.RebuildSprites();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMainForm& f = OpenScene(true);
    c.set(f);
    f.View.Smooth = c.k;
    f.RenderScene(false);
    const QImage big = f.Frame->smoothPicture.copy();
    ASSERT_EQ(big.size(), QSize(c.k * kW, c.k * kH));
    EXPECT_EQ(Differences(f.BackBitmap, BlockAverage(big, c.k, kW, kH)), "");
    // The same drawing on one core, in one band: the lines beside each
    // other reach the rows of both bands.
    const QImage both = f.BackBitmap.copy();
    {
      SerialParts serial;
      f.RenderScene(false);
    }
    EXPECT_EQ(Differences(f.Frame->smoothPicture, big), "") << "one band";
    EXPECT_EQ(Differences(f.BackBitmap, both), "") << "one band";
  }
}

// A flat bond moved a fifth of a pixel of the larger drawing a scene across
// the row where its two bands meet, balls hidden: the lines beside it reach
// rows its own ends do not, and the band of those rows must draw them too.
TEST_F(Smooth, LinesBesideEachOtherReachBothBands) {
  TrajectorySpec s;
  const int scenes = 41;
  for (int j = 0; j < scenes; ++j) {
    // One hundredth: a fifth of a pixel at four times the opening zoom.
    // Within half the box (a longer bond would cross its boundary); z is up.
    s.sceneAtoms.push_back({{1, -200, 0, j - 20}, {1, 200, 0, j - 20 + j % 3}});
    s.sceneBonds.push_back({{static_cast<uint8_t>(16 * (j % 16)), 1, 2}});
  }
  TMainForm& f = Open(s, "flat.qz");
  for (int g = 0; g < 16; ++g) f.Traj.BondColor[g] = Rgb(255, 16 * g, 0);
  f.Opt.HideMol = true;
  f.Opt.Framed = false;
  for (int k : {2, 3, 4}) {
    f.View.Smooth = k;
    for (int j = 0; j < scenes; ++j) {
      f.View.Scene = j;
      f.RenderScene(true);
      const QImage twoBands = f.Frame->smoothPicture.copy();
      {
        SerialParts serial;
        f.RenderScene(false);
      }
      EXPECT_EQ(Differences(twoBands, f.Frame->smoothPicture), "") << "k " << k << ", scene " << j;
    }
  }
}

TEST_F(Smooth, EdgesGainColours) {
  TMainForm& f = OpenScene(true);
  f.RenderScene(false);
  const size_t plain = DistinctColours(f.BackBitmap);
  f.View.Smooth = 2;
  f.RenderScene(false);
  const size_t smooth = DistinctColours(f.BackBitmap);
  EXPECT_GT(smooth, 4 * plain) << plain << " colours unsmoothed";
  // The counts do not depend on how large the picture is drawn.
  const int32_t atoms = f.Buf.VisibleMolCount, bonds = f.Buf.VisibleBondCount;
  f.View.Smooth = 1;
  f.RenderScene(false);
  EXPECT_EQ(f.Buf.VisibleMolCount, atoms);
  EXPECT_EQ(f.Buf.VisibleBondCount, bonds);
}

// --transparent: edges get the share of the block they cover, the alpha of
// the block average of the larger transparent drawing (to one step of
// rounding: the two pictures are averaged before they are combined).
TEST_F(Smooth, TransparentEdgesHaveIntermediateAlpha) {
  TMainForm& f = OpenScene(true);
  PictureAlpha alpha;
  auto partial = [](const QImage& p) {
    int n = 0;
    for (int y = 0; y < p.height(); ++y)
      for (int x = 0; x < p.width(); ++x) n += qAlpha(p.pixel(x, y)) != 0 && qAlpha(p.pixel(x, y)) != 255;
    return n;
  };
  EXPECT_EQ(partial(alpha.Render(f, false)), 0);

  f.View.Smooth = 2;
  const QImage smooth = alpha.Render(f, false).copy();
  EXPECT_GT(partial(smooth), 100);
  // The larger drawing on black and on white, combined, then averaged.
  const uint32_t back = f.View.BackColor;
  f.View.BackColor = Rgb(0, 0, 0);
  f.RenderScene(false);
  const QImage onBlack = f.Frame->smoothPicture.copy();
  f.View.BackColor = Rgb(255, 255, 255);
  f.RenderScene(false);
  f.View.BackColor = back;
  QImage large;
  PictureAlpha::Combine(onBlack, f.Frame->smoothPicture, large);
  const QImage want = BlockAverage(large, 2, kW, kH);
  int off = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) off += std::abs(qAlpha(smooth.pixel(x, y)) - qAlpha(want.pixel(x, y))) > 1;
  EXPECT_EQ(off, 0);
}

// A window too large for the drawing at twice its size is drawn as it is.
TEST_F(Smooth, WindowBeyondTheLimitIsDrawnAsItIs) {
  TMainForm& f = OpenScene(true);
  host.SetClientSize(4500, 60);
  f.RenderScene(false);
  const QImage plain = f.BackBitmap.copy();
  f.View.Smooth = 2;
  f.RenderScene(false);
  EXPECT_TRUE(f.Frame->smoothPicture.isNull());
  EXPECT_EQ(Differences(f.BackBitmap, plain), "");
}

// The menu item, Save CFG (the key only while on, so files saved with it off
// keep their bytes), the key read at an open, and a file without it.
TEST_F(Smooth, MenuItemAndSettingsKey) {
  TMainForm& f = OpenScene(false);
  f.SaveCFGMenuClick();
  std::string before;
  std::getline(std::ifstream(dir / "scene.cfg"), before, '\0');
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.find("smooth"), std::string::npos);

  const int pictures = host.pictures();
  f.SmoothMenuClick();
  EXPECT_EQ(f.View.Smooth, 2);
  EXPECT_TRUE(host.Checked("SmoothMenu", false));
  EXPECT_EQ(host.pictures(), pictures + 1);
  EXPECT_EQ(f.BackBitmap.size(), QSize(kW, kH));
  f.SaveCFGMenuClick();
  std::string on;
  std::getline(std::ifstream(dir / "scene.cfg"), on, '\0');
  EXPECT_EQ(on, before + "\nsmooth : 1\n");

  // Read back at the next open, by a fresh form.
  TMainForm& again = OpenFile(dir / "scene.qz");
  EXPECT_EQ(again.View.Smooth, 2);
  EXPECT_TRUE(host.Checked("SmoothMenu", false));
  again.SmoothMenuClick();
  EXPECT_EQ(again.View.Smooth, 1);
  EXPECT_FALSE(host.Checked("SmoothMenu", true));
  again.SaveCFGMenuClick();
  std::string off;
  std::getline(std::ifstream(dir / "scene.cfg"), off, '\0');
  EXPECT_EQ(off, before);

  // A file without the key leaves the switch as the last open left it; one
  // with the key sets it either way.
  Open(Scene(true), "other.qz");
  EXPECT_EQ(form->View.Smooth, 1);  // a fresh form starts off
  form->SmoothMenuClick();
  ASSERT_TRUE(form->OpenTrajectory(dir / "scene.qz"));
  EXPECT_EQ(form->View.Smooth, 2);
  std::ofstream(dir / "scene.cfg") << "smooth : 0\n";
  ASSERT_TRUE(form->OpenTrajectory(dir / "scene.qz"));
  EXPECT_EQ(form->View.Smooth, 1);
  EXPECT_FALSE(host.Checked("SmoothMenu", true));
  std::ofstream(dir / "scene.cfg") << "smooth : 1\n";
  ASSERT_TRUE(form->OpenTrajectory(dir / "scene.qz"));
  EXPECT_EQ(form->View.Smooth, 2);
  EXPECT_TRUE(host.Checked("SmoothMenu", false));
}

class SmoothBatch : public orbvue::testing::ViewerTest<> {
 protected:
  SmoothBatch() : ViewerTest(100, 80) {}

  struct Result {
    int status;
    std::string err;
  };
  Result Run(const std::vector<std::string>& args) {
    const CommandLine c = ParseCommandLine(args);
    EXPECT_EQ(c.action, CommandLine::Action::Run) << c.error;
    ::testing::internal::CaptureStderr();
    const int status = RunBatch(c, dir / "prog/");
    std::fflush(stderr);
    return {status, ::testing::internal::GetCapturedStderr()};
  }
  static std::string Bytes(const std::string& path) {
    std::string s;
    std::getline(std::ifstream(path, std::ios::binary), s, '\0');
    return s;
  }
  // Three scenes of balls that move.
  std::string Write() {
    TrajectorySpec s;
    for (int j = 0; j < 3; ++j) {
      std::vector<Atom> a;
      for (int k = 0; k < 40; ++k)
        a.push_back({static_cast<uint8_t>(k % 16), (k % 8) * 110 - 400 + 30 * j, (k / 8) * 150 - 300, 0});
      s.sceneAtoms.push_back(a);
    }
    s.Write(dir / "t.qz");
    return dir / "t.qz";
  }
};

TEST_F(SmoothBatch, OptionDrawsAsTheFormAtThatFactor) {
  const std::string t = Write();
  // --antialias 1 is the run without it, byte for byte, in both writers.
  ASSERT_EQ(Run({"--render", dir / "plain", "--size", "90x70", t}).status, 0);
  ASSERT_EQ(Run({"--render", dir / "one", "--size", "90x70", "--antialias", "1", t}).status, 0);
  ASSERT_EQ(Run({"--export", dir / "plain.png", "--size", "90x70", t}).status, 0);
  ASSERT_EQ(Run({"--export", dir / "one.png", "--size", "90x70", "--antialias", "1", t}).status, 0);
  for (const char* name : {"0000.bmp", "0001.bmp", "0002.bmp"})
    EXPECT_EQ(Bytes(dir / "plain/" + name), Bytes(dir / "one/" + name)) << name;
  EXPECT_EQ(Bytes(dir / "plain.png"), Bytes(dir / "one.png"));

  // Every scene of --render (two forms on two cores) and --export, and the
  // settings' smooth, as the form draws it at that factor.
  ASSERT_EQ(Run({"--render", dir / "two", "--size", "90x70", "--antialias", "2", t}).status, 0);
  ASSERT_EQ(Run({"--export", dir / "three.bmp", "--scene", "1", "--size", "90x70", "--antialias", "3", t}).status, 0);
  ASSERT_EQ(Run({"--export", dir / "set.bmp", "--scene", "2", "--size", "90x70", "--set", "smooth : 1", t}).status, 0);
  HeadlessHost h(90, 70);
  TMainForm f(h, dir / "prog/", {t});
  struct Case {
    std::string file;
    int scene, k;
  };
  const Case cases[] = {{"two/0000.bmp", 0, 2}, {"two/0001.bmp", 1, 2}, {"two/0002.bmp", 2, 2},
                        {"three.bmp", 1, 3},    {"set.bmp", 2, 2}};
  for (const Case& c : cases) {
    f.View.Smooth = c.k;
    f.View.Scene = c.scene;
    f.RenderScene(true);
    const QImage file(QString::fromStdString(dir / c.file));
    ASSERT_FALSE(file.isNull()) << c.file;
    EXPECT_EQ(Differences(file.convertToFormat(QImage::Format_RGB32), f.BackBitmap), "") << c.file;
  }
}

TEST_F(SmoothBatch, FactorBeyondTheSideLimitIsRefused) {
  const std::string t = Write();
  const Result r = Run({"--export", dir / "wide.bmp", "--size", "5000x20", "--antialias", "2", t});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("orbvue: --antialias 2 draws 5000x20 pictures at 10000x40 pixels, beyond 8192 a side; give a "
                       "smaller --antialias or a smaller --size"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "wide.bmp"));
  const Result s = Run({"--export", dir / "wide.bmp", "--size", "5000x20", "--set", "smooth : 1", t});
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.err.find("smooth in the settings draws 5000x20 pictures at 10000x40 pixels"), std::string::npos) << s.err;
  // --antialias 1 overrides the settings.
  EXPECT_EQ(Run({"--export", dir / "wide.bmp", "--size", "5000x20", "--set", "smooth : 1", "--antialias", "1", t}).status,
            0);
}

}  // namespace
