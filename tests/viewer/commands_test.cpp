/*
 * Runs the viewer's commands without a window: the tests call the form's menu, key, mouse and
 * timer handlers directly, then compare scene, camera, timer, prompts, messages and pixels. Apart
 * from the menu table's test they work on a form over a headless host, which counts the pictures
 * drawn and hands queued answers to prompts, so answers are queued before the command that asks.
 * The animation is driven by calling the timer's handler by hand. State carries over from one
 * command to the next within a test, so many expected values rest on the steps above them.
 */
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "command_table.h"
#include "fixtures.h"
#include "viewer_fixture.h"
#include "headless_host.h"
#include "mainunit.h"

namespace {

using namespace orbvue;
using orbvue::testing::TempDir;
using orbvue::testing::TrajectorySpec;

// A trajectory of `scenes` scenes of one atom at x = 10 x scene, so the
// coordinates tell which scene was read last.
class Commands : public orbvue::testing::ViewerTest<> {
 protected:
  // The client area of 500 x 400 puts the picture's centre at (250, 200), which the pixel checks
  // in the tests count on.
  Commands() : ViewerTest(500, 400) {}

  // Hides the base class's Open, which takes a spec, hence the qualified call at the end. Scene 3,
  // for example, gets its atom at x = 30.
  TMainForm& Open(int scenes) {
    TrajectorySpec s;
    for (int k = 0; k < scenes; ++k) s.sceneAtoms.push_back({{1, 10 * k, 0, 0}});
    return ViewerTest::Open(s);
  }

