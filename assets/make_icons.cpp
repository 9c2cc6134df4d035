// Makes the program's icons from the sprite sheet, so they show the very
// balls the viewer draws: a small molecule (three balls and two bonds) from
// 48 pixels up, one ball below that, and an SVG drawing of the molecule
// whose gradients take their colours from the same balls.
//
//   make_icons BALL.BMP OUTDIR
//
// writes OUTDIR/orbvue-N.png for N = 16, 22, 24, 32, 48, 64, 128, 256 and
// OUTDIR/orbvue.svg.

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The molecule on a unit square: bonds first, then the balls far to near.
struct Ball {
  int color;         // tile of the sheet
  double x, y, r;    // centre and radius, 0..1
};
constexpr Ball kMolecule[] = {{1, 0.175, 0.765, 0.155}, {1, 0.825, 0.765, 0.155}, {3, 0.50, 0.36, 0.27}};
constexpr Ball kSingle = {3, 0.5, 0.5, 0.47};
constexpr double kBondWidth = 0.055;
const QColor kBondColor(255, 255, 0);  // the default bond colour

// Tile k of the sheet with black made transparent, premultiplied so that
// scaling blends its edge with nothing rather than with black.
QImage Tile(const QImage& sheet, int k) {
  const int t = sheet.height() / 4;
  QImage tile = sheet.copy(t * (k % 4), t * (k / 4), t, t).convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < t; ++y) {
    QRgb* p = reinterpret_cast<QRgb*>(tile.scanLine(y));
    for (int x = 0; x < t; ++x)
      if ((p[x] & 0xffffffu) == 0) p[x] = 0;
  }
  return tile.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The visible disc of a tile's ball: the tile's non-black pixels span it.
