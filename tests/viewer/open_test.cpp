/*
 * Tests what opening a trajectory does to a form: the values derived from the file, the choice of
 * colour and sprite files, the state carried over from the trajectory before, and what a refused
 * open leaves alone. Specs are written to a temporary folder and opened, and the results are read
 * from the form's fields, the host's menus and messages, and pixels of BackBitmap. Several tests
 * open one file after another in the same form, so later expectations depend on the earlier opens.
 * The last test builds forms of its own to compare two ways of drawing.
 */
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "viewer_fixture.h"
#include "headless_host.h"
#include "mainunit.h"

namespace {

using namespace orbvue;
using orbvue::testing::TempDir;
using orbvue::testing::TileRgb;
using orbvue::testing::TrajectorySpec;

class Opening : public orbvue::testing::ViewerTest<> {
 protected:
  // The form starts with no trajectory, so a test can also see the state before the first open,
  // such as the disabled SceneMenu. The 500 x 400 client area puts the centre of the picture at
  // pixel (250, 200), which the sprite tests read.
  Opening() : ViewerTest(500, 400) { Start({}); }

  std::string Write(const TrajectorySpec& spec, const std::string& name) {
    // A name may carry a folder, as in "run/b.qz". The folder has to exist before the spec is
    // written, and one that is already there is no error.
    std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
    spec.Write(dir / name);
    return dir / name;
  }
};

// Puts n atoms in a row along x, 10 hundredths apart, the same in every scene. With scenes = 0 the
// spec has no scene at all, which the refusal test uses.
TrajectorySpec Atoms(int n, int scenes = 1) {
  TrajectorySpec s;
  s.sceneAtoms.resize(scenes);
  for (auto& scene : s.sceneAtoms)
    for (int i = 0; i < n; ++i) scene.push_back({static_cast<uint8_t>(i % 16), i * 10, 0, 0});
  return s;
}

TEST_F(Opening, RadiusClassesAreDistinctValuesLargestFirst) {
  TrajectorySpec s = Atoms(4);
  s.radius = {1.5, 1.0, 1.5, 2.0};
  ASSERT_TRUE(form->OpenTrajectory(Write(s, "r.qz")));
  EXPECT_EQ(form->Traj.RadiusClass, (std::vector<double>{2.0, 1.5, 1.0}));
  EXPECT_EQ(form->Traj.RadiusClassOf, (std::vector<int32_t>{1, 2, 1, 0}));
  EXPECT_EQ(form->Sprites.Balls.SpriteSize(), (std::vector<int32_t>{11, 7, 5}));

  // One value throughout gives a single class that every entry points to.
  TrajectorySpec same = Atoms(3);
  same.radius = {0.7, 0.7, 0.7};
  ASSERT_TRUE(form->OpenTrajectory(Write(same, "s.qz")));
  EXPECT_EQ(form->Traj.RadiusClass, (std::vector<double>{0.7}));
  EXPECT_EQ(form->Traj.RadiusClassOf, (std::vector<int32_t>{0, 0, 0}));
}

// Sizes are in hundredths of a unit: -5 to 5 gives 1000. The eye stands four times the largest
// side away, 4 * 2000 = 8000 on the negative side, and the box corners lie half a side from the
// centre. The second region is 100 units along x, so the eye moves back to 40000, yet the doubled
// scale of 10 pixels per unit stays.
TEST_F(Opening, RegionSetsTheEyeAndTheZoomRatioCarriesOver) {
  TrajectorySpec s = Atoms(2);
  const double b[6] = {-5, 5, -10, 10, -2.5, 2.5};
  std::copy(b, b + 6, s.bounds);
  ASSERT_TRUE(form->OpenTrajectory(Write(s, "a.qz")));
  EXPECT_EQ(form->Traj.RegionSize[0], 1000);
  EXPECT_EQ(form->Traj.RegionSize[1], 2000);
  EXPECT_EQ(form->Traj.RegionSize[2], 500);
  EXPECT_EQ(form->Cam.EyeDistance, -8000);
  EXPECT_DOUBLE_EQ(form->Cam.PixelScale(), 5.0);
  EXPECT_EQ(form->Buf.BoxCorner[0][1], 1000);
  EXPECT_EQ(form->Buf.BoxCorner[7][2], -250);
  form->Cam.Magnification *= 2;  // zoom rate 2: 10 pixels per unit
  TrajectorySpec t = Atoms(2);
  t.bounds[0] = -50;
  t.bounds[1] = 50;
  ASSERT_TRUE(form->OpenTrajectory(Write(t, "b.qz")));
  EXPECT_EQ(form->Cam.EyeDistance, -40000);
  EXPECT_DOUBLE_EQ(form->Cam.PixelScale(), 10.0);
}

// The largest side here is 0.5 units, or 50 hundredths, so the factor of four gives 200 even for a
// region smaller than one unit.
TEST_F(Opening, SmallAndFlatRegionsPlaceTheEye) {
  TrajectorySpec small = Atoms(2);
  const double b[6] = {-0.25, 0.25, -0.25, 0.25, -0.1, 0.1};
  std::copy(b, b + 6, small.bounds);
  ASSERT_TRUE(form->OpenTrajectory(Write(small, "small.qz")));
  EXPECT_EQ(form->Cam.EyeDistance, -200);
  TrajectorySpec flat = Atoms(2);
  std::fill(flat.bounds, flat.bounds + 6, 3.0);
  ASSERT_TRUE(form->OpenTrajectory(Write(flat, "flat.qz")));
  EXPECT_EQ(form->Cam.EyeDistance, -400);  // one length unit stands in
  EXPECT_DOUBLE_EQ(form->Cam.PixelScale(), 5.0);
  // No expectation follows: the render just has to get through a box whose sides are all zero.
  form->RenderScene(true);
}

TEST_F(Opening, RefusedFilesLeaveTheOpenTrajectoryWorking) {
  const std::string good = Write(Atoms(5, 3), "good.qz");
  ASSERT_TRUE(form->OpenTrajectory(good));
  // Scene 2 is neither the first scene nor the default, so a refused open that reset the scene
  // would show in the caption compared below.
  form->View.Scene = 2;
  form->RenderScene(true);
  const std::string caption = host.caption();

  std::ofstream(dir / "text.qz") << "this is no trajectory at all, just words";
  TrajectorySpec empty = Atoms(5, 0);
  empty.announced = 10;  // announced, never written
  std::filesystem::create_directories(dir / "folder.qz");
  struct Case {
    std::string path, message;
  };
  // One message each, saying what went wrong once.
  const Case cases[] = {
      {dir / "text.qz", "This file is not QZ file!"},
      {dir / "missing.qz", "Cannot open " + dir / "missing.qz" + ": No such file or directory"},
      {dir / "folder.qz", "Cannot read " + dir / "folder.qz" + ": not a regular file"},
      {Write(empty, "empty.qz"), "This QZ file holds no complete scene."},
  };
  for (const auto& c : cases) {
    // Messages are counted from here, so that exactly one new message per refused file is proved
    // and not merely that the last one reads right.
    const size_t before = host.messages().size();
    EXPECT_FALSE(form->OpenTrajectory(c.path)) << c.path;
    ASSERT_EQ(host.messages().size(), before + 1) << c.path;
    EXPECT_EQ(host.messages().back().text, c.message);
    EXPECT_EQ(host.messages().back().title, "Orbvue");
    EXPECT_EQ(host.messages().back().icon, MessageIcon::Stop);
    // The old trajectory is still open and can be read and drawn.
    EXPECT_EQ(form->Traj.SceneCount, 3);
    form->RenderScene(true);
    EXPECT_EQ(host.caption(), caption);
  }
}

TEST_F(Opening, SetsMenusFlagsAndClampsTheScene) {
  EXPECT_FALSE(host.Enabled("SceneMenu"));
  // Scene 50 is set before the open; the file has scenes 0 to 2, so the open must bring it down to
  // 2, the last.
  form->View.Scene = 50;
  TrajectorySpec s = Atoms(6, 3);
  // Two atoms per molecule turn the six atoms into three molecules, hence three label flags but
  // six shown flags. The radius table then has one entry per atom of a molecule, not per atom of
  // the scene.
  s.molType = 2;
  s.radius = {1.0, 2.0};
  ASSERT_TRUE(form->OpenTrajectory(Write(s, "m.qz")));
  EXPECT_EQ(form->View.Scene, 2);
  EXPECT_EQ(form->Vis.MolLabelled.size(), 3u);
  EXPECT_EQ(form->Vis.AtomShown, std::vector<uint8_t>(6, 1));
  for (const char* item : {"SceneMenu", "ViewMenu", "CameraMenu", "InfoMenu", "CopyEMFMenu", "SaveGRAMenu",
                           "SaveAnimeMenu", "SaveCFGMenu", "OpenMenu", "SaveBMPMenu"})
    EXPECT_TRUE(host.Enabled(item)) << item;
  EXPECT_TRUE(host.popupEnabled());
  EXPECT_EQ(host.Caption("FixSliceMenu"), "Slice (Fix) ...");
  EXPECT_EQ(host.Caption("NotFixSliceMenu"), "Slice (Not Fix) ...");
  EXPECT_EQ(form->Traj.AnimeDir, dir / "Anime");
  EXPECT_EQ(host.caption(), dir / "m.qz" + "   2/2   2ps");
  // Frame saving is switched off by an open.
  form->Opt.SaveAnime = true;
  ASSERT_TRUE(form->OpenTrajectory(dir / "m.qz"));
  EXPECT_FALSE(form->Opt.SaveAnime);
  EXPECT_FALSE(host.Checked("SaveAnimeMenu", true));
}

TEST_F(Opening, BondColoursComeFromTheTrajectoryFolderFirst) {
  TrajectorySpec s = Atoms(2);
  // The bond slot matters: a trajectory without slots leaves the colours alone, as the end of this
  // test shows.
  s.sceneBonds = {{{16, 1, 2}}};
  // Blank lines and spaces between the entries; only 3 entries given.
  std::filesystem::create_directories(dir / "run");
  std::ofstream(dir / "run/bondc.dat") << "255,0,0\n\n   0,255, 0\r\n\t1,2,3";
  ASSERT_TRUE(form->OpenTrajectory(Write(s, "run/b.qz")));
  EXPECT_EQ(form->Traj.BondColor[0], Rgb(255, 0, 0));
  EXPECT_EQ(form->Traj.BondColor[1], Rgb(0, 255, 0));
  EXPECT_EQ(form->Traj.BondColor[2], Rgb(1, 2, 3));
  EXPECT_EQ(form->Traj.BondColor[3], Rgb(255, 255, 0));
  // The program's folder next.
  std::ofstream(dir / "prog/bondc.dat") << "9,9,9\n";
  // The folder "other" has no bondc.dat, so the search goes on to the program's folder.
  ASSERT_TRUE(form->OpenTrajectory(Write(s, "other/b.qz")));
  EXPECT_EQ(form->Traj.BondColor[0], Rgb(9, 9, 9));
  // A trajectory without bond slots leaves the colours as they were.
  form->Traj.BondColor[5] = Rgb(1, 1, 1);
  // This goes into "run" on purpose. Its bondc.dat would turn entry 0 red, so the 9,9,9 that
  // remains shows that the file was not applied.
  ASSERT_TRUE(form->OpenTrajectory(Write(Atoms(2), "run/nobonds.qz")));
  EXPECT_EQ(form->Traj.BondColor[5], Rgb(1, 1, 1));
  EXPECT_EQ(form->Traj.BondColor[0], Rgb(9, 9, 9));
}

TEST_F(Opening, SpriteSheetBesideTheTrajectoryWins) {
  TrajectorySpec s;
  // A single atom at the origin falls on the centre pixel, so that pixel shows the sheet in use:
  // the plain fill from "own", then the program's tile for colour 0.
  s.sceneAtoms = {{{0, 0, 0, 0}}};
  std::filesystem::create_directories(dir / "own");
  QImage sheet(64, 64, QImage::Format_RGB888);
  sheet.fill(QColor(200, 10, 10));
  sheet.save(QString::fromStdString(dir / "own/ball.bmp"), "BMP");
  ASSERT_TRUE(form->OpenTrajectory(Write(s, "own/t.qz")));
  EXPECT_EQ(form->BackBitmap.pixel(250, 200), 0xffc80a0au);
  ASSERT_TRUE(form->OpenTrajectory(Write(s, "plain/t.qz")));
  EXPECT_EQ(form->BackBitmap.pixel(250, 200), TileRgb(0));
}

TEST_F(Opening, DroppedFilesOpenTheFirstOnly) {
  const std::string a = Write(Atoms(3), "d/a.qz");
  const std::string b = Write(Atoms(4), "d/b.qz");
  form->HandleDroppedFile({a, b, dir / "none.qz"});
  EXPECT_EQ(form->Traj.AtomTotal, 3);
  EXPECT_EQ(form->SaveDialogFolder, dir / "d/");
  EXPECT_EQ(form->OpenDialogFileName, a);
  // One answer is queued for two clicks on the menu: the first click takes it, and the second
  // finds none.
  host.fileAnswers.push_back(b);
  form->OpenMenuClick();
  EXPECT_EQ(form->Traj.AtomTotal, 4);
  form->OpenMenuClick();  // cancelled: nothing changes
  EXPECT_EQ(form->Traj.AtomTotal, 4);
}

TEST_F(Opening, BothVariantsReadTheSameScene) {
  // The first atom holds both ends of the signed 16-bit range, and bond code 0x80 has its top bit
  // set, so a wrong width or sign in either reader would show. The x bounds of -400 to 400 reach
  // 40000 hundredths each way, which keeps -32768 inside the region.
  TrajectorySpec s;
  s.sceneAtoms = {{{3, -32768, 32767, -5}, {4, 10, 20, 30}}, {{5, 1, 2, 3}, {6, -1, -2, -3}}};
  s.sceneBonds = {{{0x80, 1, 2}, {255, 0, 0}}, {{0x7b, 2, 1}, {16, 1, 2}}};
  s.bounds[0] = -400;
  s.bounds[1] = 400;
  std::vector<std::vector<qz::AtomRecord>> seen;
  for (bool f01 : {true, false}) {
    s.format01 = f01;
    ASSERT_TRUE(form->OpenTrajectory(Write(s, f01 ? "v01.qz" : "v32.qz")));
    EXPECT_EQ(form->Traj.Format01, f01);
    form->View.Scene = 0;
    form->RenderScene(true);
    // The records are copied, since the next open replaces those in Buf.
    seen.emplace_back(form->Buf.AtomRecs.begin(), form->Buf.AtomRecs.end());
    EXPECT_EQ(form->Buf.BondRecs[0].BondCode, 0x80);
    EXPECT_EQ(form->Buf.BondRecs[0].Atom2, 2);
  }
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(seen[0][i].X, seen[1][i].X);
    EXPECT_EQ(seen[0][i].Y, seen[1][i].Y);
    EXPECT_EQ(seen[0][i].ColorCode, seen[1][i].ColorCode);
  }
  // Equal records could still be equally wrong, so one value is also checked against the spec.
  EXPECT_EQ(seen[0][0].X, -32768);
}

