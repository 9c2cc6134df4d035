// Where the viewer finds what it reads when installed, the command line's
// settings lines, and transparent pictures.

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "gzip_text.h"
#include "zstd_text.h"

#include "export/ball_colors.h"
#include "export/picture_alpha.h"
#include "fixtures.h"
#include "viewer_fixture.h"
#include "headless_host.h"
#include "mainunit.h"

namespace {

using namespace orbvue;
using orbvue::testing::TempDir;
using orbvue::testing::TrajectorySpec;
using qz::testing::Gzip;
using qz::testing::ZstdStored;

// Parent folders are made first because an output stream does not create them. Binary mode keeps
// the bytes as given, which the compressed contents below need. The unnamed stream closes at the
// end of its statement, so the file is complete before a form reads it; an existing file is
// replaced.
void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // A null value removes the variable instead of setting it. Only the pointer to the name is kept,
  // so the name must outlive the object, as the string literals here do. The value may be a
  // temporary, because setenv copies it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string, since the memory getenv points to may change with the
    // setenv or unsetenv that follows.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Puts back what the constructor found. Objects in nested scopes may name the same variable: the
  // inner one ends first and restores the outer one's value.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty optional means the variable was not set at all, which is different from being set to an
  // empty string.
  std::optional<std::string> old_;
};

// Fixture for a viewer started from an installed tree in the temporary folder. Each test chooses
// which support and settings files exist, so it can tell which folder a value was read from.
class InstallLayout : public orbvue::testing::ViewerTest<> {
 protected:
  InstallLayout() : ViewerTest(200, 160, ProgramFolder::None) {
    // An installed tree: the program in bin/, its support files in share/orbvue/.
    std::filesystem::create_directories(dir / "usr/bin");
    std::filesystem::create_directories(dir / "usr/share/orbvue");
    std::filesystem::create_directories(dir / "data");
  }

  // Writes a trajectory of two scenes with two atoms each and returns its path. Each scene gets
  // the same bond repeated as often as asked; the default of 0 gives two empty bond lists.
  std::string Trajectory(const std::string& name, int bonds = 0) {
    TrajectorySpec s;
    s.sceneAtoms = {{{2, 0, 0, 0}, {5, 300, 0, 0}}, {{2, 0, 100, 0}, {5, 300, 100, 0}}};
    s.sceneBonds = std::vector<std::vector<orbvue::testing::Bond>>(2, std::vector<orbvue::testing::Bond>(bonds, {0x10, 1, 2}));
    s.Write(dir / name);
    return dir / name;
  }

  // Makes a new form with usr/bin as the program folder, so files changed between two calls are
  // seen by the second. The forms share the fixture's host, whose messages pile up; tests
  // therefore compare counts taken before and after.
  std::unique_ptr<TMainForm> Open(const std::string& path, std::vector<std::string> lines = {}) {
    OpenOptions options;
    options.settingsLines = std::move(lines);
    return std::make_unique<TMainForm>(host, dir / "usr/bin", std::vector<std::string>{path}, options);
  }
};

