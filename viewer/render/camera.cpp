#include "camera.h"

#include <cmath>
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

}  // namespace orbvue
