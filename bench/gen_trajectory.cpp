// Writes a synthetic trajectory (format 32 or 01) straight to a .qz file, for
// the viewer benchmarks: N atoms in a cubic periodic box at a liquid's density,
// random colour codes, a radius table of two values, M bond slots of which a
// share is filled with pairs of neighbouring atoms, and S scenes in which the
// atoms vibrate a little around their places.
//
//   gen_trajectory [options] -o OUTPUT.qz
//
// The atoms sit on randomly chosen sites of a simple cubic lattice filling the
// box (N of the m^3 sites, m = ceil(cbrt(N))), each displaced from its site by
// a small random amount, so no two atoms overlap much and atom numbers are
// scattered in space as in a real run. Bonds join atoms on adjacent sites
// (across the periodic boundary too, as a simulation's would), the smaller
// atom number first; the same pairs in every scene, filled slots first and
// empty slots (code 255, atoms 0) behind them. Bond colour groups: 2 for two
// atoms of the first radius, 1 for a mixed pair, 0 for two of the second.
// Coordinates are wrapped into [-L/2, L/2) and written in hundredths.
// Deterministic for a given seed.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_args.h"
#include "byteio.h"
#include "liquid.h"
#include "trajectory.h"

namespace {

struct Params {
  long long atoms = 100000;
  long long bonds = 0;  // bond slots per scene
  long long scenes = 10;
  uint64_t seed = 1;
  bool format01 = false;
  double density = 0.03;    // atoms per cubic length unit
  double fill = 0.55;       // share of the bond slots holding a bond
  double group1 = 0.2;      // share of atoms with the smaller radius
  double radius1 = 1.0, radius2 = 2.0;
  double jitter = 0.3;      // rms spread around the sites, per axis, in lattice spacings
  double move = 0.05;       // rms move per axis and scene, in lattice spacings (below jitter)
  double startTime = 0.0, sceneTime = 0.25;
  std::string output;
};

void Usage(FILE* f) {
  std::fputs(
      "usage: gen_trajectory [options] -o OUTPUT.qz\n"
      "Writes a synthetic trajectory for the viewer benchmarks.\n"
      "  --atoms N        atoms (default 100000)\n"
      "  --bonds M        bond slots per scene (default 0)\n"
      "  --fill F         share of the bond slots filled (default 0.55)\n"
      "  --scenes S       scenes (default 10)\n"
      "  --seed X         random seed (default 1)\n"
      "  --format 32|01   file format (default 32)\n"
      "  --density D      atoms per cubic length unit (default 0.03)\n"
      "  --group1 F       share of atoms with the first radius (default 0.2)\n"
      "  --radii R1,R2    the two radius values (default 1.0,2.0)\n"
      "  --jitter J       rms spread around the lattice sites per axis, in spacings (default 0.3)\n"
      "  --move D         rms move per axis and scene, in spacings, at most J (default 0.05)\n",
      f);
}

bool ParseArgs(int argc, char** argv, Params& p, bool& help) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      help = true;
      return true;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "gen_trajectory: %s needs a value\n", a.c_str());
      return false;
    }
    const char* v = argv[++i];
    long long n = 0;
    double d = 0;
    bool ok = true;
    if (a == "--atoms") {
      ok = qzbench::ParseInt(v, n) && n >= 1 && n <= 100000000;
      p.atoms = n;
    } else if (a == "--bonds") {
      ok = qzbench::ParseInt(v, n) && n >= 0 && n <= 400000000;
      p.bonds = n;
    } else if (a == "--fill") {
      ok = qzbench::ParseDouble(v, d) && d >= 0 && d <= 1;
      p.fill = d;
    } else if (a == "--scenes") {
      ok = qzbench::ParseInt(v, n) && n >= 1 && n <= 1000000;
      p.scenes = n;
    } else if (a == "--seed") {
      ok = qzbench::ParseInt(v, n) && n >= 0;
      p.seed = static_cast<uint64_t>(n);
    } else if (a == "--format") {
      ok = std::strcmp(v, "32") == 0 || std::strcmp(v, "01") == 0 || std::strcmp(v, "1") == 0;
      p.format01 = std::strcmp(v, "32") != 0;
    } else if (a == "--density") {
      ok = qzbench::ParseDouble(v, d) && d > 0;
      p.density = d;
    } else if (a == "--group1") {
      ok = qzbench::ParseDouble(v, d) && d >= 0 && d <= 1;
      p.group1 = d;
    } else if (a == "--radii") {
      ok = std::sscanf(v, "%lf,%lf", &p.radius1, &p.radius2) == 2;
    } else if (a == "--jitter") {
      ok = qzbench::ParseDouble(v, d) && d >= 0 && d < 1;
      p.jitter = d;
    } else if (a == "--move") {
      ok = qzbench::ParseDouble(v, d) && d >= 0;
      p.move = d;
    } else if (a == "-o" || a == "--output") {
      p.output = v;
    } else {
      std::fprintf(stderr, "gen_trajectory: unknown option %s\n", a.c_str());
      return false;
    }
    if (!ok) {
      std::fprintf(stderr, "gen_trajectory: bad value for %s: '%s'\n", a.c_str(), v);
      return false;
    }
  }
  if (p.output.empty()) {
    std::fprintf(stderr, "gen_trajectory: -o OUTPUT is required\n");
    return false;
  }
  if (p.move > p.jitter) {
    std::fprintf(stderr, "gen_trajectory: --move must not exceed --jitter\n");
    return false;
  }
  return true;
}