// Places are filled from the lowest rank to the highest and nothing is deleted in between. Each
// step thus shows that the newly filled folder wins over those still holding their own files.
TEST_F(InstallLayout, SupportFilesFromShareAfterTheOtherPlaces) {
  const std::string traj = Trajectory("data/t.qz", 1);
  // Nothing anywhere: no balls, and the batch modes can tell.
  {
    auto form = Open(traj);
    EXPECT_FALSE(UsableBallSheet(form->Sprites.BallBitmap));
    // The check stops the test here if there is no message, because front() on an empty list is
    // undefined.
    ASSERT_FALSE(host.messages().empty());
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the text free.
    EXPECT_EQ(host.messages().front().text.rfind("Put \"ball.bmp\"", 0), 0u);
  }
  // Installed files only.
  orbvue::testing::SaveDiscSheet(dir / "usr/share/orbvue/ball.bmp", 8);
  WriteFile(dir / "usr/share/orbvue/bondc.dat", "1,2,3\n4,5,6\n");
  WriteFile(dir / "usr/share/orbvue/ball.dat", "7,8,9\n");
  {
    const size_t before = host.messages().size();
    auto form = Open(traj);
    EXPECT_EQ(form->ShareDir, dir / "usr/share/orbvue/");
    EXPECT_EQ(host.messages().size(), before);  // the sheet was found: no warning
    EXPECT_TRUE(UsableBallSheet(form->Sprites.BallBitmap));
    // The height tells which sheet was loaded: four rows of tiles of the size saved, so 8 gives 32
    // here, and 12 and 16 give 48 and 64 further down.
    EXPECT_EQ(form->Sprites.BallBitmap.height(), 32);
    // Index 1 is the second line of bondc.dat, which shows that the lines are read in order from
    // index 0.
    EXPECT_EQ(form->Traj.BondColor[1], Rgb(4, 5, 6));
    EXPECT_EQ(BallColorTable(*form, true)[0], Rgb(7, 8, 9));
  }
  // The program's folder comes before them, and the trajectory's before that.
  orbvue::testing::SaveDiscSheet(dir / "usr/bin/ball.bmp", 12);
  WriteFile(dir / "usr/bin/bondc.dat", "10,20,30\n40,50,60\n");
  WriteFile(dir / "usr/bin/ball.dat", "70,80,90\n");
  {
    auto form = Open(traj);
    EXPECT_EQ(form->Sprites.BallBitmap.height(), 48);
    EXPECT_EQ(form->Traj.BondColor[1], Rgb(40, 50, 60));
    EXPECT_EQ(BallColorTable(*form, true)[0], Rgb(70, 80, 90));
  }
  orbvue::testing::SaveDiscSheet(dir / "data/ball.bmp", 16);
  WriteFile(dir / "data/bondc.dat", "11,21,31\n41,51,61\n");
  {
    auto form = Open(traj);
    EXPECT_EQ(form->Sprites.BallBitmap.height(), 64);
    EXPECT_EQ(form->Traj.BondColor[1], Rgb(41, 51, 61));
  }
  // A sheet too small for its 4 x 4 tiles is no sheet.
  EXPECT_FALSE(UsableBallSheet(QImage(8, 3, QImage::Format_RGB32)));
  // Seven pixels across four tiles leave less than two each, and this is refused, while the 8 x 8
  // sheet with tiles of 2 x 2 pixels is accepted.
  EXPECT_FALSE(UsableBallSheet(QImage(7, 8, QImage::Format_RGB32)));
  EXPECT_TRUE(UsableBallSheet(QImage(8, 8, QImage::Format_RGB32)));
}

TEST_F(InstallLayout, OrbvueCfgFromTheUserConfigAfterTheProgramFolder) {
  const std::string traj = Trajectory("data/t.qz");
  // Both variables point into the temporary folder, so the settings of whoever runs the tests can
  // neither be read nor change the result.
  ScopedEnv home("HOME", (dir / "home").c_str());
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
  // The two files set different keys, so the values show which one was read: scene 1 and width 111
  // from the first, step 7 from the second.
  WriteFile(dir / "config/orbvue/orbvue.cfg", "scene : 1\nwidth : 111\n");
  WriteFile(dir / "home/.config/orbvue/orbvue.cfg", "step : 7\n");
  {
    auto form = Open(traj);
    EXPECT_EQ(form->View.Scene, 1);
    EXPECT_EQ(form->View.Step, 1);  // ~/.config only stands in for an unset XDG_CONFIG_HOME
    EXPECT_EQ(host.ClientWidth(), 111);
    TMainForm startup(host, dir / "usr/bin", {});
    EXPECT_EQ(host.ClientWidth(), 111);
  }
  {
    // Hides the outer value for this block only; at its end XDG_CONFIG_HOME names the absolute
    // folder again, which the next check relies on.
    ScopedEnv relative("XDG_CONFIG_HOME", "config");  // relative: ignored, as XDG says
    auto form = Open(traj);
    EXPECT_EQ(form->View.Step, 7);
  }
  // The program's folder first.
  WriteFile(dir / "usr/bin/orbvue.cfg", "step : 3\n");
  {
    auto form = Open(traj);
    EXPECT_EQ(form->View.Step, 3);
    // The user's file still says scene 1, so a scene of 0 shows that the files are not merged: the
    // first one found is the only one used.
    EXPECT_EQ(form->View.Scene, 0);
  }
  // And the trajectory's own file before both.
  WriteFile(dir / "data/t.cfg", "step : 2\n");
  EXPECT_EQ(Open(traj)->View.Step, 2);
}

