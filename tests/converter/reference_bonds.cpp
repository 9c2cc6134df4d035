#include "reference_bonds.h"

#include <cmath>
#include <vector>

#include "rounding.h"

namespace qzconv::reference {

namespace {

double Component(int a, int b, double L) {
  double d = (a - b) * 0.01;
  const double k = RoundHalfDown(d / L);
  d = d - k * L;
  return d;
}

// r < cutoff, every component first compared on its own, as the passes do.
bool Bonded(const SceneCoords& s, int i, int j, const double box[3], double cutoff, double& r) {
  const double dx = Component(s.x[i], s.x[j], box[0]);
  if (dx >= cutoff) return false;
  const double dy = Component(s.y[i], s.y[j], box[1]);
  if (dy >= cutoff) return false;
  const double dz = Component(s.z[i], s.z[j], box[2]);
  if (dz >= cutoff) return false;
  r = std::sqrt(dx * dx + dy * dy + dz * dz);
  return r < cutoff;
}

}  // namespace

int64_t FindBondsQuadratic(const SceneCoords& s, const double box[3], Bond01* bonds, int capacity, uint8_t* color) {
  const int n1 = s.n1;
  const int n = s.n1 + s.n2;
  std::vector<int64_t> neighbours(n1 > 0 ? n1 : 0, 0);
  int64_t count = 0;
  auto store = [&](uint8_t code, int i, int j) {
    if (count < capacity) bonds[count] = {code, static_cast<uint16_t>(i + 1), static_cast<uint16_t>(j + 1)};
    ++count;
  };
  double r = 0;
  for (int i = 0; i <= n1 - 2; ++i)
    for (int j = i + 1; j <= n1 - 1; ++j)
      if (Bonded(s, i, j, box, 2.0, r)) {
        ++neighbours[i];
        ++neighbours[j];
        store(static_cast<uint8_t>((128 - static_cast<int>(RoundHalfDown(r * 0.5 * 10))) % 256), i, j);
      }
  for (int i = 0; i <= n1 - 1; ++i)
    for (int j = n1; j <= n - 1; ++j)
      if (Bonded(s, i, j, box, 3.0, r)) store(16, i, j);
  for (int i = n1; i <= n - 2; ++i)
    for (int j = i + 1; j <= n - 1; ++j)
      if (Bonded(s, i, j, box, 3.5, r)) store(16, i, j);
  for (int64_t k = count; k < capacity; ++k) bonds[k] = Bond01{};
  static const uint8_t kColors[5] = {15, 14, 10, 2, 1};
  for (int i = 0; i < n1; ++i) color[i] = kColors[neighbours[i] < 4 ? neighbours[i] : 4];
  return count;
}

}  // namespace qzconv::reference
