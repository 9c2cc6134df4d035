/*
 * Turns two opaque renderings of one scene into a picture with alpha. Render draws the scene
 * through the form twice and copies the first pass aside, because the second draws into the same
 * BackBitmap; Combine then works pixel by pixel on the pair. The result stays in a buffer owned by
 * the object and is returned by reference.
 */
#include "picture_alpha.h"

#include <algorithm>
#include <cstring>

#include "mainunit.h"

namespace orbvue {

QImage& PictureAlpha::Render(TMainForm& form, bool readScene) {
  const uint32_t back = form.View.BackColor;
  form.View.BackColor = Rgb(0, 0, 0);
  form.RenderScene(readScene);
  if (form.Buf.SceneReadFailed) {  // nothing new was drawn
    form.View.BackColor = back;
    return out_;
  }
  const QImage& first = form.BackBitmap;
  if (onBlack_.size() != first.size() || onBlack_.format() != first.format())
    onBlack_ = QImage(first.size(), first.format());
  for (int y = 0; y < first.height(); ++y)
    std::memcpy(onBlack_.scanLine(y), first.constScanLine(y), static_cast<size_t>(first.width()) * 4);
  form.View.BackColor = Rgb(255, 255, 255);
  // The scene read by the first pass is used again, so both passes show the same atoms and differ
  // only in the background.
  form.RenderScene(false);
  form.View.BackColor = back;
  Combine(onBlack_, form.BackBitmap, out_);
  return out_;
}

void PictureAlpha::Combine(const QImage& onBlack, const QImage& onWhite, QImage& out) {
  if (out.size() != onBlack.size() || out.format() != QImage::Format_ARGB32)
    out = QImage(onBlack.size(), QImage::Format_ARGB32);
  for (int y = 0; y < onBlack.height(); ++y) {
    const QRgb* b = reinterpret_cast<const QRgb*>(onBlack.constScanLine(y));
    const QRgb* w = reinterpret_cast<const QRgb*>(onWhite.constScanLine(y));
    QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < onBlack.width(); ++x) {
      // On black a pixel is a*c, on white a*c + (1-a)*255: the difference is
      // the background's share. Channels differ only by rounding.
      const int spread = std::max({qRed(w[x]) - qRed(b[x]), qGreen(w[x]) - qGreen(b[x]), qBlue(w[x]) - qBlue(b[x]), 0});
      const int a = 255 - std::min(spread, 255);
      if (a == 0) {
        o[x] = 0;
      } else if (a == 255) {
        o[x] = b[x] | 0xff000000u;
      } else {
        // Divides the alpha out of the black pass, rounded to nearest: black 100 and white 155
        // give a = 200 and (25500 + 100) / 200 = 128. The cap holds channels that rounding left
        // above a.
        auto un = [a](int v) { return std::min(255, (v * 255 + a / 2) / a); };
        o[x] = qRgba(un(qRed(b[x])), un(qGreen(b[x])), un(qBlue(b[x])), a);
      }
    }
  }
}

}  // namespace orbvue
