// Inputs that once crashed the viewer or took the machine's memory: radius
// tables of any size, huge balls, huge windows and pictures; and bond slot
// counts other than two per atom.

#include <algorithm>
#include <climits>
#include <bit>
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

#include "byteio.h"
#include "export/ball_colors.h"
#include "export/emf_export.h"
#include "export/gra_export.h"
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

class Limits : public orbvue::testing::ViewerTest<> {
 protected:
  Limits() : ViewerTest(500, 400) {}

  void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
};

// n atoms on a small grid around the centre, colour i % 16, radius `radius(i)`.
template <typename R>
TrajectorySpec Atoms(int n, R radius) {
  TrajectorySpec s;
  s.bounds[0] = s.bounds[2] = s.bounds[4] = -50;
  s.bounds[1] = s.bounds[3] = s.bounds[5] = 50;
  s.sceneAtoms.resize(1);
  for (int i = 0; i < n; ++i) {
    s.sceneAtoms[0].push_back({static_cast<uint8_t>(i % 16), (i % 181 - 90) * 50, (i / 181 % 181 - 90) * 50, 0});
    s.radius.push_back(radius(i));
  }
  return s;
}

bool Drawn(const QImage& picture) {
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (picture.pixel(x, y) != 0xff000000u) return true;
  return false;
}

// More classes than a 16-bit index holds, each radius its own class: they
// open, draw and export, and every entry finds its own class.
TEST_F(Limits, RadiusClassesOfAnyCountOpenDrawAndExport) {
  for (int n : {32769, 40000}) {
    SCOPED_TRACE(n);
    TrajectorySpec s = Atoms(n, [](int i) { return 0.5 + 1e-4 * i; });
    TMainForm& f = Open(s);
    ASSERT_TRUE(f.TrajectoryOpen());
    ASSERT_EQ(f.Traj.RadiusClass.size(), static_cast<size_t>(n));
    EXPECT_TRUE(std::is_sorted(f.Traj.RadiusClass.rbegin(), f.Traj.RadiusClass.rend()));
    ASSERT_EQ(f.Traj.RadiusClassOf.size(), static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) ASSERT_EQ(f.Traj.RadiusClass[f.Traj.RadiusClassOf[j]], s.radius[j]) << j;
    EXPECT_EQ(f.Buf.VisibleMolCount, n);
    EXPECT_TRUE(Drawn(f.BackBitmap));
    EXPECT_FALSE(BuildEmf(f, BallColorTable(f, false)).empty());
    std::string error;
    EXPECT_FALSE(BuildGra(f, BallColorTable(f, false), error).empty()) << error;
  }
}

// Tables with repeats, signed zeros and NaN: every entry's class holds its
// value bit for bit, classes are distinct and ordered largest first.
TEST_F(Limits, LargeRadiusTablesClassifyEveryEntry) {
  const double nan = std::nan("");
  for (int n : {10, 5000, 70000}) {
    SCOPED_TRACE(n);
    TrajectorySpec s = Atoms(n, [&](int i) {
      if (i % 97 == 3) return nan;
      if (i % 89 == 5) return -0.0;
      return 1e-3 * (i * 7919 % (n / 3 + 1));  // small balls: the test is of the classes
    });
    TMainForm& f = Open(s);
    ASSERT_TRUE(f.TrajectoryOpen());
    const auto& cls = f.Traj.RadiusClass;
    for (int j = 0; j < n; ++j)
      ASSERT_EQ(std::bit_cast<uint64_t>(cls[f.Traj.RadiusClassOf[j]]), std::bit_cast<uint64_t>(s.radius[j])) << j;
    std::vector<uint64_t> bits;
    for (double v : cls) bits.push_back(std::bit_cast<uint64_t>(v));
    std::sort(bits.begin(), bits.end());
    EXPECT_EQ(std::adjacent_find(bits.begin(), bits.end()), bits.end());
    for (size_t k = 0; k + 1 < cls.size(); ++k)
      if (!std::isnan(cls[k]) && !std::isnan(cls[k + 1])) {
        EXPECT_GE(cls[k], cls[k + 1]);
      }
  }
}

