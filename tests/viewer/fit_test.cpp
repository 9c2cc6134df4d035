// Fit: the zoom and pan that make the box, or the atoms drawn, fill the
// picture. The camera's solver alone, the pictures of the window's command
// and of the batch modes, and the "fit on open" setting read, written and
// applied.
#include <QImage>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch.h"
#include "cli.h"
#include "fixtures.h"
#include "headless_host.h"
#include "mainunit.h"
#include "render/camera.h"
#include "viewer_fixture.h"

namespace {

using namespace orbvue;
using orbvue::testing::Atom;
using orbvue::testing::TrajectorySpec;

// The few rotations every case is tried at: head-on, oblique, from above and
// below, and a quarter turn that looks along an axis.
struct Angles {
  int alpha, beta;
};
constexpr Angles kAngles[] = {{0, 0}, {30, 20}, {-50, 65}, {120, -35}, {90, 90}};

Camera OpenCamera(int32_t eye, bool perspective, Angles a) {
  Camera c;
  c.EyeDistance = eye;
  c.Magnification = static_cast<float>(-5.0 * eye);
  c.Perspective = perspective;
  c.Alpha = a.alpha;
  c.Beta = a.beta;
  SetViewAngles(c);
  return c;
}

// The extent of the projected points' pixels, balls included.
struct Extent {
  double left = 1e300, right = -1e300, top = 1e300, bottom = -1e300;
  double Width() const { return right - left; }
  double Height() const { return bottom - top; }
};

Extent Projected(const Camera& c, const std::vector<FitPoint>& points, int W, int H) {
  Extent e;
  for (const FitPoint& p : points) {
    int32_t X = 0, Y = 0;
    EXPECT_TRUE(ProjectPoint(c, ViewTransform(c, p.x, p.y, p.z), W, H, X, Y));
    const double r = p.radius * c.PixelScale();
    e.left = std::min(e.left, X - r);
    e.right = std::max(e.right, X + r);
    e.top = std::min(e.top, Y - r);
    e.bottom = std::max(e.bottom, Y + r);
  }
  return e;
}

std::vector<FitPoint> BoxCorners(int32_t hx, int32_t hy, int32_t hz) {
  std::vector<FitPoint> corners;
  for (int k = 0; k < 8; ++k) corners.push_back({k & 1 ? -hx : hx, k & 2 ? -hy : hy, k & 4 ? -hz : hz});
  return corners;
}

// Inside the picture and at least 85 % of its width or of its height.
void ExpectFills(const Extent& e, int W, int H) {
  EXPECT_GE(e.left, 0);
  EXPECT_LE(e.right, W - 1);
  EXPECT_GE(e.top, 0);
  EXPECT_LE(e.bottom, H - 1);
  EXPECT_TRUE(e.Width() >= 0.85 * W || e.Height() >= 0.85 * H)
      << e.Width() << " x " << e.Height() << " in " << W << " x " << H;
}

TEST(FitCamera, PointsFillThePictureAtEveryAngleInBothProjections) {
  struct Case {
    const char* what;
    std::vector<FitPoint> points;
    int32_t eye;  // as an open puts it: four longest edges
    int W, H;
  };
  std::vector<FitPoint> balls;  // off-centre atoms with their balls
  for (int k = 0; k < 12; ++k)
    balls.push_back({150 * k - 300, 300 * (k % 5) + 200, -500 * (k % 3), 0.5 + 0.1 * (k % 4)});
  const Case cases[] = {
      {"cube", BoxCorners(1000, 1000, 1000), -8000, 800, 600},
      {"flat box, tall picture", BoxCorners(2000, 700, 300), -16000, 300, 700},
      {"small box, large picture", BoxCorners(600, 600, 600), -4800, 1200, 900},
      {"balls off the centre", balls, -8000, 500, 400},
      {"small picture", BoxCorners(1000, 500, 800), -8000, 64, 48},
  };
  for (const Case& k : cases)
    for (const bool perspective : {true, false})
      for (const Angles a : kAngles) {
        SCOPED_TRACE(::testing::Message() << k.what << ", perspective " << perspective << ", angles " << a.alpha
                                          << "," << a.beta);
        Camera c = OpenCamera(k.eye, perspective, a);
        ASSERT_TRUE(FitCamera(c, k.points, k.W, k.H));
        ExpectFills(Projected(c, k.points, k.W, k.H), k.W, k.H);
        // The zoom is the camera's own: an open's eye and angles untouched.
        EXPECT_EQ(c.EyeDistance, k.eye);
        EXPECT_EQ(c.Alpha, a.alpha);
      }
}

// The centre is a whole number of length units, the nearest to the middle
// of what is fitted; a point alone gets a finite zoom; points that cannot be
// drawn leave the camera as it was.
TEST(FitCamera, ShiftsSinglePointsAndPointsBehindTheEye) {
  Camera c = OpenCamera(-8000, false, {0, 0});
  std::vector<FitPoint> shifted = BoxCorners(1000, 1000, 1000);
  for (FitPoint& p : shifted) {
    p.x += 740;  // the middle at 7.4 units right, 2.6 up
    p.z += 260;
  }
  ASSERT_TRUE(FitCamera(c, shifted, 500, 400));
  EXPECT_EQ(c.ShiftRight, 7);
  EXPECT_EQ(c.ShiftUp, 3);
  ExpectFills(Projected(c, shifted, 500, 400), 500, 400);

  const std::vector<FitPoint> one = {{550, 0, -320}};
  ASSERT_TRUE(FitCamera(c, one, 500, 400));
  EXPECT_TRUE(std::isfinite(c.Magnification));
  EXPECT_GT(c.PixelScale(), 0);
  EXPECT_EQ(c.ShiftRight, 6);
  EXPECT_EQ(c.ShiftUp, -3);

  Camera p = OpenCamera(-8000, true, {0, 0});
  p.ShiftRight = 4;
  const Camera before = p;
  const std::vector<FitPoint> behind = {{0, -9000, 0}, {100, -8000, 0}};  // the eye is at depth -8000
  EXPECT_FALSE(FitCamera(p, behind, 500, 400));
  EXPECT_EQ(p.Magnification, before.Magnification);
  EXPECT_EQ(p.ShiftRight, 4);
  EXPECT_FALSE(FitCamera(p, std::vector<FitPoint>{}, 500, 400));
}

// Pixels of the picture that are not the background.
struct Drawn {
  int left = INT32_MAX, right = -1, top = INT32_MAX, bottom = -1;
  bool Any() const { return right >= 0; }
};
Drawn DrawnPixels(const QImage& image, QRgb background) {
  Drawn d;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xffffffu) != (background & 0xffffffu)) {
        d.left = std::min(d.left, x);
        d.right = std::max(d.right, x);
        d.top = std::min(d.top, y);
        d.bottom = std::max(d.bottom, y);
      }
  return d;
}

