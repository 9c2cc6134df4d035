#include "lines.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace orbvue {

namespace {

// x / y in 16.16 fixed point, truncated toward zero. A line shorter than
// 512 pixels gets the same quotient from the cheaper 32-bit division.
inline int64_t FixedDiv(int64_t x, int64_t y) {
  const int64_t n = x * 65536;
  constexpr int64_t kLo = INT32_MIN, kHi = INT32_MAX;
  if (n >= kLo && n <= kHi && y >= kLo && y <= kHi && !(n == kLo && y == -1))
    return static_cast<int32_t>(n) / static_cast<int32_t>(y);
  return n / y;
}

// Clips the segment to [xmin, xmax] x [ymin, ymax] in the order and with the
// formulas of the reference stroker; false when nothing is left.
bool ClipLine(double& x1, double& y1, double& x2, double& y2, double xmin, double xmax, double ymin, double ymax) {
  if (x1 < xmin) {
    if (x2 <= xmin) return false;
    y1 += (y2 - y1) / (x2 - x1) * (xmin - x1);
    x1 = xmin;
  } else if (x1 > xmax) {
    if (x2 >= xmax) return false;
    y1 += (y2 - y1) / (x2 - x1) * (xmax - x1);
    x1 = xmax;
  }
  if (x2 < xmin) {
    y2 += (y2 - y1) / (x2 - x1) * (xmin - x2);
    x2 = xmin;
  } else if (x2 > xmax) {
    y2 += (y2 - y1) / (x2 - x1) * (xmax - x2);
    x2 = xmax;
  }
  if (y1 < ymin) {
    if (y2 <= ymin) return false;
    x1 += (x2 - x1) / (y2 - y1) * (ymin - y1);
    y1 = ymin;
  } else if (y1 > ymax) {
    if (y2 >= ymax) return false;
    x1 += (x2 - x1) / (y2 - y1) * (ymax - y1);
    y1 = ymax;
  }
  if (y2 < ymin) {
    x2 += (x2 - x1) / (y2 - y1) * (ymin - y2);
    y2 = ymin;
  } else if (y2 > ymax) {
    x2 += (x2 - x1) / (y2 - y1) * (ymax - y2);
    y2 = ymax;
  }
  return true;
}

// First k >= 0 with (start + k * inc) >> 16 >= row for inc > 0, or <= row
// for inc < 0; the steps in between cannot reach the row.
inline int64_t StepsTo(int64_t start, int64_t inc, int64_t row, bool up) {
  if (up) {  // start + k inc >= row << 16
    const int64_t need = (row << 16) - start;
    if (need <= 0) return 0;
    return (need + inc - 1) / inc;
  }
  // start + k inc < (row + 1) << 16, inc < 0
  const int64_t need = start - (((row + 1) << 16) - 1);
  if (need <= 0) return 0;
  return (need + (-inc) - 1) / (-inc);
}

}  // namespace

