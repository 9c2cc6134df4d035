// Copy EMF: the view as an enhanced metafile, on the clipboard and, when
// asked, in a file. libUEMF builds every record; its trackers keep the
// growing file (EMFTRACK) and the object numbers (EMFHANDLES).

#include "emf_export.h"

#include <QFontMetrics>
#include <QImage>
#include <QString>

#include <uemf.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "draw_walk.h"
#include "export/ball_colors.h"
#include "export/bmp.h"
#include "fonts.h"
#include "legend_box.h"
#include "mainunit.h"

namespace orbvue {

namespace {

// Logical units are pixels of a 96 dpi device.
constexpr int kDpi = 96;
// The reference device of the header: 1920 x 1440 pixels on 508 x 381 mm is
// exactly 96 dpi.
constexpr int32_t kDevicePixels[2] = {1920, 1440};
constexpr int32_t kDeviceMillimetres[2] = {508, 381};

U_COLORREF ColorRef(uint32_t bgr) {
  return U_RGB(static_cast<uint8_t>(bgr & 0xff), static_cast<uint8_t>((bgr >> 8) & 0xff),
               static_cast<uint8_t>((bgr >> 16) & 0xff));
}

U_POINTL Point(int x, int y) { return U_POINTL{x, y}; }

// Sums of positions near the integer limit, held to 32 bits: such shapes lie
// far outside the picture wherever they are put.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Hundredths of a millimetre for a length in 96 dpi pixels.
int32_t HundredthsOfMm(int pixels) { return static_cast<int32_t>(std::lround(pixels * 2540.0 / kDpi)); }

// One metafile under construction.
class EmfFile {
 public:
  EmfFile() {
    // The tracker writes the finished file to a stream of its own; the bytes
    // are taken from its buffer, so that stream is the null device.
    if (emf_start("/dev/null", 1 << 14, 1 << 14, &track_) != 0)
      throw std::runtime_error("The metafile could not be started.");
    if (emf_htable_create(64, 64, &handles_) != 0) {
      Release();
      throw std::bad_alloc();
    }
  }
  ~EmfFile() { Release(); }
  EmfFile(const EmfFile&) = delete;
  EmfFile& operator=(const EmfFile&) = delete;

  // Appends a record from one of libUEMF's builders. They return null only
  // when memory runs out or for a handle the table does not hold.
  void Add(char* record) {
    if (!record) throw std::bad_alloc();
    if (emf_append(reinterpret_cast<U_ENHMETARECORD*>(record), track_, 1) != 0) {
      std::free(record);
      throw std::bad_alloc();
    }
  }

  EMFHANDLES* Handles() { return handles_; }

  // The end-of-file record, the header's counts, and the bytes.
  std::vector<uint8_t> Finish() {
    Add(U_EMREOF_set(0, nullptr, track_));
    if (emf_finish(track_, handles_) != 0) throw std::runtime_error("The metafile could not be finished.");
    const auto* bytes = reinterpret_cast<const uint8_t*>(track_->buf);
    return std::vector<uint8_t>(bytes, bytes + track_->used);
  }

 private:
  void Release() {
    if (track_) {
      if (track_->fp) std::fclose(track_->fp);
      track_->fp = nullptr;
      emf_free(&track_);
    }
    if (handles_) emf_htable_free(&handles_);
  }

  EMFTRACK* track_ = nullptr;
  EMFHANDLES* handles_ = nullptr;
};

// Draws what the walk decides: black outlines and lines, balls filled in the
// colour table's colours. Pens and brushes are made when the drawing needs
// another one; the one they replace is deleted.
class EmfPainter : public ScenePainter {
 public:
  EmfPainter(EmfFile& file, const std::vector<int32_t>& spriteSize, const std::array<uint32_t, 16>& colors)
      : file_(file), spriteSize_(spriteSize), colors_(colors) {}

