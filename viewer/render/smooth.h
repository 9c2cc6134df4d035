// Smooth edges (the View menu's Smooth, --antialias K): the picture is drawn
// at K times its size, zoom, pens and fonts, and each K x K block of that
// drawing is averaged into one pixel of the picture.
#pragma once

#include <QImage>

#include <cstdint>

#include "frame.h"

class QPainter;

namespace orbvue {

class TMainForm;

// The largest K: the drawing of a 1024 x 768 picture then takes 48 MiB.
inline constexpr int kMaxSmoothScale = 4;

// The K a W x H picture is drawn at when `asked` is wanted: the largest K up
// to `asked` (and kMaxSmoothScale) whose drawing stays within the pictures'
// side limit, kMaxPictureSide; 1 draws the picture itself.
int SmoothScaleFor(int asked, int W, int H);

// Each k x k block of `big` (at least k W x k H) to one pixel of the W x H
// `out` (RGB32 or ARGB32), every channel (sum + k k / 2) / (k k): integer
// arithmetic, halves rounded up. Rows in two parts, one on each core.
void AverageBlocks(const QImage& big, QImage& out, int k);

// Rows [y0, y1) of the output, pixel by pixel: the plain twin of the fast
// path, and the only path for k other than 2.
void AverageBlocksPlain(const uint32_t* big, int64_t bigStride, uint32_t* out, int64_t outStride, int W, int y0,
                        int y1, int k);
#if defined(__SSE2__)
// The same for k = 2, four output pixels a step with SSE2.
void AverageBlocks2Sse2(const uint32_t* big, int64_t bigStride, uint32_t* out, int64_t outStride, int W, int y0,
                        int y1);
#endif

// Makes the frame's smoothPicture k W x k H and gives k; 1 when k is 1 or
// when there is no memory for that picture (the picture is then drawn as it
// is, unsmoothed).
int PrepareSmoothPicture(FrameScratch& scratch, int k, int W, int H);

// The time text, at `scale` times its size and place.
void DrawTimeText(const TMainForm& form, QPainter& painter, const QImage& picture, int scale);

// RenderScene's picture drawn at `scale` times its size into the frame's
// smoothPicture (filled already) and averaged into form.BackBitmap (W x H).
FrameCounts DrawSmoothPicture(TMainForm& form, int scale);

}  // namespace orbvue
