// The legend box: a ball and a label for each colour the picture shows, in
// the bottom-left corner (the time text keeps the top right). Laid out once
// per picture by LayoutLegend; the raster picture (DrawLegend), the metafile
// and the GRA drawing each draw that layout, last, over everything else.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QImage;
class QPainter;

namespace orbvue {

class TMainForm;
class BallSprites;

struct LegendRow {
  int code = 0;        // the atom colour code, 0..15
  std::string label;   // printable: control characters shown as '?'
  int ballX = 0, ballY = 0;  // the ball's centre, window pixels
  int ballSize = 1;          // its odd edge; radius ballSize / 2
  int textX = 0, textTop = 0, baseline = 0;
};

struct LegendLayout {
  // The box in window pixels: filled in the background colour, outlined in
  // the foreground colour on its outermost pixels.
  int left = 0, top = 0, width = 0, height = 0;
  uint32_t foreColor = 0, backColor = 0;  // 0x00BBGGRR
  int fontSize = 0;                       // points, the time text's
  std::vector<LegendRow> rows;            // in code order; none: no box
};

// The colour codes of the atoms a render of the current state draws: those
// the drawing rules show that have a pixel.
std::array<bool, 16> DrawnColorCodes(const TMainForm& form, int W, int H);

// The legend of a W x H picture of the current state: no rows when the
// legend is off or no atom shows.
LegendLayout LayoutLegend(const TMainForm& form, int W, int H);

// The box into `picture` (RGB32), on which `painter` is open: balls from the
// sprite sheet at the row's edge, text in the picture's font. With `scale`
// K > 1 the picture is the K-times one of the smooth drawing: every length,
// the frame's pen and the font K times the layout's.
void DrawLegend(const LegendLayout& legend, const BallSprites& balls, QImage& picture, QPainter& painter,
                int scale = 1);

}  // namespace orbvue
