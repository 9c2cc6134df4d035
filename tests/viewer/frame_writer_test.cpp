// Pictures written on their own threads: PNG through libdeflate at every
// level, BMP as Save BMP writes it, and `orbvue --render` / `--export` with
// them; and the BMP layout the sprite sheets are read in.

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "byteio.h"
#include "export/bmp.h"
#include "export/frame_writer.h"
#include "export/pixel_rows.h"
#include "fixtures.h"

namespace {

using namespace orbvue;
using orbvue::testing::Atom;
using orbvue::testing::Bond;
using orbvue::testing::TempDir;

// Balls and noise: runs that compress and pixels that do not.
QImage TestPicture(int w, int h, uint32_t seed) {
  QImage img(w, h, QImage::Format_RGB32);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool ball = ((x / 9) + (y / 7)) % 3 == 0;
      img.setPixel(x, y, ball ? 0xff000000u | (rng() & 0xffffffu) : 0xff102030u);
    }
  return img;
}

std::string Shell(const std::string& command) {
  const std::string full = command + " 2>&1";
  std::string out;
  FILE* p = popen(full.c_str(), "r");
  if (!p) return "cannot run";
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  const int status = pclose(p);
  return std::to_string(WEXITSTATUS(status)) + ":" + out;
}

// The 24-bit BMP file Save BMP writes of an RGB32 picture, put together
// here byte by byte: a 54-byte header (96 dots per inch), then the rows
// bottom-up as blue, green, red, each padded to four bytes.
std::vector<uint8_t> ReferenceBmp(const QImage& picture) {
  const uint32_t w = static_cast<uint32_t>(picture.width()), h = static_cast<uint32_t>(picture.height());
  const uint32_t row = (w * 3 + 3) / 4 * 4;
  std::vector<uint8_t> b(54 + size_t{row} * h, 0);
  // (offset, value, bytes), little-endian: file size, offset of the rows,
  // header size, width, height, planes, bits, bytes of the rows, resolution.
  const uint32_t fields[][3] = {{2, 54 + row * h, 4}, {10, 54, 4}, {14, 40, 4}, {18, w, 4},    {22, h, 4},
                                {26, 1, 2},           {28, 24, 2}, {34, row * h, 4}, {38, 3780, 4}, {42, 3780, 4}};
  b[0] = 'B';
  b[1] = 'M';
  for (const auto& [at, value, bytes] : fields)
    for (uint32_t k = 0; k < bytes; ++k) b[at + k] = static_cast<uint8_t>(value >> (8 * k));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const QRgb p = picture.pixel(static_cast<int>(x), static_cast<int>(h - 1 - y));
      uint8_t* d = &b[54 + size_t{y} * row + 3 * x];
      d[0] = static_cast<uint8_t>(qBlue(p));
      d[1] = static_cast<uint8_t>(qGreen(p));
      d[2] = static_cast<uint8_t>(qRed(p));
    }
  return b;
}

// A BMP of noise pixels, 24 bits each, with the given header fields; rows
// bottom-up unless the height is negative.
struct BmpLayout {
  uint32_t info = 40;
  int32_t width = 5, height = 3;
  uint16_t planes = 1, bits = 24;
  uint32_t compression = 0, colorsUsed = 0;
  uint32_t gap = 0;      // bytes between the headers and the rows
  int32_t offsetFix = 0;  // added to the offset field
  int64_t sizeFix = 0;    // bytes added to (or cut from) the end
};

