#include "camera.h"

#include <cmath>

#include <gtest/gtest.h>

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
  EXPECT_EQ(orbvue::TruncToInt(-1e300), -2147483647 - 1);
  EXPECT_EQ(orbvue::TruncToInt(-2.7), -2);
}

}  // namespace
