// The drawing font of the picture: numbers at 12 points, the time text at
// its own size.
#pragma once

#include <QFont>

#include <algorithm>

namespace orbvue {

inline QFont CanvasFont(int pointSize) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPointSize(std::clamp(pointSize, 1, 1000));
  return f;
}

}  // namespace orbvue