// Rows and columns beyond 64 are announced, not stored.
std::vector<uint8_t> MakeBmp(const BmpLayout& l, uint32_t seed) {
  const int64_t rows = std::min<int64_t>(l.height < 0 ? -int64_t{l.height} : l.height, 64);
  const int64_t stride = (std::clamp(int64_t{l.width}, int64_t{0}, int64_t{64}) * 3 + 3) / 4 * 4;
  const size_t offset = 14 + l.info + l.gap;
  std::vector<uint8_t> b(offset + static_cast<size_t>(stride * rows), 0);
  b[0] = 'B';
  b[1] = 'M';
  qz::PutU32(&b[2], static_cast<uint32_t>(b.size()));
  qz::PutU32(&b[10], static_cast<uint32_t>(static_cast<int64_t>(offset) + l.offsetFix));
  qz::PutU32(&b[14], l.info);
  qz::PutI32(&b[18], l.width);
  qz::PutI32(&b[22], l.height);
  qz::PutU16(&b[26], l.planes);
  qz::PutU16(&b[28], l.bits);
  qz::PutU32(&b[30], l.compression);
  qz::PutU32(&b[46], l.colorsUsed);
  std::mt19937 rng(seed);
  for (size_t i = offset; i < b.size(); ++i) b[i] = static_cast<uint8_t>(rng());
  if (l.sizeFix < 0)
    b.resize(b.size() - static_cast<size_t>(-l.sizeFix));
  else
    b.resize(b.size() + static_cast<size_t>(l.sizeFix), 0x5a);
  return b;
}

TEST(BmpDecoder, ReadsTheCommonLayoutAsTheToolkitDoesAndLeavesItTheRest) {
  struct Case {
    const char* name;
    BmpLayout layout;
    bool ours;  // decoded here, else left to the toolkit
  };
  const Case cases[] = {
      {"bottom-up, padded rows", {}, true},
      {"top-down", {.width = 7, .height = -2}, true},
      {"one pixel", {.width = 1, .height = 1}, true},
      {"version 5 header", {.info = 124, .width = 3, .height = 4}, true},
      {"version 4 header", {.info = 108, .width = 6, .height = 2}, true},
      {"rows after a gap", {.gap = 10}, true},
      {"bytes after the rows", {.sizeFix = 7}, true},
      {"one byte short", {.sizeFix = -1}, false},
      {"offset inside the header", {.offsetFix = -1}, false},
      {"offset beyond the file", {.offsetFix = 1 << 20}, false},
      {"32 bits", {.bits = 32}, false},
      {"8 bits", {.bits = 8}, false},
      {"run-length", {.compression = 1}, false},
      {"bit fields", {.compression = 3}, false},
      {"a colour table", {.colorsUsed = 2}, false},
      {"two planes", {.planes = 2}, false},
      {"OS/2 header", {.info = 12}, false},
      {"version 3 header", {.info = 56}, false},
      {"no width", {.width = 0}, false},
      {"negative width", {.width = -4}, false},
      {"no height", {.height = 0}, false},
      {"lowest height", {.height = INT32_MIN}, false},
      {"rows beyond the file", {.width = 1 << 20, .height = 1 << 20}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = MakeBmp(c.layout, 7);
    const QImage ours = DecodeBmp24(bytes.data(), bytes.size());
    ASSERT_EQ(!ours.isNull(), c.ours);
    if (!c.ours) continue;
    QImage theirs;
    ASSERT_TRUE(theirs.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "BMP"));
    EXPECT_EQ(ours.format(), QImage::Format_RGB32);
    EXPECT_EQ(ours, theirs.convertToFormat(QImage::Format_RGB32));
  }
  const std::vector<uint8_t> notBmp(100, 'B');
  EXPECT_TRUE(DecodeBmp24(notBmp.data(), notBmp.size()).isNull());
  EXPECT_TRUE(DecodeBmp24(notBmp.data(), 0).isNull());
  // The files this program writes read back as their pictures.
  for (const auto& [w, h] : {std::pair{5, 3}, std::pair{64, 64}, std::pair{1, 9}}) {
    const QImage picture = TestPicture(w, h, 11);
    const std::vector<uint8_t> file = ReferenceBmp(picture);
    EXPECT_EQ(DecodeBmp24(file.data(), file.size()), picture);
  }
}

