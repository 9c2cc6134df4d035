#include <algorithm>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

#include "draw_walk.h"
#include "frame.h"
#include "fixtures.h"
#include "viewer_fixture.h"
#include "headless_host.h"
#include "mainunit.h"

namespace {

using namespace orbvue;
using orbvue::testing::Atom;
using orbvue::testing::Bond;
using orbvue::testing::TempDir;
using orbvue::testing::TileRgb;
using orbvue::testing::TrajectorySpec;

constexpr QRgb kWhite = 0xffffffffu;
constexpr QRgb kBlack = 0xff000000u;

// Records what the walk asks a painter to draw.
struct RecordingPainter : ScenePainter {
  struct BallCall {
    int x, y, cls, color;
  };
  struct BondCall {
    int x1, y1, x2, y2, group, width;
  };
  std::vector<BallCall> balls;
  std::vector<std::pair<int, int>> labels;  // (x, number)
  std::vector<BondCall> bonds;
  int backFaces = 0, frontFaces = 0;
  void Face(const Pixel[4], bool back) override { ++(back ? backFaces : frontFaces); }
  void Ball(int x, int y, int cls, int color) override { balls.push_back({x, y, cls, color}); }
  void Label(int x, int, int number) override { labels.emplace_back(x, number); }
  void Bond(int x1, int y1, int x2, int y2, int group, int width) override {
    bonds.push_back({x1, y1, x2, y2, group, width});
  }
};

class Viewer : public orbvue::testing::ViewerTest<> {
 protected:
  Viewer() : ViewerTest(500, 400) {}
};

TrajectorySpec OneAtom(uint8_t color, int x, int y, int z) {
  TrajectorySpec s;
  s.sceneAtoms = {{{color, x, y, z}}};
  return s;
}

TEST_F(Viewer, StartsWithTheDemonstrationGrid) {
  TMainForm f(host, dir / "prog", {});
  EXPECT_TRUE(host.messages().empty());
  EXPECT_EQ(host.caption(), "Orbvue Ver.4.04");
  EXPECT_EQ(host.appTitle(), "Orbvue Ver.4.04");
  EXPECT_EQ(f.Traj.SceneCount, 0);
  ASSERT_EQ(f.Sprites.Balls.SpriteSize()[0], 5);
  const QImage& img = f.BackBitmap;
  ASSERT_EQ(img.size(), QSize(500, 400));
  for (int j : {0, 7, 15})
    for (int i : {0, 9, 15}) {
      // The centre of the 5-pixel ball with its top-left corner at the grid point.
      EXPECT_EQ(img.pixel(250 + 21 * i - 160 + 2, 200 + 21 * j - 160 + 2), TileRgb(j)) << i << "," << j;
    }
  EXPECT_EQ(img.pixel(250 - 160 + 10, 200 - 160 + 2), kBlack);  // between two balls
  EXPECT_EQ(img.pixel(0, 0), kBlack);
  EXPECT_EQ(f.View.TimePosX, 500);
}

TEST_F(Viewer, ARefusedFileAtStartShowsTheDemonstrationGrid) {
  std::ofstream(dir / "words.qz") << "not a trajectory";
  TMainForm f(host, dir / "prog", {dir / "words.qz"});
  ASSERT_EQ(host.messages().size(), 1u);
  EXPECT_EQ(host.messages()[0].text, "This file is not QZ file!");
  EXPECT_FALSE(f.TrajectoryOpen());
  EXPECT_EQ(f.BackBitmap.pixel(250 - 160 + 2, 200 - 160 + 2), TileRgb(0));
  EXPECT_EQ(host.caption(), "Orbvue Ver.4.04");
}

TEST_F(Viewer, SpriteSheetProblemsAreWarnedAbout) {
  {
    HeadlessHost h(300, 200);
    TMainForm f(h, dir / "nowhere", {});
    ASSERT_EQ(h.messages().size(), 1u);
    EXPECT_EQ(h.messages()[0].text, "Put \"ball.bmp\" with \"orbvue\"!");
    EXPECT_EQ(h.messages()[0].title, "Orbvue");
    EXPECT_EQ(h.messages()[0].icon, MessageIcon::Exclamation);
  }
  {
    std::filesystem::create_directories(dir / "bad");
    std::ofstream(dir / "bad/ball.bmp") << "not a picture";
    HeadlessHost h(300, 200);
    TMainForm f(h, dir / "bad", {});
    ASSERT_EQ(h.messages().size(), 1u);
    EXPECT_EQ(h.messages()[0].text, "\"ball.bmp\" is incorrect!");
    EXPECT_EQ(f.BackBitmap.pixel(150, 100), kBlack);  // no balls, no crash
  }
}

TEST_F(Viewer, DrawsAtomsBoxAndCaption) {
  TrajectorySpec s = OneAtom(3, 0, 0, 0);
  s.sceneTime = 0.05;
  s.startTime = 0;
  TMainForm& f = Open(s);
  ASSERT_TRUE(f.TrajectoryOpen());
  EXPECT_EQ(host.caption(), dir / "t.qz" + "   0/0   0.00ps");
  EXPECT_EQ(host.appTitle(), "t.qz");
  const QImage& img = f.BackBitmap;
  EXPECT_EQ(img.pixel(250, 200), TileRgb(3));
  EXPECT_EQ(img.pixel(248, 200), TileRgb(3));  // a 5-pixel ball
  EXPECT_EQ(img.pixel(244, 200), kBlack);
  // Perspective box: the near face at 28 pixels from the centre, the far one at 22.
  EXPECT_EQ(img.pixel(278, 200), kWhite);
  EXPECT_EQ(img.pixel(272, 200), kWhite);
  EXPECT_EQ(img.pixel(250, 172), kWhite);
  EXPECT_EQ(img.pixel(275, 200), kBlack);
  // Without the frame, no box.
  f.Opt.Framed = false;
  f.RenderScene(false);
  EXPECT_EQ(f.BackBitmap.pixel(278, 200), kBlack);
  EXPECT_EQ(f.BackBitmap.pixel(250, 200), TileRgb(3));
  // Another background colour.
  f.View.BackColor = Rgb(0, 0, 255);
  f.RenderScene(false);
  EXPECT_EQ(f.BackBitmap.pixel(10, 10), 0xff0000ffu);
}

TEST_F(Viewer, PeriodicShiftWrapsIntoTheWindow) {
  TrajectorySpec s;
  s.sceneAtoms = {{{0, 400, 0, 0}, {0, 200, 0, 0}, {0, -800, 0, 0}, {0, 0, 0, 0}}};
  TMainForm& f = Open(s);
  f.View.Center[0] = 300;
  f.RenderScene(true);
  EXPECT_EQ(f.Buf.AtomRecs[0].X, -300);
  EXPECT_EQ(f.Buf.AtomRecs[1].X, 500);
  EXPECT_EQ(f.Buf.AtomRecs[2].X, 500);
  EXPECT_EQ(f.Buf.AtomRecs[3].X, 300);
  // Without a read the coordinates stay as the last read left them.
  f.View.Center[0] = 0;
  f.RenderScene(false);
  EXPECT_EQ(f.Buf.AtomRecs[0].X, -300);
  f.RenderScene(true);
  EXPECT_EQ(f.Buf.AtomRecs[0].X, 400);
}

TEST_F(Viewer, AnchoredRegionGrowsAwayFromItsLowFace) {
  TrajectorySpec s;
  s.bounds[0] = 0;
  s.bounds[1] = 10;  // x from 0 to 10: centre 500 hundredths
  for (int k = 0; k < 101; ++k) s.sceneAtoms.push_back({{0, 700, 0, 0}});
  TMainForm& f = Open(s);
  EXPECT_EQ(f.Traj.RegionCenter[0], 500);
  EXPECT_EQ(f.Buf.AtomRecs[0].X, 200);  // relative to the region centre
  f.View.ExpandRate[0] = 1.01f;
  f.View.ExpandSpeed[0] = 0.5f;
  f.View.Scene = 100;
  f.RenderScene(false);
  EXPECT_EQ(f.Buf.CurRegionSize[0], 7704);
  EXPECT_EQ(f.Buf.BoxCorner[0][0], 7204);
  EXPECT_EQ(f.Buf.BoxCorner[1][0], -500);
  EXPECT_EQ(f.Buf.AtomRecs[0].X, 200);  // the atoms move only with the next read
  // With a periodic shift the atom wraps into the window around c = 3852.
  f.View.Center[0] = 100;
  f.RenderScene(true);
  EXPECT_EQ(f.Buf.AtomRecs[0].X, 300);  // 700 + 100 lies inside the grown window
}

TEST_F(Viewer, DepthOrderIsAPermutationFarthestFirst) {
  TrajectorySpec s;
  std::vector<Atom> atoms;
  std::vector<Bond> bonds;
  for (int i = 0; i < 40; ++i) atoms.push_back({static_cast<uint8_t>(i % 16), (i * 37) % 900 - 450, (i * 53) % 900 - 450, (i * 71) % 900 - 450});
  for (int i = 0; i < 30; ++i) bonds.push_back({static_cast<uint8_t>(i % 3 ? 118 : 255), i + 1, i + 2});
  s.sceneAtoms = {atoms, atoms};
  s.sceneBonds = {bonds, bonds};
  TMainForm& f = Open(s);
  for (int turn = 0; turn < 4; ++turn) {
    std::vector<int32_t> order(f.Buf.DrawOrder.begin(), f.Buf.DrawOrder.end());
    std::sort(order.begin(), order.end());
    std::vector<int32_t> identity(70);
    std::iota(identity.begin(), identity.end(), 0);
    ASSERT_EQ(order, identity);
    // The drawn part of DrawOrder is far to near; the exports get every
    // record far to near, the drawn ones in the same order.
    for (int64_t n = 1; n < f.Buf.SortedEntries; ++n)
      ASSERT_GE(f.Buf.DepthKey[f.Buf.DrawOrder[n - 1]], f.Buf.DepthKey[f.Buf.DrawOrder[n]]);
    const auto& full = FullDrawOrder(f);
    ASSERT_EQ(full.size(), identity.size());
    for (size_t n = 1; n < full.size(); ++n) ASSERT_GE(f.Buf.DepthKey[full[n - 1]], f.Buf.DepthKey[full[n]]);
    std::vector<int32_t> drawn;
    for (int32_t p : full)
      if (std::find(f.Buf.DrawOrder.begin(), f.Buf.DrawOrder.begin() + f.Buf.SortedEntries, p) !=
          f.Buf.DrawOrder.begin() + f.Buf.SortedEntries)
        drawn.push_back(p);
    ASSERT_EQ(drawn, std::vector<int32_t>(f.Buf.DrawOrder.begin(), f.Buf.DrawOrder.begin() + f.Buf.SortedEntries));
    f.Cam.Alpha += 50;
    SetViewAngles(f.Cam);
    f.RenderScene(turn % 2 == 0);
  }
  // A bond's key is the mean of its atoms' keys; an empty slot's is 0.
  EXPECT_EQ(f.Buf.DepthKey[40 + 1],
            static_cast<float>(0.5 * double{f.Buf.DepthKey[1]} + 0.5 * double{f.Buf.DepthKey[2]}));
  EXPECT_EQ(f.Buf.DepthKey[40 + 0], 0.0f);
}

TEST_F(Viewer, BondsAcrossTheBoundaryAreCountedNotDrawn) {
  TrajectorySpec s;
  s.sceneAtoms = {{{1, -450, 0, 0}, {1, 450, 0, 0}, {1, 0, 0, 200}, {1, 0, 0, -200}, {1, -250, 0, 300}, {1, 250, 0, 300}}};
  s.sceneBonds = {{{0x12, 1, 2}, {0x34, 3, 4}, {0x56, 5, 6}, {255, 0, 0}}};
  TMainForm& f = Open(s);
  f.Traj.BondColor[3] = Rgb(255, 0, 0);
  f.RenderScene(false);
  EXPECT_EQ(f.Buf.VisibleMolCount, 6);
  EXPECT_EQ(f.Buf.VisibleBondCount, 3);
  RecordingPainter rec;
  DrawWalk(f, rec, WalkMode::Export);
  ASSERT_EQ(rec.bonds.size(), 1u);  // 900 apart: across; 500 apart: exactly half, not drawn either
  EXPECT_EQ(rec.bonds[0].group, 3);
  EXPECT_EQ(rec.bonds[0].width, 1);
  // The drawn bond is a vertical red line through the centre.
  EXPECT_EQ(f.BackBitmap.pixel(250, 195), 0xffff0000u);
  EXPECT_EQ(f.BackBitmap.pixel(240, 200), kBlack);
  // Hiding atoms leaves bonds; hiding bonds leaves atoms.
  f.Opt.HideMol = true;
  f.RenderScene(false);
  EXPECT_EQ(f.Buf.VisibleMolCount, 0);
  EXPECT_EQ(f.Buf.VisibleBondCount, 3);
  EXPECT_EQ(f.BackBitmap.pixel(250, 195), 0xffff0000u);
  f.Opt.HideMol = false;
  f.Opt.HideBond = true;
  f.RenderScene(false);
  EXPECT_EQ(f.Buf.VisibleBondCount, 0);
  f.Opt.HideBond = false;
  f.Vis.BondColorShown[3] = false;
  f.RenderScene(false);
  EXPECT_EQ(f.Buf.VisibleBondCount, 2);
}

TEST_F(Viewer, ThickBondWidthsFollowTheScale) {
  TrajectorySpec s;
  s.sceneAtoms = {{{1, 0, 0, 0}, {1, 100, 0, 0}}};
  s.sceneBonds = {{{0x33, 1, 2}}};
  TMainForm& f = Open(s);
  f.Opt.ThickBond = true;
  RecordingPainter at5;
  DrawWalk(f, at5, WalkMode::Export);
  ASSERT_EQ(at5.bonds.size(), 1u);
  EXPECT_EQ(at5.bonds[0].width, 0);  // trunc(5 x 4 x 0.02)
  f.Cam.Magnification *= 12;  // P = 60
  RecordingPainter at60;
  DrawWalk(f, at60, WalkMode::Export);
  EXPECT_EQ(at60.bonds[0].width, 4);  // trunc(4.8)
}

TEST_F(Viewer, FixedSliceIsDecidedOnceAndKeepsItsEdges) {
  TrajectorySpec s;
  s.sceneAtoms = {{{2, 0, 100, 0}, {2, 0, 101, 0}, {2, 0, -100, 0}, {2, 0, -101, 0}, {2, 300, 0, 0}}};
  TMainForm& f = Open(s);
  f.View.FixThickness = 100;
  f.Opt.FixSlice = true;
  f.View.FixSliceNow = true;
  f.RenderScene(false);
  EXPECT_FALSE(f.View.FixSliceNow);
  EXPECT_EQ(f.Vis.AtomShown, (std::vector<uint8_t>{1, 0, 1, 0, 1}));
  EXPECT_EQ(f.Buf.VisibleMolCount, 3);
  // Turning the view does not bring them back nor hide others.
  f.Cam.Alpha = 90;
  SetViewAngles(f.Cam);
  f.RenderScene(false);
  EXPECT_EQ(f.Vis.AtomShown, (std::vector<uint8_t>{1, 0, 1, 0, 1}));
  EXPECT_EQ(f.Buf.VisibleMolCount, 3);
  // The moving slice tests every render anew and keeps its edges too.
  f.Cam.Alpha = 0;
  SetViewAngles(f.Cam);
  f.Opt.NotFixSlice = true;
  f.View.NotFixThickness = 100;
  f.Vis.AtomShown.assign(5, 1);
  f.RenderScene(false);
  EXPECT_EQ(f.Buf.VisibleMolCount, 3);
}

// A negative thickness is an empty slab, the most negative one included
// (whose negation has no 32-bit value: the sanitizer build caught it); the
// largest holds every atom. Both slices, in the window's render and in the
// exports' walk.
TEST_F(Viewer, SlicesOfExtremeThicknessKeepTheirMeaning) {
  TrajectorySpec s;
  s.sceneAtoms = {{{2, 0, 100, 0}, {2, 0, -100, 0}, {2, 300, 0, 0}}};
  TMainForm& f = Open(s);
  const int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  for (const auto& [thickness, visible] : std::vector<std::pair<int32_t, int>>{{kMin, 0}, {-50, 0}, {kMax, 3}}) {
    SCOPED_TRACE(thickness);
    f.Vis.AtomShown.assign(3, 1);
    f.Opt.NotFixSlice = false;
    f.Opt.FixSlice = true;
    f.View.FixThickness = thickness;
    f.View.FixSliceNow = true;
    f.RenderScene(false);
    EXPECT_EQ(f.Buf.VisibleMolCount, visible) << "fixed";
    f.Vis.AtomShown.assign(3, 1);
    f.Opt.FixSlice = false;
    f.Opt.NotFixSlice = true;
    f.View.NotFixThickness = thickness;
    f.RenderScene(false);
    EXPECT_EQ(f.Buf.VisibleMolCount, visible) << "moving";
    RecordingPainter walk;
    DrawWalk(f, walk, WalkMode::Export);
    EXPECT_EQ(walk.balls.size(), static_cast<size_t>(visible)) << "export";
  }
}

TEST_F(Viewer, NumbersGoToTheFirstAtomOfEachShownMolecule) {
  TrajectorySpec s;
  s.molType = 3;
  s.sceneAtoms.resize(1);
  for (int i = 0; i < 9; ++i) s.sceneAtoms[0].push_back({static_cast<uint8_t>(i == 3 ? 7 : 1), i * 50 - 200, 0, 0});
  s.radius = {1.0, 1.0, 1.0};
  TMainForm& f = Open(s);
  EXPECT_EQ(f.Vis.MolLabelled.size(), 3u);
  f.Opt.Numbered = true;
  RecordingPainter all;
  DrawWalk(f, all, WalkMode::Export);
  std::vector<int> numbers;
  for (auto [x, n] : all.labels) numbers.push_back(n);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
  f.Vis.MolColorShown[7] = false;  // hides atom 3, the first of molecule 2
  RecordingPainter some;
  DrawWalk(f, some, WalkMode::Export);
  EXPECT_EQ(some.balls.size(), 8u);
  numbers.clear();
  for (auto [x, n] : some.labels) numbers.push_back(n);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<int>{1, 3}));
  // Labelled molecules show their number with Numbered off.
  f.Opt.Numbered = false;
  f.Vis.MolLabelled[2] = 1;
  RecordingPainter one;
  DrawWalk(f, one, WalkMode::Export);
  ASSERT_EQ(one.labels.size(), 1u);
  EXPECT_EQ(one.labels[0].second, 3);
}