  void Face(const Pixel c[4], bool back) override {
    UsePen(back ? U_PS_DOT : U_PS_SOLID, 1);
    bool atStart = false;  // the current position is the start of this edge
    for (int i = 0; i < 4; ++i) {
      const Pixel& a = c[i];
      const Pixel& b = c[(i + 1) % 4];
      if (!a.ok || !b.ok) {
        atStart = false;
        continue;
      }
      if (!atStart) file_.Add(U_EMRMOVETOEX_set(Point(a.x, a.y)));
      file_.Add(U_EMRLINETO_set(Point(b.x, b.y)));
      atStart = true;
    }
  }

  void Ball(int x, int y, int radiusClass, int color) override {
    if (radiusClass < 0 || radiusClass >= static_cast<int>(spriteSize_.size())) return;
    const int64_t r = spriteSize_[radiusClass] / 2;
    UsePen(U_PS_SOLID, 1);
    UseBrush(colors_[color & 15]);
    file_.Add(U_EMRELLIPSE_set(U_RECTL{Clamp32(x - r - 1), Clamp32(y - r - 1), Clamp32(x + r + 1), Clamp32(y + r + 1)}));
  }

  void Label(int, int, int) override {}  // numbers are not part of the metafile

  void Bond(int x1, int y1, int x2, int y2, int, int width) override {
    UsePen(U_PS_SOLID, std::max(width, 0));  // 0: the thinnest line
    file_.Add(U_EMRMOVETOEX_set(Point(x1, y1)));
    file_.Add(U_EMRLINETO_set(Point(x2, y2)));
  }

  // The legend's box, outlined in `line` and filled in `fill` (0x00BBGGRR),
  // over the pixels left..right, top..bottom.
  void Box(int left, int top, int right, int bottom, uint32_t line, uint32_t fill) {
    UsePen(U_PS_SOLID, 1, line);
    UseBrush(fill);
    file_.Add(U_EMRRECTANGLE_set(U_RECTL{left, top, right, bottom}));
  }

  // A legend ball of edge `size`, drawn as the atoms' balls are.
  void LegendBall(int x, int y, int size, int color) {
    const int64_t r = size / 2;
    UsePen(U_PS_SOLID, 1);
    UseBrush(colors_[color & 15]);
    file_.Add(U_EMRELLIPSE_set(U_RECTL{Clamp32(x - r - 1), Clamp32(y - r - 1), Clamp32(x + r + 1), Clamp32(y + r + 1)}));
  }

  // For text: no fill behind it.
  void UseNoBrush() {
    file_.Add(selectobject_set(U_NULL_BRUSH, file_.Handles()));
    DeleteBrush();
  }

  // Stock objects back in, ours deleted.
  void Release() {
    file_.Add(selectobject_set(U_BLACK_PEN, file_.Handles()));
    if (pen_) file_.Add(deleteobject_set(&pen_, file_.Handles()));
    file_.Add(selectobject_set(U_WHITE_BRUSH, file_.Handles()));
    DeleteBrush();
  }

 private:
  // Widths of 0 and 1 are the one-pixel cosmetic pens. A wider one is made
  // geometric with round ends, which is what a solid pen of that width is;
  // readers that take every plain pen for a cosmetic one keep its width.
  void UsePen(uint32_t style, int width, uint32_t color = 0) {
    if (pen_ && style == penStyle_ && width == penWidth_ && color == penColor_) return;
    uint32_t made = 0;
    if (width <= 1) {
      file_.Add(createpen_set(&made, file_.Handles(), logpen_set(style, U_POINT{width, 0}, ColorRef(color))));
    } else {
      PU_EXTLOGPEN pen = extlogpen_set(U_PS_GEOMETRIC | style | U_PS_ENDCAP_ROUND | U_PS_JOIN_ROUND,
                                       static_cast<uint32_t>(width), U_BS_SOLID, ColorRef(color), 0, 0, nullptr);
      if (!pen) throw std::bad_alloc();
      char* record = extcreatepen_set(&made, file_.Handles(), nullptr, 0, nullptr, pen);
      std::free(pen);
      file_.Add(record);
    }
    file_.Add(selectobject_set(made, file_.Handles()));
    if (pen_) file_.Add(deleteobject_set(&pen_, file_.Handles()));
    pen_ = made;
    penStyle_ = style;
    penWidth_ = width;
    penColor_ = color;
  }