// Every row width through both byte orders, on the fast path and the plain
// one: the bytes of every pixel in place and nothing written past the row.
TEST(FrameWriter, RowPackingGivesEachPixelsBytesAndStaysInTheRow) {
  std::mt19937 rng(7);
  for (uint32_t w = 0; w <= 41; ++w) {
    std::vector<uint32_t> src(w);
    for (uint32_t& p : src) p = rng();
    for (bool rgb : {false, true})
      for (int path = 0; path < 2; ++path) {
        std::vector<uint8_t> out(3 * w + 16, 0xa5);
        if (path == 0)
          rgb ? PackRow<true>(src.data(), out.data(), w) : PackRow<false>(src.data(), out.data(), w);
        else
          rgb ? PackRowPlain<true>(src.data(), out.data(), w) : PackRowPlain<false>(src.data(), out.data(), w);
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t r = static_cast<uint8_t>(src[x] >> 16), g = static_cast<uint8_t>(src[x] >> 8),
                        b = static_cast<uint8_t>(src[x]);
          const uint8_t want[3] = {rgb ? r : b, g, rgb ? b : r};
          for (int k = 0; k < 3; ++k) ASSERT_EQ(out[3 * x + k], want[k]) << "width " << w << " pixel " << x;
        }
        for (size_t i = 3 * w; i < out.size(); ++i) ASSERT_EQ(out[i], 0xa5) << "width " << w << " byte " << i;
      }
  }
}

TEST(FrameWriter, PngOfEveryLevelReadsBackAsThePicture) {
  TempDir dir;
  for (QSize size : {QSize(1, 1), QSize(37, 5), QSize(300, 200)}) {
    const QImage picture = TestPicture(size.width(), size.height(), static_cast<uint32_t>(size.width()));
    int64_t lastBytes = -1;
    for (int level = 0; level <= 9; ++level) {
      const std::string path = dir / ("p" + std::to_string(level) + ".png");
      std::string error;
      ASSERT_TRUE(WritePng(picture, path, level, error)) << error;
      QImage back(QString::fromStdString(path));
      ASSERT_FALSE(back.isNull()) << level;
      EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), picture) << size.width() << " level " << level;
      if (level == 0) lastBytes = std::ifstream(path, std::ios::ate | std::ios::binary).tellg();
    }
    // Level 0 stores: every byte of every row, plus the framing.
    EXPECT_GE(lastBytes, int64_t{size.width()} * 3 * size.height());
  }
  // A second reader, where Python's imaging library is installed.
  if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0) {
    const QImage picture = TestPicture(64, 48, 7);
    std::string error;
    ASSERT_TRUE(WritePng(picture, dir / "pil.png", 6, error));
    ASSERT_TRUE(WriteBmp24(picture, dir / "pil.bmp", error));
    const std::string out = Shell("/usr/bin/python3 -c \"from PIL import Image; a=Image.open('" + dir / "pil.png" +
                                "').convert('RGB'); b=Image.open('" + dir / "pil.bmp" +
                                "').convert('RGB'); print(a.size, a.tobytes()==b.tobytes())\"");
    EXPECT_EQ(out, "0:(64, 48) True\n");
  }
}

TEST(FrameWriter, WritesEveryPictureAndHandsBuffersBack) {
  TempDir dir;
  for (auto format : {FrameWriter::Format::Bmp, FrameWriter::Format::Png}) {
    FrameWriter writer(format, 1, 2);
    std::vector<QImage> sent;
    QImage canvas;
    for (int k = 0; k < 9; ++k) {
      if (canvas.isNull()) canvas = QImage(40, 30, QImage::Format_RGB32);
      canvas.fill(0xff000000u | static_cast<uint32_t>(k * 0x10305));
      sent.push_back(canvas.copy());
      ASSERT_TRUE(writer.Submit(canvas, dir / ("f" + std::to_string(k))));
    }
    std::string error;
    ASSERT_TRUE(writer.Finish(error)) << error;
    EXPECT_EQ(writer.Written(), 9);
    for (int k = 0; k < 9; ++k) {
      const std::string path = dir / ("f" + std::to_string(k));
      if (format == FrameWriter::Format::Bmp) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(bytes, ReferenceBmp(sent[k])) << k;  // as Save BMP writes it
      } else {
        EXPECT_EQ(QImage(QString::fromStdString(path), "PNG").convertToFormat(QImage::Format_RGB32), sent[k]) << k;
      }
    }
  }
}

