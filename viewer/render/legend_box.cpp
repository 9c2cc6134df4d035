#include "legend_box.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>

#include "draw_walk.h"
#include "fonts.h"
#include "mainunit.h"
#include "sprites.h"

namespace orbvue {

namespace {

// What the default colours of qzconv mean: group 1 by its group-1
// neighbours, group 2 in colour 0.
const char* CoordinationLabel(int code) {
  switch (code) {
    case 15: return "0 bonds";
    case 14: return "1 bond";
    case 10: return "2 bonds";
    case 2: return "3 bonds";
    case 1: return "4 or more";
    case 0: return "group 2";
    default: return "";
  }
}

// A label as every painter can write it on one line: a legend file may hold
// any byte but the line end and the tab.
std::string Printable(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s;
}

}  // namespace

std::string TMainForm::LegendLabel(int code) const {
  if (code < 0 || code > 15) return "";
  const qz::Legend& l = Traj.Legend;
  // A legend file that names no colour (only the time unit) labels none.
  const bool named = Traj.LegendFile == qz::LegendFound::Read &&
                     std::any_of(l.named.begin(), l.named.end(), [](bool b) { return b; });
  if (named) return l.named[code] ? l.labels[code] : "";
  return CoordinationLabel(code);
}

std::array<bool, 16> DrawnColorCodes(const TMainForm& form, int W, int H) {
  std::array<bool, 16> used{};
  // The render has decided the fixed slice already (AtomShown).
  const DrawSwitches s = DrawSwitchesOf(form, WalkMode::Export);
  const Camera& cam = form.Cam;
  const int32_t atoms = form.Traj.AtomTotal;
  for (int32_t p = 0; p < atoms; ++p) {
    const qz::AtomRecord& a = form.Buf.AtomRecs[p];
    if (a.ColorCode > 15 || used[a.ColorCode] || !s.molColorShown[a.ColorCode]) continue;
    const ViewPoint vp = ViewTransform(cam, a.X, a.Y, a.Z);
    int32_t x = 0, y = 0;
    if (AtomShows(s, a.ColorCode, form.Vis.AtomShown.data(), p, vp.d) && ProjectPoint(cam, vp, W, H, x, y))
      used[a.ColorCode] = true;
  }
  return used;
}

LegendLayout LayoutLegend(const TMainForm& form, int W, int H) {
  LegendLayout out;
  if (!form.Opt.Legend || !form.TrajectoryOpen()) return out;
  out.foreColor = form.View.ForeColor;
  out.backColor = form.View.BackColor;
  out.fontSize = form.View.TimeFontSize;
  const std::array<bool, 16> used = DrawnColorCodes(form, W, H);
  if (std::none_of(used.begin(), used.end(), [](bool b) { return b; })) return out;

  // Measured on a 96 dpi device, the pictures' and the metafile's.
  QImage device(1, 1, QImage::Format_RGB32);
  device.setDotsPerMeterX(3780);
  device.setDotsPerMeterY(3780);
  const QFontMetrics fm(CanvasFont(out.fontSize), &device);
  const int line = std::max(fm.height(), 1);
  const int pad = std::max(2, line / 4);
  const int ball = std::max(1, fm.ascent() * 3 / 4) | 1;  // odd, as sprites are
  int textWidth = 0;
  for (int code = 0; code < 16; ++code) {
    if (!used[code]) continue;
    LegendRow row;
    row.code = code;
    const std::string label = form.LegendLabel(code);
    row.label = Printable(label.empty() ? "color " + std::to_string(code) : label);
    textWidth = std::max(textWidth, fm.horizontalAdvance(QString::fromStdString(row.label)));
    out.rows.push_back(std::move(row));
  }
  const int rows = static_cast<int>(out.rows.size());
  out.width = pad + ball + pad + textWidth + pad;
  out.height = pad + rows * line + pad;
  out.left = pad;
  out.top = H - pad - out.height;
  for (int i = 0; i < rows; ++i) {
    LegendRow& r = out.rows[static_cast<size_t>(i)];
    const int rowTop = out.top + pad + i * line;
    r.ballSize = ball;
    r.ballX = out.left + pad + ball / 2;
    r.ballY = rowTop + line / 2;
    r.textX = out.left + pad + ball + pad;
    r.textTop = rowTop;
    r.baseline = rowTop + fm.ascent();
  }
  return out;
}

void DrawLegend(const LegendLayout& legend, const BallSprites& balls, QImage& picture, QPainter& painter,
                int scale) {
  if (legend.rows.empty()) return;
  const int k = scale;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  const QColor fore = QColor::fromRgb(ToQRgb(legend.foreColor));
  const int left = legend.left * k, top = legend.top * k, width = legend.width * k, height = legend.height * k;
  painter.fillRect(left, top, width, height, QColor::fromRgb(ToQRgb(legend.backColor)));
  if (k == 1) {
    painter.setPen(fore);
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen covers the right and bottom edges one pixel further out.
    painter.drawRect(legend.left, legend.top, legend.width - 1, legend.height - 1);
  } else {
    // The frame's one window pixel, K pixels wide on each side.
    painter.fillRect(left, top, width, k, fore);
    painter.fillRect(left, top + height - k, width, k, fore);
    painter.fillRect(left, top, k, height, fore);
    painter.fillRect(left + width - k, top, k, height, fore);
  }
  // The balls go straight into the pixels, as the frame's do.
  for (const LegendRow& r : legend.rows)
    balls.Draw(picture, r.ballSize * k, r.code, (r.ballX - r.ballSize / 2) * k, (r.ballY - r.ballSize / 2) * k);
  painter.setFont(CanvasFont(legend.fontSize, k));
  for (const LegendRow& r : legend.rows)
    painter.drawText(TextPoint(int64_t{r.textX} * k, int64_t{r.baseline} * k), QString::fromStdString(r.label));
  painter.restore();
}

}  // namespace orbvue
