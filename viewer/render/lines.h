// One-pixel lines drawn straight into a 32-bit picture, pixel for pixel as
// QPainter draws them with a pen of width 0 or 1 (no antialiasing, square
// caps): the end points are clipped to the picture with one pixel to spare
// in floating point, turned into 26.6 fixed point, and stepped along the
// major axis in 16.16 fixed point with the half-pixel caps added at both
// ends. Only rows rowBegin .. rowEnd - 1 are written, so that two threads can
// draw the same line into two bands of one picture.
#pragma once

#include <cstdint>

namespace orbvue {

struct PixelRows {
  uint32_t* bits = nullptr;
  int64_t stride = 0;  // in pixels
  int width = 0, height = 0;
  int rowBegin = 0, rowEnd = 0;  // the band written
};

void DrawThinLine(const PixelRows& target, int x1, int y1, int x2, int y2, uint32_t color);

// A one-pixel line of a picture drawn `scale` times larger (Smooth): `scale`
// one-pixel lines side by side, one pixel apart across the line's major axis
// (rows for a shallow line, columns for a steep one), from -(scale - 1) / 2
// on, so that the picture averaged down holds a line one pixel wide.
void DrawScaledThinLine(const PixelRows& target, int x1, int y1, int x2, int y2, uint32_t color, int scale);

}  // namespace orbvue
