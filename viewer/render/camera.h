// Camera and projection: model points (hundredths, relative to the region
// centre) to view coordinates and window pixels. The arithmetic is exact as
// written: single-precision trigonometric fields, products and sums in
// double, every conversion to integer truncating toward zero.
#pragma once

#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orbvue {

struct Camera {
  int32_t Alpha = 0;  // degrees, turn about the model's z axis
  int32_t Beta = 0;   // degrees, tilt about the screen's horizontal axis
  float CosAlpha = 1, SinAlpha = 0, CosBeta = 1, SinBeta = 0;
  int32_t EyeDistance = 1;     // hundredths; negative while a trajectory is open
  int32_t EyePos[3] = {0, 0, 0};
  float Magnification = -5.0f;  // zoom times EyeDistance
  int32_t ShiftRight = 0, ShiftUp = 0;  // whole length units
  bool Perspective = true;

  // Pixels per length unit at the depth of the rotation centre.
  double PixelScale() const { return -static_cast<double>(Magnification) / EyeDistance; }
};

// The zoom rate users see and type (Zoom To, Information, --info, the
// settings' "magnification"): 1 at the scale an open starts with.
inline double ZoomRate(const Camera& c) { return -static_cast<double>(c.Magnification) / c.EyeDistance * 0.2; }
inline void SetZoomRate(Camera& c, double rate) {
  c.Magnification = static_cast<float>(rate * -static_cast<double>(c.EyeDistance) * 5);
}
// One step of Zoom In, of Zoom Out the other way, and of the wheel with Ctrl.
inline constexpr long double kZoomStep = 1.1L;

struct ViewPoint {
  int32_t h, d, v;  // right, into the screen, up
};

// Truncation toward zero into 32 bits; values beyond the range saturate, NaN
// gives 0 (the plain conversion would be undefined there).
inline int32_t TruncToInt(double v) {
#if defined(__SSE2__)
  // The processor's truncation gives INT32_MIN for NaN and for anything out
  // of range: one compare finds the few values that need a second look.
  const int32_t r = _mm_cvttsd_si32(_mm_set_sd(v));
  if (__builtin_expect(r != INT32_MIN, 1)) return r;
  return v == v ? (v > 0 ? INT32_MAX : INT32_MIN) : 0;
#else
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
#endif
}

// Recomputes the four trigonometric fields from Alpha and Beta.
void SetViewAngles(Camera& c);

inline ViewPoint ViewTransform(const Camera& c, int32_t x, int32_t y, int32_t z) {
  const double ca = c.CosAlpha, sa = c.SinAlpha, cb = c.CosBeta, sb = c.SinBeta;
  const double X = x, Y = y, Z = z;
  const double w = -X * sa + Y * ca;
  return {TruncToInt(X * ca + Y * sa), TruncToInt(w * cb - Z * sb), TruncToInt(w * sb + Z * cb)};
}

// The model point whose view coordinates are (0, EyeDistance, 0).
void ComputeEyePos(Camera& c);

// Window pixel of a view point in a client area of width W and height H.
// False for a point at or behind the eye in perspective mode, which has no
// projection; such points are not drawn.
inline bool ProjectPoint(const Camera& c, const ViewPoint& p, int32_t W, int32_t H, int32_t& X, int32_t& Y) {
  const double D = c.Perspective ? static_cast<double>(p.d) - c.EyeDistance : -static_cast<double>(c.EyeDistance);
  if (c.Perspective && D <= 0) return false;
  const double m = 0.01 * static_cast<double>(c.Magnification);
  const double shift = static_cast<double>(c.Magnification) / c.EyeDistance;
  const int64_t x = int64_t{W / 2} + TruncToInt(p.h * m / D) + TruncToInt(shift * c.ShiftRight);
  const int64_t y = int64_t{H / 2} - TruncToInt(p.v * m / D) - TruncToInt(shift * c.ShiftUp);
  X = TruncToInt(static_cast<double>(x));
  Y = TruncToInt(static_cast<double>(y));
  return true;
}

// A point Fit keeps inside the picture: a model point in hundredths and the
// radius of its ball in length units at the rotation centre's scale (balls
// keep their size at every depth; 0 for a box corner).
struct FitPoint {
  int32_t x, y, z;
  double radius = 0;
};

// The blank border Fit leaves on each side, as a share of the picture's
// width (left and right) and height (top and bottom): the box's lines stay
// clear of the edges, and 96 % of the picture is left to the points.
inline constexpr double kFitMargin = 0.02;

// Zoom and pan (Magnification, ShiftRight, ShiftUp) so that the points fill
// a W x H picture, less the margin, at the camera's angles and projection;
// the shifts stay whole length units, so the centre is the nearest whole
// unit. The zoom is solved from where the points land (in perspective too,
// whose foreshortening the zoom does not change) and then checked against
// ProjectPoint's own pixels, shrinking it until every point and ball is
// inside. False, with the camera unchanged, when no point can be drawn.
bool FitCamera(Camera& c, std::span<const FitPoint> points, int32_t W, int32_t H);

}  // namespace orbvue
