// The drawing font of the picture: numbers at 12 points, the time text at
// its own size.
#pragma once

#include <QFont>
#include <QPoint>

#include <algorithm>
#include <cstdint>

namespace orbvue {

// A text's baseline point; positions far outside any picture are held where
// the text stays out of sight, so no arithmetic on them can overflow.
inline QPoint TextPoint(int64_t x, int64_t y) {
  constexpr int64_t kFar = int64_t{1} << 24;
  return QPoint(static_cast<int>(std::clamp(x, -kFar, kFar)), static_cast<int>(std::clamp(y, -kFar, kFar)));
}

// `scale`: the size in a picture drawn that many times larger (Smooth).
inline QFont CanvasFont(int pointSize, int scale = 1) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPointSize(std::clamp(pointSize, 1, 1000) * scale);
  return f;
}

}  // namespace orbvue