// Clear of the edges (nothing cut off) and at least 85 % of the width or height.
void ExpectDrawnFills(const Drawn& d, int W, int H) {
  ASSERT_TRUE(d.Any());
  EXPECT_GE(d.left, 1);
  EXPECT_LE(d.right, W - 2);
  EXPECT_GE(d.top, 1);
  EXPECT_LE(d.bottom, H - 2);
  const int w = d.right - d.left + 1, h = d.bottom - d.top + 1;
  EXPECT_TRUE(w >= 0.85 * W || h >= 0.85 * H) << w << " x " << h << " in " << W << " x " << H;
}

// A 24 x 16 x 12 box; its atoms fill 15 x 10 x 7 units of it, and one far
// atom of colour 5 is hidden by its colour in the tests that fit the atoms.
// (The centre moves in whole units: a system much smaller than 10 units may
// sit up to half a unit off centre and fill less.)
TrajectorySpec Scene() {
  TrajectorySpec s;
  s.bounds[0] = -12, s.bounds[1] = 12, s.bounds[2] = -8, s.bounds[3] = 8, s.bounds[4] = -6, s.bounds[5] = 6;
  std::vector<Atom> atoms;
  for (int k = 0; k < 10; ++k)
    atoms.push_back({static_cast<uint8_t>(k % 4), -300 + 140 * k, -600 + 300 * (k % 4), -200 + 350 * (k % 3)});
  atoms.push_back({5, -1150, 750, -550});
  s.sceneAtoms = {atoms, atoms};
  return s;
}