QImage DrawIcon(const QImage& sheet, int size) {
  QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const int tile = sheet.height() / 4;
  auto ball = [&](const Ball& b) {
    const int d = std::max(1, static_cast<int>(std::lround(2 * b.r * size)));
    QImage scaled = Tile(sheet, b.color).scaled(d, d, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The sheet's discs have hard, stepped edges; a smooth circle a pixel of
    // the sheet inside them makes the outline.
    {
      QPainter mask(&scaled);
      mask.setRenderHint(QPainter::Antialiasing);
      mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      mask.setPen(Qt::NoPen);
      mask.setBrush(Qt::black);
      const double inset = std::max(0.5, static_cast<double>(d) / tile);
      mask.drawEllipse(QRectF(inset, inset, d - 2 * inset, d - 2 * inset));
    }
    p.drawImage(QPointF(b.x * size - d / 2.0, b.y * size - d / 2.0), scaled);
  };
  if (size < 48) {
    ball(kSingle);
  } else {
    QPen pen(kBondColor, kBondWidth * size, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const Ball& centre = kMolecule[2];
    for (int k = 0; k < 2; ++k)
      p.drawLine(QPointF(centre.x * size, centre.y * size), QPointF(kMolecule[k].x * size, kMolecule[k].y * size));
    for (const Ball& b : kMolecule) ball(b);
  }
  p.end();
  return icon.convertToFormat(QImage::Format_ARGB32);
}

std::string Hex(QRgb c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", qRed(c), qGreen(c), qBlue(c));
  return buf;
}

// A radial gradient that comes closest to the shading of ball k: its focus
// on the ball's brightest pixel, and at each stop the mean colour of the
// ball's pixels that the gradient puts at that offset.
std::string Gradient(const QImage& sheet, int k) {
  const int t = sheet.height() / 4;
  const double radius = t / 2.0 - 0.5;  // the disc the sheet's balls fill
  auto at = [&](int x, int y) { return sheet.pixel(t * (k % 4) + x, t * (k / 4) + y); };
  auto unit = [&](int i) { return (i + 0.5 - t / 2.0) / radius; };
  double fu = 0, fv = 0;
  int best = -1;
  for (int y = 0; y < t; ++y)
    for (int x = 0; x < t; ++x) {
      const QRgb c = at(x, y);
      if (qRed(c) + qGreen(c) + qBlue(c) > best) {
        best = qRed(c) + qGreen(c) + qBlue(c);
        fu = unit(x);
        fv = unit(y);
      }
    }
  constexpr int kStops = 12;
  double sum[kStops][3] = {};
  int count[kStops] = {};
  for (int y = 0; y < t; ++y)
    for (int x = 0; x < t; ++x) {
      const double du = unit(x) - fu, dv = unit(y) - fv;
      const double dd = du * du + dv * dv;
      if ((qRgb(0, 0, 0) & 0xffffff) == (at(x, y) & 0xffffff) || dd == 0) continue;
      // The offset o of this pixel: it lies at o along the ray from the focus
      // through it to the unit circle.
      const double fd = fu * du + fv * dv, ff = fu * fu + fv * fv;
      const double inv = (-fd + std::sqrt(fd * fd - dd * (ff - 1))) / dd;
      const double o = std::clamp(1 / inv, 0.0, 1.0);
      const int bin = std::min(kStops - 1, static_cast<int>(o * kStops));
      const QRgb c = at(x, y);
      sum[bin][0] += qRed(c);
      sum[bin][1] += qGreen(c);
      sum[bin][2] += qBlue(c);
      ++count[bin];
    }
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "    <radialGradient id=\"ball%d\" cx=\"0.5\" cy=\"0.5\" r=\"0.5\" fx=\"%.3f\" fy=\"%.3f\">\n", k,
                0.5 + 0.5 * fu, 0.5 + 0.5 * fv);
  std::string g = buf;
  for (int i = 0; i < kStops; ++i) {
    if (count[i] == 0) continue;
    const QRgb c = qRgb(static_cast<int>(std::lround(sum[i][0] / count[i])),
                        static_cast<int>(std::lround(sum[i][1] / count[i])),
                        static_cast<int>(std::lround(sum[i][2] / count[i])));
    std::snprintf(buf, sizeof buf, "      <stop offset=\"%.3f\" stop-color=\"%s\"/>\n",
                  i == 0 ? 0.0 : (i + 0.5) / kStops, Hex(c).c_str());
    g += buf;
  }
  return g + "    </radialGradient>\n";
}

std::string Svg(const QImage& sheet) {
  const double n = 256;
  std::string defs, body;
  char buf[512];
  for (int k : {1, 3}) defs += Gradient(sheet, k);
  const Ball& centre = kMolecule[2];
  for (int k = 0; k < 2; ++k) {
    std::snprintf(buf, sizeof buf,
                  "  <line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"%.1f\" "
                  "stroke-linecap=\"round\"/>\n",
                  centre.x * n, centre.y * n, kMolecule[k].x * n, kMolecule[k].y * n,
                  Hex(kBondColor.rgb()).c_str(), kBondWidth * n);
    body += buf;
  }
  for (const Ball& b : kMolecule) {
    std::snprintf(buf, sizeof buf, "  <circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"url(#ball%d)\"/>\n", b.x * n,
                  b.y * n, b.r * n, b.color);
    body += buf;
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
         "  <title>Orbvue</title>\n"
         "  <defs>\n" +
         defs + "  </defs>\n" + body + "</svg>\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_icons BALL.BMP OUTDIR\n");
    return 2;
  }
  QImage sheet;
  if (!sheet.load(QString::fromLocal8Bit(argv[1])) || sheet.height() < 4 || sheet.width() < sheet.height() / 4 * 4) {
    std::fprintf(stderr, "make_icons: %s is no sprite sheet\n", argv[1]);
    return 1;
  }
  sheet = sheet.convertToFormat(QImage::Format_RGB32);
  const std::string dir = argv[2];
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string path = dir + "/orbvue-" + std::to_string(size) + ".png";
    if (!DrawIcon(sheet, size).save(QString::fromStdString(path), "PNG")) {
      std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  const std::string svg = Svg(sheet);
  const std::string path = dir + "/orbvue.svg";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(svg.data(), 1, svg.size(), f) != svg.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
