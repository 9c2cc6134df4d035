// Pointing at an atom: which ball the picture on show has under a pixel
// (PickAtom through TMainForm::BallAt), the facts of an atom (FactsOfAtom),
// the tooltip the form asks its host for, and --info --atom.

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <tuple>

#include "batch.h"
#include "cli.h"
#include "facts.h"
#include "render/frame.h"
#include "viewer_fixture.h"

namespace orbvue {
namespace {

using testing::Atom;
using testing::Bond;
using testing::TrajectorySpec;

// A box from 0 to 10 on every axis (its centre at 500 hundredths, so the
// records in memory are not the stored ones). At the start the eye looks
// along +y from y = -4000 hundredths (relative to the centre): x is right,
// z up, and a smaller y is nearer.
constexpr int32_t C = 500;
TrajectorySpec PointerScene() {
  TrajectorySpec s;
  for (int a = 0; a < 3; ++a) {
    s.bounds[2 * a] = 0;
    s.bounds[2 * a + 1] = 10;
  }
  s.radius = {2, 2, 4, 2, 2, 2};  // balls 11 and 21 pixels wide
  s.sceneAtoms = {{
      {1, C, C, C},          // 1: at the centre, behind 2
      {2, C, C - 200, C},    // 2: in front of 1 at the same pixel
      {3, C + 400, C, C},    // 3: 20 pixels right, the larger ball
      {4, C - 300, C, C},    // 4: 15 pixels left; its colour is hidden below
      {5, C, C, C + 300},    // 5: 15 pixels up, no bonds
      {6, C + 400, C, C},    // 6: where 3 is, at the same depth, later in the records
  }};
  s.sceneBonds = {{
      {16, 1, 2}, {16, 1, 3}, {16, 6, 1},
      {255, 4, 5},  // an empty slot names nothing
      {16, 4, 99},  // nor a slot naming an atom the scene lacks
      {16, 4, 4},   // an atom is not bonded to itself
  }};
  return s;
}

class Pointer : public testing::ViewerTest<> {
 protected:
  Pointer() : ViewerTest(200, 160) {}