TEST(FrameWriter, AFailedWriteStopsTheRunWithItsReason) {
  TempDir dir;
  FrameWriter writer(FrameWriter::Format::Png, 1, 1);
  QImage canvas(8, 8, QImage::Format_RGB32);
  canvas.fill(0xffffffffu);
  bool refused = false;
  for (int k = 0; k < 20 && !refused; ++k) {
    if (canvas.isNull()) canvas = QImage(8, 8, QImage::Format_RGB32);
    refused = !writer.Submit(canvas, dir / "missing/folder/x.png");
  }
  std::string error;
  EXPECT_FALSE(writer.Finish(error));
  EXPECT_NE(error.find("missing/folder/x.png"), std::string::npos) << error;
  EXPECT_EQ(writer.Written(), 0);
}

#ifdef ORBVUE_EXE
// The batch run end to end: the PNG pictures at any level hold the pixels of
// the BMP pictures, numbered alike.
TEST(FrameWriter, RenderWritesTheSamePicturesAsBmpAndPng) {
  TempDir dir;
  orbvue::testing::TrajectorySpec s;
  for (int scene = 0; scene < 5; ++scene) {
    std::vector<Atom> atoms;
    for (int i = 0; i < 60; ++i)
      atoms.push_back({static_cast<uint8_t>(i % 16), (i * 37 + scene * 11) % 900 - 450, (i * 53) % 900 - 450,
                       (i * 71) % 900 - 450});
    s.sceneAtoms.push_back(atoms);
    s.sceneBonds.push_back({{0x21, 1, 2}, {0x45, 3, 9}, {255, 0, 0}, {0x13, 10, 30}});
  }
  s.Write(dir / "t.qz");
  const std::string exe = ORBVUE_EXE;
  ASSERT_EQ(Shell(exe + " --render " + dir / "bmp" + " --size 160x120 " + dir / "t.qz").substr(0, 2), "0:");
  for (int level : {0, 1, 9}) {
    const std::string out = dir / ("png" + std::to_string(level));
    ASSERT_EQ(Shell(exe + " --render " + out + " --format png --png-level " + std::to_string(level) +
                  " --size 160x120 " + dir / "t.qz")
                  .substr(0, 2),
              "0:");
    for (int k = 0; k < 5; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "%04d", k);
      const QImage bmp(QString::fromStdString(dir / ("bmp/" + std::string(name) + ".bmp")));
      const QImage png(QString::fromStdString(out + "/" + name + ".png"));
      ASSERT_FALSE(bmp.isNull());
      EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), bmp.convertToFormat(QImage::Format_RGB32)) << level << " " << k;
    }
  }
  EXPECT_EQ(Shell(exe + " --export " + dir / "one.png" + " --png-level 3 --size 160x120 " + dir / "t.qz").substr(0, 2), "0:");
  EXPECT_EQ(QImage(QString::fromStdString(dir / "one.png")).convertToFormat(QImage::Format_RGB32),
            QImage(QString::fromStdString(dir / "bmp/0000.bmp")).convertToFormat(QImage::Format_RGB32));
  for (const char* bad : {"10", "-1", "x", ""}) {
    const std::string out = Shell(exe + " --render " + dir / "bad" + " --format png --png-level '" + bad + "' " + dir / "t.qz");
    EXPECT_EQ(out.substr(0, 2), "2:") << bad;
    EXPECT_NE(out.find("orbvue: --png-level needs a whole number from 0 to 9\n"), std::string::npos) << out;
  }
  // A folder that cannot be made: a failure, not a success.
  std::ofstream(dir / "file") << "x";
  const std::string out = Shell(exe + " --render " + dir / "file/sub" + " --format png " + dir / "t.qz");
  EXPECT_NE(out.substr(0, 2), "0:") << out;
}
#endif

}  // namespace
