// Small trajectory files for the viewer tests.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "trajectory_bytes.h"

namespace orbvue::testing {

struct Atom {
  uint8_t color;
  int32_t x, y, z;
};
struct Bond {
  uint8_t code;
  int32_t a1, a2;
};

// Writes a format 32 (or 01) trajectory.
struct TrajectorySpec {
  bool format01 = false;
  int32_t molType = 0;
  double bounds[6] = {-5, 5, -5, 5, -5, 5};  // x min, x max, y min, ...
  double startTime = 0, sceneTime = 1;
  std::vector<double> radius;                 // empty: 1.0 per entry
  std::vector<std::vector<Atom>> sceneAtoms;  // per scene
  std::vector<std::vector<Bond>> sceneBonds;  // per scene, same count each
  int32_t announced = -1;                     // -1: the number of scenes given

  void Write(const std::string& path) const {
    qztest::TrajectoryBytes b(format01);
    const int32_t atoms = sceneAtoms.empty() ? 0 : static_cast<int32_t>(sceneAtoms[0].size());
    const int32_t bonds = sceneBonds.empty() ? 0 : static_cast<int32_t>(sceneBonds[0].size());
    const int32_t molTotal = molType ? atoms / molType : atoms;
    b.Counts(molType, molTotal, bonds, announced >= 0 ? announced : static_cast<int32_t>(sceneAtoms.size()));
    for (double v : bounds) b.Double(v);
    b.Double(startTime);
    b.Double(sceneTime);
    const int32_t n = molType ? molType : molTotal;
    for (int32_t i = 0; i < n; ++i) b.Double(radius.empty() ? 1.0 : radius[i]);
    for (size_t s = 0; s < sceneAtoms.size(); ++s) {
      for (const Atom& a : sceneAtoms[s]) b.Atom(a.color, a.x, a.y, a.z);
      if (s < sceneBonds.size())
        for (const Bond& d : sceneBonds[s]) b.Bond(d.code, d.a1, d.a2);
    }
    b.Save(path);
  }
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/orbvue-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace orbvue::testing

#include <QImage>

namespace orbvue::testing {

// Grey of tile k of the test sheet.
inline uint32_t TileGrey(int k) { return static_cast<uint32_t>((k + 1) * 15); }
inline QRgb TileRgb(int k) { return 0xff000000u | TileGrey(k) * 0x010101u; }

// A sprite sheet of filled discs, tile k in grey (k + 1) x 15, saved as a BMP.
inline void SaveDiscSheet(const std::string& path, int t = 32) {
  QImage sheet(4 * t, 4 * t, QImage::Format_RGB32);
  sheet.fill(0xff000000u);
  for (int k = 0; k < 16; ++k)
    for (int y = 0; y < t; ++y)
      for (int x = 0; x < t; ++x) {
        const double dx = x + 0.5 - t / 2.0, dy = y + 0.5 - t / 2.0;
        if (dx * dx + dy * dy <= (t / 2.0) * (t / 2.0)) sheet.setPixel(t * (k % 4) + x, t * (k / 4) + y, TileRgb(k));
      }
  sheet.convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(path), "BMP");
}

}  // namespace orbvue::testing