  // The pixel of atom p's centre in the picture on show, by the camera alone.
  std::pair<int, int> PixelOf(int32_t p) const {
    const qz::AtomRecord& a = form->Buf.AtomRecs[static_cast<size_t>(p)];
    int32_t x = 0, y = 0;
    EXPECT_TRUE(ProjectPoint(form->Cam, ViewTransform(form->Cam, a.X, a.Y, a.Z), form->BackBitmap.width(),
                             form->BackBitmap.height(), x, y));
    return {x, y};
  }
  void WriteLegend(const std::string& text) {
    std::ofstream(dir / "t.legend") << text;
  }
};

// The ball under a pixel, and the tooltip the form asks for there.
TEST_F(Pointer, TheNearestBallUnderThePointerIsTold) {
  WriteLegend("2\tOxygen <O>\n");
  TMainForm& f = Open(PointerScene());
  f.HideMolNMenuClick(4);
  ASSERT_FALSE(f.Vis.MolColorShown[4]);
  const auto [cx, cy] = PixelOf(0);
  const auto [rx, ry] = PixelOf(2);
  const auto [lx, ly] = PixelOf(3);
  const auto [ux, uy] = PixelOf(4);
  ASSERT_EQ(PixelOf(1), PixelOf(0));
  ASSERT_EQ(rx - cx, 20);
  ASSERT_EQ(cy - uy, 15);
  struct Case {
    const char* what;
    int x, y;
    int32_t atom;  // from 0; -1: none
  };
  const Case cases[] = {
      {"two balls at one pixel: the nearer", cx, cy, 1},
      {"the edge of the front ball", cx + 4, cy, 1},
      {"the same depth at one pixel: the later record", rx, ry, 5},
      {"the larger ball reaches beyond the smaller one in front", rx + 8, ry, 2},
      {"a hidden colour's ball is not drawn", lx, ly, -1},
      {"a ball with no bonds", ux, uy, 4},
      {"between two balls", cx, cy - 8, -1},
      {"the background", 3, 3, -1},
      {"outside the picture", -1, cy, -1},
      {"below the picture", cx, 160, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(f.BallAt(k.x, k.y).atom, k.atom);
    f.FormMouseRest(k.x, k.y, false);
    ASSERT_EQ(host.toolTip.has_value(), k.atom >= 0);
    if (k.atom < 0) continue;
    EXPECT_EQ(host.toolTip->text.substr(0, host.toolTip->text.find('\n')), "atom " + std::to_string(k.atom + 1));
    EXPECT_EQ(host.toolTip->x, k.x);
    EXPECT_EQ(host.toolTip->y, k.y);
    // The area the tooltip stays in is the ball's square.
    const PickedBall b = f.BallAt(k.x, k.y);
    EXPECT_EQ(host.toolTip->area, (std::array<int, 4>{b.x - b.size / 2, b.y - b.size / 2, b.size, b.size}));
    EXPECT_TRUE(k.x >= b.x - b.size / 2 && k.x < b.x - b.size / 2 + b.size);
  }

  f.FormMouseRest(cx, cy, false);
  EXPECT_EQ(host.toolTip->text,
            "atom 2\nscene 0\ncolour 2 (Oxygen <O>)\nradius 2\nposition 5.00 3.00 5.00\nbonds 1");
  // A button down (a drag) shows none and takes a shown one away.
  f.FormMouseRest(cx, cy, true);
  EXPECT_FALSE(host.toolTip.has_value());
  // A new picture takes it away: it told of the picture before.
  f.FormMouseRest(cx, cy, false);
  ASSERT_TRUE(host.toolTip.has_value());
  f.RightMenuClick();
  EXPECT_FALSE(host.toolTip.has_value());
}

// The facts of every atom; the legend's label only where it names the code.
TEST_F(Pointer, FactsOfEveryAtom) {
  WriteLegend("2\tOxygen <O>\n5\tC\n");
  TrajectorySpec spec = PointerScene();
  TMainForm& f = Open(spec);
  struct Case {
    int32_t index;
    int32_t bonds;
    double radius;
    const char* colour;  // the row's value
  };
  const Case cases[] = {
      {0, 3, 2, "1"}, {1, 1, 2, "2 (Oxygen <O>)"}, {2, 1, 4, "3"},
      {3, 0, 2, "4"}, {4, 0, 2, "5 (C)"},          {5, 1, 2, "6"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.index);
    const auto facts = FactsOfAtom(f, k.index);
    ASSERT_TRUE(facts.has_value());
    const Atom& a = spec.sceneAtoms[0][static_cast<size_t>(k.index)];
    EXPECT_EQ(facts->number, k.index + 1);
    EXPECT_EQ(facts->molecule, 0);
    EXPECT_EQ(facts->colorCode, a.color);
    EXPECT_EQ(facts->bonds, k.bonds);
    EXPECT_EQ(facts->radius, k.radius);
    EXPECT_EQ(facts->position[0], a.x);
    EXPECT_EQ(facts->position[1], a.y);
    EXPECT_EQ(facts->position[2], a.z);
    const auto rows = AtomFactsRows(*facts);
    const auto colour = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.first == "colour"; });
    ASSERT_NE(colour, rows.end());
    EXPECT_EQ(colour->second, k.colour);
  }
  EXPECT_FALSE(FactsOfAtom(f, 6).has_value());
  EXPECT_FALSE(FactsOfAtom(f, -1).has_value());

  // Stored coordinates, whatever the periodic shift did to the records in
  // memory; the scene is the one in memory.
  f.View.Center[0] = 300;
  f.RenderScene(true);
  ASSERT_NE(f.Buf.AtomRecs[0].X, 0);
  EXPECT_EQ(FactsOfAtom(f, 2)->position[0], C + 400);
  EXPECT_EQ(Hundredths(-150), "-1.50");
  EXPECT_EQ(Hundredths(7), "0.07");
  EXPECT_EQ(Hundredths(-2147483647 - 1), "-21474836.48");

