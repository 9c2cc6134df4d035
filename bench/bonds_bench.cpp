// Times the bond search of qzconv: the cell-list BondFinder against the
// every-pair reference search, on the same scenes, and checks that both give
// the same records to the byte. Exits with status 1 when they differ.
//
//   bonds_bench [liquid options] [--reps R] [--quadratic-scenes K]
//   bonds_bench --input FILE [--reps R] [--quadratic-scenes K]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_args.h"
#include "bonds.h"
#include "convert.h"
#include "liquid.h"
#include "reference_bonds.h"
#include "rounding.h"
#include "scanner.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Scenes {
  int n1 = 0, n2 = 0;
  double box[3] = {0, 0, 0};
  // Per scene, x, y and z of every atom in hundredths, as the converter
  // stores them.
  std::vector<std::vector<int32_t>> x, y, z;
  int count() const { return static_cast<int>(x.size()); }
};

// The converter's wrap and rounding of one coordinate.
bool ToHundredths(double v, double L, int32_t& out) {
  const double h = qzconv::RoundHalfDown(qzconv::WrapIntoBox(v, L) * 100);
  if (!(h >= -32768 && h <= 32767)) return false;  // the converter's format 01 limit
  out = static_cast<int32_t>(h);
  return true;
}

bool Generate(const qzbench::LiquidParams& params, Scenes& scenes) {
  qzbench::Liquid liquid(params);
  if (!qzbench::CheckLiquid(liquid)) return false;
  scenes.n1 = liquid.n1();
  scenes.n2 = liquid.n2();
  for (double& L : scenes.box) L = liquid.box();
  const size_t n = static_cast<size_t>(liquid.atoms());
  std::vector<int64_t> milli;
  for (int s = 0; s < liquid.scenes(); ++s) {
    liquid.NextScene(milli);
    std::vector<int32_t> xs(n), ys(n), zs(n);
    int32_t* axes[3] = {xs.data(), ys.data(), zs.data()};
    for (size_t i = 0; i < n; ++i)
      for (int a = 0; a < 3; ++a)
        if (!ToHundredths(qzbench::Liquid::MilliValue(milli[3 * i + a]), scenes.box[a], axes[a][i])) return false;
    scenes.x.push_back(std::move(xs));
    scenes.y.push_back(std::move(ys));
    scenes.z.push_back(std::move(zs));
  }
  return true;
}

// Reads a qzconv input file; complete scenes only.
bool ReadInput(const std::string& path, Scenes& scenes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "bonds_bench: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  qzconv::FdInput input(fd);
  qzconv::Scanner scanner(input);
  qzconv::InputHeader h;
  std::string error;
  if (!qzconv::ReadInputHeader(scanner, path, h, error)) {
    std::fprintf(stderr, "bonds_bench: %s\n", error.c_str());
    ::close(fd);
    return false;
  }
  scenes.n1 = static_cast<int>(h.n1);
  scenes.n2 = static_cast<int>(h.n2);
  scenes.box[0] = h.lx;
  scenes.box[1] = h.ly;
  scenes.box[2] = h.lz;
  const size_t n = static_cast<size_t>(scenes.n1 + scenes.n2);
  bool ok = true;
  for (uint64_t s = 0; s < h.scenes && ok; ++s) {
    std::vector<int32_t> xs(n), ys(n), zs(n);
    int32_t* axes[3] = {xs.data(), ys.data(), zs.data()};
    for (size_t i = 0; i < n && ok; ++i) {
      for (int a = 0; a < 3 && ok; ++a) {
        std::string_view token;
        double v = 0;
        ok = scanner.Next(token) && qzconv::ParseReal(token, v) && ToHundredths(v, scenes.box[a], axes[a][i]);
      }
    }
    if (ok) {
      scenes.x.push_back(std::move(xs));
      scenes.y.push_back(std::move(ys));
      scenes.z.push_back(std::move(zs));
    }
  }
  ::close(fd);
  if (scenes.count() == 0) {
    std::fprintf(stderr, "bonds_bench: %s holds no complete scene\n", path.c_str());
    return false;
  }
  return true;
}

