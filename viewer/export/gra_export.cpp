#include "gra_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "export/ball_colors.h"
#include "export/bmp.h"
#include "mainunit.h"
#include "render/draw_walk.h"
#include "render/legend_box.h"

namespace orbvue {

namespace {

// The page is A4 in hundredths of a millimetre.
constexpr int kPageWidth = 21000;
constexpr int kPageHeight = 29700;

// Page units per window pixel: the largest whole number that fits the client
// area on the page; 0 when none does.
int GraScale(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  return std::min(kPageWidth / width, kPageHeight / height);
}

std::string ScaleError(int width, int height) {
  return "The window is too large (or empty) for a GRA page: " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels.";
}

// Writes the walk as GRA commands: faces as polylines (dashed behind the
// molecules, solid in front), balls as a filled circle in their colour with a
// black outline, bonds as black lines. Labels are not drawn.
class GraPainter : public ScenePainter {
 public:
  GraPainter(TMainForm& form, const std::array<uint32_t, 16>& colors, int scale, std::string& out)
      : form_(form), colors_(colors), s_(scale), W_(form.host.ClientWidth()), H_(form.host.ClientHeight()),
        out_(out) {}

  // The solid line style; written once, after the rear faces.
  void SolidLine() {
    if (solid_) return;
    solid_ = true;
    Line("A,5,0,20,0,0,1000");
  }

  void Face(const Pixel c[4], bool back) override {
    if (!back) SolidLine();
    // The outline closes on its start corner. A corner without a projection
    // breaks it: the edges to it are left out, the next corner starts anew.
    bool penDown = false;
    for (int i = 0; i <= 4; ++i) {
      const Pixel& p = c[i % 4];
      if (!p.ok) {
        penDown = false;
        continue;
      }
      Point(penDown ? "T" : "M", p.x, p.y);
      penDown = true;
    }
  }

  void Ball(int x, int y, int radiusClass, int color) override {
    SolidLine();
    const std::vector<int32_t>& sizes = form_.Sprites.Balls.SpriteSize();
    if (radiusClass < 0 || radiusClass >= static_cast<int>(sizes.size()) || color < 0 || color > 15) return;
    const int64_t r = sizes[radiusClass] / 2;
    if (x + r < 0 || x - r > W_ || y + r < 0 || y - r > H_) return;
    const uint32_t c = colors_[color];
    Line("G,3," + std::to_string(c & 255) + "," + std::to_string((c >> 8) & 255) + "," +
         std::to_string((c >> 16) & 255));
    Circle(x, y, r, 1);
    Line("G,3,0,0,0");
    Circle(x, y, r, 0);
  }

  void Label(int, int, int) override {}

  void Bond(int x1, int y1, int x2, int y2, int, int) override {
    SolidLine();
    if (!Inside(x1, y1) && !Inside(x2, y2)) return;
    Point("M", x1, y1);
    Point("T", x2, y2);
  }

  // The legend box as the picture lays it out: filled in the background
  // colour and outlined in the foreground colour, the balls as the atoms'
  // balls, the labels in the foreground colour at the time text's size.
  void Legend(const LegendLayout& legend) {
    if (legend.rows.empty()) return;
    SolidLine();
    const int right = legend.left + legend.width - 1, bottom = legend.top + legend.height - 1;
    Color(legend.backColor);
    Rect(legend.left, legend.top, right, bottom, 1);
    Color(legend.foreColor);
    Rect(legend.left, legend.top, right, bottom, 0);
    for (const LegendRow& r : legend.rows) {
      Color(colors_[r.code & 15]);
      Circle(r.ballX, r.ballY, r.ballSize / 2, 1);
      Line("G,3,0,0,0");
      Circle(r.ballX, r.ballY, r.ballSize / 2, 0);
    }
    Color(legend.foreColor);
    Line("F" + std::string(kGraFont));
    // Hundredths of a point on the page for the picture's point size at 96
    // dpi: a pixel is s hundredths of a millimetre.
    Line("H,3," + std::to_string(std::lround(legend.fontSize * (96.0 / 72) * s_ * (72.0 / 2540) * 100)) + ",0,0");
    for (const LegendRow& r : legend.rows) {
      Point("M", r.textX, r.baseline);
      Line("S" + r.label);
    }
  }

