// The window's drawing on two cores against the one-thread drawing it
// replaced, and its own line routine against QPainter's.

#include <QPainter>

#include <algorithm>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "draw_walk.h"
#include "fixtures.h"
#include "viewer_fixture.h"
#include "frame.h"
#include "headless_host.h"
#include "lines.h"
#include "mainunit.h"
#include "reference_render.h"
#include "worker.h"

namespace {

using namespace orbvue;
using orbvue::testing::Atom;
using orbvue::testing::Bond;
using orbvue::testing::TempDir;
using orbvue::testing::TrajectorySpec;

// Pixels that differ, with the first one named.
std::string Differences(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return "sizes differ";
  int64_t count = 0;
  std::string first;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) {
        if (count++ == 0)
          first = "(" + std::to_string(x) + "," + std::to_string(y) + "): " + std::to_string(a.pixel(x, y)) + " vs " +
                  std::to_string(b.pixel(x, y));
      }
  return count == 0 ? "" : std::to_string(count) + " pixels, first " + first;
}

// Draws one line with QPainter's pen of width `width` and with DrawThinLine,
// the latter in one band and in two.
void ExpectLineAsQPainter(int W, int H, int x1, int y1, int x2, int y2, int width) {
  const QRgb color = 0xff12ab34u;
  QImage qt(W, H, QImage::Format_RGB32), own(W, H, QImage::Format_RGB32), banded(W, H, QImage::Format_RGB32);
  for (QImage* img : {&qt, &own, &banded}) img->fill(0xff000000u);
  {
    QPainter p(&qt);
    QPen pen{QColor::fromRgb(color)};
    pen.setWidth(width);
    p.setPen(pen);
    p.drawLine(x1, y1, x2, y2);
  }
  PixelRows t;
  t.stride = own.bytesPerLine() / 4;
  t.width = W;
  t.height = H;
  t.bits = reinterpret_cast<uint32_t*>(own.bits());
  t.rowBegin = 0;
  t.rowEnd = H;
  DrawThinLine(t, x1, y1, x2, y2, color);
  t.bits = reinterpret_cast<uint32_t*>(banded.bits());
  const int split = H / 3;
  t.rowBegin = split;
  t.rowEnd = H;
  DrawThinLine(t, x1, y1, x2, y2, color);
  t.rowBegin = 0;
  t.rowEnd = split;
  DrawThinLine(t, x1, y1, x2, y2, color);
  const std::string where = "line (" + std::to_string(x1) + "," + std::to_string(y1) + ")-(" + std::to_string(x2) +
                            "," + std::to_string(y2) + ") width " + std::to_string(width);
  EXPECT_EQ(Differences(qt, own), "") << where;
  EXPECT_EQ(Differences(own, banded), "") << where << ", in two bands";
}

TEST(ThinLines, PixelForPixelAsQPainter) {
  const int W = 61, H = 47;
  struct Case {
    int x1, y1, x2, y2;
  };
  const Case cases[] = {
      {5, 5, 5, 5},          {0, 0, 60, 46},        {60, 0, 0, 46},        {3, 10, 40, 10},   {40, 10, 3, 10},
      {10, 3, 10, 40},       {10, 40, 10, 3},       {2, 2, 3, 3},          {2, 2, 3, 2},      {2, 2, 2, 3},
      {0, 0, 1, 2},          {7, 9, 30, 21},        {30, 21, 7, 9},        {1, 1, 59, 2},     {1, 2, 59, 1},
      {-30, 20, 90, 25},     {20, -30, 25, 90},     {-5, -5, 70, 55},      {-1, 0, -1, 46},   {61, 0, 61, 46},
      {0, -1, 60, -1},       {0, 47, 60, 47},       {60, 46, 61, 47},      {-2, -2, -1, -1},  {-1000000, 23, 1000000, 24},
      {30, -2000000000, 31, 2000000000},            {-2000000000, -2000000000, 2000000000, 2000000000},
      {-70, 50, 130, -60},   {0, 46, 60, 0},        {59, 45, 60, 46},      {12, 30, 13, 30},  {40, 20, 20, 40},
  };
  for (const Case& c : cases)
    for (int width : {0, 1}) ExpectLineAsQPainter(W, H, c.x1, c.y1, c.x2, c.y2, width);
  // Random lines, most of them ending inside, some far out.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> inX(-3, W + 3), inY(-3, H + 3), far(-5000, 5000), pick(0, 9);
  for (int k = 0; k < 3000; ++k) {
    auto coord = [&](bool x) { return pick(rng) == 0 ? far(rng) : (x ? inX(rng) : inY(rng)); };
    const int x1 = coord(true), y1 = coord(false), x2 = coord(true), y2 = coord(false);
    ExpectLineAsQPainter(W, H, x1, y1, x2, y2, k % 2);
    if (::testing::Test::HasFailure()) break;
  }
}

class Frame : public orbvue::testing::ViewerTest<> {
 protected:
  Frame() : ViewerTest(320, 240) {}