struct Output {
  int64_t count = 0;
  std::vector<qzconv::Bond> bonds;
  std::vector<uint8_t> color;
};

bool SameOutput(const Output& a, const Output& b, std::string& why) {
  if (a.count != b.count) {
    why = "bond counts " + std::to_string(a.count) + " and " + std::to_string(b.count);
    return false;
  }
  for (size_t k = 0; k < a.bonds.size(); ++k) {
    const qzconv::Bond& p = a.bonds[k];
    const qzconv::Bond& q = b.bonds[k];
    if (p.code != q.code || p.atom1 != q.atom1 || p.atom2 != q.atom2) {
      char text[160];
      std::snprintf(text, sizeof text, "bond slot %zu: (%u, %u, %u) and (%u, %u, %u)", k, p.code, p.atom1, p.atom2,
                    q.code, q.atom1, q.atom2);
      why = text;
      return false;
    }
  }
  for (size_t i = 0; i < a.color.size(); ++i) {
    if (a.color[i] != b.color[i]) {
      why = "colour of atom " + std::to_string(i + 1) + ": " + std::to_string(a.color[i]) + " and " +
            std::to_string(b.color[i]);
      return false;
    }
  }
  return true;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Usage(FILE* f) {
  std::fprintf(f,
               "usage: bonds_bench [liquid options | --input FILE] [--reps R] [--quadratic-scenes K]\n"
               "Times BondFinder::Find and the every-pair search on the same scenes and checks\n"
               "that they agree. Scenes come from the liquid generator, or from a qzconv input.\n"
               "  --input FILE          read the scenes of a qzconv input instead\n"
               "  --reps R              passes of the linear search over all scenes; the best counts (default 5)\n"
               "  --quadratic-scenes K  scenes for the every-pair search, 0 to skip it (default 2)\n");
  std::fputs(qzbench::kLiquidOptionsHelp, f);
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::LiquidParams params;
  std::string inputPath;
  long long reps = 5;
  long long quadraticScenes = 2;
  for (int i = 1; i < argc; ++i) {
    bool taken = false;
    if (!qzbench::TakeLiquidOption(argc, argv, i, params, taken)) return 2;
    if (taken) continue;
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      Usage(stderr);
      return 2;
    }
    if (arg == "--input") {
      inputPath = argv[++i];
    } else if (arg == "--reps") {
      if (!qzbench::ParseInt(argv[++i], reps) || reps < 1) {
        Usage(stderr);
        return 2;
      }
    } else if (arg == "--quadratic-scenes") {
      if (!qzbench::ParseInt(argv[++i], quadraticScenes) || quadraticScenes < 0) {
        Usage(stderr);
        return 2;
      }
    } else {
      Usage(stderr);
      return 2;
    }
  }

  Scenes scenes;
  const auto loadStart = Clock::now();
  if (!(inputPath.empty() ? Generate(params, scenes) : ReadInput(inputPath, scenes))) return 2;
  const double loadMs = Ms(Clock::now() - loadStart);

  const int n1 = scenes.n1, n2 = scenes.n2, n = n1 + n2;
  const int capacity = 2 * n;
  const int sceneCount = scenes.count();
  const int checked = static_cast<int>(std::min<long long>(quadraticScenes, sceneCount));
  std::printf("scenes: %d x %d atoms (%d group 1, %d group 2), box %.4f x %.4f x %.4f, %s in %.0f ms\n",
              sceneCount, n, n1, n2, scenes.box[0], scenes.box[1], scenes.box[2],
              inputPath.empty() ? "generated" : "read", loadMs);

  auto coords = [&](int s) {
    return qzconv::SceneCoords{scenes.x[s].data(), scenes.y[s].data(), scenes.z[s].data(), n1, n2};
  };

  // The linear search, as the converter runs it: one finder for the run.
  qzconv::BondFinder finder(n1, n2, scenes.box[0], scenes.box[1], scenes.box[2]);
  std::vector<Output> linear(static_cast<size_t>(checked));
  std::vector<qzconv::Bond> bonds(static_cast<size_t>(capacity));
  std::vector<uint8_t> color(static_cast<size_t>(n1 > 0 ? n1 : 1));
  std::vector<int64_t> counts(static_cast<size_t>(sceneCount));
  double bestMs = 0;
  for (long long r = 0; r < reps; ++r) {
    double total = 0;
    for (int s = 0; s < sceneCount; ++s) {
      const auto t0 = Clock::now();
      counts[s] = finder.Find(coords(s), bonds.data(), capacity, color.data());
      total += Ms(Clock::now() - t0);
      if (r == 0 && s < checked) linear[s] = {counts[s], bonds, {color.begin(), color.begin() + n1}};
    }
    if (r == 0 || total < bestMs) bestMs = total;
  }
  const double linearMsPerScene = bestMs / sceneCount;

  // Bonds per pass, from the records of the last pass over the scenes.
  int64_t totalBonds = 0, most = 0, fewest = INT64_MAX;
  for (const int64_t c : counts) {
    totalBonds += c;
    most = std::max(most, c);
    fewest = std::min(fewest, c);
  }
  int64_t pass[3] = {0, 0, 0};
  const int64_t lastStored = std::min<int64_t>(counts.back(), capacity);
  for (int64_t k = 0; k < lastStored; ++k) {
    const bool g1a = bonds[k].atom1 <= n1, g1b = bonds[k].atom2 <= n1;
    ++pass[g1a && g1b ? 0 : (g1a ? 1 : 2)];
  }
  std::printf("bonds: %.3f per atom (%" PRId64 " to %" PRId64 " a scene, limit %d); last scene: %" PRId64
              " group-1, %" PRId64 " mixed, %" PRId64 " group-2\n",
              static_cast<double>(totalBonds) / sceneCount / n, fewest, most, capacity, pass[0], pass[1], pass[2]);
  if (most > capacity) std::printf("note: some scenes exceed the limit; qzconv would stop on them\n");

  double quadraticMs = 0;
  bool same = true;
  for (int s = 0; s < checked; ++s) {
    Output ref{0, std::vector<qzconv::Bond>(static_cast<size_t>(capacity)), std::vector<uint8_t>(color.size())};
    const auto t0 = Clock::now();
    ref.count = qzconv::reference::FindBondsQuadratic(coords(s), scenes.box, ref.bonds.data(), capacity,
                                                     ref.color.data());
    quadraticMs += Ms(Clock::now() - t0);
    ref.color.resize(static_cast<size_t>(n1));
    std::string why;
    if (!SameOutput(linear[s], ref, why)) {
      std::printf("MISMATCH in scene %d: %s (linear, every-pair)\n", s + 1, why.c_str());
      same = false;
    }
  }

  std::printf("\n%-28s %12s %8s\n", "bond search", "ms/scene", "scenes");
  std::printf("%-28s %12.3f %8d  (best of %lld passes)\n", "BondFinder::Find (cells)", linearMsPerScene, sceneCount,
              reps);
  if (checked > 0) {
    const double q = quadraticMs / checked;
    std::printf("%-28s %12.1f %8d\n", "FindBondsQuadratic (pairs)", q, checked);
    std::printf("speed-up: %.0fx\n", q / linearMsPerScene);
    std::printf("outputs: %s on %d scene%s\n", same ? "identical" : "DIFFERENT", checked, checked == 1 ? "" : "s");
  } else {
    std::printf("every-pair search skipped: outputs not compared\n");
  }
  return same ? 0 : 1;
}