  // Molecules: the atom's own number and its molecule's.
  spec.molType = 3;
  spec.radius = {2, 2, 4};
  TMainForm& m = Open(spec, "m.qz");
  EXPECT_EQ(FactsOfAtom(m, 4)->molecule, 2);
  EXPECT_EQ(FactsOfAtom(m, 4)->number, 5);
  EXPECT_EQ(FactsOfAtom(m, 5)->radius, 4);
  EXPECT_EQ(AtomFactsRows(*FactsOfAtom(m, 4))[1], (std::pair<std::string, std::string>{"molecule", "2"}));
}

// The label is the legend box's: the legend file's where it names the code,
// none where it names others; without a usable legend file, qzconv's
// default colours.
TEST_F(Pointer, TheLabelIsTheLegendBoxs) {
  struct Case {
    const char* legend;  // nullptr: no file
    const char* label2;  // of colour 2; "" none
    const char* label3;
  } cases[] = {
      {nullptr, "3 bonds", ""},
      {"2\tOxygen\n", "Oxygen", ""},
      {"this is no legend\n", "3 bonds", ""},
      {"time unit\ttau\n", "3 bonds", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend ? c.legend : "no legend");
    std::filesystem::remove(dir / "t.legend");
    if (c.legend) WriteLegend(c.legend);
    TMainForm& f = Open(PointerScene());
    const auto two = FactsOfAtom(f, 1), three = FactsOfAtom(f, 2);
    ASSERT_TRUE(two && three);
    EXPECT_EQ(two->labelled ? two->label : "", c.label2);
    EXPECT_EQ(three->labelled ? three->label : "", c.label3);
  }
}

// Nothing to point at: no trajectory, or a frame of the trajectory before.
TEST_F(Pointer, NoBallWithoutATrajectoryOrItsFrame) {
  TMainForm& f = Start({});
  f.FormMouseRest(100, 80, false);
  EXPECT_FALSE(host.toolTip.has_value());
  EXPECT_EQ(f.BallAt(100, 80).atom, -1);

  TMainForm& g = Open(PointerScene());
  const auto [cx, cy] = PixelOf(0);
  ASSERT_EQ(g.BallAt(cx, cy).atom, 1);
  // Hide Mol: the next picture has no balls.
  g.HideMolMenuClick();
  EXPECT_EQ(g.BallAt(cx, cy).atom, -1);
  g.HideMolMenuClick();
  ASSERT_EQ(g.BallAt(cx, cy).atom, 1);
  // A fixed number of atoms on a frame of another open: nothing until drawn.
  g.Frame->drawnAtoms = 7;
  EXPECT_EQ(g.BallAt(cx, cy).atom, -1);
}

// Against the drawing's own order: at every pixel of a crowded picture, the
// pick is the first ball from the near end of DrawOrder whose disc holds the
// pixel's centre, its pixel and edge taken from the camera and the sprites.
TEST_F(Pointer, CrowdedPicturePicksWhatTheOrderDrawsLast) {
  TrajectorySpec spec;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> pos(-450, 450);
  std::vector<Atom> atoms;
  for (int i = 0; i < 300; ++i)
    atoms.push_back({static_cast<uint8_t>(i % 16), pos(rng), pos(rng), pos(rng)});
  atoms.push_back(atoms[10]);  // twins at one depth
  atoms.push_back(atoms[20]);
  spec.sceneAtoms = {atoms};
  spec.radius.resize(atoms.size());
  for (size_t i = 0; i < atoms.size(); ++i) spec.radius[i] = 0.5 + 0.25 * static_cast<double>(i % 4);
  TMainForm& f = Open(spec);
  // Zoomed in, so that the balls (11 to 25 pixels) fill the picture.
  SetZoomRate(f.Cam, 4.0);
  f.RebuildSprites();
  f.HideMolNMenuClick(3);
  for (const int alpha : {0, 37}) {
    SCOPED_TRACE(alpha);
    f.Cam.Alpha = alpha;
    SetViewAngles(f.Cam);
    f.RenderScene(false);
    const int W = f.BackBitmap.width(), H = f.BackBitmap.height();
    const int32_t cap = BallSprites::DrawSize(BallSprites::kMaxSpriteSize, W, H);
    // The drawn balls from the near end: atom, pixel, edge.
    struct Drawn {
      int32_t p, x, y;
      int64_t edge;
    };
    std::vector<Drawn> nearFirst;
    for (int64_t n = f.Buf.SortedEntries - 1; n >= 0; --n) {
      const int32_t p = f.Buf.DrawOrder[static_cast<size_t>(n)];
      if (p >= f.Traj.AtomTotal) continue;
      const auto [px, py] = PixelOf(p);
      const int32_t cls = f.Traj.RadiusClassOf[static_cast<size_t>(p)];
      nearFirst.push_back({p, px, py, std::min(f.Sprites.Balls.SpriteSize()[static_cast<size_t>(cls)], cap) / 2 * 2 + 1});
    }
    int hits = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        int32_t expected = -1;
        for (const Drawn& d : nearFirst) {
          const double dx = x + 0.5 - (d.x + 0.5), dy = y + 0.5 - (d.y + 0.5);
          if (dx * dx + dy * dy <= static_cast<double>(d.edge * d.edge) / 4.0) {
            expected = d.p;
            break;
          }
        }
        hits += expected >= 0;
        ASSERT_EQ(f.BallAt(x, y).atom, expected) << x << "," << y;
      }
    EXPECT_GT(hits, W * H / 4);  // the picture is crowded
  }
}

