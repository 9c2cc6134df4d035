// PNG writers side by side on one picture: Qt's (libpng through QImage::save,
// at its default and at its fastest level), the viewer's own (libdeflate,
// levels 0, 1, 6 and 9) and libspng when it was found at build time. Rounds
// go writer by writer in turn; the medians are printed, and each writer's
// output is read back and compared with the picture.
//
//   png_bench [--rounds N] PICTURE

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "export/frame_writer.h"

#ifdef QZ_HAVE_SPNG
#include <spng.h>
#endif

namespace {

// Each writer becomes a name and a callable that returns a whole PNG in memory, so one loop can
// time them all without disk access. The picture is decoded once to 32-bit RGB, then the list of
// writers is filled, then it is run; the callables refer to that picture and to encoders held
// beside the list, so both must outlive the last run. The first pass records size and correctness,
// later passes only times. The median sorts its own copy and, for an even count, takes the upper
// middle value: 4 and 6 give 6.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      // At least one timed round is kept, since the ratios divide by a median; text that atoi
      // reads as 0 also gives 1.
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      path = argv[i];
    }
  }
  if (path.empty()) {
    std::fputs("usage: png_bench [--rounds N] PICTURE\n", stderr);
    return 2;
  }
  // The last argument 0 keeps a platform already set in the environment; it must be set before the
  // application object is built.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);
  // A failed load stays null through the conversion, so one test below covers it. The fixed format
  // also lets the read-back comparison work on like pixels.
  const QImage picture = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
  if (picture.isNull()) {
    std::fprintf(stderr, "png_bench: cannot read %s\n", path.c_str());
    return 1;
  }

  struct Writer {
    Writer(std::string n, std::function<QByteArray()> r) : name(std::move(n)), run(std::move(r)) {}
    std::string name;
    std::function<QByteArray()> run;
    std::vector<double> ms;
    size_t bytes = 0;
    bool same = false;
  };
  std::vector<Writer> writers;
  auto qt = [&](int quality) {
    return [&picture, quality] {
      QByteArray out;
      QBuffer buffer(&out);
      buffer.open(QIODevice::WriteOnly);
      QImageWriter w(&buffer, "png");
      // A negative quality leaves the setter uncalled, which is how the first entry gets Qt's
      // default.
      if (quality >= 0) w.setQuality(quality);
      w.write(picture);
      return out;
    };
  };
  writers.push_back({"Qt QImage PNG, default", qt(-1)});
  writers.push_back({"Qt QImage PNG, quality 89 (zlib 1)", qt(89)});
  // Held by pointer, so the encoders stay put when this vector grows and the raw pointers captured
  // below remain valid.
  std::vector<std::unique_ptr<orbvue::PngEncoder>> own;
  for (int level : {0, 1, 6, 9}) {
    own.push_back(std::make_unique<orbvue::PngEncoder>(level));
    orbvue::PngEncoder* e = own.back().get();
    writers.push_back({"libdeflate, level " + std::to_string(level), [e, &picture] {
                         const std::span<const uint8_t> b = e->Encode(picture);
                         // Copies the encoder's bytes into an array of its own; the copy counts in
                         // the measured time.
                         return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
                       }});
  }
#ifdef QZ_HAVE_SPNG
  for (int level : {1, 6}) {
    writers.push_back({"libspng, level " + std::to_string(level) + ", no filter", [&picture, level] {
                         const int w = picture.width(), h = picture.height();
                         // Repacking to three bytes per pixel happens inside the callable, so it
                         // is timed too. The size_t cast keeps the product out of int range
                         // limits.
                         std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
                         for (int y = 0; y < h; ++y) {
                           const auto* s = reinterpret_cast<const uint32_t*>(picture.constScanLine(y));
                           for (int x = 0; x < w; ++x) {
                             uint8_t* d = rgb.data() + (static_cast<size_t>(y) * w + x) * 3;
                             // A pixel is the number 0xffRRGGBB, so 0xff102030 gives the bytes
                             // 0x10, 0x20, 0x30.
                             d[0] = static_cast<uint8_t>(s[x] >> 16);
                             d[1] = static_cast<uint8_t>(s[x] >> 8);
                             d[2] = static_cast<uint8_t>(s[x]);
                           }
                         }
                         spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
                         spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
                         spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
                         spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
                         spng_ihdr ihdr{};
                         ihdr.width = static_cast<uint32_t>(w);
                         ihdr.height = static_cast<uint32_t>(h);
                         ihdr.bit_depth = 8;
                         ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
                         spng_set_ihdr(ctx, &ihdr);
                         spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
                         size_t len = 0;
                         int err = 0;
                         void* buf = spng_get_png_buffer(ctx, &len, &err);
                         // The bytes are copied out first because the buffer belongs to the caller
                         // and is freed on the next line.
                         QByteArray out(static_cast<const char*>(buf), static_cast<qsizetype>(len));
                         free(buf);
                         spng_ctx_free(ctx);
                         return out;
                       }});
  }
#endif
  // Runs one pass more than asked: 15 rounds make 16 passes, of which pass 0 is not timed.
  for (int r = 0; r <= rounds; ++r)
    for (Writer& w : writers) {
      const auto t0 = std::chrono::steady_clock::now();
      const QByteArray out = w.run();
      const auto t1 = std::chrono::steady_clock::now();
      if (r == 0) {  // warm-up, and the check
        w.bytes = static_cast<size_t>(out.size());
        w.same = QImage::fromData(out, "PNG").convertToFormat(QImage::Format_RGB32) == picture;
        continue;
      }
      w.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  // Relies on Qt's default having been added first; a ratio below 1 means faster than it.
  const double base = Median(writers[0].ms);
  std::printf("%dx%d picture, %d rounds, median ms per picture (ratio to Qt's default)\n", picture.width(),
              picture.height(), rounds);
  for (const Writer& w : writers)
    std::printf("  %-38s %8.2f ms  %5.2fx  %9zu bytes  %s\n", w.name.c_str(), Median(w.ms), Median(w.ms) / base, w.bytes,
                w.same ? "reads back the same" : "DIFFERS");
  return 0;
}
