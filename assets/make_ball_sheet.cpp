// Generates the viewer's default sprite sheet: a 4 x 4 grid of shaded balls,
// one per atom colour code (tile i at column i % 4, row i / 4), on pure black.
// Black is the transparent colour, so no pixel inside a ball is pure black.
//
//   make_ball_sheet OUT.bmp [TILE]     (TILE: tile edge in pixels, default 64)

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Rgb {
  double r, g, b;
};

// Sixteen clearly distinct base colours.
const Rgb kColors[16] = {
    {0.80, 0.80, 0.82},  // 0 light grey
    {0.90, 0.12, 0.12},  // 1 red
    {0.15, 0.75, 0.20},  // 2 green
    {0.20, 0.35, 0.95},  // 3 blue
    {0.95, 0.85, 0.10},  // 4 yellow
    {0.85, 0.20, 0.85},  // 5 magenta
    {0.10, 0.85, 0.85},  // 6 cyan
    {0.98, 0.55, 0.10},  // 7 orange
    {0.50, 0.25, 0.80},  // 8 violet
    {0.60, 0.95, 0.25},  // 9 lime
    {0.35, 0.70, 1.00},  // 10 sky blue
    {1.00, 0.60, 0.75},  // 11 pink
    {0.60, 0.38, 0.18},  // 12 brown
    {0.20, 0.50, 0.45},  // 13 teal
    {1.00, 0.95, 0.70},  // 14 cream
    {0.45, 0.45, 0.50},  // 15 slate
};

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(x & 0xff);
  v.push_back((x >> 8) & 0xff);
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xffff);
  Put16(v, x >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_ball_sheet OUT.bmp [TILE]\n");
    return 2;
  }
  const int tile = argc == 3 ? std::atoi(argv[2]) : 64;
  if (tile < 4 || tile > 1024) {
    std::fprintf(stderr, "make_ball_sheet: tile edge must be 4 to 1024 pixels\n");
    return 2;
  }
  const int size = 4 * tile;
  std::vector<uint8_t> rgb(static_cast<size_t>(size) * size * 3, 0);

  // Light from the upper left, toward the viewer.
  const double lx = -0.45, ly = -0.55, lz = 0.70;
  const double ln = std::sqrt(lx * lx + ly * ly + lz * lz);
  const double radius = tile / 2.0 - 0.5;
  for (int k = 0; k < 16; ++k) {
    const int ox = tile * (k % 4), oy = tile * (k / 4);
    for (int py = 0; py < tile; ++py) {
      for (int px = 0; px < tile; ++px) {
        const double x = (px + 0.5 - tile / 2.0) / radius;
        const double y = (py + 0.5 - tile / 2.0) / radius;
        const double rr = x * x + y * y;
        if (rr > 1.0) continue;  // background stays pure black
        const double z = std::sqrt(1.0 - rr);
        const double diffuse = std::max(0.0, (x * lx + y * ly + z * lz) / ln);
        // Blinn-Phong highlight with the half vector of light and view (0, 0, 1).
        const double hx = lx / ln, hy = ly / ln, hz = lz / ln + 1.0;
        const double hn = std::sqrt(hx * hx + hy * hy + hz * hz);
        const double spec = std::pow(std::max(0.0, (x * hx + y * hy + z * hz) / hn), 40.0);
        const double shade = 0.22 + 0.78 * diffuse;
        const Rgb& c = kColors[k];
        const double ch[3] = {c.r * shade + 0.75 * spec, c.g * shade + 0.75 * spec, c.b * shade + 0.75 * spec};
        uint8_t* p = &rgb[(static_cast<size_t>(oy + py) * size + (ox + px)) * 3];
        for (int i = 0; i < 3; ++i) {
          // Never below 8: a near-black ball pixel would look like a hole.
          p[i] = static_cast<uint8_t>(std::clamp(std::lround(ch[i] * 255.0), 8L, 255L));
        }
      }
    }
  }

  // 24-bit Windows bitmap, bottom-up rows padded to four bytes, BGR order.
  const uint32_t rowBytes = (static_cast<uint32_t>(size) * 3 + 3) & ~3u;
  const uint32_t imageBytes = rowBytes * size;
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  Put32(out, 14 + 40 + imageBytes);
  Put32(out, 0);
  Put32(out, 14 + 40);
  Put32(out, 40);
  Put32(out, size);
  Put32(out, size);
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);
  Put32(out, imageBytes);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  for (int row = size - 1; row >= 0; --row) {
    for (int x = 0; x < size; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(row) * size + x) * 3];
      out.push_back(p[2]);
      out.push_back(p[1]);
      out.push_back(p[0]);
    }
    for (uint32_t pad = static_cast<uint32_t>(size) * 3; pad < rowBytes; ++pad) out.push_back(0);
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "make_ball_sheet: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