TEST_F(Viewer, BrokenRecordsAreSkippedNotIndexed) {
  TrajectorySpec s;
  s.sceneAtoms = {{{200, 0, 0, 0}, {4, 100, 0, 0}, {15, 0, -1000000, 0}}};  // colour 200; one behind the eye
  s.sceneBonds = {{{16, 0, 2}, {16, 2, 99}, {16, -5, 1}, {16, 1, 2}}};
  TMainForm& f = Open(s);
  RecordingPainter rec;
  DrawWalk(f, rec, WalkMode::Export);
  ASSERT_EQ(rec.balls.size(), 1u);  // colour 4; the far-behind atom has no projection
  EXPECT_EQ(rec.balls[0].color, 4);
  EXPECT_EQ(rec.bonds.size(), 1u);  // only 1 -- 2 names atoms of the scene
  EXPECT_EQ(f.Buf.VisibleBondCount, 1);
}

TEST(TimeText, FormatFollowsTheTimeBetweenScenes) {
  struct Case {
    double sceneTime, startTime;
    int scene;
    const char* text;
  };
  const Case cases[] = {
      {0.05, 0, 250, "12.50ps"}, {2, 1, 3, "7ps"},      {200, 0, 3, "0.6ns"},     {2000, 0, 5, "10ns"},
      {0.001, 0, 7, "0.007ps"},  {0.5, 0, 3, "1.5ps"},  {0.0001, 2.5, 0, "2.500ps"}, {99.9, 0, 1, "100ps"},
  };
  orbvue::HeadlessHost host(100, 100);
  TMainForm f(host, "/nonexistent", {});
  for (const auto& c : cases) {
    f.Traj.SceneTime = c.sceneTime;
    f.Traj.StartTime = c.startTime;
    f.View.Scene = c.scene;
    EXPECT_EQ(f.TimeText(), c.text) << c.sceneTime << " " << c.scene;
  }
}

TEST_F(Viewer, TimeTextIsDrawnRightAligned) {
  TrajectorySpec s = OneAtom(1, 0, 0, 0);
  TMainForm& f = Open(s);
  f.Opt.DispTime = true;
  f.View.TimePosX = 400;
  f.View.TimePosY = 10;
  f.RenderScene(false);
  bool inside = false, right = false;
  for (int y = 10; y < 60; ++y)
    for (int x = 0; x < 500; ++x) {
      if (f.BackBitmap.pixel(x, y) != kWhite) continue;
      if (x < 402) inside = true;
      if (x > 402) right = true;
    }
  EXPECT_TRUE(inside);
  EXPECT_FALSE(right);
}

}  // namespace