  // A crowded scene: atoms on few lattice points (many at the same spot, so
  // at the same depth), neighbours one hundredth apart, some far outside the
  // box or behind the eye, colours past 15, bonds of every group and
  // thickness, empty slots and slots naming no atom.
  TMainForm& OpenCrowd(int32_t molType, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> lattice(-4, 4), small(0, 2), color(0, 17), pick(0, 99);
    TrajectorySpec s;
    s.molType = molType;
    s.bounds[0] = s.bounds[2] = s.bounds[4] = -30;
    s.bounds[1] = s.bounds[3] = s.bounds[5] = 30;
    const int atoms = 2400;
    for (int scene = 0; scene < 2; ++scene) {
      std::vector<Atom> a;
      for (int i = 0; i < atoms; ++i) {
        const int kind = pick(rng);
        Atom at{static_cast<uint8_t>(color(rng) % (kind < 3 ? 256 : 16)), lattice(rng) * 600, lattice(rng) * 600,
                lattice(rng) * 600};
        if (kind < 20) at.x += small(rng);  // one hundredth off a shared spot
        if (kind == 99) at.z = 90000;        // far out along one axis
        if (kind == 98) at.y = -90000;
        a.push_back(at);
      }
      s.sceneAtoms.push_back(a);
      std::vector<Bond> b;
      std::uniform_int_distribution<int> anyAtom(1, atoms), code(0, 255);
      for (int j = 0; j < 3000; ++j) {
        const int kind = pick(rng);
        int a1 = anyAtom(rng), a2 = anyAtom(rng);
        if (kind < 2) a2 = atoms + 5;  // no such atom
        if (kind == 2) a1 = 0;
        b.push_back({static_cast<uint8_t>(kind < 20 ? 255 : code(rng)), a1, a2});
      }
      s.sceneBonds.push_back(b);
    }
    if (molType != 0) {
      s.radius.clear();
      for (int i = 0; i < molType; ++i) s.radius.push_back(i % 2 ? 1.0 : 2.5);
    } else {
      for (int i = 0; i < atoms; ++i) s.radius.push_back(i % 3 ? 1.0 : 2.0);
    }
    Open(s, "crowd.qz");
    for (int g = 0; g < 16; ++g) form->Traj.BondColor[g] = Rgb(16 * g, 255 - 16 * g, 90 + 10 * g);
    return *form;
  }

  // Renders and draws the reference from the same state; both must agree on
  // every pixel, every count and the fixed slice, and the window's order
  // must be the reference's with equal keys in record order.
  void ExpectSameAsReference(TMainForm& f, bool readScene, const std::string& what) {
    SCOPED_TRACE(what);
    const std::vector<uint8_t> shownBefore = f.Vis.AtomShown;
    const bool fixNow = f.View.FixSliceNow;
    f.RenderScene(readScene);
    const auto ref = orbvue::testing::DrawReference(f, {f.Buf.DrawOrder.begin(), f.Buf.DrawOrder.end()}, fixNow, shownBefore, true);
    EXPECT_EQ(Differences(f.BackBitmap, ref.picture), "");
    EXPECT_EQ(f.Buf.VisibleMolCount, ref.molCount);
    EXPECT_EQ(f.Buf.VisibleBondCount, ref.bondCount);
    EXPECT_EQ(f.Vis.AtomShown, ref.atomShown);
    EXPECT_EQ(std::vector<float>(f.Buf.DepthKey.begin(), f.Buf.DepthKey.end()), ref.keys);
    // DrawOrder is a permutation whose sorted part follows the reference.
    std::vector<int32_t> sortedOrder(f.Buf.DrawOrder.begin(), f.Buf.DrawOrder.end());
    std::sort(sortedOrder.begin(), sortedOrder.end());
    std::vector<int32_t> identity(sortedOrder.size());
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(sortedOrder, identity);
    ASSERT_LE(f.Buf.SortedEntries, static_cast<int64_t>(f.Buf.DrawOrder.size()));
    std::vector<int32_t> rank(ref.order.size());
    for (size_t i = 0; i < ref.order.size(); ++i) rank[ref.order[i]] = static_cast<int32_t>(i);
    for (int64_t i = 1; i < f.Buf.SortedEntries; ++i)
      ASSERT_LT(rank[f.Buf.DrawOrder[i - 1]], rank[f.Buf.DrawOrder[i]]) << "at " << i;
    // The exports' full order is the reference's.
    const auto& full = FullDrawOrder(f);
    EXPECT_EQ(std::vector<int32_t>(full.begin(), full.end()), ref.order);
  }
};

