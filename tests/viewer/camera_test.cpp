#include "camera.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "project.h"

namespace {

using orbvue::Camera;
using orbvue::ProjectPoint;
using orbvue::ViewTransform;

// A camera as a trajectory open leaves it: eye at -4000 hundredths, P = 5.
Camera OpenCamera(bool perspective) {
  Camera c;
  c.EyeDistance = -4000;
  c.Magnification = static_cast<float>(-5.0 * c.EyeDistance);
  c.Perspective = perspective;
  return c;
}

struct Px {
  int x, y;
  bool ok;
};

Px Project(const Camera& c, int x, int y, int z, int W = 500, int H = 400) {
  Px p{};
  p.ok = ProjectPoint(c, ViewTransform(c, x, y, z), W, H, p.x, p.y);
  return p;
}

TEST(Camera, ProjectsAtFivePixelsPerUnitInBothModes) {
  for (bool perspective : {true, false}) {
    const Camera c = OpenCamera(perspective);
    struct Case {
      int x, y, z, W;
      int px, py;
    };
    const Case cases[] = {
        {0, 0, 0, 500, 250, 200},    {150, 0, 0, 500, 257, 200},  // 7.5 pixels truncated
        {0, 0, 150, 500, 250, 193},  {0, 0, 0, 501, 250, 200},
        {-54, 0, 0, 500, 248, 200},  // -2.7 pixels become -2
        {0, 0, -54, 500, 250, 202},
    };
    for (const auto& k : cases) {
      const Px p = Project(c, k.x, k.y, k.z, k.W);
      ASSERT_TRUE(p.ok);
      EXPECT_EQ(p.x, k.px) << perspective << " " << k.x << "," << k.y << "," << k.z;
      EXPECT_EQ(p.y, k.py) << perspective << " " << k.x << "," << k.y << "," << k.z;
    }
  }
}

TEST(Camera, ShiftsMoveThePictureByWholeUnits) {
  Camera c = OpenCamera(true);
  c.ShiftRight = 1;
  EXPECT_EQ(Project(c, 0, 0, 0).x, 245);
  c.ShiftRight = 0;
  c.ShiftUp = 1;
  EXPECT_EQ(Project(c, 0, 0, 0).y, 205);
}

TEST(Camera, PerspectiveEnlargesNearPointsAndDropsPointsBehindTheEye) {
  Camera c = OpenCamera(true);
  // Halfway to the eye: twice the scale. 100 hundredths -> 10 pixels.
  EXPECT_EQ(Project(c, 100, -2000, 0).x, 260);
  EXPECT_EQ(Project(c, 100, 4000, 0).x, 252);  // twice as far: 2.5 pixels
  EXPECT_FALSE(Project(c, 0, -4000, 0).ok);     // at the eye
  EXPECT_FALSE(Project(c, 0, -9000, 0).ok);     // behind it
  c.Perspective = false;
  EXPECT_EQ(Project(c, 100, -2000, 0).x, 255);
  EXPECT_TRUE(Project(c, 0, -9000, 0).ok);
}

TEST(Camera, AnglesTurnTheModel) {
  Camera c = OpenCamera(false);
  c.Alpha = 90;
  // Without the trigonometric fields nothing changes.
  EXPECT_EQ(ViewTransform(c, 100, 0, 0).h, 100);
  orbvue::SetViewAngles(c);
  EXPECT_EQ(c.CosAlpha, static_cast<float>(std::cos(90 * 3.14159265358979323846 / 180)));
  // +y to the right, +x toward the eye.
  auto v = ViewTransform(c, 0, 100, 0);
  EXPECT_EQ(v.h, 100);
  v = ViewTransform(c, 100, 0, 0);
  EXPECT_EQ(v.h, 0);
  EXPECT_EQ(v.d, -100);
  c.Alpha = 0;
  c.Beta = 90;
  orbvue::SetViewAngles(c);
  v = ViewTransform(c, 0, 100, 0);  // +y up
  EXPECT_EQ(v.v, 100);
  v = ViewTransform(c, 0, 0, 100);  // +z toward the eye
  EXPECT_EQ(v.d, -100);
  orbvue::ComputeEyePos(c);
  EXPECT_EQ(c.EyePos[0], 0);
  EXPECT_EQ(c.EyePos[2], 4000);  // the eye looks down from +z
  // The eye's view coordinates are (0, EyeDistance, 0).
  c.Alpha = 30;
  c.Beta = -20;
  orbvue::SetViewAngles(c);
  orbvue::ComputeEyePos(c);
  v = ViewTransform(c, c.EyePos[0], c.EyePos[1], c.EyePos[2]);
  EXPECT_NEAR(v.h, 0, 1);
  EXPECT_NEAR(v.d, -4000, 1);
  EXPECT_NEAR(v.v, 0, 1);
}

TEST(Camera, HugeCoordinatesSaturateInsteadOfOverflowing) {
  Camera c = OpenCamera(false);
  c.Alpha = 45;
  orbvue::SetViewAngles(c);
  const auto v = ViewTransform(c, 2000000000, 2000000000, -2000000000);
  EXPECT_EQ(v.h, 2147483647);
}

TEST(Camera, TruncationTowardZeroSaturatesAtTheEdgesOfTheRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double v;
    int32_t want;
  } cases[] = {
      {-2.7, -2}, {2.7, 2}, {-0.9, 0}, {0.9, 0}, {-0.0, 0},
      {2147483646.9, 2147483646}, {2147483647.0, 2147483647}, {2147483647.9, 2147483647},
      {2147483648.0, 2147483647}, {1e300, 2147483647}, {inf, 2147483647},
      {-2147483647.9, -2147483647}, {-2147483648.0, -2147483647 - 1}, {-2147483648.9, -2147483647 - 1},
      {-2147483649.0, -2147483647 - 1}, {-1e300, -2147483647 - 1}, {-inf, -2147483647 - 1},
      {std::numeric_limits<double>::quiet_NaN(), 0}, {-std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(orbvue::TruncToInt(c.v), c.want) << c.v;
}

// The frame projects atoms four at a time where the processor can; every
// pixel, depth and key must be the one the camera's own functions give,
// also where truncation saturates, behind the eye, and at zero eye distance.
TEST(Camera, AtomsProjectedInBlocksMatchTheCameraAtomByAtom) {
  struct View {
    bool perspective;
    int alpha, beta;
    int32_t eyeDistance;
    float magnification;
    int32_t shiftRight, shiftUp;
  };
  const View views[] = {
      {true, 0, 0, -4000, 20000.0f, 0, 0},          {false, 0, 0, -4000, 20000.0f, 0, 0},
      {true, 37, -20, -4000, 20000.0f, 3, -7},      {false, 200, 75, -4000, 20000.0f, -11, 5},
      {true, 10, 10, -300, 1e7f, 0, 0},              // close eye: many atoms behind it, huge pixels
      {false, 0, 0, 0, 20000.0f, 0, 0},             // zero eye distance: quotients are infinite or NaN
      {true, 91, -89, -2000000000, 3e9f, 100000, 0},  // shifts and pixels beyond 32 bits
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> near(-6000, 6000), any(INT32_MIN, INT32_MAX);
  constexpr int32_t n = 1003;  // not a multiple of four: the last atoms go one by one
  std::vector<qz::AtomRecord> atoms(n);
  for (int32_t i = 0; i < n; ++i) {
    const bool wild = i % 7 == 3;  // a few per block of four, beside ordinary ones
    atoms[i].ColorCode = static_cast<uint8_t>(i % 16);
    atoms[i].X = wild ? any(rng) : near(rng);
    atoms[i].Y = wild ? any(rng) : near(rng);
    atoms[i].Z = i % 11 == 5 ? any(rng) : near(rng);
  }
  atoms[0] = {1, INT32_MIN, INT32_MIN, INT32_MIN};
  atoms[1] = {2, INT32_MAX, INT32_MAX, INT32_MAX};
  atoms[2] = {3, 0, 0, 0};
  const int32_t W = 1024, H = 768;
  for (const View& v : views) {
    Camera c;
    c.Perspective = v.perspective;
    c.Alpha = v.alpha;
    c.Beta = v.beta;
    c.EyeDistance = v.eyeDistance;
    c.Magnification = v.magnification;
    c.ShiftRight = v.shiftRight;
    c.ShiftUp = v.shiftUp;
    orbvue::SetViewAngles(c);
    orbvue::ComputeEyePos(c);
    const auto projection = orbvue::AtomProjection::Of(c, W, H);
    std::vector<int32_t> xy(2 * n), depth(n), xy1(2 * n), depth1(n);
    std::vector<float> key(n), key1(n);
    std::vector<uint8_t> on(n), on1(n);
    orbvue::ProjectAtoms(projection, atoms.data(), n, xy.data(), depth.data(), key.data(), on.data());
    orbvue::ProjectAtomsOneByOne(projection, atoms.data(), n, xy1.data(), depth1.data(), key1.data(), on1.data());
    int behind = 0;
    for (int32_t i = 0; i < n; ++i) {
      const qz::AtomRecord& a = atoms[i];
      const auto vt = ViewTransform(c, a.X, a.Y, a.Z);
      int32_t X = 0, Y = 0;
      const bool ok = ProjectPoint(c, vt, W, H, X, Y);
      behind += !ok;
      const double dx = static_cast<double>(int64_t{a.X} - c.EyePos[0]);
      const double dy = static_cast<double>(int64_t{a.Y} - c.EyePos[1]);
      const double dz = static_cast<double>(int64_t{a.Z} - c.EyePos[2]);
      const float want = static_cast<float>(dx * dx + dy * dy + dz * dz);
      SCOPED_TRACE(testing::Message() << "view " << (&v - views) << ", atom " << i);
      for (const auto* out : {&xy, &xy1}) {
        EXPECT_EQ((*out)[2 * i], ok ? X : 0);
        EXPECT_EQ((*out)[2 * i + 1], ok ? Y : 0);
      }
      EXPECT_EQ(depth[i], vt.d);
      EXPECT_EQ(depth1[i], vt.d);
      EXPECT_EQ(on[i], ok ? 1 : 0);
      EXPECT_EQ(on1[i], ok ? 1 : 0);
      EXPECT_EQ(std::memcmp(&key[i], &want, 4), 0) << key[i] << " " << want;
      EXPECT_EQ(std::memcmp(&key1[i], &want, 4), 0) << key1[i] << " " << want;
    }
    if (v.eyeDistance == -300) {
      EXPECT_GT(behind, 100);  // the case is there
    }
  }
}

}  // namespace