TEST_F(InstallLayout, SettingsLinesComeAfterTheFileAndTheLaterWins) {
  orbvue::testing::SaveDiscSheet(dir / "usr/bin/ball.bmp");
  const std::string traj = Trajectory("data/t.qz");
  WriteFile(dir / "data/t.cfg", "alpha : 10\nbeta : 20\nstep : 4\n");
  {
    // Alpha is given twice with different capitals to show that both spellings are one key and
    // that the last line wins: 10 from the file, then 30, then 40.
    auto form = Open(traj, {"alpha : 30", "ALPHA : 40", "magnification : 2", "hide mol color : 1,3"});
    EXPECT_EQ(form->Cam.Alpha, 40);
    // Beta and step appear in no line, so they keep the file's values; the lines add to the file
    // and do not replace it.
    EXPECT_EQ(form->Cam.Beta, 20);
    EXPECT_EQ(form->View.Step, 4);
    EXPECT_FLOAT_EQ(form->Cam.PixelScale(), 10);
    EXPECT_FALSE(form->Vis.MolColorShown[1]);
    EXPECT_FALSE(form->Vis.MolColorShown[3]);
    EXPECT_TRUE(form->Vis.MolColorShown[2]);
    EXPECT_TRUE(host.Checked("HideMol3Menu"));
  }
  // Bad values: the reader's defaults, and the lines it refused listed, not
  // warned about (a batch run ends on them as a usage error).
  {
    const size_t before = host.messages().size();
    auto form = Open(traj, {"alpha : x", "scene : 1", "height : 0", "hide bond color : 2,z"});
    // The file still says alpha 10, yet the result is 0: a bad line does not fall back to the
    // file's value. The valid scene line among the bad ones still takes effect.
    EXPECT_EQ(form->Cam.Alpha, 0);
    EXPECT_EQ(form->View.Scene, 1);
    EXPECT_EQ(host.messages().size(), before);
    // The order is part of the check, and it is not that of the command line: height is listed
    // before alpha although alpha was given first.
    EXPECT_EQ(form->RefusedSettingsLines,
              (std::vector<std::string>{"--set \"height : 0\" is refused: \"height\" must be at least 1.",
                                        "--set \"alpha : x\" is refused: \"alpha\" must be integer.",
                                        "--set \"hide bond color : 2,z\" is refused: \"hide bondl color\" must be "
                                        "list of integers."}));
  }
  // The same values in the settings file are warned about and passed over.
  WriteFile(dir / "data/t.cfg", "alpha : x\nheight : 0\n");
  {
    const size_t before = host.messages().size();
    auto form = Open(traj, {});
    EXPECT_EQ(form->Cam.Alpha, 0);
    EXPECT_TRUE(form->RefusedSettingsLines.empty());
    // Two bad values in the file give exactly one message, and it names only alpha.
    ASSERT_EQ(host.messages().size(), before + 1);
    EXPECT_EQ(host.messages().back().text, "cfg file is incorrect!\n\n\"alpha\" must be integer.");
  }
  // Without any settings file, a slice switch and its thickness.
  std::filesystem::remove(dir / "data/t.cfg");
  {
    auto form = Open(traj, {"fix slice(off=0) : 1", "thickness : 4"});
    EXPECT_TRUE(form->Opt.FixSlice);
    // The field does not hold the number as typed: a thickness of 4 is expected as 200.
    EXPECT_EQ(form->View.FixThickness, 200);
    EXPECT_TRUE(host.Checked("FixSliceMenu"));
  }
}

TEST_F(InstallLayout, TransparentPicturesKeepEveryPixelOfTheDrawing) {
  orbvue::testing::SaveDiscSheet(dir / "usr/bin/ball.bmp");
  const std::string traj = Trajectory("data/t.qz", 1);
  // A coloured background, frame, time text (smoothed edges) and bonds.
  auto form = Open(traj, {"background color(R,G,B) : 40,90,160", "time(off=0) : 1", "frame(off=0) : 1",
                          "magnification : 6", "alpha : 20"});
  form->RenderScene(true);
  // A deep copy is needed because the transparent rendering below uses the same form and may draw
  // over its bitmap.
  const QImage plain = form->BackBitmap.copy();
  PictureAlpha alpha;
  const QImage transparent = alpha.Render(*form, true).copy();
  ASSERT_EQ(transparent.size(), plain.size());
  EXPECT_EQ(form->View.BackColor, Rgb(40, 90, 160));  // restored

  const QRgb back = ToQRgb(form->View.BackColor);
  int clear = 0, opaque = 0, partial = 0;
  for (int y = 0; y < plain.height(); ++y)
    for (int x = 0; x < plain.width(); ++x) {
      // Each pixel is compared with the ordinary picture according to its alpha: 0 must be plain
      // background, 255 the very same pixel, and anything between must blend back to it.
      const QRgb t = transparent.pixel(x, y), p = plain.pixel(x, y);
      const int a = qAlpha(t);
      if (a == 0) {
        ++clear;
        EXPECT_EQ(p, back) << x << "," << y;
      } else if (a == 255) {
        ++opaque;
        EXPECT_EQ(t, p) << x << "," << y;  // the drawing's own pixel, exactly
      } else {
        ++partial;
        // Over the background it gives the ordinary picture back.
        auto over = [&](int c, int b) { return (c * a + b * (255 - a) + 127) / 255; };
        // The blend adds 127 before dividing by 255 to round to nearest: colour 200 at alpha 128
        // over 40 gives (25600 + 5080 + 127) / 255 = 120. The margin of 2 allows for colour and
        // alpha having been rounded to whole numbers.
        EXPECT_NEAR(over(qRed(t), qRed(back)), qRed(p), 2) << x << "," << y;
        EXPECT_NEAR(over(qGreen(t), qGreen(back)), qGreen(p), 2) << x << "," << y;
        EXPECT_NEAR(over(qBlue(t), qBlue(back)), qBlue(p), 2) << x << "," << y;
      }
    }
  // The counts are needed because the loop alone would also accept a fully opaque copy of the
  // ordinary picture. They make sure that all three branches were really taken.
  EXPECT_GT(clear, plain.width() * plain.height() / 2);
  EXPECT_GT(opaque, 100);
  EXPECT_GT(partial, 0);  // the text's smoothed edges
}

