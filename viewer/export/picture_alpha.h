// Pictures with a transparent background (--transparent). The scene is drawn
// twice, on black and on white: where the two agree the pixel is the
// picture's own (alpha 255), where they differ by the full range it is
// background (alpha 0), and the edges of smoothed text in between get the
// coverage and colour that composite back to the ordinary picture.
#pragma once

#include <QImage>

namespace orbvue {

class TMainForm;

class PictureAlpha {
 public:
  // Renders the current scene (reading it when `readScene`) and returns the
  // picture as ARGB32, the caller's to keep (the next render makes another).
  // The form's background colour is restored afterwards; its BackBitmap
  // holds the picture on white.
  QImage& Render(TMainForm& form, bool readScene);

  // The transparent picture from the same scene drawn on black and on white.
  static void Combine(const QImage& onBlack, const QImage& onWhite, QImage& out);

 private:
  QImage onBlack_, out_;  // reused from frame to frame
};

}  // namespace orbvue