void DrawThinLine(const PixelRows& t, int ix1, int iy1, int ix2, int iy2, uint32_t color) {
  const int W = t.width, H = t.height;
  const int r0 = std::max(t.rowBegin, 0), r1 = std::min(t.rowEnd, H);
  if (r0 >= r1) return;
  if (ix1 == ix2 && iy1 == iy2) {  // a point: its own pixel
    if (ix1 >= 0 && ix1 < W && iy1 >= r0 && iy1 < r1) t.bits[iy1 * t.stride + ix1] = color;
    return;
  }
  int64_t x1, y1, x2, y2;
  if (ix1 >= -1 && ix1 <= W + 1 && ix2 >= -1 && ix2 <= W + 1 && iy1 >= -1 && iy1 <= H + 1 && iy2 >= -1 &&
      iy2 <= H + 1) {
    // Nothing to clip (most bonds): the same 26.6 values without the round
    // trip through double.
    x1 = int64_t{ix1} * 64;
    y1 = int64_t{iy1} * 64;
    x2 = int64_t{ix2} * 64;
    y2 = int64_t{iy2} * 64;
  } else {
    double rx1 = ix1, ry1 = iy1, rx2 = ix2, ry2 = iy2;
    if (!ClipLine(rx1, ry1, rx2, ry2, -1.0, W + 1.0, -1.0, H + 1.0)) return;
    x1 = static_cast<int>(rx1 * 64.);
    y1 = static_cast<int>(ry1 * 64.);
    x2 = static_cast<int>(rx2 * 64.);
    y2 = static_cast<int>(ry2 * 64.);
  }
  const int64_t dx = std::llabs(x2 - x1), dy = std::llabs(y2 - y1);
  if (dx < dy) {
    // Steep: one pixel per row, top to bottom.
    if (y1 > y2) {
      std::swap(y1, y2);
      std::swap(x1, x2);
    }
    const int64_t xinc = FixedDiv(x2 - x1, y2 - y1);
    int64_t x = x1 * 1024;
    y1 -= 32;  // the caps: half a pixel more at both ends
    x -= xinc >> 1;
    y2 += 32;
    int64_t y = (y1 + 32) >> 6;
    int64_t ys = (y2 + 32) >> 6;
    const int64_t round = xinc > 0 ? 32 : 0;
    if (y == ys) return;
    x += ((y * 64) + round - y1) * xinc >> 6;
    // Only the rows of the band (and of the picture).
    if (y < r0) {
      x += (r0 - y) * xinc;
      y = r0;
    }
    ys = std::min<int64_t>(ys, r1);
    for (; y < ys; ++y, x += xinc) {
      const int64_t px = x >> 16;
      if (px >= 0 && px < W) t.bits[y * t.stride + px] = color;
    }
  } else {
    // Shallow: one pixel per column, left to right.
    if (dx == 0) return;
    if (x1 > x2) {
      std::swap(x1, x2);
      std::swap(y1, y2);
    }
    const int64_t yinc = FixedDiv(y2 - y1, x2 - x1);
    int64_t y = y1 * 1024;
    x1 -= 32;
    y -= yinc >> 1;
    x2 += 32;
    int64_t x = (x1 + 32) >> 6;
    int64_t xs = (x2 + 32) >> 6;
    const int64_t round = yinc > 0 ? 32 : 0;
    if (x == xs) return;
    y += ((x * 64) + round - x1) * yinc >> 6;
    // Columns of the picture, then those whose row lies in the band: the
    // rows change monotonically along the line.
    if (x < 0) {
      y += (0 - x) * yinc;
      x = 0;
    }
    xs = std::min<int64_t>(xs, W);
    if (x >= xs) return;
    if (yinc == 0) {
      const int64_t row = y >> 16;
      if (row < r0 || row >= r1) return;
      uint32_t* p = t.bits + row * t.stride;
      std::fill(p + x, p + xs, color);
      return;
    }
    const bool down = yinc > 0;
    const int64_t skip = StepsTo(y, yinc, down ? r0 : r1 - 1, down);
    if (skip >= xs - x) return;
    x += skip;
    y += skip * yinc;
    for (; x < xs; ++x, y += yinc) {
      const int64_t row = y >> 16;
      if (down ? row >= r1 : row < r0) break;
      if (row >= r0 && row < r1) t.bits[row * t.stride + x] = color;
    }
  }
}

void DrawScaledThinLine(const PixelRows& t, int x1, int y1, int x2, int y2, uint32_t color, int scale) {
  // The same test DrawThinLine makes on the 26.6 values, on whole pixels:
  // shifting both ends by whole pixels shifts every pixel of the line.
  const bool steep = std::llabs(int64_t{x2} - x1) < std::llabs(int64_t{y2} - y1);
  const int from = -((scale - 1) / 2);
  auto moved = [](int v, int d) { return static_cast<int>(std::clamp<int64_t>(int64_t{v} + d, INT32_MIN, INT32_MAX)); };
  for (int d = from; d < from + scale; ++d) {
    if (steep)
      DrawThinLine(t, moved(x1, d), y1, moved(x2, d), y2, color);
    else
      DrawThinLine(t, x1, moved(y1, d), x2, moved(y2, d), color);
  }
}

}  // namespace orbvue