// Hundreds of huge distinct radii: the sprites are cut no larger than the
// picture's diagonal, their memory stays in the budget, and the ball in
// front covers the picture.
TEST_F(Limits, HugeBallsKeepSpriteMemoryInTheBudget) {
  TrajectorySpec s = Atoms(300, [](int i) { return 1000.0 + i; });
  for (auto& a : s.sceneAtoms[0]) a = {7, 0, 0, 0};
  TMainForm& f = Open(s);
  ASSERT_TRUE(f.TrajectoryOpen());
  const BallSprites& balls = f.Sprites.Balls;
  EXPECT_EQ(balls.SpriteSize()[0], BallSprites::kMaxSpriteSize);
  EXPECT_LE(balls.CachedBytes(), BallSprites::kBudgetBytes);
  EXPECT_EQ(balls.CachedSprites(), 1u);  // one edge (641, the diagonal of 500 x 400), one colour
  EXPECT_NE(balls.Find(641, 7), nullptr);
  EXPECT_EQ(f.BackBitmap.pixel(250, 200), TileRgb(7));
  EXPECT_EQ(f.BackBitmap.pixel(0, 200), TileRgb(7));
  EXPECT_EQ(f.BackBitmap.pixel(250, 0), TileRgb(7));
}

// The information needs only a render's counts: no picture is drawn and no
// sprite is cut.
TEST_F(Limits, CountsWithoutPicturesCutNoSprites) {
  options.pictures = false;
  TrajectorySpec s = Atoms(500, [](int i) { return 1.0 + i; });
  TMainForm& f = Open(s);
  ASSERT_TRUE(f.TrajectoryOpen());
  EXPECT_EQ(f.Buf.VisibleMolCount, 500);
  EXPECT_EQ(f.Sprites.Balls.CachedSprites(), 0u);
  EXPECT_EQ(f.Caption.rfind(dir / "t.qz", 0), 0u);
}

// Window Size answers, settings and a host reporting a huge client area are
// all held to the limit before a picture is made.
TEST_F(Limits, WindowAndPictureSizesAreBounded) {
  TMainForm& f = Open(Atoms(3, [](int) { return 1.0; }));
  const std::string limit = PictureSizeLimitText();
  EXPECT_NE(limit.find("8192 x 8192"), std::string::npos);

  struct Case {
    const char* width;
    const char* height;  // nullptr: not asked
    int expectW, expectH;
    bool refused;
  };
  const Case cases[] = {
      {"2147483647", nullptr, 500, 400, true},
      {"8193", nullptr, 500, 400, true},
      {"8192", "30000", 8192, 400, true},
      {"640", "8192", 640, 8192, false},
      {"640", "480", 640, 480, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.width) + " " + (c.height ? c.height : "-"));
    host.SetClientSize(500, 400);
    const size_t before = host.messages().size();
    host.prompts.clear();
    host.promptAnswers = {std::string(c.width)};
    if (c.height) host.promptAnswers.push_back(std::string(c.height));
    f.WindowSizeMenuClick();
    EXPECT_EQ(host.ClientWidth(), c.expectW);
    EXPECT_EQ(host.ClientHeight(), c.expectH);
    EXPECT_EQ(host.prompts.size(), c.height ? 2u : 1u);
    ASSERT_EQ(host.messages().size(), before + (c.refused ? 1 : 0));
    if (c.refused) {
      EXPECT_EQ(host.messages().back().text, limit);
      EXPECT_EQ(host.messages().back().icon, MessageIcon::Stop);
    }
  }

  // A host that reports more than the limit still gets a bounded picture.
  host.SetClientSize(30000, 100);
  f.RenderScene(false);
  EXPECT_EQ(f.BackBitmap.width(), kMaxPictureSide);
  EXPECT_EQ(f.BackBitmap.height(), 100);
}

TEST_F(Limits, SettingsFilesCannotAskForHugePictures) {
  WriteText(dir / "t.cfg", "width : 30000\nheight : 2147483647\nscene : 0\n");
  TMainForm& f = Open(Atoms(3, [](int) { return 1.0; }));
  EXPECT_EQ(host.ClientWidth(), 500);
  EXPECT_EQ(host.ClientHeight(), 400);
  EXPECT_EQ(f.BackBitmap.size(), QSize(500, 400));
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"cfg file is incorrect!\n\n\"width\" must be at most 8192.",
                                                      "cfg file is incorrect!\n\n\"height\" must be at most 8192."}));

  // orbvue.cfg at a start without a file: its own wording.
  WriteText(dir / "prog/orbvue.cfg", "width : 8193\nheight : 300\n");
  HeadlessHost other(500, 400);
  TMainForm start(other, dir / "prog", {});
  EXPECT_EQ(other.ClientWidth(), 500);
  EXPECT_EQ(other.ClientHeight(), 300);
  ASSERT_EQ(other.messages().size(), 1u);
  EXPECT_EQ(other.messages()[0].text, "\"orbvue.cfg\" is incorect!\n\n\"width\" must be at most 8192.");
}

