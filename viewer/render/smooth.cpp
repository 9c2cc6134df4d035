/*
 * Draws the scene at several times its size and shrinks it into the window's picture by averaging
 * blocks of pixels. RenderScene picks a scale, has the large picture made, fills it with the
 * background and then has it drawn and averaged into BackBitmap. The large picture and its ball
 * sprites live in the form's FrameScratch and carry over between frames. When the scale comes back
 * as 1, the caller draws straight into BackBitmap instead.
 */
#include "smooth.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fonts.h"
#include "legend_box.h"
#include "mainunit.h"
#include "sprites.h"
#include "worker.h"

namespace orbvue {

int SmoothScaleFor(int asked, int W, int H) {
  int k = std::clamp(asked, 1, kMaxSmoothScale);
  while (k > 1 && (int64_t{W} * k > kMaxPictureSide || int64_t{H} * k > kMaxPictureSide)) --k;
  return k;
}

void AverageBlocksPlain(const uint32_t* big, int64_t bigStride, uint32_t* out, int64_t outStride, int W, int y0,
                        int y1, int k) {
  // Adding half before dividing rounds to nearest: for k = 3, n is 9 and half 4, so a sum of 13
  // gives 1 and 14 gives 2.
  const uint32_t n = static_cast<uint32_t>(k * k), half = n / 2;
  for (int y = y0; y < y1; ++y) {
    const uint32_t* top = big + int64_t{y} * k * bigStride;
    uint32_t* o = out + int64_t{y} * outStride;
    for (int x = 0; x < W; ++x) {
      uint32_t sum[4] = {0, 0, 0, 0};
      for (int r = 0; r < k; ++r) {
        const uint32_t* p = top + r * bigStride + int64_t{x} * k;
        for (int c = 0; c < k; ++c)
          for (int ch = 0; ch < 4; ++ch) sum[ch] += (p[c] >> (8 * ch)) & 0xffu;
      }
      uint32_t v = 0;
      for (int ch = 0; ch < 4; ++ch) v |= ((sum[ch] + half) / n) << (8 * ch);
      o[x] = v;
    }
  }
}

#if defined(__SSE2__)
void AverageBlocks2Sse2(const uint32_t* big, int64_t bigStride, uint32_t* out, int64_t outStride, int W, int y0,
                        int y1) {
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  // Two source pixels' channels summed over their 2 x 2 block, as eight 16-bit lanes.
  auto blocks = [&](const uint32_t* a, const uint32_t* b) {
    const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(pa, zero), _mm_unpacklo_epi8(pb, zero));  // pixels 0, 1
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(pa, zero), _mm_unpackhi_epi8(pb, zero));  // pixels 2, 3
    // Pairs pixels 0 and 2 with 1 and 3, so each half of the result sums one block. The largest
    // value, 4 x 255 + 2 = 1022, fits 16 bits.
    const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
    return _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
  };
  for (int y = y0; y < y1; ++y) {
    const uint32_t* a = big + int64_t{2} * y * bigStride;
    const uint32_t* b = a + bigStride;
    uint32_t* o = out + int64_t{y} * outStride;
    int x = 0;
    for (; x + 4 <= W; x += 4) {
      const __m128i first = blocks(a + 2 * x, b + 2 * x), second = blocks(a + 2 * x + 4, b + 2 * x + 4);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm_packus_epi16(first, second));
    }
    // a, b and o already point at row y, so the plain version is given rows 0 to 1. With W = 10 it
    // does the last two pixels.
    if (x < W) {
      // The last pixels of the row, the plain way.
      AverageBlocksPlain(a + 2 * x, bigStride, o + x, outStride, W - x, 0, 1, 2);
    }
  }
}
#endif

void AverageBlocks(const QImage& big, QImage& out, int k) {
  const int W = out.width(), H = out.height();
  const uint32_t* src = reinterpret_cast<const uint32_t*>(big.constBits());
  // Taken before the parts start, since bits() may detach the image and move its pixels.
  uint32_t* dst = reinterpret_cast<uint32_t*>(out.bits());
  const int64_t srcStride = big.bytesPerLine() / 4, dstStride = out.bytesPerLine() / 4;
  ForParts(2, [&](int part) {
    // Neighbouring parts share a bound, so no row is missed or written twice: H = 7 splits into
    // rows 0-2 and 3-6.
    const int y0 = static_cast<int>(int64_t{H} * part / 2), y1 = static_cast<int>(int64_t{H} * (part + 1) / 2);
#if defined(__SSE2__)
    if (k == 2) {
      AverageBlocks2Sse2(src, srcStride, dst, dstStride, W, y0, y1);
      return;
    }
#endif
    AverageBlocksPlain(src, srcStride, dst, dstStride, W, y0, y1, k);
  });
}

int PrepareSmoothPicture(FrameScratch& s, int k, int W, int H) {
  if (k <= 1) {
    s.smoothPicture = QImage();  // not kept while unused: it is large
    return 1;
  }
  QImage& big = s.smoothPicture;
  if (big.width() != W * k || big.height() != H * k) {
    // Frees the old picture first, so that two large ones are never held at once.
    big = QImage();
    big = NewPicture(W * k, H * k);
  }
  return big.isNull() ? 1 : k;
}

void DrawTimeText(const TMainForm& f, QPainter& painter, const QImage& picture, int scale) {
  const QString text = QString::fromStdString(f.TimeText());
  painter.setFont(CanvasFont(f.View.TimeFontSize, scale));
  const QFontMetrics fm(painter.font(), &picture);
  painter.setPen(QColor::fromRgb(ToQRgb(f.View.ForeColor)));
  // TimePosX is the text's right edge and TimePosY its top. The advance comes from the scaled
  // font, so it is not multiplied again.
  const QPoint at = TextPoint(int64_t{f.View.TimePosX} * scale - fm.horizontalAdvance(text),
                              int64_t{f.View.TimePosY} * scale + fm.ascent());
  painter.drawText(at, text);
}

FrameCounts DrawSmoothPicture(TMainForm& f, int scale) {
  FrameScratch& s = *f.Frame;
  QImage& big = s.smoothPicture;
  // The camera of the larger picture: its zoom, and with it the pixels of
  // the shifts, `scale` times the window's.
  Camera cam = f.Cam;
  cam.Magnification = static_cast<float>(static_cast<double>(f.Cam.Magnification) * scale);
  // Built after the zoom is set, as ball sizes follow PixelScale. A separate set leaves the sizes
  // in f.Sprites.Balls as they are.
  s.smoothBalls.Build(f.Sprites.BallBitmap, cam.PixelScale(), f.View.BallMag, f.Traj.RadiusClass);
  FrameInput in = FrameInputOf(f);
  // A pointer to the local camera: `in` must not be used after this function returns.
  in.cam = &cam;
  in.balls = &s.smoothBalls;
  in.switches.scale = scale;
  FrameCounts counts;
  {
    // The inner scope ends the painter before AverageBlocks reads the pixels.
    QPainter painter(&big);
    counts = DrawFrame(in, s, big, painter);
    if (f.Opt.DispTime) DrawTimeText(f, painter, big, scale);
    if (f.Opt.Legend)
      DrawLegend(LayoutLegend(f, f.BackBitmap.width(), f.BackBitmap.height()), f.Sprites.Balls, big, painter, scale);
  }
  AverageBlocks(big, f.BackBitmap, scale);
  return counts;
}

}  // namespace orbvue