// --info --atom N: the facts as rows or as JSON; an atom beyond the
// trajectory's is refused as a wrong command line.
TEST_F(Pointer, InfoAtomPrintsTheFacts) {
  std::filesystem::create_directories(dir / "data");
  TrajectorySpec spec = PointerScene();
  spec.sceneAtoms.push_back(spec.sceneAtoms[0]);
  spec.sceneAtoms[1][1].x = C - 250;  // atom 2 moves in scene 1
  spec.sceneBonds.push_back(spec.sceneBonds[0]);
  spec.sceneBonds[1][0].code = 255;  // and loses its bond
  spec.Write(dir / "data/t.qz");
  std::ofstream(dir / "data/t.legend") << "2\tsay \"O\"\\\n";
  const std::string file = dir / "data/t.qz";
  auto run = [&](const std::vector<std::string>& args) {
    const CommandLine c = ParseCommandLine(args);
    EXPECT_EQ(c.action, CommandLine::Action::Run) << c.error;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = RunBatch(c, dir / "prog");
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    return std::make_tuple(status, out, err);
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // or the error line
  };
  const Case cases[] = {
      {{"--info", "--atom", "2", file}, 0,
       "file            " + file +
           "\natom            2\nscene           0\ncolour          2 (say \"O\"\\)\nradius          2\n"
           "position        5.00 3.00 5.00\nbonds           1\n"},
      {{"--info", "--atom", "2", "--scene", "1", file}, 0,
       "file            " + file +
           "\natom            2\nscene           1\ncolour          2 (say \"O\"\\)\nradius          2\n"
           "position        2.50 3.00 5.00\nbonds           0\n"},
      {{"--info", "--json", "--atom=3", file}, 0,
       "{\n  \"file\": \"" + file +
           "\",\n  \"scene\": 0,\n  \"atom\": 3,\n  \"molecule\": null,\n  \"colour\": 3,\n  \"radius\": 4,\n"
           "  \"position\": [9.00, 5.00, 5.00],\n  \"bonds\": 1\n}\n"},
      {{"--info", "--json", "--atom", "2", file}, 0,
       "{\n  \"file\": \"" + file +
           "\",\n  \"scene\": 0,\n  \"atom\": 2,\n  \"molecule\": null,\n  \"colour\": 2,\n"
           "  \"label\": \"say \\\"O\\\"\\\\\",\n  \"radius\": 2,\n"
           "  \"position\": [5.00, 3.00, 5.00],\n  \"bonds\": 1\n}\n"},
      {{"--info", "--atom", "7", file}, 2, "orbvue: --atom 7: " + file + " has 6 atoms, numbered from 1\n"},
      {{"--info", "--atom", "7", "--scene", "5", file}, 1, "orbvue: scene 5 is beyond the last scene, 1\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[2]);
    const auto [status, out, err] = run(k.args);
    EXPECT_EQ(status, k.status) << err;
    EXPECT_EQ(k.status == 0 ? out : err, k.out);
  }
}

TEST(PointerCli, AtomOption) {
  EXPECT_EQ(ParseCommandLine({"--info", "--atom", "12", "f.qz"}).atom, 12);
  EXPECT_EQ(ParseCommandLine({"--info", "f.qz"}).atom, 0);
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--info", "--atom", "0", "f.qz"}, "--atom takes an atom number, 1 or more, not '0'"},
      {{"--info", "--atom", "-3", "f.qz"}, "--atom takes an atom number, 1 or more, not '-3'"},
      {{"--info", "--atom", "x", "f.qz"}, "--atom takes an atom number, 1 or more, not 'x'"},
      {{"--info", "--atom", "99999999999", "f.qz"}, "--atom takes an atom number, 1 or more, not '99999999999'"},
      {{"--export", "a.png", "--atom", "1", "f.qz"}, "--atom does not go with --export (only with --info)"},
  };
  for (const Case& k : cases) {
    const CommandLine c = ParseCommandLine(k.args);
    EXPECT_EQ(c.action, CommandLine::Action::Refuse) << k.args[2];
    EXPECT_EQ(c.error, k.error);
  }
}

}  // namespace
}  // namespace orbvue