// Positions near the integer limits, typed or read: held there, never
// wrapped, and drawn and exported without overflow.
TEST_F(Limits, ExtremePositionsStayInRange) {
  TMainForm& f = Open(Atoms(3, [](int) { return 1.0; }));
  host.promptAnswers = {std::string("40"), std::string("2147483647"), std::string("-2147483648")};
  f.ChangeTimeTextMenuClick();
  EXPECT_EQ(f.View.TimePosX, INT32_MAX);  // the number plus the text's width, held at the limit
  EXPECT_GT(f.View.TimePosY, INT32_MIN);   // from the bottom: plus the height, less the text's
  EXPECT_LT(f.View.TimePosY, INT32_MIN + 400);
  host.promptAnswers = {std::string("40"), std::string("-2147483648"), std::string("2147483647")};
  f.ChangeTimeTextMenuClick();
  EXPECT_EQ(f.View.TimePosX, INT32_MIN + 500);
  EXPECT_EQ(f.View.TimePosY, INT32_MAX);
  f.DispTimeMenuClick();
  f.NumberedMenuClick();
  f.Cam.ShiftRight = INT32_MAX;
  f.Cam.Magnification = 1e30f;
  f.RebuildSprites();
  f.RenderScene(false);
  EXPECT_FALSE(BuildEmf(f, BallColorTable(f, false)).empty());
  std::string error;
  (void)BuildGra(f, BallColorTable(f, false), error);
  EXPECT_EQ(f.Buf.VisibleMolCount, 3);
}

// A region grown until its products pass 64 bits: the faces still face the
// right way. The eye, 400 units from the centre, is inside the grown box,
// so it sees every face from the inside.
TEST_F(Limits, HugeGrowthKeepsTheBoxFacesRight) {
  TrajectorySpec s = Atoms(3, [](int) { return 1.0; });
  s.sceneAtoms.resize(100, s.sceneAtoms[0]);
  WriteText(dir / "t.cfg", "expand speed x : 100000\nexpand speed y : 100000\nexpand speed z : 100000\nscene : 90\n");
  TMainForm& f = Open(s);
  ASSERT_EQ(f.View.Scene, 90);
  EXPECT_EQ(f.Buf.CurRegionSize[0], 900010000);
  int away = 0;
  for (bool a : f.Buf.FaceAway) away += a;
  EXPECT_EQ(away, 6);
}


// Records of a metafile of the given type (EMR_LINETO: 54), walking the
// records by their sizes.
int EmfRecords(const std::vector<uint8_t>& emf, uint32_t type) {
  int count = 0;
  size_t p = 0;
  while (p + 8 <= emf.size()) {
    const uint32_t size = qz::GetU32(&emf[p + 4]);
    if (size < 8 || size > emf.size() - p) {
      ADD_FAILURE() << "broken record at " << p;
      break;
    }
    count += qz::GetU32(&emf[p]) == type;
    p += size;
  }
  return count;
}

int Count(const QImage& picture, QRgb color) {
  int n = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) n += picture.pixel(x, y) == color;
  return n;
}

#ifdef ORBVUE_EXE
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return "cannot run";
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  const int status = pclose(p);
  return std::to_string(WEXITSTATUS(status)) + ":" + out;
}
#endif

