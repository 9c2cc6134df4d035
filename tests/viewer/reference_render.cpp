/*
 * Computes a depth key for each atom and bond, sorts the records far to near and paints them into
 * a fresh image. DrawReference lends its order, keys and slice flags to the form, lets DrawWalk
 * call RasterPainter for each shape, then puts the form's state back. Because the form is changed
 * in between, nothing else may render or read it during the call. The time text goes on last, over
 * the scene.
 */
#include "reference_render.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "draw_walk.h"
#include "fonts.h"
#include "mainunit.h"

namespace orbvue::testing {

namespace {

struct SortEntry {
  float key;
  int32_t index;
};

// Partition sort, descending, middle pivot, as RenderScene sorted before.
void SortDescending(SortEntry* a, int64_t lo, int64_t hi) {
  // Recurses into the smaller part and loops on the larger one, so the stack depth stays
  // logarithmic even for badly split input.
  while (lo < hi) {
    // The pivot key is copied because the swaps below may move its entry.
    const float k = a[(lo + hi) / 2].key;
    int64_t i = lo, j = hi;
    while (i <= j) {
      while (a[i].key > k) ++i;
      while (a[j].key < k) --j;
      // Equal keys are swapped as well, so the sort is not stable: two entries A, B with the same
      // key come out as B, A. The order of ties therefore depends on the start order.
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    }
    if (j - lo < hi - i) {
      if (lo < j) SortDescending(a, lo, j);
      lo = i;
    } else {
      if (i < hi) SortDescending(a, i, hi);
      hi = j;
    }
  }
}

// Balls blitted, everything else through QPainter, one call per shape.
class RasterPainter : public ScenePainter {
 public:
  RasterPainter(TMainForm& form, QImage& image, QPainter& painter) : form_(form), image_(image), painter_(painter) {
    painter_.setFont(CanvasFont(12));
    ascent_ = QFontMetrics(painter_.font(), &image_).ascent();
  }
  // The modulo joins corner 3 back to corner 0. An edge is left out when either end has no
  // projection, while the other edges of the face are still drawn.
  void Face(const Pixel c[4], bool) override {
    SetPen(ToQRgb(form_.View.ForeColor), 1);
    for (int i = 0; i < 4; ++i) {
      const Pixel& a = c[i];
      const Pixel& b = c[(i + 1) % 4];
      if (a.ok && b.ok) painter_.drawLine(a.x, a.y, b.x, b.y);
    }
  }
  void Ball(int x, int y, int radiusClass, int color) override {
    // Halving rounds down, so a 5-pixel sprite starts at x - 2 and its middle pixel lands on x.
    const Sprite& s = form_.Sprites.Balls.Get(radiusClass, color);
    BlitSprite(image_, s, x - s.size / 2, y - s.size / 2);
  }
  void Label(int x, int y, int number) override {
    SetPen(ToQRgb(form_.View.ForeColor), 1);
    // QPainter places text by its baseline, while y is the top of the label, hence the added
    // ascent.
    painter_.drawText(QPoint(x, y + ascent_), QString::number(number));
  }
  void Bond(int x1, int y1, int x2, int y2, int group, int width) override {
    SetPen(ToQRgb(form_.Traj.BondColor[group]), width);
    painter_.drawLine(x1, y1, x2, y2);
  }