class FitPictures : public orbvue::testing::ViewerTest<> {
 protected:
  FitPictures() : ViewerTest(800, 600) { std::filesystem::create_directories(dir / "data"); }
  TMainForm& OpenScene() {
    Scene().Write(dir / "data/t.qz");
    return OpenFile(dir / "data/t.qz");
  }
};

// The box's lines (the balls hidden) and the balls (the box off) fill the
// raster picture, at every angle, in both projections and at two sizes.
TEST_F(FitPictures, BoxLinesAndBallsFillThePicture) {
  TMainForm& f = OpenScene();
  struct Size {
    int W, H;
  };
  for (const Size size : {Size{800, 600}, Size{320, 560}})
    for (const FitTarget target : {FitTarget::Box, FitTarget::Atoms})
      for (const bool perspective : {true, false})
        for (const Angles a : kAngles) {
          SCOPED_TRACE(::testing::Message() << size.W << "x" << size.H << (target == FitTarget::Box ? " box" : " atoms")
                                            << ", perspective " << perspective << ", angles " << a.alpha << "," << a.beta);
          host.SetClientSize(size.W, size.H);
          f.Cam.Perspective = perspective;
          f.Cam.Alpha = a.alpha;
          f.Cam.Beta = a.beta;
          SetViewAngles(f.Cam);
          f.Opt.HideMol = target == FitTarget::Box;
          f.Opt.Framed = target == FitTarget::Box;
          f.Vis.MolColorShown.fill(true);
          f.Vis.MolColorShown[5] = false;
          f.RenderScene(false);
          ASSERT_TRUE(f.FitView(target));
          f.RenderScene(false);
          ExpectDrawnFills(DrawnPixels(f.BackBitmap, ToQRgb(f.View.BackColor)), size.W, size.H);
        }
}

// The atoms shown fill part of the box: fitted to them, the picture zooms in
// further than fitted to the box. Without atoms to show, the box is fitted.
TEST_F(FitPictures, AtomsZoomCloserThanTheBoxAndFallBackToIt) {
  TMainForm& f = OpenScene();
  f.Vis.MolColorShown[5] = false;
  ASSERT_TRUE(f.FitView(FitTarget::Box));
  const double box = f.Cam.PixelScale();
  ASSERT_TRUE(f.FitView(FitTarget::Atoms));
  EXPECT_GT(f.Cam.PixelScale(), 1.2 * box);
  f.Opt.HideMol = true;
  ASSERT_TRUE(f.FitView(FitTarget::Atoms));
  EXPECT_DOUBLE_EQ(f.Cam.PixelScale(), box);
}

// The command fits the box and redraws; during an animation the next tick
// draws; before an open it does nothing.
TEST_F(FitPictures, FitCommandFitsTheBoxAndRedraws) {
  TMainForm idle(host, dir / "prog", {});
  const Camera before = idle.Cam;
  idle.FitMenuClick();
  EXPECT_EQ(idle.Cam.Magnification, before.Magnification);

  TMainForm& f = OpenScene();
  f.Opt.HideMol = true;
  const int pictures = host.pictures();
  f.FitMenuClick();
  EXPECT_EQ(host.pictures(), pictures + 1);
  ExpectDrawnFills(DrawnPixels(f.BackBitmap, ToQRgb(f.View.BackColor)), 800, 600);
  EXPECT_EQ(f.Sprites.Balls.SpriteSize()[0], BallSprites::SizeFor(f.Cam.PixelScale(), f.View.BallMag, 1.0));
  const double fitted = f.Cam.PixelScale();
  host.SetTimerEnabled(true);
  f.Cam.Magnification *= 0.5f;
  f.FitMenuClick();
  EXPECT_EQ(host.pictures(), pictures + 1);
  EXPECT_NEAR(f.Cam.PixelScale(), fitted, 1e-5 * fitted);
}

