/*
 * Drives the form's view commands without a display: a test opens a small trajectory, queues the
 * replies its prompts will need, calls the menu handler directly and then reads the form's state
 * and what the headless host recorded. Replies have to be queued before the command runs and in
 * the order of its prompts. Lengths are typed in box units, while centres and atom positions are
 * held in hundredths of them, so 2.5 becomes 250. Commands within one test share a form, so later
 * checks build on the state left by earlier ones.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "viewer_fixture.h"
#include "headless_host.h"
#include "mainunit.h"

namespace {

using namespace orbvue;
using orbvue::testing::Atom;
using orbvue::testing::TempDir;
using orbvue::testing::TrajectorySpec;

class ViewCommands : public orbvue::testing::ViewerTest<> {
 protected:
  // The time text checks count on this client size: 490 is 500 - 10, and the vertical positions
  // are taken from 400.
  ViewCommands() : ViewerTest(500, 400) {}
};

// One scene of atoms along the x axis, 100 apart from -400, with colour codes 0 to 15 repeating.
// Nine atoms end at x = 400; 21 run on to 1600. A nonzero molType groups the atoms into molecules
// of that many and needs a radius table of the same length.
TrajectorySpec Line(int atoms, int molType = 0) {
  TrajectorySpec s;
  s.molType = molType;
  s.sceneAtoms.resize(1);
  for (int i = 0; i < atoms; ++i) s.sceneAtoms[0].push_back({static_cast<uint8_t>(i % 16), 100 * i - 400, 0, 0});
  if (molType) s.radius.assign(molType, 1.0);
  return s;
}

TEST_F(ViewCommands, PeriodicCentres) {
  TMainForm& f = Open(Line(3));
  Answer("2.5");
  f.SetXCenterMenuClick();
  EXPECT_EQ(f.View.Center[0], 250);
  EXPECT_EQ(LastPromptTitle(), "X Center");
  // The atom at x = -400 moved by 2.5 units and wrapped: 150 -> still inside.
  EXPECT_EQ(f.Buf.AtomRecs[0].X, -150);
  // A value unlike the one to be typed shows that the entry replaces the centre: 12 gives 1200
  // whatever stood there.
  f.View.Center[2] = 1234;
  Answer("12");
  f.SetZCenterMenuClick();
  EXPECT_EQ(f.View.Center[2], 1200);
  // The shift is absolute, not added to the last one: 0 brings the atom back from -150 to -400.
  Answer("0");
  f.SetXCenterMenuClick();
  EXPECT_EQ(f.View.Center[0], 0);
  EXPECT_EQ(f.Buf.AtomRecs[0].X, -400);
  Answer("abc");
  f.SetYCenterMenuClick();
  EXPECT_EQ(LastMessage(), "Input only real number!");
}

TEST_F(ViewCommands, CentreOnAMolecule) {
  TMainForm& f = Open(Line(9, 3));
  // Nonzero beforehand, so that the reset by the command can be seen.
  f.Cam.ShiftRight = 4;
  Answer("2");
  f.SetCenteratMenuClick();
  // Molecule 2 starts at atom 3 (x = -100): it moves to the centre.
  EXPECT_EQ(f.View.Center[0], 100);
  EXPECT_EQ(f.Cam.ShiftRight, 0);
  EXPECT_EQ(f.Buf.AtomRecs[3].X, 0);
  const int32_t before = f.View.Center[0];
  // Three molecules are loaded, so the valid numbers are 1 to 3. These lie outside and must leave
  // the centre alone, but they are integers and must not draw the conversion message.
  for (const char* n : {"0", "4", "-1"}) {
    Answer(n);
    f.SetCenteratMenuClick();
    EXPECT_EQ(f.View.Center[0], before) << n;
  }
  EXPECT_TRUE(host.messages().empty() || LastMessage() != "Input only integer!");
}

TEST_F(ViewCommands, BallMagAndSwitches) {
  TMainForm& f = Open(Line(3));
  // A negative magnification is stored as 0, and the sprite keeps a size of 1 rather than
  // vanishing.
  Answer("-1");
  f.BallMagMenuClick();
  EXPECT_EQ(f.View.BallMag, 0.0f);
  EXPECT_EQ(f.Sprites.Balls.SpriteSize()[0], 1);
  Answer("2");
  f.BallMagMenuClick();
  EXPECT_EQ(f.Sprites.Balls.SpriteSize()[0], 11);
  struct Switch {
    void (TMainForm::*command)();
    const char* item;
    bool start;
  };
  const Switch switches[] = {
      {&TMainForm::FramedMenuClick, "FramedMenu", true},       {&TMainForm::PerspectiveMenuClick, "PerspectiveMenu", true},
      {&TMainForm::NumberedMenuClick, "NumberedMenu", false},  {&TMainForm::HideMolMenuClick, "HideMolMenu", false},
      {&TMainForm::HideBondMenuClick, "HideBondMenu", false},  {&TMainForm::DispTimeMenuClick, "DispTimeMenu", false},
      {&TMainForm::ThickBondMenuClick, "ThickBondMenu", false}, {&TMainForm::SmoothMenuClick, "SmoothMenu", false},
  };
  // Two calls bring a switch back to its start, so the items don't affect one another. Checked is
  // handed the opposite of the expected state, so a host that merely echoed that argument would
  // fail.
  for (const auto& s : switches) {
    (f.*s.command)();
    EXPECT_EQ(host.Checked(s.item, s.start), !s.start) << s.item;
    (f.*s.command)();
    EXPECT_EQ(host.Checked(s.item, !s.start), s.start) << s.item;
  }
  f.HideMolMenuClick();
  EXPECT_EQ(f.Buf.VisibleMolCount, 0);
}

TEST_F(ViewCommands, PickMolTogglesLabels) {
  TMainForm& f = Open(Line(9));
  // Numbers count from 1 and toggle: the list sets entries 0, 2, 4, 5 and 6, then the second 5
  // clears entry 4 again.
  Answer("1,3,5-7");
  f.PickMolMenuClick();
  Answer("5");
  f.PickMolMenuClick();
  EXPECT_EQ(f.Vis.MolLabelled, (std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 1, 0, 0}));
  // The valid 5 behind the bad item must not be applied, or entry 4 would turn to 1.
  Answer("x-2,5");
  f.PickMolMenuClick();
  EXPECT_EQ(LastMessage(), "Input list of integers as \"1,3,5-7\" !");
  EXPECT_EQ(f.Vis.MolLabelled[4], 0);
}

TEST_F(ViewCommands, FixedAndMovingSlices) {
  TrajectorySpec s;
  s.sceneAtoms = {{{1, 0, -600, 0}, {1, 0, -500, 0}, {1, 0, 0, 0}, {1, 0, 500, 0}, {1, 0, 600, 0}}};
  TMainForm& f = Open(s);
  // The thickness is kept as half its value on either side of the middle: 10 units are 1000
  // hundredths, hence 500. The limits belong to the slice, so the atoms at -500 and 500 stay and
  // those at -600 and 600 go.
  Answer("10");
  f.FixSliceMenuClick();
  EXPECT_EQ(f.View.FixThickness, 500);
  EXPECT_EQ(host.Caption("FixSliceMenu"), "Sliced (Fix)");
  EXPECT_EQ(f.Vis.AtomShown, (std::vector<uint8_t>{0, 1, 1, 1, 0}));
  // Turning the view must not change which atoms a fixed slice keeps.
  f.Cam.Alpha = 90;
  SetViewAngles(f.Cam);
  f.RenderScene(false);
  EXPECT_EQ(f.Buf.VisibleMolCount, 3);
  f.FixSliceMenuClick();  // off again, no prompt
  EXPECT_EQ(host.Caption("FixSliceMenu"), "Slice (Fix) ...");
  EXPECT_EQ(f.Vis.AtomShown, std::vector<uint8_t>(5, 1));
  EXPECT_EQ(f.Buf.VisibleMolCount, 5);
  // A bad thickness withdraws the request.
  const size_t prompts = host.prompts.size();
  Answer("q");
  f.FixSliceMenuClick();
  EXPECT_EQ(host.prompts.size(), prompts + 1);
  EXPECT_EQ(LastMessage(), "Input only integer!");
  // Both flags must be off, and the render below shows that no slice is applied late.
  EXPECT_FALSE(f.Opt.FixSlice);
  EXPECT_FALSE(f.View.FixSliceNow);
  EXPECT_EQ(host.Caption("FixSliceMenu"), "Slice (Fix) ...");
  f.RenderScene(false);
  EXPECT_EQ(f.Vis.AtomShown, std::vector<uint8_t>(5, 1));
  // The moving slice follows the view.
  f.Cam.Alpha = 0;
  SetViewAngles(f.Cam);
  Answer("10");
  f.NotFixSliceMenuClick();
  EXPECT_EQ(host.Caption("NotFixSliceMenu"), "Sliced (Not Fix)");
  EXPECT_EQ(f.Buf.VisibleMolCount, 3);
  // After the quarter turn the y axis no longer runs through the slice's thickness, so the atoms
  // at -600 and 600 come back.
  f.Cam.Alpha = 90;
  SetViewAngles(f.Cam);
  f.RenderScene(false);
  EXPECT_EQ(f.Buf.VisibleMolCount, 5);
  f.NotFixSliceMenuClick();
  EXPECT_EQ(host.Caption("NotFixSliceMenu"), "Slice (Not Fix) ...");
}

TEST_F(ViewCommands, HidingByColour) {
  TMainForm& f = Open(Line(6));
  // These are colour codes and count from 0, unlike the molecule numbers of PickMolMenuClick. The
  // six atoms have codes 0 to 5, one each, so hiding two leaves 4.
  Answer("0,2");
  f.HideMolColorMenuClick();
  EXPECT_FALSE(f.Vis.MolColorShown[0]);
  EXPECT_FALSE(f.Vis.MolColorShown[2]);
  EXPECT_TRUE(host.Checked("HideMol0Menu"));
  EXPECT_TRUE(host.Checked("HideMol2Menu"));
  EXPECT_FALSE(host.Checked("HideMol1Menu", true));
  EXPECT_EQ(f.Buf.VisibleMolCount, 4);
  Answer("2");
  f.HideMolColorMenuClick();
  EXPECT_FALSE(host.Checked("HideMol2Menu", true));
  // Items take effect as they are read: code 1 is hidden although the x after it draws the
  // message.
  Answer("1,x");
  f.HideMolColorMenuClick();
  EXPECT_EQ(LastMessage(), "Input list of integers \"1,3,5-7\" !");
  EXPECT_FALSE(f.Vis.MolColorShown[1]);
  EXPECT_TRUE(host.Checked("HideMol1Menu"));
  // Popup item 5: once hides, twice shows.
  f.HideMol5MenuClick();
  EXPECT_FALSE(f.Vis.MolColorShown[5]);
  EXPECT_TRUE(host.Checked("HideMol5Menu"));
  f.HideMol5MenuClick();
  EXPECT_TRUE(f.Vis.MolColorShown[5]);
  EXPECT_FALSE(host.Checked("HideMol5Menu", true));
  Answer("8");
  f.HideBondColorMenuClick();
  EXPECT_FALSE(f.Vis.BondColorShown[8]);
}

TEST_F(ViewCommands, TimeTextPlacement) {
  TMainForm& f = Open(Line(2));
  f.DispTimeMenuClick();
  // Size 20, then x = 10, y = 10: top-left corner at (10, 10).
  Answer("20");
  Answer("10");
  Answer("10");
  f.ChangeTimeTextMenuClick();
  ASSERT_GE(host.prompts.size(), 3u);
  // The prompts come as size, x, y, so the x title is the last but one. It carries the measured
  // text width, which depends on the font and is therefore read back: the prefix is 21 characters
  // long, that of the y title 22.
  const std::string xTitle = host.prompts[host.prompts.size() - 2];
  ASSERT_EQ(xTitle.rfind("X Position(TextWidth=", 0), 0u);
  const int w = std::stoi(xTitle.substr(21));
  const std::string yTitle = host.prompts.back();
  ASSERT_EQ(yTitle.rfind("Y Position(TextHeight=", 0), 0u);
  const int h = std::stoi(yTitle.substr(22));
  EXPECT_GT(w, 10);
  EXPECT_GT(h, 10);
  EXPECT_EQ(f.View.TimeFontSize, 20);
  // TimePosX is the right edge of the text and TimePosY its top, so a left edge at 10 is stored as
  // 10 + w.
  EXPECT_EQ(f.View.TimePosX, 10 + w);
  EXPECT_EQ(f.View.TimePosY, 10);
  // -10, -10: bottom-right corner 10 pixels inside.
  Answer("20");
  Answer("-10");
  Answer("-10");
  f.ChangeTimeTextMenuClick();
  EXPECT_EQ(f.View.TimePosX, 490);
  EXPECT_EQ(f.View.TimePosY, 400 - 10 - h);
  // -0 puts the right edge on the border; letters centre.
  Answer("20");
  // The minus sign must be taken from the text, since the number -0 equals 0 and would give a
  // right edge of w instead of 500.
  Answer("-0");
  Answer("c");
  f.ChangeTimeTextMenuClick();
  EXPECT_EQ(f.View.TimePosX, 500);
  EXPECT_EQ(f.View.TimePosY, (400 - h) / 2);
  Answer("20");
  Answer("c");
  // Cancelling the y prompt doesn't undo the x already given. Centred text starts at (500 - w) /
  // 2, so its right edge is (w + 500) / 2.
  Answer(std::nullopt);
  f.ChangeTimeTextMenuClick();
  EXPECT_EQ(f.View.TimePosX, (w + 500) / 2);
  Answer("big");
  f.ChangeTimeTextMenuClick();
  EXPECT_EQ(LastMessage(), "Input only integer!");
  EXPECT_EQ(f.View.TimeFontSize, 20);
}

TEST_F(ViewCommands, ColoursFromTheChooser) {
  TMainForm& f = Open(Line(2));
  host.colorAnswers.push_back(Rgb(255, 0, 0));
  f.FGColorMenuClick();
  EXPECT_EQ(f.View.ForeColor, Rgb(255, 0, 0));
  host.colorAnswers.push_back(Rgb(0, 0, 128));
  f.BGColorMenuClick();
  EXPECT_EQ(f.BackBitmap.pixel(2, 2), 0xff000080u);
  f.BGColorMenuClick();  // cancelled
  EXPECT_EQ(f.View.BackColor, Rgb(0, 0, 128));
  // The box is drawn in the foreground colour.
  bool red = false;
  for (int x = 0; x < 500 && !red; ++x)
    for (int y = 0; y < 400 && !red; ++y) red = f.BackBitmap.pixel(x, y) == 0xffff0000u;
  EXPECT_TRUE(red);
}

TEST_F(ViewCommands, InformationValues) {
  // Seven atoms to a molecule make 3 molecules of the 21 atoms; VisibleMols below still counts
  // atoms.
  TrajectorySpec s = Line(21, 7);
  s.sceneTime = 0.375;
  s.startTime = 1;
  s.sceneAtoms.push_back(s.sceneAtoms[0]);
  TMainForm& f = Open(s);
  // Scenes count from 0, so this is the second of two: its time is 1 + 1 x 0.375 = 1.375, shown as
  // 1.38.
  f.View.Scene = 1;
  f.RenderScene(true);
  f.InformationMenuClick();
  ASSERT_EQ(host.infoShown(), 1);
  const InfoReport& r = host.info();
  EXPECT_EQ(r.FileName, dir / "t.qz");
  EXPECT_EQ(r.MolType, "7 atoms");
  EXPECT_EQ(r.MolTotal, "3");
  EXPECT_EQ(r.StepNumber, "2");
  EXPECT_EQ(r.TimeStep, "0.38");
  EXPECT_EQ(r.RegionSize, "10.00 x 10.00 x 10.00");
  EXPECT_EQ(r.SceneCount, "1");
  EXPECT_EQ(r.Time, "1.38");
  EXPECT_EQ(r.VisibleMols, "21");
  EXPECT_EQ(r.Bonds, "0");
  EXPECT_EQ(r.ViewAlpha, "0");
  EXPECT_EQ(r.Magnification, "1.00");
  const std::pair<int, const char*> types[] = {{1, "monoatomic"}, {2, "diatomic"}, {3, "triatomic"}};
  for (auto [t, text] : types) {
    // Changing the loaded header is enough, as the report is built afresh on each call.
    f.Traj.MolType = t;
    EXPECT_EQ(f.BuildInfoReport().MolType, text);
  }
}

TEST_F(ViewCommands, Distances) {
  TrajectorySpec s;
  s.molType = 3;
  s.radius = {1, 1, 1};
  // Distances run between the first atoms of the molecules: (0, 0) to (300, 400) is 500, shown as
  // 5.00. The other atoms lie elsewhere, so measuring from the second one would give another
  // result.
  s.sceneAtoms = {{{1, 0, 0, 0}, {1, 50, 0, 0}, {1, 60, 0, 0}, {1, 300, 400, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}};
  TMainForm& f = Open(s);
  struct Case {
    const char* input;
    std::string report;  // "" for none
    bool conversionMessage;
  };
  // Only molecules 1 and 2 exist. A pair that can be read but names another number gives no
  // message at all, and it also withholds the report of a good pair beside it. An empty or
  // incomplete item gives the conversion message instead.
  const Case cases[] = {
      {"1-2", "1-2: 5.00\n", false},
      {"1-2,2-1", "1-2: 5.00\n2-1: 5.00\n", false},
      {"01-2", "1-2: 5.00\n", false},
      {"1--2", "", false},
      {"0-1", "", false},
      {"1-3", "", false},
      {"1-2,1-3", "", false},
      {"1-2,", "", true},
      {"", "", true},
      {"1", "", true},
      {"-1-2", "", true},
  };
  for (const auto& c : cases) {
    const size_t before = host.messages().size();
    Answer(c.input);
    f.DistanceMenuClick();
    EXPECT_EQ(LastPromptTitle(), "Molecular Numbers");
    if (c.report.empty() && !c.conversionMessage) {
      EXPECT_EQ(host.messages().size(), before) << c.input;
      continue;
    }
    // Several pairs share one message. Stopping here also keeps the checks below from reading the
    // message of an earlier case.
    ASSERT_EQ(host.messages().size(), before + 1) << c.input;
    if (c.conversionMessage) {
      EXPECT_EQ(LastMessage(), "Input integers as \"1-2,1-3\" !") << c.input;
      EXPECT_EQ(host.messages().back().icon, MessageIcon::Stop);
    } else {
      EXPECT_EQ(LastMessage(), c.report) << c.input;
      EXPECT_EQ(host.messages().back().title, "Distance");
      EXPECT_EQ(host.messages().back().icon, MessageIcon::None);
    }
  }
}

}  // namespace
