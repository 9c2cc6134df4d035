/*
 * Checks how settings files act on the viewer: what a form takes from them when it starts and when
 * it opens a trajectory, and what Save CFG writes back. Most tests put text beside a trajectory in
 * a temporary folder, open it, then compare the form, the headless host or the saved file with
 * exact expectations. Opening through the fixture gives a fresh form, while calling OpenTrajectory
 * on the current form keeps its earlier state, and several tests depend on that difference. One
 * host serves the forms of a test, so its messages and timer carry over between opens. A save
 * writes to the same path that the next open reads, so a test that needs its own text must write
 * it again after saving.
 */
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "viewer_fixture.h"
#include "headless_host.h"
#include "mainunit.h"

namespace {

using namespace orbvue;
using orbvue::testing::TempDir;
using orbvue::testing::TrajectorySpec;

// The stream is a temporary, closed at the end of the statement, so the text is on disk before the
// form reads it. Binary mode passes "\r\n" and zero bytes through unchanged.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, so a failed save shows up as a text mismatch
// in the caller.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Blank lines between groups are kept as empty strings, while the newline that ends the text adds
// no extra entry. Two saved files can therefore be compared line by line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// "fix thickness    : 3" -> "fix thickness".
std::string KeyOf(const std::string& line) {
  // A line without a colon is taken whole, because substr accepts npos as its length. The padding
  // before the colon differs from key to key, so it has to go before two keys are compared.
  std::string key = line.substr(0, line.find(':'));
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

// Records whether a picture was ever drawn while the animation timer ran.
class WatchingHost : public HeadlessHost {
 public:
  using HeadlessHost::HeadlessHost;
  void ShowPicture(const QImage& picture) override {
    // The timer is looked at when the picture arrives, and the flag is never cleared afterwards. A
    // test can thus check once at the end that no draw in a whole series of opens overlapped the
    // animation.
    if (TimerEnabled()) drawnWhileRunning = true;
    HeadlessHost::ShowPicture(picture);
  }
  bool drawnWhileRunning = false;
};

// The window starts at 500 x 400. The default time position x in a saved file equals the client
// width, so the expected texts depend on this size.
class Settings : public orbvue::testing::ViewerTest<WatchingHost> {
 protected:
  Settings() : ViewerTest(500, 400) {}

  // `scenes` scenes of one atom in a cube of side 2 x `half`.
  std::string Trajectory(const std::string& name, int scenes = 20, double half = 5) {
    // Bounds are stored as low and high pairs, one pair per axis: half = 5 gives -5, 5, -5, 5, -5,
    // 5. The atom's first coordinate is 10 x k, so the scenes differ from each other.
    TrajectorySpec s;
    for (int k = 0; k < scenes; ++k) s.sceneAtoms.push_back({{1, 10 * k, 0, 0}});
    for (int a = 0; a < 3; ++a) {
      s.bounds[2 * a] = -half;
      s.bounds[2 * a + 1] = half;
    }
    s.Write(dir / name);
    return dir / name;
  }

  TMainForm& Open(const std::string& path) { return OpenFile(path); }

  // The save replaces the settings file of the open trajectory, including any text a test put
  // there. The path is asked of the form, so it follows the trajectory opened last.
  std::string Save() {
    form->SaveCFGMenuClick();
    return ReadFile(form->SettingsFileName());
  }
};

// Every property away from its default, so that any value a case stores
// shows in the saved file.
constexpr const char* kBase =
    "top : 30\nleft : 40\nwidth : 600\nheight : 300\n"
    "foreground color(R,G,B) : 10,20,30\nbackground color(R,G,B) : 40,50,60\n"
    "animation(off=0) : 0\nanime interval : 70\nscene : 5\nstep : 2\n"
    "expand speed x : 0.5\nexpand speed y : 0.25\nexpand speed z : 0.125\n"
    "expand rate x : 1.5\nexpand rate y : 1.25\nexpand rate z : 1.125\n"
    "magnification : 3\nball mag : 0.5\nalpha : 10\nbeta : 20\nshift right : 3\nshift up : 4\n"
    "x center : 0.5\ny center : 0.75\nz center : 1\n"
    "fix slice(off=0) : 1\nfix thickness : 3\nnot fix slice(off=0) : 1\nnot fix thickness : 5\n"
    "frame(off=0) : 0\nperspective(off=0) : 0\nnumber(off=0) : 1\nhide mol(off=0) : 1\nhide bond(off=0) : 1\n"
    "time(off=0) : 1\ntime font size : 12\ntime position x : 77\ntime position y : 88\nthick bond(off=0) : 1\n";

// These helpers build the full warning text, which is compared character for character.
std::string Integer(const std::string& key) { return "cfg file is incorrect!\n\n\"" + key + "\" must be integer."; }
std::string Real(const std::string& key) { return "cfg file is incorrect!\n\n\"" + key + "\" must be real number."; }
std::string List(const std::string& key) {
  return "cfg file is incorrect!\n\n\"" + key + "\" must be list of integers.";
}
// The opening words differ by one letter from those of the three helpers above, so this text
// cannot share their prefix without failing the exact comparison.
std::string Colour(const std::string& key) {
  return "cfg file is incorect!\n\n\"" + key + "\" must be list of integers.";
}

// The trajectory's settings file, as the state Save CFG then writes: the
// lines that differ from the base state, and the warnings shown.
TEST_F(Settings, TrajectorySettingsChangeWhatTheyName) {
  // The entries of `changed` are complete saved lines, padding included, since they replace lines
  // of the base file. A key missing from the text keeps its base value, and a bad value may do so
  // too: "top : x" leaves 30, while "scene : abc" falls back to 0.
  struct Case {
    std::string text;
    std::vector<std::string> changed;
    std::vector<std::string> warnings;
  };
  // The first use of a key wins, so "scene : 3", then 5, then x gives 3 with no warning. With 250
  // blanks in front, "scene" fills the first 255 characters and " : 9" starts the next piece, so
  // neither half sets anything; with 255 blanks the whole setting lands in the second piece. A
  // plain "thickness" belongs to the slice line before it and does nothing when it comes first. A
  // bad time position x falls back to the client width, hence 640 after "width : 640".
  const Case cases[] = {
      {"scene : 12", {"scene : 12"}, {}},
      {"SCENE : 12", {"scene : 12"}, {}},
      {" \tScene\t:  12 \r\n", {"scene : 12"}, {}},
      {"scene : 3\nscene : 5\nscene : x", {"scene : 3"}, {}},
      {"scene : $B", {"scene : 11"}, {}},
      {"just words\n:\nscenes : 3\n", {}, {}},
      // Lines are read in pieces of 255 characters.
      {std::string(255, ' ') + "scene : 9", {"scene : 9"}, {}},
      {std::string(250, ' ') + "scene : 9", {}, {}},
      {"top : 5\nleft : -7", {"top    : 5", "left   : -7"}, {}},
      {"width : 640\nheight : 480", {"width  : 640", "height : 480"}, {}},
      {"foreground color(R,G,B) : 1, 2,\t3 and more", {"foreground color(R,G,B) : 1,2,3"}, {}},
      {"background color(R,G,B) : 255,0,0", {"background color(R,G,B) : 255,0,0"}, {}},
      {"animation(off=0) :", {"animation(off=0) : 1"}, {}},
      {"animation(off=0) : 00", {"animation(off=0) : 1"}, {}},
      {"anime interval : 0", {"anime interval   : 0"}, {}},
      {"expand speed y : -1.5e1", {"expand speed y : -15.000000"}, {}},
      {"magnification : 2.0", {"magnification : 2.000000"}, {}},
      {"ball mag : 2", {"ball mag      : 2.000000"}, {}},
      {"alpha : 200\nbeta : -30", {"alpha : 200", "beta  : -30"}, {}},
      {"x center : 1.239\nz center : -0.5", {"x center : 1.23", "z center : -0.50"}, {}},
      {"fix slice(off=0) : 0\nthickness : 4", {"fix slice(off=0) : 0", "fix thickness    : 4"}, {}},
      {"Fix Slice(OFF=0) : 0\nthickness : 4", {"fix slice(off=0) : 0", "fix thickness    : 4"}, {}},
      {"fix slice(off=0) : 0\nThickness : 4", {"fix slice(off=0) : 0"}, {}},
      {"thickness : 4\nfix slice(off=0) : 0", {"fix slice(off=0) : 0"}, {}},
      {"fix slice(off=0) : 1\nthickness : 4\nfix thickness : 6", {"fix thickness    : 6"}, {}},
      {"not fix slice(off=0) : 0\nthickness : 2", {"not fix slice(off=0) : 0", "not fix thickness    : 2"}, {}},
      {"frame(off=0) : 1\nperspective(off=0) : 1\nnumber(off=0) : 0",
       {"frame(off=0)       : 1", "perspective(off=0) : 1", "number(off=0) : 0"}, {}},
      {"hide mol color : 0,2-4", {"hide mol color   : 0,2,3,4"}, {}},
      {"hide mol color : 3,3", {}, {}},
      {"hide mol color :", {}, {}},
      {"hide bond color : 15,1", {"hide bond color   : 1,15"}, {}},
      {"time(off=0) : 0\ntime font size : 40", {"time(off=0)   : 0", "time font size  : 40"}, {}},
      // Bad values: the warning, then the default or nothing.
      {"top : x", {}, {Integer("top")}},
      {"left : x", {}, {Integer("left")}},
      {"width : x", {}, {Integer("width")}},
      {"height : x", {}, {Integer("height")}},
      {"foreground color(R,G,B) : 1,2", {}, {Colour("foreground color(R,G,B)")}},
      {"background color(R,G,B) : 1,,3", {}, {Colour("background color(R,G,B)")}},
      {"anime interval : x", {"anime interval   : 1"}, {Integer("anime interval")}},
      {"scene : abc", {"scene : 0"}, {Integer("scene")}},
      {"step : 1.5", {"step  : 1"}, {Integer("step")}},
      {"expand speed x : x", {"expand speed x : 0.000000"}, {Real("expand speed x")}},
      {"expand speed y : x", {"expand speed y : 0.000000"}, {Real("expand speed y")}},
      {"expand speed z : x", {"expand speed z : 0.000000"}, {Real("expand speed z")}},
      {"expand rate x : x", {"expand rate x : 1.000000"}, {Real("expand rate x")}},
      {"expand rate y : x", {"expand rate y : 1.000000"}, {Real("expand rate y")}},
      {"expand rate z : x", {"expand rate z : 1.000000"}, {Real("expand rate z")}},
      {"magnification : x", {"magnification : 1.000000"}, {Real("magnification")}},
      {"ball mag : 1,5", {"ball mag      : 1.000000"}, {Real("ball mag")}},
      {"alpha : x", {"alpha : 0"}, {Integer("alpha")}},
      {"beta : x", {"beta  : 0"}, {Integer("beta")}},
      {"shift right : x", {"shift right : 0"}, {Integer("shift right")}},
      {"shift up : x", {"shift up    : 0"}, {Integer("shift up")}},
      {"x center : x", {"x center : 0.00"}, {Real("x center")}},
      {"y center : x", {"y center : 0.00"}, {Real("y center")}},
      {"z center : x", {"z center : 0.00"}, {Real("z center")}},
      {"fix slice(off=0) : 1\nthickness : x", {"fix thickness    : 10"}, {Integer("thickness")}},
      {"fix thickness : x", {"fix thickness    : 10"}, {Integer("fix thickness")}},
      {"not fix thickness : x", {"not fix thickness    : 10"}, {Integer("not fix thickness")}},
      {"hide mol color : 1,x,2", {"hide mol color   : 1"}, {List("hide mol color")}},
      {"hide bond color : x", {}, {List("hide bondl color")}},
      {"time font size : x", {}, {Integer("time font size")}},
      {"width : 640\ntime position x : x", {"width  : 640", "time position x : 640"}, {Integer("time position x")}},
      {"time position y : x", {"time position y : 0"}, {Integer("time position y")}},
      {"scene : x\nstep : x", {"scene : 0", "step  : 1"}, {Integer("scene"), Integer("step")}},
  };
  // Twenty scenes make the scene numbers used in the table, up to 12, ones that exist.
  const std::string path = Trajectory("t.qz");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The base text must be written again for each case, because the saves further down overwrite
    // the same file.
    WriteFile(dir / "t.cfg", kBase);
    Open(path);
    // Taking the base from a save, not from kBase itself, gives it the padding and number format
    // of the writer, so that it can be compared with the second save.
    const std::vector<std::string> base = Lines(Save());
    ASSERT_TRUE(host.messages().empty()) << host.messages().front().text;

    WriteFile(dir / "t.cfg", c.text);
    // Reopening on the same form is what lets keys absent from the case keep their base values; a
    // fresh form would start from the defaults.
    ASSERT_TRUE(form->OpenTrajectory(path));
    std::vector<std::string> expected = base;
    for (const std::string& line : c.changed) {
      // Keys are matched without their padding, so a table entry finds its line even if the
      // spacing differs; the comparison of the saved text then catches the wrong spacing.
      auto it = std::find_if(expected.begin(), expected.end(), [&](auto& l) { return KeyOf(l) == KeyOf(line); });
      ASSERT_NE(it, expected.end()) << line;
      *it = line;
    }
    // The warnings are checked before the second save, so they can come only from opening. The
    // whole list is compared, and an extra warning or another order fails.
    EXPECT_EQ(MessageTexts(0), c.warnings);
    for (const auto& m : host.messages()) {
      EXPECT_EQ(m.title, "Orbvue");
      EXPECT_EQ(m.icon, MessageIcon::Exclamation);
    }
    // Comparing the complete file also proves that a setting did not disturb keys it does not
    // name.
    EXPECT_EQ(Lines(Save()), expected);
    // Assigning into the existing object clears messages and window state for the next case while
    // the form's reference to the host stays valid. The size must match the one given in the
    // fixture's constructor.
    host = WatchingHost(500, 400);
  }
}

TEST_F(Settings, ValuesReachTheForm) {
  // The same zoom whatever the region, and after any earlier zoom.
  const double halves[] = {5.0, 50.0, 0.2};
  // The first pass creates the form and the later two reuse it, so the zoom has to come out right
  // both on a fresh form and after a region of another size.
  for (int i = 0; i < 3; ++i) {
    const std::string name = "r" + std::to_string(i);
    const std::string path = Trajectory(name + ".qz", 3, halves[i]);
    WriteFile(dir / (name + ".cfg"),
              "magnification : 2.0\nx center : 1.239\nfix slice(off=0) : 1\nthickness : 4\n"
              "foreground color(R,G,B) : 255,0,0\nbackground color(R,G,B) : 0, 128,255\nalpha : 90\nbeta : -90\n"
              "frame(off=0) : 0\nperspective(off=0) : 0\nnumber(off=0) : 1\nhide mol(off=0) : 1\n"
              "hide bond(off=0) : 1\ntime(off=0) : 1\nthick bond(off=0) : 1\n");
    if (!form) {
      Open(path);
      EXPECT_EQ(form->Cam.SinBeta, -1.0f);
    }
    // Tripling the zoom before reopening shows that the file's magnification sets the zoom anew:
    // if it were multiplied onto the current one, the scale would come out three times too large.
    form->Cam.Magnification *= 3;
    ASSERT_TRUE(form->OpenTrajectory(path));
    EXPECT_DOUBLE_EQ(form->Cam.PixelScale(), 10.0) << halves[i];
  }
  TMainForm& f = *form;
  // The centre is held in hundredths and cut, not rounded: 1.239 becomes 123, not 124.
  EXPECT_EQ(f.View.Center[0], 123);
  EXPECT_TRUE(f.Opt.FixSlice);
  // One unit of thickness in the file is 50 in the view, so 4 becomes 200.
  EXPECT_EQ(f.View.FixThickness, 200);
  EXPECT_TRUE(host.Checked("FixSliceMenu"));
  EXPECT_EQ(host.Caption("FixSliceMenu"), "Sliced (Fix)");
  // Colours are held with red in the lowest byte: 255,0,0 becomes 0x0000ff, and 0,128,255 becomes
  // 0xff8000. Comparing with a picture's pixel needs ToQRgb, as Qt puts red in the third byte.
  EXPECT_EQ(f.View.ForeColor, 0x0000ffu);
  EXPECT_EQ(f.View.BackColor, 0xff8000u);
  EXPECT_EQ(f.BackBitmap.pixel(0, 0), ToQRgb(0xff8000u));
  EXPECT_EQ(f.CustomColors[0], 0x0000ffu);
  EXPECT_EQ(f.CustomColors[1], 0xff8000u);
  EXPECT_EQ(f.Cam.SinAlpha, 1.0f);
  const std::pair<const char*, bool> menus[] = {{"FramedMenu", false},   {"PerspectiveMenu", false},
                                                {"NumberedMenu", true},  {"HideMolMenu", true},
                                                {"HideBondMenu", true},  {"DispTimeMenu", true},
                                                {"ThickBondMenu", true}, {"NotFixSliceMenu", false}};
  // The second argument is the opposite of the expected state, so an answer that merely repeated
  // it would fail.
  for (auto [item, on] : menus) EXPECT_EQ(host.Checked(item, !on), on) << item;
  EXPECT_FALSE(f.Opt.Framed || f.Cam.Perspective);
  EXPECT_TRUE(f.Opt.Numbered && f.Opt.HideMol && f.Opt.HideBond && f.Opt.DispTime && f.Opt.ThickBond);

  // A bad colour changes neither the colour nor the custom colours.
  WriteFile(dir / "r2.cfg", "foreground color(R,G,B) : 1,2\nbackground color(R,G,B) : red\n");
  ASSERT_TRUE(f.OpenTrajectory(dir / "r2.qz"));
  EXPECT_EQ(f.View.ForeColor, 0x0000ffu);
  EXPECT_EQ(f.View.BackColor, 0xff8000u);
  EXPECT_EQ(f.CustomColors[0], 0x0000ffu);
  EXPECT_EQ(f.CustomColors[1], 0xff8000u);
  // Messages are not cleared in this test, so the total of two also shows that the earlier opens
  // with valid settings gave no warning.
  EXPECT_EQ(host.messages().size(), 2u);
}

TEST_F(Settings, HiddenColoursAndTheirPopupMarks) {
  const std::string path = Trajectory("t.qz");
  struct Case {
    std::string list;
    std::vector<int> hidden;
  };
  // A range is cut at the last colour, so "14-20" hides 14 and 15. A colour listed twice ends up
  // shown again, which is why "3,3" hides nothing.
  const Case cases[] = {{"0,2-4", {0, 2, 3, 4}}, {"3,3", {}}, {"14-20,0", {0, 14, 15}}, {"", {}}};
  for (const Case& c : cases) {
    WriteFile(dir / "t.cfg", "hide mol color : " + c.list + "\nhide bond color : " + c.list + "\n");
    // A fresh form per case matters because a second mention undoes the first: hidden colours left
    // over from one list could be turned back on by the next.
    Open(path);
    for (int i = 0; i < 16; ++i) {
      const bool hidden = std::find(c.hidden.begin(), c.hidden.end(), i) != c.hidden.end();
      EXPECT_EQ(form->Vis.MolColorShown[i], !hidden) << c.list << " " << i;
      EXPECT_EQ(form->Vis.BondColorShown[i], !hidden) << c.list << " " << i;
      EXPECT_EQ(host.Checked("HideMol" + std::to_string(i) + "Menu", !hidden), hidden) << c.list << " " << i;
    }
  }
}

TEST_F(Settings, AnimationStartsOnlyOnceTheOpenIsDone) {
  const std::string path = Trajectory("t.qz");
  struct Step {
    const char* text;
    bool runningBefore, runningAfter;
  };
  // Any value other than 0 starts the animation, even an empty one, and the key may be in any
  // case. A file without the key leaves the timer as it was, running or stopped.
  const Step steps[] = {
      {"animation(off=0) : 1", false, true},   {"animation(off=0) :", false, true},
      {"animation(off=0) : 0", true, false},   {"scene : 1", true, true},
      {"scene : 1", false, false},             {"Animation(Off=0) : yes", false, true},
  };
  Open(path);
  for (const Step& s : steps) {
    WriteFile(dir / "t.cfg", s.text);
    host.SetTimerEnabled(s.runningBefore);
    ASSERT_TRUE(form->OpenTrajectory(path));
    EXPECT_EQ(host.TimerEnabled(), s.runningAfter) << s.text;
  }
  // This covers the steps that began with the timer running as well: the pictures drawn during
  // those opens must come while it is stopped, even when it runs again afterwards.
  EXPECT_FALSE(host.drawnWhileRunning);
}

TEST_F(Settings, StartupSettings) {
  // The program's file follows other rules at startup than a trajectory's file. The last valid
  // value wins, a bad one warns and keeps the earlier value, and keys must match in case: top goes
  // 5, 6, then x is refused, and "TOP : 7" is ignored, leaving 6. The scene line has no effect
  // here.
  WriteFile(dir / "prog/orbvue.cfg",
            "top : 5\nleft : 9\ntop : 6\nwidth : 320\nheight : 200\nwidth : wide\n"
            "foreground color(R,G,B) : 255,0,0\nforeground color(R,G,B) : 0,255,0\n"
            "background color(R,G,B) : 0,0,255\nbackground color(R,G,B) : 1\nscene : 4\n"
            "Width : 999\nleft : 1e3\ntop : x\nheight : 0x\nforeground color(R,G,B) : \nTOP : 7\n");
  TMainForm f(host, dir / "prog", {});
  EXPECT_EQ(host.top(), 6);
  EXPECT_EQ(host.left(), 9);
  EXPECT_EQ(host.ClientWidth(), 320);
  EXPECT_EQ(host.ClientHeight(), 200);
  EXPECT_EQ(f.View.ForeColor, 0x00ff00u);
  EXPECT_EQ(f.CustomColors[0], 0x00ff00u);
  EXPECT_EQ(f.View.BackColor, 0xff0000u);
  EXPECT_EQ(f.CustomColors[1], 0xff0000u);
  // The window size has to be applied before the picture is made, or the bitmap would keep the
  // host's original 500 x 400.
  EXPECT_EQ(f.BackBitmap.size(), QSize(320, 200));
  EXPECT_EQ(f.BackBitmap.pixel(0, 0), ToQRgb(0xff0000u));
  EXPECT_EQ(f.View.Scene, 0);
  const std::string bad = "\"orbvue.cfg\" is incorect!\n\n";
  // The warnings follow the order of the bad lines in the file, not a fixed order of keys.
  EXPECT_EQ(MessageTexts(0), (std::vector<std::string>{
                                 bad + "\"width\" must be integer.",
                                 bad + "\"background color(R,G,B)\" must be list of integers.",
                                 bad + "\"left\" must be integer.",
                                 bad + "\"top\" must be integer.",
                                 bad + "\"height\" must be integer.",
                                 bad + "\"foreground color(R,G,B)\" must be list of integers.",
                             }));
  for (const auto& m : host.messages()) {
    EXPECT_EQ(m.title, "Orbvue");
    EXPECT_EQ(m.icon, MessageIcon::Exclamation);
  }
}

TEST_F(Settings, ProgramSettingsServeEveryTrajectoryWithoutItsOwn) {
  // With two "top" lines the two readings can be told apart: startup takes the last, 8, and the
  // open that follows takes the first, 1.
  WriteFile(dir / "prog/orbvue.cfg", "scene : 2\ntop : 1\ntop : 8\n");
  Open(Trajectory("t.qz"));
  EXPECT_EQ(form->View.Scene, 2);
  EXPECT_EQ(host.top(), 1);  // the first "top" here
  // Clearing the scene by hand means the 2 checked next must have been read again at the open and
  // not left over.
  form->View.Scene = 0;
  ASSERT_TRUE(form->OpenTrajectory(Trajectory("u.qz")));
  EXPECT_EQ(form->View.Scene, 2);
  form->View.Scene = 0;
  WriteFile(dir / "u.cfg", "step : 3\n");
  ASSERT_TRUE(form->OpenTrajectory(dir / "u.qz"));
  // A trajectory's own file is not merged with the program's: u.cfg names no scene, so the scene
  // stays 0 although orbvue.cfg says 2.
  EXPECT_EQ(form->View.Scene, 0);
  EXPECT_EQ(form->View.Step, 3);
  // A folder in place of the trajectory's file does not count.
  std::filesystem::create_directory(dir / "t.cfg");
  ASSERT_TRUE(form->OpenTrajectory(dir / "t.qz"));
  EXPECT_EQ(form->View.Scene, 2);
  // The override replaces the trajectory's own file.
  form->Options.settingsOverride = dir / "u.cfg";
  form->View.Step = 1;
  form->View.Scene = 0;
  ASSERT_TRUE(form->OpenTrajectory(dir / "t.qz"));
  EXPECT_EQ(form->View.Step, 3);
  EXPECT_EQ(form->View.Scene, 0);
  EXPECT_TRUE(host.messages().empty());
}

TEST_F(Settings, SettingsFileName) {
  Open(Trajectory("t.qz"));
  // The name is cut at the last dot of the whole path, even one in a folder name, and ".cfg" is
  // added. Without a dot, it is simply appended.
  const std::pair<const char*, const char*> names[] = {
      {"/a/data.old/run", "/a/data.cfg"}, {"/a/t.qz", "/a/t.cfg"}, {"/a/run", "/a/run.cfg"},
      {"t.x.qz", "t.x.cfg"},              {"name.", "name.cfg"},
  };
  for (auto [path, name] : names) {
    // The name is worked out from this field alone, so the paths need not exist.
    form->OpenDialogFileName = path;
    EXPECT_EQ(form->SettingsFileName(), name);
  }
}

TEST_F(Settings, SaveCFGWritesTheDefaultState) {
  host.SetWindowPos(220, 140);
  Open(Trajectory("t.qz"));
  // The whole text is compared, with its padding, blank lines and the space after an empty colour
  // list, so a change to the writer's format must be made here too.
  EXPECT_EQ(Save(),
            "top    : 140\nleft   : 220\nwidth  : 500\nheight : 400\n\n"
            "foreground color(R,G,B) : 255,255,255\nbackground color(R,G,B) : 0,0,0\n\n"
            "animation(off=0) : 0\nanime interval   : 1\n\n"
            "scene : 0\nstep  : 1\n\n"
            "expand speed x : 0.000000\nexpand speed y : 0.000000\nexpand speed z : 0.000000\n\n"
            "expand rate x : 1.000000\nexpand rate y : 1.000000\nexpand rate z : 1.000000\n\n"
            "magnification : 1.000000\nball mag      : 1.000000\n\n"
            "alpha : 0\nbeta  : 0\n\n"
            "shift right : 0\nshift up    : 0\n\n"
            "x center : 0.00\ny center : 0.00\nz center : 0.00\n\n"
            "fix slice(off=0) : 0\nfix thickness    : 0\nnot fix slice(off=0) : 0\nnot fix thickness    : 0\n\n"
            "frame(off=0)       : 1\nperspective(off=0) : 1\n\n"
            "number(off=0) : 0\n\n"
            "hide mol(off=0)  : 0\nhide mol color   : \n\n"
            "hide bond(off=0) : 0\nhide bond color   : \n\n"
            "time(off=0)   : 0\ntime font size  : 25\ntime position x : 500\ntime position y : 0\n\n"
            "thick bond(off=0)  : 0\n");
}

TEST_F(Settings, SaveCFGRoundTrip) {
  const std::string path = Trajectory("t.qz");
  Open(path);
  TMainForm& f = *form;
  host.SetWindowPos(-10, 20);
  host.SetClientSize(640, 480);
  host.SetTimerInterval(250);
  f.View.ForeColor = Rgb(1, 2, 3);
  f.View.BackColor = Rgb(255, 128, 0);
  f.View.Scene = 3;
  f.View.Step = -2;
  f.View.ExpandSpeed[1] = -0.25f;
  f.View.ExpandRate[2] = 1.0625f;
  // The saved magnification is relative to the zoom the trajectory opened with, so this is written
  // as 1.100000 whatever the camera's own number is.
  f.Cam.Magnification *= 1.1f;
  f.View.BallMag = 0.75f;
  f.Cam.Alpha = 30;
  f.Cam.Beta = -45;
  f.Cam.ShiftRight = 7;
  f.Cam.ShiftUp = -3;
  f.View.Center[0] = 123;
  f.View.Center[1] = -250;
  f.Opt.FixSlice = true;
  f.View.FixThickness = 360;  // saved as 7
  f.View.NotFixThickness = 100;
  f.Opt.Framed = false;
  f.Cam.Perspective = false;
  f.Opt.Numbered = f.Opt.HideMol = f.Opt.DispTime = f.Opt.ThickBond = true;
  f.Vis.MolColorShown[1] = f.Vis.MolColorShown[15] = false;
  f.Vis.BondColorShown[2] = false;
  f.View.TimeFontSize = 12;
  f.View.TimePosX = 40;
  f.View.TimePosY = 30;
  f.AnimateMenuClick();
  const std::string first = Save();
  EXPECT_TRUE(host.TimerEnabled());  // saving lets the animation run on
  for (const char* line : {"left   : -10", "width  : 640", "foreground color(R,G,B) : 1,2,3",
                           "background color(R,G,B) : 255,128,0", "animation(off=0) : 1",
                           "anime interval   : 250", "magnification : 1.100000", "x center : 1.23",
                           "y center : -2.50", "fix thickness    : 7", "hide mol color   : 1,15",
                           "hide bond color   : 2", "perspective(off=0) : 0"})
    EXPECT_NE(first.find(std::string("\n") + line + "\n"), std::string::npos) << line;

  // A second form on its own host can know these values only from the file. When it saves the same
  // bytes again, nothing was lost in reading; the thickness 360 was already reduced to 7 by the
  // first save, and 7 stays 7.
  WatchingHost other(500, 400);
  TMainForm g(other, dir / "prog", {path});
  g.SaveCFGMenuClick();
  EXPECT_EQ(ReadFile(dir / "t.cfg"), first);
  EXPECT_TRUE(other.TimerEnabled());
  EXPECT_TRUE(other.messages().empty());
}

TEST_F(Settings, SaveCFGReportsAFileItCannotWrite) {
  // A folder in the file's place; a link to a device, which the reader
  // would never read back (only plain files are settings), refused rather
  // than written to; a named pipe, refused rather than waited on.
  std::filesystem::create_directory(dir / "t.cfg");
  std::filesystem::create_symlink("/dev/full", dir / "u.cfg");
  ASSERT_EQ(::mkfifo((dir / "v.cfg").c_str(), 0600), 0);
  const std::pair<const char*, const char*> cases[] = {
      {"t", "Is a directory"}, {"u", "It is not a plain file"}, {"v", "It is not a plain file"}};
  for (auto [name, reason] : cases) {
    Open(Trajectory(std::string(name) + ".qz"));
    // The timer is started after the open so that the check below shows a refused save leaves the
    // animation running.
    host.SetTimerEnabled(true);
    const size_t before = host.messages().size();
    form->SaveCFGMenuClick();
    // Stops the test if no message came, since back() on an empty list is undefined.
    ASSERT_EQ(host.messages().size(), before + 1);
    EXPECT_EQ(host.messages().back().text,
              "Cannot write the settings to " + dir / name + ".cfg.\n" + reason);
    EXPECT_EQ(host.messages().back().title, "Orbvue");
    EXPECT_EQ(host.messages().back().icon, MessageIcon::Exclamation);
    EXPECT_TRUE(host.TimerEnabled());
  }
  // The refused targets must still be what they were: the writer may not replace a link or a pipe
  // with a new plain file.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "u.cfg"));
  EXPECT_EQ(std::filesystem::status(dir / "v.cfg").type(), std::filesystem::file_type::fifo);
  // A link to a plain file: the file it names takes the settings, the link stays.
  WriteFile(dir / "real.cfg", "scene : 3\n");
  std::filesystem::create_symlink(dir / "real.cfg", dir / "w.cfg");
  Open(Trajectory("w.qz"));
  const size_t before = host.messages().size();
  form->SaveCFGMenuClick();
  EXPECT_EQ(host.messages().size(), before);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "w.cfg"));
  // rfind with position 0 tests only for a prefix. The old content began with "scene", so this
  // shows that the settings went through the link into the real file.
  EXPECT_EQ(ReadFile(dir / "real.cfg").rfind("top    : ", 0), 0u);
  // Nothing to save before a trajectory is open.
  Open(dir / "missing.qz");
  form->SaveCFGMenuClick();
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.cfg"));
}