// "fit on open": read from the trajectory's settings, the fallback
// orbvue.cfg (the install's defaults in share/orbvue last) and --set; an
// open whose settings do not ask draws at the zoom it had, as ever.
TEST_F(FitPictures, FitOnOpenIsReadAppliedAndDecidedAtEachOpen) {
  Scene().Write(dir / "data/t.qz");
  Scene().Write(dir / "data/u.qz");
  const double startScale = Camera{}.PixelScale();
  {
    TMainForm& f = OpenFile(dir / "data/t.qz");
    EXPECT_FALSE(f.View.FitOnOpen);
    EXPECT_DOUBLE_EQ(f.Cam.PixelScale(), startScale);
  }
  std::ofstream(dir / "data/t.cfg") << "alpha : 30\nFIT ON OPEN : 1\n";
  {
    TMainForm& f = OpenFile(dir / "data/t.qz");
    EXPECT_TRUE(f.View.FitOnOpen);
    EXPECT_EQ(f.Cam.Alpha, 30);
    EXPECT_NE(f.Cam.PixelScale(), startScale);
    f.Opt.HideMol = true;
    f.RenderScene(false);
    ExpectDrawnFills(DrawnPixels(f.BackBitmap, ToQRgb(f.View.BackColor)), 800, 600);
    // The next open, of a file whose settings do not ask, keeps the zoom.
    const double fitted = f.Cam.PixelScale();
    ASSERT_TRUE(f.OpenTrajectory(dir / "data/u.qz"));
    EXPECT_FALSE(f.View.FitOnOpen);
    EXPECT_NEAR(f.Cam.PixelScale(), fitted, 1e-5 * fitted);
  }
  // The install's defaults, read after the user's own orbvue.cfg would be.
  std::filesystem::create_directories(dir / "share/orbvue");
  std::ofstream(dir / "share/orbvue/orbvue.cfg") << "notes without a colon\nfit on open : 1\n";
  EXPECT_TRUE(OpenFile(dir / "data/u.qz").View.FitOnOpen);
  std::ofstream(dir / "prog/orbvue.cfg") << "step : 2\n";
  EXPECT_FALSE(OpenFile(dir / "data/u.qz").View.FitOnOpen);
  options.settingsLines = {"fit on open : 1"};
  EXPECT_TRUE(OpenFile(dir / "data/u.qz").View.FitOnOpen);
  options.settingsLines = {"fit on open : 0"};
  std::filesystem::remove(dir / "prog/orbvue.cfg");
  EXPECT_FALSE(OpenFile(dir / "data/u.qz").View.FitOnOpen);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Save CFG writes the key only when it is on, after everything else, so a
// file saved without it has the bytes it always had; the zoom written is the
// fitted one, and reading it back without the key gives the same picture.
TEST_F(FitPictures, SaveCfgWritesTheKeyOnlyWhenOnAndTheFittedZoom) {
  TMainForm& f = OpenScene();
  f.SaveCFGMenuClick();
  const std::string plain = ReadText(dir / "data/t.cfg");
  EXPECT_EQ(plain.find("fit on open"), std::string::npos);
  EXPECT_EQ(plain.substr(plain.size() - 24), "\nthick bond(off=0)  : 0\n");

  f.FitMenuClick();
  const Camera fitted = f.Cam;
  f.View.FitOnOpen = true;
  f.SaveCFGMenuClick();
  const std::string on = ReadText(dir / "data/t.cfg");
  const std::string key = "\nfit on open : 1\n";
  ASSERT_GT(on.size(), key.size() + 24);
  EXPECT_EQ(on.substr(on.size() - key.size() - 24), "\nthick bond(off=0)  : 0\n" + key);
  const std::string zoomLine = "magnification : " + std::to_string(ZoomRate(f.Cam)) + "\n";
  EXPECT_NE(on.find(zoomLine), std::string::npos) << zoomLine;

  // Reopened with the key struck out, as an older reader takes the file: the
  // fitted zoom and centre.
  std::ofstream(dir / "data/t.cfg") << on.substr(0, on.size() - key.size());
  TMainForm& g = OpenFile(dir / "data/t.qz");
  EXPECT_FALSE(g.View.FitOnOpen);
  EXPECT_NEAR(ZoomRate(g.Cam), ZoomRate(fitted), 1e-6);
  EXPECT_EQ(g.Cam.ShiftRight, fitted.ShiftRight);
  EXPECT_EQ(g.Cam.ShiftUp, fitted.ShiftUp);
}

class FitBatch : public FitPictures {
 protected:
  int Run(const std::vector<std::string>& args) {
    const CommandLine c = ParseCommandLine(args);
    EXPECT_EQ(c.action, CommandLine::Action::Run) << c.error;
    ::testing::internal::CaptureStderr();
    const int status = RunBatch(c, dir / "prog");
    ::testing::internal::GetCapturedStderr();
    return status;
  }
  std::vector<uint8_t> Bytes(const std::string& path) {
    const std::string s = ReadText(path);
    return {s.begin(), s.end()};
  }
};

// Without --fit (and without "fit on open") the pictures are the window's at
// the settings' zoom, byte for byte; with it, the box or the atoms fill them,
// in every picture of a run, whichever of the run's forms drew it.
TEST_F(FitBatch, ExportAndRenderFitOnlyWhenAsked) {
  Scene().Write(dir / "data/t.qz");
  const std::string t = dir / "data/t.qz";
  ASSERT_EQ(Run({"--export", dir / "plain.bmp", "--size", "800x600", t}), 0);
  {
    TMainForm& f = OpenFile(t);
    EXPECT_EQ(QImage(QString::fromStdString(dir / "plain.bmp")).convertToFormat(QImage::Format_RGB32),
              f.BackBitmap.convertToFormat(QImage::Format_RGB32));
  }
  ASSERT_EQ(Run({"--export", dir / "unset.bmp", "--size", "800x600", "--set", "fit on open : 0", t}), 0);
  EXPECT_EQ(Bytes(dir / "unset.bmp"), Bytes(dir / "plain.bmp"));

  const std::string hide = "hide mol(off=0) : 1";
  for (const std::vector<std::string>& how :
       {std::vector<std::string>{"--fit"}, {"--fit", "box"}, {"--set", "fit on open : 1"}}) {
    std::vector<std::string> args = {"--export", dir / "fit.png", "--size", "640x360", "--set", hide};
    args.insert(args.end(), how.begin(), how.end());
    args.push_back(t);
    std::filesystem::remove(dir / "fit.png");
    ASSERT_EQ(Run(args), 0) << how[0];
    const QImage fitted(QString::fromStdString(dir / "fit.png"));
    ExpectDrawnFills(DrawnPixels(fitted, 0), 640, 360);
  }
  ASSERT_EQ(Run({"--export", dir / "atoms.png", "--size", "640x360", "--set", "frame(off=0) : 0", "--set",
                 "hide mol color : 5", "--fit", "atoms", t}),
            0);
  ExpectDrawnFills(DrawnPixels(QImage(QString::fromStdString(dir / "atoms.png")), 0), 640, 360);

  // Every picture of a run alike: the box does not move between scenes.
  ASSERT_EQ(Run({"--render", dir / "frames", "--format", "png", "--size", "400x300", "--set", hide, "--fit", t}), 0);
  const std::vector<uint8_t> first = Bytes(dir / "frames/0000.png");
  EXPECT_EQ(Bytes(dir / "frames/0001.png"), first);
  ExpectDrawnFills(DrawnPixels(QImage(QString::fromStdString(dir / "frames/0000.png")), 0), 400, 300);
}

}  // namespace