  void UseBrush(uint32_t color) {
    if (brush_ && color == brushColor_) return;
    uint32_t made = 0;
    file_.Add(createbrushindirect_set(&made, file_.Handles(), logbrush_set(U_BS_SOLID, ColorRef(color), 0)));
    file_.Add(selectobject_set(made, file_.Handles()));
    DeleteBrush();
    brush_ = made;
    brushColor_ = color;
  }

  void DeleteBrush() {
    if (brush_) file_.Add(deleteobject_set(&brush_, file_.Handles()));
  }

  EmfFile& file_;
  const std::vector<int32_t>& spriteSize_;
  const std::array<uint32_t, 16>& colors_;
  uint32_t pen_ = 0, penStyle_ = 0, penColor_ = 0;
  int penWidth_ = 0;
  uint32_t brush_ = 0, brushColor_ = 0;
};

// `text` in `font` (measured by `fm` on the metafile's 96 dpi) with its
// top-left corner at (left, top), in `color` (0x00BBGGRR), nothing behind it.
void AddText(EmfFile& file, EmfPainter& painter, const QString& text, const QFont& font, const QFontMetrics& fm,
             int32_t left, int32_t top, uint32_t color) {
  const int width = fm.horizontalAdvance(text);
  // The character height of the point size in 96 dpi pixels; negative asks
  // for the character height rather than the cell height.
  const int height = static_cast<int>(std::lround(font.pointSize() * kDpi / 72.0));

  std::vector<uint16_t> face(U_LF_FACESIZE, 0);
  const QString family = font.family().left(U_LF_FACESIZE - 1);
  std::copy(family.utf16(), family.utf16() + family.size(), face.begin());
  const U_LOGFONT lf = logfont_set(-height, 0, 0, 0, U_FW_NORMAL, 0, 0, 0, U_DEFAULT_CHARSET, U_OUT_DEFAULT_PRECIS,
                                   U_CLIP_DEFAULT_PRECIS, U_DEFAULT_QUALITY, U_VARIABLE_PITCH | U_FF_SWISS, face.data());

  painter.UseNoBrush();
  file.Add(U_EMRSETBKMODE_set(U_TRANSPARENT));
  file.Add(U_EMRSETTEXTCOLOR_set(ColorRef(color)));
  file.Add(U_EMRSETTEXTALIGN_set(U_TA_TOP | U_TA_LEFT | U_TA_NOUPDATECP));
  uint32_t fontHandle = 0;
  file.Add(extcreatefontindirectw_set(&fontHandle, file.Handles(), reinterpret_cast<const char*>(&lf), nullptr));
  file.Add(selectobject_set(fontHandle, file.Handles()));

  std::vector<uint16_t> chars(text.utf16(), text.utf16() + text.size());
  std::vector<uint32_t> dx;
  for (QChar ch : text) dx.push_back(static_cast<uint32_t>(fm.horizontalAdvance(ch)));
  const U_RECTL box{left, top, Clamp32(int64_t{left} + width), Clamp32(int64_t{top} + fm.height())};
  char* emrtext = emrtext_set(Point(left, top), static_cast<U_NUM_STR>(chars.size()), 2, chars.data(), U_ETO_NONE,
                              box, dx.data());
  if (!emrtext) throw std::bad_alloc();
  // Scales from logical units to hundredths of a millimetre.
  const float scale = static_cast<float>(2540.0 / kDpi);
  char* record = U_EMREXTTEXTOUTW_set(box, U_GM_COMPATIBLE, scale, scale, reinterpret_cast<PU_EMRTEXT>(emrtext));
  std::free(emrtext);
  file.Add(record);

  file.Add(selectobject_set(U_DEVICE_DEFAULT_FONT, file.Handles()));
  file.Add(deleteobject_set(&fontHandle, file.Handles()));
}

// A 96 dpi device, the resolution of the metafile's units.
QImage MetafileDevice() {
  QImage device(1, 1, QImage::Format_RGB32);
  device.setDotsPerMeterX(static_cast<int>(std::lround(kDpi / 0.0254)));
  device.setDotsPerMeterY(static_cast<int>(std::lround(kDpi / 0.0254)));
  return device;
}

// The time text with its top-left corner at (right - width, top).
void AddTimeText(EmfFile& file, EmfPainter& painter, const TMainForm& form) {
  const QString text = QString::fromStdString(form.TimeText());
  if (text.isEmpty()) return;
  const QFont font = CanvasFont(form.View.TimeFontSize);
  QImage device = MetafileDevice();
  const QFontMetrics fm(font, &device);
  const int width = fm.horizontalAdvance(text);
  const int32_t left = Clamp32(int64_t{form.View.TimePosX} - width);
  const int32_t top = Clamp32(std::min<int64_t>(form.View.TimePosY, int64_t{INT32_MAX} - fm.height()));
  AddText(file, painter, text, font, fm, left, top, 0);
}

// The legend box as the picture lays it out: the box, the balls as the
// atoms' balls, the labels in the foreground colour.
void AddLegend(EmfFile& file, EmfPainter& painter, const LegendLayout& legend) {
  if (legend.rows.empty()) return;
  painter.Box(legend.left, legend.top, legend.left + legend.width - 1, legend.top + legend.height - 1,
              legend.foreColor, legend.backColor);
  for (const LegendRow& r : legend.rows) painter.LegendBall(r.ballX, r.ballY, r.ballSize, r.code);
  const QFont font = CanvasFont(legend.fontSize);
  QImage device = MetafileDevice();
  const QFontMetrics fm(font, &device);
  for (const LegendRow& r : legend.rows)
    AddText(file, painter, QString::fromStdString(r.label), font, fm, r.textX, r.textTop, legend.foreColor);
}

}  // namespace

std::vector<uint8_t> BuildEmf(TMainForm& form, const std::array<uint32_t, 16>& colors) {
  const int W = std::max(form.host.ClientWidth(), 1), H = std::max(form.host.ClientHeight(), 1);
  EmfFile file;
  // Readers size the picture by right - left and bottom - top.
  const U_RECTL bounds{0, 0, W, H};
  const U_RECTL frame{0, 0, HundredthsOfMm(W), HundredthsOfMm(H)};
  file.Add(U_EMRHEADER_set(bounds, frame, nullptr, 0, nullptr, U_SIZEL{kDevicePixels[0], kDevicePixels[1]},
                           U_SIZEL{kDeviceMillimetres[0], kDeviceMillimetres[1]}, 0));

  EmfPainter painter(file, form.Sprites.Balls.SpriteSize(), colors);
  DrawWalk(form, painter, WalkMode::Export);
  if (form.Opt.DispTime) AddTimeText(file, painter, form);
  if (form.Opt.Legend) AddLegend(file, painter, LayoutLegend(form, W, H));
  painter.Release();
  return file.Finish();
}

void TMainForm::CopyEMFMenuClick() {
  if (!TrajectoryOpen()) return;
  host.SetTimerEnabled(false);
  const std::array<uint32_t, 16> colors = BallColorTable(*this, host.AskYesNo("Color balls?", "Copy EMF"));
  const std::vector<uint8_t> bytes = BuildEmf(*this, colors);
  host.SetClipboardData({{"image/emf", bytes}, {"image/x-emf", bytes}});
  if (!host.AskYesNo("Save to file?", "Copy EMF")) return;
  const auto path = host.ChooseSaveFile(SaveDialogFor("Save as EMF", "emf", 2, "qz.emf"));
  if (!path) return;
  SaveDialogFolder = FolderOf(*path);
  std::string error;
  if (!WriteFileBytes(*path, bytes.data(), bytes.size(), error)) host.Message(error, kMessageTitle, MessageIcon::Stop);
}

}  // namespace orbvue