// The program's sheet, decoded at the start, is read again at an open once
// its file has changed, even to one of the same size.
TEST_F(Opening, ChangedProgramSheetIsReadAgain) {
  TrajectorySpec s;
  s.sceneAtoms = {{{0, 0, 0, 0}}};
  const std::string path = Write(s, "plain/t.qz");
  ASSERT_TRUE(form->OpenTrajectory(path));
  EXPECT_EQ(form->BackBitmap.pixel(250, 200), TileRgb(0));
  const auto before = std::filesystem::file_size(dir / "prog/ball.bmp");
  QImage sheet(128, 128, QImage::Format_RGB888);
  sheet.fill(QColor(10, 200, 10));
  ASSERT_TRUE(sheet.save(QString::fromStdString(dir / "prog/ball.bmp"), "BMP"));
  // Guards the premise: were the sizes to differ, the test would pass even if only the file size
  // were compared.
  ASSERT_EQ(std::filesystem::file_size(dir / "prog/ball.bmp"), before);
  ASSERT_TRUE(form->OpenTrajectory(path));
  EXPECT_EQ(form->BackBitmap.pixel(250, 200), 0xff0ac80au);
}

// A host that draws its own picture right after the open (the batch modes)
// gets the picture, counts and hidden atoms the window gets: with a fixed
// slice the open's scene decides the slab, so that open still renders.
TEST_F(Opening, HostDrawingAfterTheOpenGetsTheWindowsPicture) {
  TrajectorySpec s;
  s.sceneAtoms.resize(3);
  for (int i = 0; i < 60; ++i) {
    // The multipliers scatter the atoms over -400 to 399 on each axis; atom 1 gets -363, -347 and
    // -329. The scenes rotate the three coordinates among the axes, so a slab fixed on one scene
    // holds other atoms than one fixed on another.
    const int32_t a = (i * 37) % 800 - 400, b = (i * 53) % 800 - 400, c = (i * 71) % 800 - 400;
    const uint8_t k = static_cast<uint8_t>(i % 16);
    s.sceneAtoms[0].push_back({k, a, b, c});
    s.sceneAtoms[1].push_back({k, b, c, a});
    s.sceneAtoms[2].push_back({k, c, a, b});
  }
  for (int j = 0; j < 3; ++j) s.sceneBonds.push_back({{0x10, 1, 2}, {0x20, 3, 4}, {255, 0, 0}, {0x31, 5, 9}});
  const std::string path = Write(s, "defer/t.qz");
  struct Drawn {
    QImage picture;
    std::vector<uint8_t> shown;
    int32_t atoms, bonds;
  };
  // Opens the file in a new form and draws it once. The trajectory is opened by the constructor; a
  // scene of 0 or more is set only afterwards, so it changes what is drawn but not the scene of
  // the open. -1 keeps the open's scene. The picture is copied because the form ends with the
  // call.
  auto draw = [&](bool defers, const std::vector<std::string>& settings, int scene) {
    HeadlessHost h(200, 150);
    OpenOptions options;
    options.settingsLines = settings;
    options.callerDraws = defers;
    TMainForm f(h, dir / "prog", {path}, options);
    EXPECT_TRUE(f.TrajectoryOpen());
    if (scene >= 0) f.View.Scene = scene;
    f.RenderScene(true);
    return Drawn{f.BackBitmap.copy(), f.Vis.AtomShown, f.Buf.VisibleMolCount, f.Buf.VisibleBondCount};
  };
  const std::vector<std::string> fixed = {"fix slice(off=0) : 1", "thickness : 3"};
  // Scene 2 after an open at scene 0 or 1 is the hard case with a fixed slice: the slab belongs to
  // the open's scene while the atoms drawn are those of scene 2.
  for (const auto& settings : {std::vector<std::string>{}, fixed, std::vector<std::string>{"scene : 1"}})
    for (int scene : {-1, 2}) {
      SCOPED_TRACE(std::to_string(settings.size()) + " settings, scene " + std::to_string(scene));
      const Drawn window = draw(false, settings, scene), batch = draw(true, settings, scene);
      EXPECT_TRUE(window.picture == batch.picture);
      EXPECT_EQ(window.shown, batch.shown);
      EXPECT_EQ(window.atoms, batch.atoms);
      EXPECT_EQ(window.bonds, batch.bonds);
    }
  // The fixture tells the slabs apart: decided on scene 2, other atoms hide.
  std::vector<std::string> fixedAt2 = fixed;
  fixedAt2.push_back("scene : 2");
  // Both draw scene 2 and differ only in the scene the slab was fixed on. Without this difference,
  // and without some hidden atoms, the comparisons above would prove nothing about the slab.
  const Drawn at0 = draw(false, fixed, 2), at2 = draw(false, fixedAt2, -1);
  EXPECT_NE(at0.shown, at2.shown);
  EXPECT_NE(std::count(at0.shown.begin(), at0.shown.end(), 0), 0);
}

}  // namespace