  // Looks at the atom buffer and not at View.Scene, so a command that changed the scene number
  // without reading the scene is caught. An x of 110 gives scene 11.
  int ReadScene() const { return form->Buf.AtomRecs[0].X / 10; }
};

// Checks the table as plain data, with no form made. A null item is a separator and an empty
// parent marks a top-level menu. Names and shortcuts must be unique, which insert() tells through
// the second part of its result.
TEST(CommandTable, MenusCaptionsAndShortcuts) {
  const auto& table = MainMenuTable();
  std::vector<std::string> menus;
  std::set<std::string> names, shortcuts;
  for (const CommandEntry& e : table) {
    if (e.item && *e.parent == '\0') menus.push_back(e.item);
    if (e.item) {
      EXPECT_TRUE(names.insert(e.item).second) << "twice: " << e.item;
    }
    if (*e.shortcut) {
      EXPECT_TRUE(shortcuts.insert(e.shortcut).second) << "twice: " << e.shortcut;
    }
  }
  EXPECT_EQ(menus, (std::vector<std::string>{"FileMenu", "SceneMenu", "ViewMenu", "CameraMenu", "InfoMenu"}));
  auto find = [&](const std::string& name) -> const CommandEntry& {
    for (const CommandEntry& e : table)
      if (e.item && name == e.item) return e;
    // A misspelt or removed name ends the test with this exception, so the checks below can use
    // the returned entry without testing it.
    throw std::runtime_error("no item " + name);
  };
  EXPECT_STREQ(find("ZoomInMenu").caption, "Zoom In        +");
  EXPECT_STREQ(find("ZoomOutMenu").caption, "Zoom Out      -");
  EXPECT_STREQ(find("HideMolColorMenu").caption, "Hide Mol Color ..");
  EXPECT_STREQ(find("AnimeInterval").shortcut, "Shift+I");
  EXPECT_STREQ(find("SetCenteratMenu").shortcut, "Shift+Ctrl+C");
  EXPECT_STREQ(find("SaveCFGMenu").shortcut, "");
  for (const char* m : {"SceneMenu", "ViewMenu", "CameraMenu", "InfoMenu", "CopyEMFMenu", "SaveGRAMenu",
                        "SaveAnimeMenu", "SaveCFGMenu"})
    EXPECT_FALSE(find(m).enabled) << m;
  EXPECT_TRUE(find("FramedMenu").checked);
  EXPECT_TRUE(find("PerspectiveMenu").checked);
  EXPECT_FALSE(find("NumberedMenu").checked);
  // Fit: a plain command beside the projection switches, on a key no other
  // item and no typed character takes (F alone is Framed).
  EXPECT_STREQ(find("FitMenu").caption, "Fit");
  EXPECT_STREQ(find("FitMenu").shortcut, "Shift+F");
  EXPECT_STREQ(find("FitMenu").parent, "ViewMenu");
  EXPECT_TRUE(find("FitMenu").handler == &TMainForm::FitMenuClick);
  EXPECT_FALSE(find("FitMenu").checkable);
  // Smooth: a switch after Thick Bond, off at the start, on a key no other
  // item takes.
  EXPECT_STREQ(find("SmoothMenu").caption, "Smooth");
  EXPECT_STREQ(find("SmoothMenu").shortcut, "Shift+Ctrl+A");
  EXPECT_STREQ(find("SmoothMenu").parent, "ViewMenu");
  EXPECT_TRUE(find("SmoothMenu").handler == &TMainForm::SmoothMenuClick);
  EXPECT_TRUE(find("SmoothMenu").checkable);
  EXPECT_FALSE(find("SmoothMenu").checked);
  // Items of a menu in order, separators included.
  std::vector<std::string> scene;
  // Separators carry no name and are noted as "-", so their places are compared too.
  for (const CommandEntry& e : table)
    if (std::string(e.parent) == "SceneMenu") scene.push_back(e.item ? e.item : "-");
  EXPECT_EQ(scene, (std::vector<std::string>{"StepMenu", "BackStepMenu", "GotoMenu", "-", "AnimateMenu",
                                             "AnimeInterval", "-", "ChangeStepMenu", "-", "ExpandSpeedMenu",
                                             "ExpandRateMenu"}));
  std::vector<std::string> view;
  for (const CommandEntry& e : table)
    if (std::string(e.parent) == "ViewMenu") view.push_back(e.item ? e.item : "-");
  // The slice below takes elements 7 to 10, the end being excluded, and needs at least 11 elements
  // to stay inside the vector.
  ASSERT_GE(view.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(view.begin() + 7, view.begin() + 11),
            (std::vector<std::string>{"FramedMenu", "PerspectiveMenu", "FitMenu", "-"}));
  // The exact size is asserted before entry 12 is read by index.
  ASSERT_EQ(PopupMenuTable().size(), 16u);
  EXPECT_STREQ(PopupMenuTable()[12].item, "HideMol12Menu");
  EXPECT_STREQ(PopupMenuTable()[12].caption, "12");
}

// With 12 scenes the last is 11. Step 5 from scene 8 would be 13 and is held at 11; back from
// scene 2 it would be -3 and is held at 0.
TEST_F(Commands, StepAndBackStepClampAndReRead) {
  TMainForm& f = Open(12);
  f.View.Step = 5;
  f.View.Scene = 8;
  f.StepMenuClick();
  EXPECT_EQ(f.View.Scene, 11);
  EXPECT_EQ(ReadScene(), 11);
  // An x of -1 makes ReadScene give 0, as -1 / 10 is 0 in integers. Only a fresh read of the scene
  // brings 11 back.
  f.Buf.AtomRecs[0].X = -1;  // re-read even at the end
  const int pictures = host.pictures();
  f.StepMenuClick();
  EXPECT_EQ(ReadScene(), 11);
  EXPECT_EQ(host.pictures(), pictures + 1);
  f.View.Scene = 2;
  f.BackStepMenuClick();
  EXPECT_EQ(f.View.Scene, 0);
  host.SetTimerEnabled(true);
  f.StepMenuClick();
  EXPECT_FALSE(host.TimerEnabled());  // stepping stops the animation
}

// The cases run on one form, so the bad number and the cancel are expected to leave scene 7, set
// by the case before them. The timer is started anew for each case because the command stops it
// whatever the answer is.
TEST_F(Commands, GoToClampsAndReportsBadNumbers) {
  TMainForm& f = Open(12);
  struct Case {
    // No value stands for a cancelled prompt, which is silent, unlike text that is not a number.
    std::optional<std::string> answer;
    int scene;
    bool message;
  };
  const Case cases[] = {{"-5", 0, false}, {"99999", 11, false}, {"7", 7, false}, {"x", 7, true}, {std::nullopt, 7, false}};
  for (const auto& c : cases) {
    host.SetTimerEnabled(true);
    const size_t messages = host.messages().size();
    Answer(c.answer);
    f.GotoMenuClick();
    EXPECT_EQ(f.View.Scene, c.scene);
    EXPECT_FALSE(host.TimerEnabled());
    EXPECT_EQ(host.messages().size(), messages + (c.message ? 1 : 0));
  }
  EXPECT_EQ(host.prompts.back(), "Go to");
  EXPECT_EQ(LastMessage(), "Input only integer!");
  EXPECT_EQ(host.messages().back().icon, MessageIcon::Stop);
}

TEST_F(Commands, AnimationRunsToEitherEnd) {
  TMainForm& f = Open(12);
  f.View.Step = 5;
  f.AnimateMenuClick();
  std::vector<int> shown;
  // Ends only because the tick that reaches the last scene stops the timer. From scene 0 by 5 the
  // scenes are 5, 10, and 15 held at 11.
  while (host.TimerEnabled()) {
    f.AnimeTimerTimer();
    shown.push_back(f.View.Scene);
  }
  EXPECT_EQ(shown, (std::vector<int>{5, 10, 11}));
  // From the last scene: one redraw, then stopped.
  f.AnimateMenuClick();
  f.AnimeTimerTimer();
  EXPECT_EQ(f.View.Scene, 11);
  EXPECT_FALSE(host.TimerEnabled());
  // Backwards to scene 0.
  f.View.Step = -4;
  // Starts from scene 11, where the forward run ended: 7, 3, then -1 held at 0.
  f.AnimateMenuClick();
  shown.clear();
  while (host.TimerEnabled()) {
    f.AnimeTimerTimer();
    shown.push_back(f.View.Scene);
  }
  EXPECT_EQ(shown, (std::vector<int>{7, 3, 0}));
  // Step 0: runs on the same scene, except on scene 0 where it stops.
  f.View.Step = 0;
  f.AnimateMenuClick();
  f.AnimeTimerTimer();
  EXPECT_FALSE(host.TimerEnabled());
  // Step 0 goes nowhere, so away from scene 0 no end is met and the timer is still on after three
  // ticks.
  f.View.Scene = 4;
  f.AnimateMenuClick();
  for (int k = 0; k < 3; ++k) f.AnimeTimerTimer();
  EXPECT_TRUE(host.TimerEnabled());
  EXPECT_EQ(f.View.Scene, 4);
  // Enter stops it; a double click starts and stops it.
  f.FormKeyDown(kKeyEnter);
  EXPECT_FALSE(host.TimerEnabled());
  f.FormDblClick();
  EXPECT_TRUE(host.TimerEnabled());
  f.FormDblClick();
  EXPECT_FALSE(host.TimerEnabled());
  const int pictures = host.pictures();
  f.FormKeyDown(kKeyEnter);  // idle: redraws
  EXPECT_EQ(host.pictures(), pictures + 1);
}

// Covers prompts that store a number. The interval is unsigned: 0 is raised to 1, while -1 is
// stored as 4294967295, which is 2 to the 32nd less 1.
TEST_F(Commands, IntervalStepAndGrowthPrompts) {
  TMainForm& f = Open(12);
  Answer("0");
  f.AnimeIntervalClick();
  EXPECT_EQ(host.TimerInterval(), 1u);
  Answer("-1");
  f.AnimeIntervalClick();
  EXPECT_EQ(host.TimerInterval(), 4294967295u);
  Answer("250");
  f.AnimeIntervalClick();
  EXPECT_EQ(host.TimerInterval(), 250u);

  Answer("-3");
  f.ChangeStepMenuClick();
  EXPECT_EQ(f.View.Step, -3);
  // Text that is not a number must leave the step of -3 from the answer before.
  Answer("abc");
  f.ChangeStepMenuClick();
  EXPECT_EQ(f.View.Step, -3);
  EXPECT_EQ(LastMessage(), "Input only integer!");

  // Cancel at Y keeps the new X and draws nothing.
  const int pictures = host.pictures();
  Answer("0.5");
  Answer(std::nullopt);
  f.ExpandSpeedMenuClick();
  EXPECT_EQ(f.View.ExpandSpeed[0], 0.5f);
  EXPECT_EQ(f.View.ExpandSpeed[1], 0.0f);
  EXPECT_EQ(host.pictures(), pictures);
  // X and Y are the last two prompts, which also shows that Z was not asked for after the cancel.
  EXPECT_EQ(host.prompts[host.prompts.size() - 2], "Expand Speed X");
  EXPECT_EQ(host.prompts.back(), "Expand Speed Y");
  // A bad real stops the command.
  Answer("1.01");
  // A comma is not taken as a decimal point. X was stored before this answer was read and stays at
  // 1.01, while Y keeps 1.0.
  Answer("1,5");
  f.ExpandRateMenuClick();
  EXPECT_EQ(f.View.ExpandRate[0], 1.01f);
  EXPECT_EQ(f.View.ExpandRate[1], 1.0f);
  EXPECT_EQ(LastMessage(), "Input only real number!");
  // All three: drawn once.
  Answer("1");
  Answer("2");
  Answer("3");
  f.ExpandRateMenuClick();
  EXPECT_EQ(f.View.ExpandRate[2], 3.0f);
  // The count was taken before the cancelled and the refused command, so this one extra picture
  // also shows that neither of those drew.
  EXPECT_EQ(host.pictures(), pictures + 1);
}

// One zoom step is a factor of 1.1: from 5 pixels per unit in to 5.5, out to 5.0 and again to 50 /
// 11, about 4.55.
TEST_F(Commands, ZoomInOutAndTo) {
  TMainForm& f = Open(2);
  f.ZoomInMenuClick();
  EXPECT_NEAR(f.Cam.PixelScale(), 5.5, 1e-5);
  // The cancelled prompt must leave the scale at 5.5, or the zoom out after it would not give 5.0.
  host.promptAnswers.push_back(std::nullopt);
  f.ZoomToMenuClick();
  EXPECT_EQ(host.prompts.back(), "Zoom Magnification Rate");
  f.ZoomOutMenuClick();
  EXPECT_NEAR(f.Cam.PixelScale(), 5.0, 1e-5);
  f.ZoomOutMenuClick();
  EXPECT_NEAR(f.Cam.PixelScale(), 50.0 / 11, 1e-5);
  Answer("2");
  f.ZoomToMenuClick();
  // The rate does not multiply the current scale, which would give 2 x 50 / 11, about 9.09. It is
  // counted from the scale of 5, whatever was zoomed before. The sprites are rebuilt to match.
  EXPECT_DOUBLE_EQ(f.Cam.PixelScale(), 10.0);
  EXPECT_EQ(f.Sprites.Balls.SpriteSize()[0], 11);
  // Degenerate rates must not crash.
  for (const char* rate : {"0", "-1", "1e-30", "1e30"}) {
    Answer(rate);
    f.ZoomToMenuClick();
    f.RenderScene(true);
  }
}

// A turn is 5 degrees, and the result is brought back by 360 when it passes either end. Right from
// -180 gives -185, so 175; left from 178 gives 183, so -177; left from 175 gives 180, which stays.
TEST_F(Commands, TurnsAndAngles) {
  TMainForm& f = Open(2);
  struct Step {
    void (TMainForm::*command)();
    int alpha0, beta0, alpha, beta;
  };
  const Step steps[] = {
      {&TMainForm::RightMenuClick, -180, 0, 175, 0},  {&TMainForm::RightMenuClick, -178, 0, 177, 0},
      {&TMainForm::LeftMenuClick, 178, 0, -177, 0},   {&TMainForm::LeftMenuClick, 175, 0, 180, 0},
      {&TMainForm::DownMenuClick, 0, 180, 0, -175},   {&TMainForm::UpMenuClick, 0, 3, 0, -2},
  };
  for (const auto& s : steps) {
    // Writing the angle here does not touch the stored sine, so the check of SinAlpha shows that
    // the command works it out again.
    f.Cam.Alpha = s.alpha0;
    f.Cam.Beta = s.beta0;
    (f.*s.command)();
    EXPECT_EQ(f.Cam.Alpha, s.alpha);
    EXPECT_EQ(f.Cam.Beta, s.beta);
    // Compared exactly, so the form must take the sine in double precision and narrow it to float
    // last.
    EXPECT_EQ(f.Cam.SinAlpha, static_cast<float>(std::sin(s.alpha * 3.14159265358979323846 / 180)));
  }
  // Typed angles get one turn of 360 added or taken off, once: -200 gives 160, 181 gives -179,
  // 1000 gives 640 and 600 gives 240. The last pair leaves Beta at 240 for the checks below.
  const std::pair<const char*, int> angles[] = {{"-200", 160}, {"181", -179}, {"1000", 640}, {"600", 240}};
  for (auto [answer, stored] : angles) {
    // The command asks for Alpha and then Beta, so one answer is queued for each.
    Answer(answer);
    Answer(answer);
    f.AngleMenuClick();
    EXPECT_EQ(f.Cam.Alpha, stored);
    EXPECT_EQ(f.Cam.Beta, stored);
  }
  // A bad Beta keeps the new Alpha, undrawn.
  const int pictures = host.pictures();
  Answer("30");
  Answer("b");
  f.AngleMenuClick();
  EXPECT_EQ(f.Cam.Alpha, 30);
  EXPECT_EQ(f.Cam.Beta, 240);
  EXPECT_EQ(host.pictures(), pictures);
  // Cancel at Beta still draws the new Alpha.
  Answer("40");
  Answer(std::nullopt);
  f.AngleMenuClick();
  EXPECT_EQ(f.Cam.Alpha, 40);
  EXPECT_EQ(host.pictures(), pictures + 1);
}

TEST_F(Commands, ShiftsAndWindowSize) {
  TMainForm& f = Open(2);
  f.ShiftRightMenuClick();
  f.ShiftRightMenuClick();
  f.ShiftUpMenuClick();
  f.ShiftDownMenuClick();
  f.ShiftDownMenuClick();
  EXPECT_EQ(f.Cam.ShiftRight, 2);
  EXPECT_EQ(f.Cam.ShiftUp, -1);
  Answer("0");
  Answer("0");
  f.ShiftMenuClick();
  EXPECT_EQ(f.Cam.ShiftRight, 0);
  EXPECT_EQ(f.Cam.ShiftUp, 0);
  EXPECT_EQ(host.prompts.back(), "Virtical Direction");
  f.ShiftRightMenuClick();
  // Picture moves 5 pixels left: the atom at the centre is drawn at 245.
  EXPECT_NE(f.BackBitmap.pixel(245, 200), 0xff000000u);
  // Opaque black is the background. With the atom moved to 245, the old centre must be empty
  // again.
  EXPECT_EQ(f.BackBitmap.pixel(250, 200), 0xff000000u);

  const int pictures = host.pictures();
  Answer("640");
  Answer("480");
  f.WindowSizeMenuClick();
  EXPECT_EQ(host.ClientWidth(), 640);
  EXPECT_EQ(host.ClientHeight(), 480);
  // The command only sets the client area; the Enter below draws the picture, and the bitmap then
  // takes the new size. The shift of one unit still holds, so the atom is at 320 - 5.
  EXPECT_EQ(host.pictures(), pictures);  // renders nothing
  f.FormKeyDown(kKeyEnter);
  EXPECT_EQ(f.BackBitmap.size(), QSize(640, 480));
  EXPECT_NE(f.BackBitmap.pixel(320 - 5, 240), 0xff000000u);
}

// The window's client area resized by its frame (or by Window Size): the
// picture is drawn again at the new size, centred, without a new frame of
// frame saving and without touching the animation.
TEST_F(Commands, AResizedWindowIsDrawnAgainAtItsSize) {
  // `open` chooses between a trajectory and the picture of a form started without a file,
  // `running` and `saving` what is going on when the size changes, and `drawn` whether one picture
  // is expected.
  struct Case {
    const char* what;
    bool open, running, saving;
    int width, height;
    bool drawn;
  };
  const Case cases[] = {
      {"idle", true, false, false, 300, 200, true},
      {"same size", true, false, false, 500, 400, false},
      {"animation running", true, true, false, 640, 120, true},
      {"frame saving", true, false, true, 320, 240, true},
      {"demonstration", false, false, false, 400, 420, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case leaves its own size behind, so the start size is set again before the form is
    // made.
    host.SetClientSize(500, 400);
    if (c.open) {
      Open(3);
    } else {
      form = std::make_unique<TMainForm>(host, dir / "prog", std::vector<std::string>{});
    }
    TMainForm& f = *form;
    const std::string frames = dir / (std::string("frames_") + (c.saving ? "on" : "off"));
    if (c.saving) {
      Answer(frames);
      Answer("0");
      f.SaveAnimeMenuClick();
      ASSERT_TRUE(std::filesystem::exists(frames + "/0000.bmp"));
    }
    if (c.running) f.AnimateMenuClick();
    // Taken after the animation and the frame saving have started, so that what they draw
    // themselves is not counted as the resize's picture.
    const int scene = f.View.Scene, pictures = host.pictures();
    const std::string caption = host.caption();
    host.SetClientSize(c.width, c.height);
    f.FormResize();
    EXPECT_EQ(host.caption(), caption);  // with frame saving: the last frame's name
    EXPECT_EQ(host.pictures(), pictures + (c.drawn ? 1 : 0));
    EXPECT_EQ(f.BackBitmap.size(), QSize(c.width, c.height));
    EXPECT_EQ(f.View.Scene, scene);
    EXPECT_EQ(host.TimerEnabled(), c.running);
    if (c.open) {
      // The atom of scene 0 sits at the centre of the new picture.
      EXPECT_NE(f.BackBitmap.pixel(c.width / 2, c.height / 2), 0xff000000u);
    } else {
      // The demonstration's grid of 16 x 16 balls, 21 pixels apart, centred.
      EXPECT_NE(f.BackBitmap.pixel(c.width / 2 - 160 + 2, c.height / 2 - 160 + 2), 0xff000000u);
      // 15 gaps of 21 pixels span 315, so the first ball is centred about 157 from the middle and
      // the pixel at -158 hits it. At -170 the pixel is more than half a gap further out and must
      // be background.
      EXPECT_EQ(f.BackBitmap.pixel(c.width / 2 - 170, c.height / 2 - 170), 0xff000000u);
    }
    if (c.saving) {
      // The command itself wrote 0000.bmp. The redraw for the new size must not be saved as
      // another frame.
      EXPECT_FALSE(std::filesystem::exists(frames + "/0001.bmp"));
    }
    f.FormResize();  // nothing more to do at this size
    EXPECT_EQ(host.pictures(), pictures + (c.drawn ? 1 : 0));
    host.SetTimerEnabled(false);
  }
}

// A message box of an open lets the window's events through; a resize then
// must not draw from the half-made state (the arrays of the new trajectory
// are not all there yet). The open draws at the new size when done.
TEST_F(Commands, AResizeDuringAnOpenWaitsForItsPicture) {
  // Stands in for a window whose message box lets a resize through: each message changes the size
  // and calls the form's handler before the open can go on.
  class ResizingHost : public HeadlessHost {
   public:
    using HeadlessHost::HeadlessHost;
    void Message(const std::string& text, const std::string& title, MessageIcon icon) override {
      HeadlessHost::Message(text, title, icon);
      SetClientSize(260, 180);
      const int before = pictures();
      form->FormResize();
      drawnDuringMessage = pictures() != before;
    }
    // Set once the form is built, so the constructor must not raise a message.
    TMainForm* form = nullptr;
    bool drawnDuringMessage = false;
  };
  ResizingHost resizing(500, 400);
  TrajectorySpec s;
  // 50 atoms at the origin in a single scene, so the picture has something at its centre, (130,
  // 90) at the new size.
  s.sceneAtoms = {std::vector<orbvue::testing::Atom>(50, {1, 0, 0, 0})};
  s.Write(dir / "big.qz");
  std::ofstream(dir / "big.cfg") << "scene : abc\n";  // a warning while the settings are read
  TMainForm f(resizing, dir / "prog", {});
  resizing.form = &f;
  ASSERT_TRUE(f.OpenTrajectory(dir / "big.qz"));
  // Without a message no resize would have happened during the open, and the checks below would
  // prove nothing.
  ASSERT_FALSE(resizing.messages().empty());
  EXPECT_FALSE(resizing.drawnDuringMessage);
  EXPECT_EQ(f.BackBitmap.size(), QSize(260, 180));
  EXPECT_NE(f.BackBitmap.pixel(130, 90), 0xff000000u);
}

// Angles are counted from the press and not from the last move. A pixel is half a degree, cut to
// whole degrees: 10 pixels right give -5, and 1 pixel right gives 0 again.
TEST_F(Commands, MouseDragsTurnAndPanFromThePress) {
  TMainForm& f = Open(2);
  f.FormMouseDown(MouseButton::Left, 100, 100);
  f.FormMouseMove(true, false, 110, 100);
  EXPECT_EQ(f.Cam.Alpha, -5);
  int pictures = host.pictures();
  f.FormMouseMove(true, false, 101, 100);
  EXPECT_EQ(f.Cam.Alpha, 0);
  EXPECT_EQ(host.pictures(), pictures + 1);
  f.FormMouseMove(true, false, 100, 100);  // back on the press: nothing
  EXPECT_EQ(host.pictures(), pictures + 1);
  f.FormMouseMove(true, false, 100, 90);   // up: Beta decreases
  EXPECT_EQ(f.Cam.Beta, -5);
  // The press takes 170 as its start; 40 pixels left add 20, and 190 wraps to -170.
  f.Cam.Alpha = 170;
  f.FormMouseDown(MouseButton::Left, 100, 100);
  f.FormMouseMove(true, false, 60, 100);
  EXPECT_EQ(f.Cam.Alpha, -170);
  f.Cam.Alpha = 0;
  // 725 pixels left make 362 whole degrees, which wraps to 2.
  f.FormMouseDown(MouseButton::Left, 1000, 100);
  f.FormMouseMove(true, false, 275, 100);
  EXPECT_EQ(f.Cam.Alpha, 2);

  f.FormMouseDown(MouseButton::Right, 100, 100);
  // Panning goes in whole shift units, cut towards 0: 3 pixels are none and 7 are one. The sign is
  // negative because a positive ShiftRight moves the picture left, and the picture is to follow
  // the mouse.
  f.FormMouseMove(false, true, 103, 100);
  EXPECT_EQ(f.Cam.ShiftRight, 0);
  f.FormMouseMove(false, true, 107, 100);
  EXPECT_EQ(f.Cam.ShiftRight, -1);
  f.FormMouseMove(false, true, 107, 93);
  EXPECT_EQ(f.Cam.ShiftUp, -1);
  // While the animation runs, drags change the view without drawing.
  host.SetTimerEnabled(true);
  pictures = host.pictures();
  f.FormMouseMove(false, true, 150, 100);
  EXPECT_EQ(host.pictures(), pictures);
}

// One notch is 120. Towards positive it steps back, towards negative forward, both held within
// scenes 0 to 99: 95 + 10 gives 99, then 99 - 10 gives 89. With the first argument true it zooms
// instead, and 5 x 1.1 x 1.1 is 6.05.
TEST_F(Commands, WheelStepsScenesOrZooms) {
  TMainForm& f = Open(100);
  f.FormMouseWheel(false, 120);
  EXPECT_EQ(f.View.Scene, 0);
  f.View.Step = 10;
  f.View.Scene = 95;
  host.SetTimerEnabled(true);
  f.FormMouseWheel(false, -120);
  EXPECT_EQ(f.View.Scene, 99);
  EXPECT_EQ(ReadScene(), 99);
  EXPECT_FALSE(host.TimerEnabled());
  f.FormMouseWheel(false, 120);
  EXPECT_EQ(f.View.Scene, 89);
  f.FormMouseWheel(true, 120);
  f.FormMouseWheel(true, 120);
  EXPECT_NEAR(f.Cam.PixelScale(), 6.05, 1e-5);
  EXPECT_EQ(f.Sprites.Balls.SpriteSize()[0], 7);
}

// Uses a form of its own with no trajectory opened. Keys, clicks, drags and wheel must then draw
// nothing, ask nothing and leave the camera at its start values, while Exit still closes.
TEST_F(Commands, NothingHappensBeforeAnOpen) {
  TMainForm f(host, dir / "prog", {});
  const int pictures = host.pictures();
  f.FormKeyDown(kKeyEnter);
  f.FormDblClick();
  f.FormKeyPress(U'+');
  f.FormKeyPress(U'*');
  f.FormMouseDown(MouseButton::Left, 10, 10);
  f.FormMouseMove(true, false, 50, 50);
  f.FormMouseWheel(false, 120);
  f.FormMouseWheel(true, 120);
  EXPECT_EQ(host.pictures(), pictures);
  EXPECT_FALSE(host.TimerEnabled());
  EXPECT_TRUE(host.prompts.empty());
  EXPECT_EQ(f.Cam.Alpha, 0);
  EXPECT_FLOAT_EQ(f.Cam.Magnification, -5.0f);
  f.ExitMenuClick();
  EXPECT_TRUE(host.closed());
}

TEST_F(Commands, TypedCharacters) {
  TMainForm& f = Open(2);
  // Framed starts switched on, as the menu table has it, so the first key is seen to clear it and
  // the second to set it again.
  f.FormKeyPress(U'[');
  EXPECT_FALSE(f.Opt.Framed);
  EXPECT_FALSE(host.Checked("FramedMenu", true));
  f.FormKeyPress(U']');
  EXPECT_TRUE(f.Opt.Framed);
  Answer("4");
  f.FormKeyPress(U'*');
  EXPECT_EQ(f.View.Step, 4);
  Answer("6");
  // Both '*' and ':' ask for the step. Different answers are given so that the second key cannot
  // pass on the first one's result.
  f.FormKeyPress(U':');
  EXPECT_EQ(f.View.Step, 6);
  f.FormKeyPress(U'+');
  EXPECT_NEAR(f.Cam.PixelScale(), 5.5, 1e-5);
  f.FormKeyPress(U'-');
  EXPECT_NEAR(f.Cam.PixelScale(), 5.0, 1e-5);
  const size_t prompts = host.prompts.size();
  f.FormKeyPress(U'D');
  f.FormKeyPress(U'x');
  EXPECT_EQ(host.prompts.size(), prompts);
}

}  // namespace
