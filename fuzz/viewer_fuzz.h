// What the viewer's fuzz targets share: a GUI application without a display
// (fonts and pictures need one), a scratch folder with the program's support
// files, and the checks.
#pragma once

#include <QFontDatabase>
#include <QGuiApplication>
#include <sanitizer/lsan_interface.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <string>

namespace fuzzing {

inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
  }
}

// Starts the application once; returns the scratch folder (with a slash),
// which holds prog/ (the program's folder, with ball.bmp, bondc.dat, ball.dat
// from the source tree's assets) and room for the inputs.
inline const std::string& Setup() {
  static const std::string dir = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
    {
      // Loading the system's font configuration leaks a few hundred bytes
      // inside fontconfig, once, whatever the input. The font database is
      // loaded here with leak checking off; leaks of the code under test
      // are still found.
      __lsan::ScopedDisabler fontconfigLoad;
      (void)QFontDatabase::families();
    }
    std::setlocale(LC_NUMERIC, "C");
    char tmpl[] = "/tmp/orbvue-fuzz-XXXXXX";
    const std::string d = std::string(mkdtemp(tmpl)) + "/";
    std::filesystem::create_directories(d + "prog");
    for (const char* asset : {"ball.bmp", "bondc.dat", "ball.dat"})
      std::filesystem::copy_file(std::string(QZ_ASSETS_DIR) + "/" + asset, d + "prog/" + asset);
    static std::string removeAtExit = d;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return d;
  }();
  return dir;
}

// A small trajectory of format 32: `scenes` scenes of three atoms (colours
// 0, 5 and 15, one radius 1.5) and two bonds, in a region of 10 units.
inline std::string SmallTrajectory(int scenes) {
  std::string b = "QZ-32 /Velta-Dorvanek Laboratory";
  auto i32 = [&](int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
  auto f64 = [&](double v) { b.append(reinterpret_cast<const char*>(&v), 8); };
  auto u8 = [&](uint8_t v) { b.push_back(static_cast<char>(v)); };
  i32(0), i32(3), i32(2), i32(scenes);
  for (double v : {-5.0, 5.0, -5.0, 5.0, -5.0, 5.0, 0.0, 0.5}) f64(v);
  for (int k = 0; k < 3; ++k) f64(1.5);
  for (int s = 0; s < scenes; ++s) {
    const int32_t atoms[3][4] = {{0, -200, 0, 10 * s}, {5, 0, 100, 0}, {15, 150, -100, -300}};
    for (const auto& a : atoms) u8(static_cast<uint8_t>(a[0])), i32(a[1]), i32(a[2]), i32(a[3]);
    u8(0x80), i32(1), i32(2);
    u8(0x13), i32(2), i32(3);
  }
  return b;
}

inline void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(static_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
}

}  // namespace fuzzing
