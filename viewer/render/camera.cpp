#include "camera.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace orbvue {

void SetViewAngles(Camera& c) {
  const double a = c.Alpha * std::numbers::pi / 180;
  const double b = c.Beta * std::numbers::pi / 180;
  c.CosAlpha = static_cast<float>(std::cos(a));
  c.SinAlpha = static_cast<float>(std::sin(a));
  c.CosBeta = static_cast<float>(std::cos(b));
  c.SinBeta = static_cast<float>(std::sin(b));
}

void ComputeEyePos(Camera& c) {
  const double e = c.EyeDistance;
  c.EyePos[0] = TruncToInt(-e * c.CosBeta * c.SinAlpha);
  c.EyePos[1] = TruncToInt(e * c.CosBeta * c.CosAlpha);
  c.EyePos[2] = TruncToInt(-e * c.SinBeta);
}

namespace {

// Whether every point that has a pixel lies, with its ball, inside the picture.
bool AllInside(const Camera& c, std::span<const FitPoint> points, int32_t W, int32_t H) {
  const double scale = c.PixelScale();
  for (const FitPoint& p : points) {
    int32_t X, Y;
    if (!ProjectPoint(c, ViewTransform(c, p.x, p.y, p.z), W, H, X, Y)) continue;
    const double r = p.radius * scale;
    if (X - r < 0 || X + r > W - 1 || Y - r < 0 || Y + r > H - 1) return false;
  }
  return true;
}

}  // namespace

bool FitCamera(Camera& c, std::span<const FitPoint> points, int32_t W, int32_t H) {
  if (W < 1 || H < 1 || c.EyeDistance == 0) return false;
  // Where each point lands before zoom and shifts, in length units: the
  // picture puts it at P times this, less P times the shift, from the centre.
  const double E = c.EyeDistance;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double lo[2] = {kInf, kInf}, hi[2] = {-kInf, -kInf};
  for (const FitPoint& p : points) {
    const ViewPoint v = ViewTransform(c, p.x, p.y, p.z);
    double f = 1;
    if (c.Perspective) {
      const double D = static_cast<double>(v.d) - E;
      if (D <= 0) continue;  // at or behind the eye: never drawn
      f = -E / D;
    }
    const double at[2] = {0.01 * v.h * f, 0.01 * v.v * f};
    for (int a = 0; a < 2; ++a) {
      lo[a] = std::min(lo[a], at[a] - p.radius);
      hi[a] = std::max(hi[a], at[a] + p.radius);
    }
  }
  if (!(lo[0] <= hi[0]) || !(lo[1] <= hi[1])) return false;

  const int32_t size[2] = {W, H};
  int32_t shift[2];
  double scale = kInf;
  for (int a = 0; a < 2; ++a) {
    shift[a] = TruncToInt(std::round(0.5 * (lo[a] + hi[a])));
    // The farther side from the centre; a hundredth at least, the model's
    // resolution, so that a single point gets a finite zoom.
    const double reach = std::max({hi[a] - shift[a], shift[a] - lo[a], 0.01});
    // Pixels from the centre column (row) to the nearer edge, less the margin.
    const double edge = std::min(size[a] / 2, size[a] - 1 - size[a] / 2);
    const double room = std::max(edge - kFitMargin * size[a], std::max(edge, 0.5) * 0.5);
    scale = std::min(scale, room / reach);
  }
  c.ShiftRight = shift[0];
  c.ShiftUp = shift[1];
  // Each projected term is truncated on its own, so a point may land a pixel
  // beyond the solved place: shrink a little until ProjectPoint agrees.
  for (int tries = 0; tries < 200; ++tries) {
    c.Magnification = static_cast<float>(-scale * E);
    if (AllInside(c, points, W, H)) break;
    scale *= 0.995;
  }
  return true;
}

}  // namespace orbvue