 private:
  // Ngraph's name of its sans-serif face.
  static constexpr const char* kGraFont = "Sans-serif";

  void Color(uint32_t c) {
    Line("G,3," + std::to_string(c & 255) + "," + std::to_string((c >> 8) & 255) + "," + std::to_string((c >> 16) & 255));
  }

  void Rect(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int fill) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "B,5,%lld,%lld,%lld,%lld,%d\r\n", static_cast<long long>(x1 * s_),
                  static_cast<long long>(y1 * s_), static_cast<long long>(x2 * s_), static_cast<long long>(y2 * s_), fill);
    out_ += buf;
  }

  bool Inside(int x, int y) const { return x >= 0 && x <= W_ && y >= 0 && y <= H_; }

  void Line(const std::string& text) {
    out_ += text;
    out_ += "\r\n";
  }

  void Point(const char* command, int64_t x, int64_t y) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s,2,%lld,%lld\r\n", command, static_cast<long long>(x * s_),
                  static_cast<long long>(y * s_));
    out_ += buf;
  }

  void Circle(int64_t x, int64_t y, int64_t r, int fill) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "C,7,%lld,%lld,%lld,%lld,0,36000,%d\r\n", static_cast<long long>(x * s_),
                  static_cast<long long>(y * s_), static_cast<long long>(r * s_), static_cast<long long>(r * s_),
                  fill);
    out_ += buf;
  }

  TMainForm& form_;
  const std::array<uint32_t, 16>& colors_;
  const int64_t s_;
  const int W_, H_;
  std::string& out_;
  bool solid_ = false;
};

}  // namespace

std::string BuildGra(TMainForm& form, const std::array<uint32_t, 16>& colors, std::string& error) {
  const int W = form.host.ClientWidth(), H = form.host.ClientHeight();
  const int s = GraScale(W, H);
  if (s == 0) {
    error = ScaleError(W, H);
    return {};
  }
  std::string out;
  // Ngraph takes a file as a drawing only when its first line is exactly this.
  out += "%Ngraph GRAF\r\n";
  out += "%Creator: Orbvue.exe\r\n";
  out += "I,5,0,4000,21000,29700,10000\r\n";
  out += "V,5,0,4000,21000,29700,1\r\n";
  out += "G,3,0,0,0\r\n";
  out += "A,7,2,20,0,0,1000,100,200\r\n";  // dashed, for the rear faces
  GraPainter painter(form, colors, s, out);
  DrawWalk(form, painter, WalkMode::Export);
  painter.SolidLine();  // even when nothing followed the rear faces
  if (form.Opt.Legend) painter.Legend(LayoutLegend(form, W, H));
  out += "E,0\r\n";
  return out;
}

void TMainForm::SaveGRAMenuClick() {
  if (!TrajectoryOpen()) return;
  host.SetTimerEnabled(false);
  const auto path = host.ChooseSaveFile(SaveDialogFor("Save as GRA", "gra", 3, "qz.gra"));
  if (!path) return;
  SaveDialogFolder = FolderOf(*path);
  const int W = host.ClientWidth(), H = host.ClientHeight();
  if (GraScale(W, H) == 0) {
    host.Message(ScaleError(W, H), kMessageTitle, MessageIcon::Stop);
    return;
  }
  const bool colorBalls = host.AskYesNo("Color balls?", "Save GRA");
  const std::array<uint32_t, 16> colors = BallColorTable(*this, colorBalls);
  std::string error;
  const std::string text = BuildGra(*this, colors, error);
  if (text.empty()) {
    host.Message(error, kMessageTitle, MessageIcon::Stop);
    return;
  }
  if (!WriteFileBytes(*path, text.data(), text.size(), error)) host.Message(error, kMessageTitle, MessageIcon::Stop);
}

}  // namespace orbvue