 private:
  void SetPen(QRgb color, int width) {
    QPen pen{QColor::fromRgb(color)};
    // Qt draws a pen of width 0 one pixel wide, so a thin bond whose scaled width truncates to 0
    // stays visible; negative widths are raised to that.
    pen.setWidth(std::max(width, 0));
    painter_.setPen(pen);
  }
  TMainForm& form_;
  QImage& image_;
  QPainter& painter_;
  int ascent_ = 0;
};

}  // namespace

ReferenceFrame DrawReference(TMainForm& f, std::vector<int32_t> startOrder, bool fixSliceNow,
                             const std::vector<uint8_t>& atomShown, bool tiesInRecordOrder) {
  ReferenceFrame r;
  const int32_t atoms = f.Traj.AtomTotal;
  // startOrder must hold each index from 0 to AtomTotal + BondTotal - 1 once: its size sets the
  // length of the key table, which the loops below fill without a bounds check.
  const size_t n = startOrder.size();
  r.keys.resize(n);
  const int32_t* eye = f.Cam.EyePos;
  for (int32_t i = 0; i < atoms; ++i) {
    const qz::AtomRecord& a = f.Buf.AtomRecs[i];
    // Widened before subtracting, since 2000000000 - (-2000000000) does not fit in 32 bits.
    const double dx = static_cast<double>(int64_t{a.X} - eye[0]);
    const double dy = static_cast<double>(int64_t{a.Y} - eye[1]);
    const double dz = static_cast<double>(int64_t{a.Z} - eye[2]);
    r.keys[i] = static_cast<float>(dx * dx + dy * dy + dz * dz);
  }
  for (int32_t j = 0; j < f.Traj.BondTotal; ++j) {
    const qz::BondRecord& b = f.Buf.BondRecs[j];
    const bool valid = b.Atom1 >= 1 && b.Atom1 <= atoms && b.Atom2 >= 1 && b.Atom2 <= atoms;
    // Bonds name atoms from 1, and a bad number must be caught before it is used as an index. Atom
    // keys of 100 and 300 give the bond 200; an empty or invalid bond gets 0 and sorts to the near
    // end.
    r.keys[atoms + j] = b.BondCode == qz::kEmptyBond || !valid
                            ? 0.0f
                            : static_cast<float>(0.5 * static_cast<double>(r.keys[b.Atom1 - 1]) +
                                                 0.5 * static_cast<double>(r.keys[b.Atom2 - 1]));
  }
  std::vector<SortEntry> e(n);
  for (size_t i = 0; i < n; ++i) e[i] = {r.keys[startOrder[i]], startOrder[i]};
  if (n > 1) SortDescending(e.data(), 0, static_cast<int64_t>(n) - 1);
  if (tiesInRecordOrder)
    for (size_t i = 0; i < n;) {
      size_t k = i + 1;
      while (k < n && e[k].key == e[i].key) ++k;
      // Only the run from i up to k shares a key, so reordering it by record index leaves the
      // far-to-near order intact.
      std::sort(e.begin() + i, e.begin() + k, [](const SortEntry& a, const SortEntry& b) { return a.index < b.index; });
      i = k;
    }
  r.order.resize(n);
  for (size_t i = 0; i < n; ++i) r.order[i] = e[i].index;

  // The walk reads the state: lend it the reference's order, keys and slice.
  const auto order = f.Buf.DrawOrder;
  const auto keys = f.Buf.DepthKey;
  const std::vector<uint8_t> shown = f.Vis.AtomShown;
  const int64_t sorted = f.Buf.SortedEntries;
  const int32_t mols = f.Buf.VisibleMolCount, bondsCounted = f.Buf.VisibleBondCount;
  const bool fixNow = f.View.FixSliceNow;
  f.Buf.DrawOrder.assign(r.order.begin(), r.order.end());
  f.Buf.DepthKey.assign(r.keys.begin(), r.keys.end());
  f.Buf.SortedEntries = static_cast<int64_t>(n);
  f.Vis.AtomShown = atomShown;
  f.View.FixSliceNow = fixSliceNow;
  // Zeroed so that the counts read after the walk owe nothing to the last render.
  f.Buf.VisibleMolCount = f.Buf.VisibleBondCount = 0;

  r.picture = QImage(f.BackBitmap.size(), QImage::Format_RGB32);
  r.picture.fill(ToQRgb(f.View.BackColor));
  {
    // The enclosing block ends the painter before the picture is returned.
    QPainter painter(&r.picture);
    RasterPainter raster(f, r.picture, painter);
    DrawWalk(f, raster, WalkMode::Render);
    if (f.Opt.DispTime) {
      const QString text = QString::fromStdString(f.TimeText());
      painter.setFont(CanvasFont(f.View.TimeFontSize));
      const QFontMetrics fm(painter.font(), &r.picture);
      painter.setPen(QColor::fromRgb(ToQRgb(f.View.ForeColor)));
      // TimePosX is the right edge: at 400, a text 60 pixels wide starts at 340.
      painter.drawText(QPoint(f.View.TimePosX - fm.horizontalAdvance(text), f.View.TimePosY + fm.ascent()), text);
    }
  }
  r.molCount = f.Buf.VisibleMolCount;
  r.bondCount = f.Buf.VisibleBondCount;
  // Must be read before the restore below, which overwrites the flags the walk may have changed.
  r.atomShown = f.Vis.AtomShown;

  // A return added before this point would leave the form with the reference's order, keys and
  // flags.
  f.Buf.DrawOrder = order;
  f.Buf.DepthKey = keys;
  f.Buf.SortedEntries = sorted;
  f.Vis.AtomShown = shown;
  f.View.FixSliceNow = fixNow;
  f.Buf.VisibleMolCount = mols;
  f.Buf.VisibleBondCount = bondsCounted;
  return r;
}

}  // namespace orbvue::testing