struct Pair {
  int32_t a, b;  // 0-based atom numbers
};

}  // namespace

int main(int argc, char** argv) {
  Params p;
  bool help = false;
  if (!ParseArgs(argc, argv, p, help)) {
    Usage(stderr);
    return 2;
  }
  if (help) {
    Usage(stdout);
    return 0;
  }

  const int64_t n = p.atoms;
  const double box = std::cbrt(static_cast<double>(n) / p.density);
  int64_t m = static_cast<int64_t>(std::ceil(std::cbrt(static_cast<double>(n))));
  while (m * m * m < n) ++m;
  while (m > 1 && (m - 1) * (m - 1) * (m - 1) >= n) --m;
  const double spacing = box / static_cast<double>(m);

  if (p.format01) {
    if (n > 65535 || p.bonds > 65535 || p.scenes > 65535) {
      std::fprintf(stderr, "gen_trajectory: format 01 holds at most 65535 atoms, bond slots and scenes\n");
      return 2;
    }
    if (box * 50 > 32767) {
      std::fprintf(stderr, "gen_trajectory: box length %.2f does not fit format 01's 16-bit hundredths\n", box);
      return 2;
    }
  } else if (n + p.bonds > 2147483647LL || box * 50 > 2.0e9) {
    std::fprintf(stderr, "gen_trajectory: too many records or too large a box\n");
    return 2;
  }

  qzbench::Rng rng(p.seed);

  // Sites: N of the m^3 lattice sites, chosen at random, in random order.
  const int64_t sites = m * m * m;
  std::vector<int32_t> siteAtom(static_cast<size_t>(sites), -1);
  std::vector<int64_t> atomSite(static_cast<size_t>(n));
  {
    std::vector<int64_t> order(static_cast<size_t>(sites));
    for (int64_t k = 0; k < sites; ++k) order[k] = k;
    for (int64_t k = sites - 1; k > 0; --k)
      std::swap(order[k], order[rng.Below(static_cast<uint64_t>(k) + 1)]);
    for (int64_t i = 0; i < n; ++i) {
      atomSite[i] = order[i];
      siteAtom[order[i]] = static_cast<int32_t>(i);
    }
  }

  // Colours and radius classes.
  const int64_t n1 = std::llround(p.group1 * static_cast<double>(n));
  std::vector<uint8_t> color(static_cast<size_t>(n));
  for (auto& c : color) c = static_cast<uint8_t>(rng.Below(16));

  // Bonds: pairs of atoms on adjacent sites (+x, +y, +z neighbours, wrapped),
  // a random selection of them in the filled slots.
  const int64_t wanted = std::llround(p.fill * static_cast<double>(p.bonds));
  std::vector<Pair> pairs;
  if (wanted > 0) {
    for (int64_t i = 0; i < n; ++i) {
      const int64_t s = atomSite[i];
      const int64_t c[3] = {s % m, s / m % m, s / m / m};
      for (int a = 0; a < 3; ++a) {
        int64_t d[3] = {c[0], c[1], c[2]};
        d[a] = d[a] + 1 == m ? 0 : d[a] + 1;
        const int32_t j = siteAtom[static_cast<size_t>(d[0] + m * (d[1] + m * d[2]))];
        if (j >= 0 && j != i) pairs.push_back({static_cast<int32_t>(std::min<int64_t>(i, j)), static_cast<int32_t>(std::max<int64_t>(i, j))});
      }
    }
    for (size_t k = pairs.size(); k > 1; --k) std::swap(pairs[k - 1], pairs[rng.Below(k)]);
    if (static_cast<int64_t>(pairs.size()) < wanted)
      std::fprintf(stderr, "gen_trajectory: only %zu neighbour pairs for %lld bonds; all of them are used\n",
                   pairs.size(), static_cast<long long>(wanted));
    else
      pairs.resize(static_cast<size_t>(wanted));
  }
  auto group = [&](int32_t i) { return i < n1 ? 1 : 2; };
  std::vector<uint8_t> bondCode(pairs.size());
  for (size_t k = 0; k < pairs.size(); ++k) {
    const int g1 = group(pairs[k].a), g2 = group(pairs[k].b);
    const int colourGroup = g1 != g2 ? 1 : g1 == 1 ? 2 : 0;
    bondCode[k] = static_cast<uint8_t>(16 * colourGroup + rng.Below(4));
  }

  // Displacements from the sites, in lattice spacings; each scene keeps a
  // share of the last one and adds a small move, so the spread stays `jitter`.
  std::vector<float> disp(static_cast<size_t>(3 * n));
  for (auto& d : disp) d = static_cast<float>(p.jitter * rng.Bell());
  const double ratio = p.jitter > 0 ? p.move / p.jitter : 0;
  const double keep = ratio < 1 ? std::sqrt(1 - ratio * ratio) : 0;

  FILE* out = std::fopen(p.output.c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "gen_trajectory: cannot create %s: %s\n", p.output.c_str(), std::strerror(errno));
    return 1;
  }
  bool ok = true;
  auto write = [&](const void* data, size_t bytes) {
    if (ok && std::fwrite(data, 1, bytes, out) != bytes) ok = false;
  };

  // Header and radius table.
  {
    std::vector<uint8_t> head;
    const std::string_view magic = p.format01 ? qz::kMagic01 : qz::kMagic32;
    head.assign(magic.begin(), magic.end());
    uint8_t tmp[8];
    const int64_t counts[4] = {0, n, p.bonds, p.scenes};
    for (int64_t c : counts) {
      if (p.format01) {
        qz::PutU16(tmp, static_cast<uint16_t>(c));
        head.insert(head.end(), tmp, tmp + 2);
      } else {
        qz::PutI32(tmp, static_cast<int32_t>(c));
        head.insert(head.end(), tmp, tmp + 4);
      }
    }
    const double half = box / 2;
    const double fields[8] = {-half, half, -half, half, -half, half, p.startTime, p.sceneTime};
    for (double f : fields) {
      qz::PutF64(tmp, f);
      head.insert(head.end(), tmp, tmp + 8);
    }
    write(head.data(), head.size());
    std::vector<uint8_t> radius(static_cast<size_t>(8 * n));
    for (int64_t i = 0; i < n; ++i) qz::PutF64(radius.data() + 8 * i, i < n1 ? p.radius1 : p.radius2);
    write(radius.data(), radius.size());
  }

  const int64_t atomBytes = p.format01 ? qz::kAtomBytes01 : qz::kAtomBytes32;
  const int64_t bondBytes = p.format01 ? qz::kBondBytes01 : qz::kBondBytes32;
  std::vector<uint8_t> scene(static_cast<size_t>(atomBytes * n + bondBytes * p.bonds));
  const int64_t limit = static_cast<int64_t>(std::llround(box * 50));  // +-L/2 in hundredths
  for (int64_t s = 0; s < p.scenes && ok; ++s) {
    if (s > 0)
      for (auto& d : disp) d = static_cast<float>(keep * d + p.move * rng.Bell());
    uint8_t* q = scene.data();
    for (int64_t i = 0; i < n; ++i, q += atomBytes) {
      const int64_t site = atomSite[i];
      const int64_t c[3] = {site % m, site / m % m, site / m / m};
      int32_t v[3];
      for (int a = 0; a < 3; ++a) {
        int64_t h = std::llround(((static_cast<double>(c[a]) + 0.5 + disp[3 * i + a]) * spacing - box / 2) * 100);
        // Wrap into [-L/2, L/2) in hundredths.
        if (h >= limit) h -= 2 * limit;
        if (h < -limit) h += 2 * limit;
        v[a] = static_cast<int32_t>(h);
      }
      q[0] = color[i];
      if (p.format01) {
        for (int a = 0; a < 3; ++a) qz::PutI16(q + 1 + 2 * a, static_cast<int16_t>(v[a]));
      } else {
        for (int a = 0; a < 3; ++a) qz::PutI32(q + 1 + 4 * a, v[a]);
      }
    }
    for (int64_t k = 0; k < p.bonds; ++k, q += bondBytes) {
      const bool filled = k < static_cast<int64_t>(pairs.size());
      const uint8_t code = filled ? bondCode[k] : qz::kEmptyBond;
      const int32_t a1 = filled ? pairs[k].a + 1 : 0, a2 = filled ? pairs[k].b + 1 : 0;
      q[0] = code;
      if (p.format01) {
        qz::PutU16(q + 1, static_cast<uint16_t>(a1));
        qz::PutU16(q + 3, static_cast<uint16_t>(a2));
      } else {
        qz::PutI32(q + 1, a1);
        qz::PutI32(q + 5, a2);
      }
    }
    write(scene.data(), scene.size());
  }
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "gen_trajectory: cannot write %s\n", p.output.c_str());
    return 1;
  }
  std::fprintf(stderr,
               "gen_trajectory: %s: format %s, %lld atoms (%lld of radius %g), box %.2f, %lld bond slots "
               "(%zu filled), %lld scenes, %.1f MB\n",
               p.output.c_str(), p.format01 ? "01" : "32", static_cast<long long>(n), static_cast<long long>(n1),
               p.radius1, box, static_cast<long long>(p.bonds), pairs.size(), static_cast<long long>(p.scenes),
               static_cast<double>((p.format01 ? qz::kHeaderBytes01 : qz::kHeaderBytes32) + 8 * n +
                                   static_cast<int64_t>(scene.size()) * p.scenes) / 1e6);
  return 0;
}