TEST_F(Frame, CrowdedScenesDrawAsTheOneThreadDrawing) {
  struct Case {
    const char* name;
    int32_t molType;
    double zoom;
    int alpha, beta;
    void (*set)(TMainForm&);
  };
  const Case cases[] = {
      {"plain", 0, 1.0, 0, 0, [](TMainForm&) {}},
      {"zoomed in, turned, thick bonds", 0, 7.0, 35, -20, [](TMainForm& f) { f.Opt.ThickBond = true; }},
      {"thick bonds of width 0 and 1", 0, 2.0, 10, 10, [](TMainForm& f) { f.Opt.ThickBond = true; }},
      {"hidden colours and groups, moving slice", 0, 1.5, 120, 40,
       [](TMainForm& f) {
         for (int k : {1, 4, 9, 15}) f.Vis.MolColorShown[k] = false;
         for (int g : {0, 3, 7}) f.Vis.BondColorShown[g] = false;
         f.Opt.NotFixSlice = true;
         f.View.NotFixThickness = 1200;
       }},
      {"fixed slice", 0, 1.0, 200, 60,
       [](TMainForm& f) {
         f.Opt.FixSlice = true;
         f.View.FixSliceNow = true;
         f.View.FixThickness = 600;
       }},
      {"numbers on every atom, no frame", 0, 3.0, 15, 5,
       [](TMainForm& f) {
         f.Opt.Numbered = true;
         f.Opt.Framed = false;
       }},
      {"molecules of 3, some labelled, time", 3, 2.0, 300, -70,
       [](TMainForm& f) {
         for (size_t i = 0; i < f.Vis.MolLabelled.size(); i += 7) f.Vis.MolLabelled[i] = 1;
         f.Opt.DispTime = true;
         f.View.TimePosX = 300;
         f.View.TimePosY = 5;
       }},
      {"atoms hidden, bonds shown", 0, 1.0, 45, 45, [](TMainForm& f) { f.Opt.HideMol = true; }},
      {"bonds hidden, parallel projection", 0, 1.0, 90, 0,
       [](TMainForm& f) {
         f.Opt.HideBond = true;
         f.Cam.Perspective = false;
       }},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    TMainForm& f = OpenCrowd(c.molType, seed++);
    f.Cam.Magnification = static_cast<float>(f.Cam.Magnification * c.zoom);
    f.RebuildSprites();
    f.Cam.Alpha = c.alpha;
    f.Cam.Beta = c.beta;
    SetViewAngles(f.Cam);
    c.set(f);
    ExpectSameAsReference(f, true, std::string(c.name) + ", first scene");
    f.Cam.Alpha += 17;
    SetViewAngles(f.Cam);
    f.View.Scene = 1;
    ExpectSameAsReference(f, true, std::string(c.name) + ", second scene, turned");
    ExpectSameAsReference(f, false, std::string(c.name) + ", drawn again");
    {
      // As a thread that draws frames of its own does: every part here.
      SerialParts serial;
      ExpectSameAsReference(f, false, std::string(c.name) + ", drawn on one thread");
    }
    if (HasFatalFailure()) return;
  }
}

// Which of two balls at exactly the same depth is drawn on top no longer
// depends on the frames drawn before: the one with the higher record number.
TEST_F(Frame, EqualDepthsDrawInRecordOrder) {
  TrajectorySpec s;
  s.sceneAtoms = {{{3, 0, 0, 0}, {9, 0, 0, 0}, {5, 100, 0, 0}}};
  s.Write(dir / "tie.qz");
  TMainForm f(host, dir / "prog", {dir / "tie.qz"});
  const QRgb top = orbvue::testing::TileRgb(9);
  for (int turn = 0; turn < 3; ++turn) {
    f.Buf.DrawOrder = turn == 1 ? qz::HugeVector<int32_t>{2, 1, 0} : qz::HugeVector<int32_t>{0, 1, 2};
    f.RenderScene(false);
    EXPECT_EQ(f.BackBitmap.pixel(160, 120), top) << turn;
  }
}

// The box is projected into the picture, as the atoms are: a client area
// larger than the largest picture draws the largest picture, box and all,
// not a box shifted towards the client area's centre.
TEST(FrameBox, AClientAreaPastThePictureLimitDrawsTheLargestPicture) {
  TempDir dir;
  std::filesystem::create_directories(dir / "prog");
  orbvue::testing::SaveDiscSheet(dir / "prog/ball.bmp");
  TrajectorySpec s;
  s.sceneAtoms = {{{3, 0, 0, 0}, {9, 200, -150, 300}}};
  s.Write(dir / "box.qz");
  struct Case {
    const char* what;
    int width, height;  // of the client area
  };
  const Case cases[] = {
      {"wider", kMaxPictureSide + 300, 240},
      {"taller", 320, kMaxPictureSide + 301},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessHost large(c.width, c.height);
    HeadlessHost limit(std::min(c.width, kMaxPictureSide), std::min(c.height, kMaxPictureSide));
    TMainForm a(large, dir / "prog", {dir / "box.qz"});
    TMainForm b(limit, dir / "prog", {dir / "box.qz"});
    a.RenderScene(false);
    b.RenderScene(false);
    ASSERT_EQ(a.BackBitmap.size(), QSize(limit.ClientWidth(), limit.ClientHeight()));
    EXPECT_EQ(Differences(a.BackBitmap, b.BackBitmap), "");
    // The box was drawn: the foreground's white is in the picture.
    bool white = false;
    for (int y = 0; y < b.BackBitmap.height() && !white; ++y)
      for (int x = 0; x < b.BackBitmap.width() && !white; ++x) white = b.BackBitmap.pixel(x, y) == 0xffffffffu;
    EXPECT_TRUE(white);
  }
}

}  // namespace
