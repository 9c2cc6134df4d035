#include "camera.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace orbvue {

int32_t TruncToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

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

}  // namespace orbvue