TEST_F(InstallLayout, SimulationOutputIsConvertedOtherFilesAreRefused) {
  orbvue::testing::SaveDiscSheet(dir / "usr/bin/ball.bmp");
  auto form = std::make_unique<TMainForm>(host, dir / "usr/bin", std::vector<std::string>{});
  struct Case {
    std::string name, content;
    bool simulation;
  };
  const std::string notQz = "This file is not QZ file!";
  // The damaged entries keep the first bytes of a real compressed file, so they still look like
  // gzip or zstd, but the 0xff bytes after them cannot be unpacked. Sound compression is not
  // enough either: words.gz unpacks to text that is no simulation output, and is refused like
  // other.qz.
  const Case cases[] = {
      {"run.txt", "0 2 0 1\n10 10 10\n0 1\n0 0 0\n1 1 1\n", true},
      {"run.dump", "ITEM: TIMESTEP\n0\n", true},
      {"run.xyz", "1\nframe\nC 0 0 0\n", true},
      {"other.qz", "just some words", false},
      // Compressed, as simulations often leave them: qzconv reads them so.
      {"run.txt.gz", Gzip("0 2 0 1\n10 10 10\n0 1\n0 0 0\n1 1 1\n"), true},
      {"run.dump.gz", Gzip("ITEM: TIMESTEP\n0\n"), true},
      {"run.xyz.gz", Gzip("1\nframe\nC 0 0 0\n"), true},
      {"words.gz", Gzip("just some words"), false},
      {"damaged.gz", Gzip("ITEM: TIMESTEP\n0\n").substr(0, 10) + std::string(20, '\xff'), false},
      // So are LAMMPS's dump custom/zstd files.
      {"run.dump.zst", ZstdStored("ITEM: TIMESTEP\n0\n"), true},
      {"run.xyz.zst", ZstdStored("1\nframe\nC 0 0 0\n"), true},
      {"damaged.zst", ZstdStored("ITEM: TIMESTEP\n0\n").substr(0, 5) + std::string(20, '\xff'), false},
  };
  for (const Case& c : cases) {
    WriteFile(dir / c.name, c.content);
    // One form and one host serve all the cases, so only messages added after this point belong to
    // the current file.
    const size_t before = host.messages().size();
    // Simulation output goes to a conversion, opened when it ends.
    EXPECT_FALSE(form->OpenTrajectory(dir / c.name));
    // OpenTrajectory returns false both for a refused file and for one handed to a conversion, so
    // this is what tells the two apart.
    EXPECT_EQ(form->Converting(), c.simulation) << c.name;
    if (c.simulation) {
      EXPECT_EQ(host.messages().size(), before) << c.name;
      EXPECT_EQ(host.caption(), "Converting " + c.name + ": 0%");
      // Ends the conversion before the next file is tried, so that Converting() then speaks of
      // that file alone.
      form->CancelConversion();
      continue;
    }
    EXPECT_EQ(host.messages().back().text, notQz) << c.name;
    EXPECT_EQ(host.messages().back().icon, MessageIcon::Stop);
  }
  // A compressed trajectory is a trajectory still: it only wants unpacking.
  const std::string traj = Trajectory("packed.qz");
  std::ifstream in(traj, std::ios::binary);
  // Stream buffer iterators copy every byte, whitespace included. The extra parentheses keep the
  // line from being parsed as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WriteFile(dir / "packed.qz.gz", Gzip(bytes));
  EXPECT_FALSE(form->OpenTrajectory(dir / "packed.qz.gz"));
  // The usual refusal comes first and the hint is added to it, naming the tool that fits the
  // compression: gunzip here, zstd -d below.
  EXPECT_EQ(host.messages().back().text,
            notQz + "\n\nIt looks like a compressed trajectory: decompress it with gunzip first.");
  EXPECT_EQ(host.messages().back().icon, MessageIcon::Stop);
  WriteFile(dir / "packed.qz.zst", ZstdStored(bytes));
  EXPECT_FALSE(form->OpenTrajectory(dir / "packed.qz.zst"));
  EXPECT_EQ(host.messages().back().text,
            notQz + "\n\nIt looks like a compressed trajectory: decompress it with zstd -d first.");
  EXPECT_EQ(host.messages().back().icon, MessageIcon::Stop);
}

}  // namespace