TEST_F(Settings, JunkAndHugeLinesAreHarmless) {
  // The fixed seed gives the same junk on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string junk;
  // At least one character in seven or so is a colon, which breaks the noise into many key and
  // value pairs instead of one long line without a key.
  for (int i = 0; i < 200000; ++i) junk.push_back(static_cast<char>(random() % 7 == 0 ? ':' : random() % 256));
  const std::string path = Trajectory("t.qz");
  // The lengths 11 and 10 are given because a string built from a bare literal would stop at the
  // first zero byte. The last text must stay last: the checks after the loop read the scene and
  // step it leaves.
  const std::string texts[] = {
      junk,
      std::string(1 << 20, 'x') + ":" + std::string(1 << 20, '7') + "\nscene : 4",
      "scene : " + std::string(1000, '9'),
      std::string("scene\0 : 1\n", 11) + std::string("step : 4\0\n", 10),
  };
  for (const std::string& text : texts) {
    WriteFile(dir / "t.cfg", text);
    WriteFile(dir / "prog/orbvue.cfg", text);
    // Runs the startup reader over the same text, while the open below runs the trajectory reader.
    TMainForm start(host, dir / "prog", {});
    Open(path);
    EXPECT_TRUE(form->TrajectoryOpen());
    // Drawing afterwards shows that whatever numbers the text left in the view can still be
    // rendered.
    form->RenderScene(true);
  }
  EXPECT_EQ(form->View.Scene, 1);
  EXPECT_EQ(form->View.Step, 4);  // control characters are trimmed like blanks
}

}  // namespace