// A converter asked for more bonds per atom writes more than two slots per
// atom (or none): the viewer reads whatever BondTotal says. 27 atoms on a
// 3 x 3 x 3 grid; scene 0 fills its slots from the front with pairs in
// (i, j) order, the first 2N green (group 1), those beyond red (group 3);
// scene 1 empties the first 2N, so only bonds beyond them remain. Empty
// slots carry atom numbers that name no atom.
TEST_F(Limits, AnyNumberOfBondSlotsOpensDrawsAndExports) {
  constexpr int kAtoms = 27, kFront = 2 * kAtoms;
  constexpr QRgb kGreen = 0xff00ff00u, kRed = 0xffff0000u;
  {
    std::ofstream colors(dir / "bondc.dat");
    for (int g = 0; g < 16; ++g) colors << (g == 1 ? "0,255,0" : g == 3 ? "255,0,0" : "0,0,255") << "\n";
  }
  std::vector<Atom> atoms;
  for (int i = 0; i < kAtoms; ++i) atoms.push_back({5, (i % 3 - 1) * 150, (i / 3 % 3 - 1) * 150, (i / 9 - 1) * 150});
  std::vector<std::pair<int32_t, int32_t>> pairs;  // every pair, ascending: 351 of them
  for (int32_t i = 1; i <= kAtoms; ++i)
    for (int32_t j = i + 1; j <= kAtoms; ++j) pairs.emplace_back(i, j);

  struct Case {
    bool format01;
    int32_t slotCount, filled;
  };
  const Case cases[] = {
      {false, 0, 0},
      {false, kFront, kFront},          // today's converter: two per atom, all used
      {false, 6 * kAtoms, 150},         // six per atom, twelve empty at the end
      {true, 6 * kAtoms, 150},
      {false, 12 * kAtoms, 12 * kAtoms},
      {true, 65535, 351},               // format 01's largest count: every pair, the rest empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format01 ? "01" : "32") + ", " + std::to_string(c.slotCount) + " slots, " +
                 std::to_string(c.filled) + " bonds");
    TrajectorySpec s;
    s.format01 = c.format01;
    s.sceneAtoms = {atoms, atoms};
    std::vector<Bond> all(static_cast<size_t>(c.slotCount));
    for (int32_t k = 0; k < c.slotCount; ++k)
      all[k] = k < c.filled ? Bond{static_cast<uint8_t>(k < kFront ? 0x10 : 0x30), pairs[k].first, pairs[k].second}
                            : Bond{255, k % 2 ? 0 : 65535, 40000};
    std::vector<Bond> back = all;
    for (int32_t k = 0; k < std::min(c.slotCount, kFront); ++k) back[k] = {255, 65535, 0};
    if (c.slotCount > 0) s.sceneBonds = {all, back};
    TMainForm& f = Open(s);
    ASSERT_TRUE(f.TrajectoryOpen());
    ASSERT_EQ(f.Traj.SceneCount, 2);
    ASSERT_EQ(f.Traj.BondTotal, c.slotCount);
    f.Opt.Framed = false;  // lines are bonds only
    f.Opt.HideMol = true;  // balls would cover them
    const int front = std::min(c.filled, kFront), beyond = c.filled - front;
    for (int scene : {0, 1}) {
      SCOPED_TRACE(scene);
      const int drawn = scene == 0 ? c.filled : beyond;
      f.View.Scene = scene;
      f.RenderScene(true);
      EXPECT_EQ(f.Buf.VisibleMolCount, 0);
      EXPECT_EQ(f.Buf.VisibleBondCount, drawn);
      EXPECT_EQ(Count(f.BackBitmap, kGreen) > 0, scene == 0 && front > 0);
      EXPECT_EQ(Count(f.BackBitmap, kRed) > 0, beyond > 0);
      EXPECT_EQ(EmfRecords(BuildEmf(f, BallColorTable(f, false)), 54), drawn);
      std::string error;
      const std::string gra = BuildGra(f, BallColorTable(f, false), error);
      EXPECT_EQ(error, "");
      int lines = 0;
      for (size_t at = gra.find("\r\nT,"); at != std::string::npos; at = gra.find("\r\nT,", at + 1)) ++lines;
      EXPECT_EQ(lines, drawn);
#ifdef ORBVUE_EXE
      const std::string info = Output(std::string(ORBVUE_EXE) + " --info --json --scene " + std::to_string(scene) + " " + (dir / "t.qz"));
      EXPECT_EQ(info.substr(0, 2), "0:") << info;
      EXPECT_NE(info.find("\"bond_slots\": " + std::to_string(c.slotCount) + ",\n"), std::string::npos) << info;
      EXPECT_NE(info.find("\"visible_bonds\": " + std::to_string(drawn) + ",\n"), std::string::npos) << info;
#endif
    }
  }
}

}  // namespace
