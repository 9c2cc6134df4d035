// Writes a synthetic liquid as qzconv input: the nine header numbers, then
// "x y z" of every atom of every scene, three decimals, one atom a line; or,
// with --dump, the same scenes as a LAMMPS text dump ("dump custom" with
// columns id type xs ys zs, the atoms in a new random order in every frame,
// group 1 as type 1, TIMESTEPs 250 apart).
//
//   gen_liquid [options] [--dump] [-o OUTPUT]      (standard output without -o)

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench_args.h"
#include "liquid.h"

namespace {

void Usage(FILE* f) {
  std::fprintf(f, "usage: gen_liquid [options] [--dump] [-o OUTPUT]\n"
                  "Writes a liquid-like qzconv input (standard output without -o);\n"
                  "--dump writes it as a LAMMPS dump (id type xs ys zs, ids shuffled).\n");
  std::fputs(qzbench::kLiquidOptionsHelp, f);
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::LiquidParams params;
  std::string outPath;
  bool dump = false;
  for (int i = 1; i < argc; ++i) {
    bool taken = false;
    if (!qzbench::TakeLiquidOption(argc, argv, i, params, taken)) return 2;
    if (taken) continue;
    if ((std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "--output") == 0) && i + 1 < argc) {
      outPath = argv[++i];
    } else if (std::strcmp(argv[i], "--dump") == 0) {
      dump = true;
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }

  qzbench::Liquid liquid(params);
  if (!qzbench::CheckLiquid(liquid)) return 2;

  FILE* out = stdout;
  if (!outPath.empty() && outPath != "-") {
    out = std::fopen(outPath.c_str(), "wb");
    if (!out) {
      std::fprintf(stderr, "gen_liquid: cannot create %s: %s\n", outPath.c_str(), std::strerror(errno));
      return 1;
    }
  }

  bool ok = true;
  std::vector<int64_t> milli;
  std::vector<char> text;
  if (dump) {
    // Ids 1..N in an order unrelated to the atoms, a new atom order each frame.
    const int n = liquid.atoms();
    qzbench::Rng rng(params.seed ^ 0x5eed);
    std::vector<int> id(static_cast<size_t>(n)), order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) id[i] = order[i] = i;
    for (int k = n - 1; k > 0; --k) std::swap(id[k], id[rng.Below(static_cast<uint64_t>(k) + 1)]);
    const double L = liquid.box();
    for (int s = 0; s < liquid.scenes() && ok; ++s) {
      liquid.NextScene(milli);
      for (int k = n - 1; k > 0; --k) std::swap(order[k], order[rng.Below(static_cast<uint64_t>(k) + 1)]);
      text.resize(static_cast<size_t>(n) * 64 + 512);
      char* p = text.data();
      p += std::sprintf(p, "ITEM: TIMESTEP\n%d\nITEM: NUMBER OF ATOMS\n%d\nITEM: BOX BOUNDS pp pp pp\n", 250 * s, n);
      for (int a = 0; a < 3; ++a) p += std::sprintf(p, "0.0000000000000000e+00 %.16e\n", L);
      p += std::sprintf(p, "ITEM: ATOMS id type xs ys zs\n");
      for (int k = 0; k < n; ++k) {
        const int i = order[k];
        p += std::sprintf(p, "%d %d %.6f %.6f %.6f\n", id[i] + 1, i < liquid.n1() ? 1 : 2,
                          qzbench::Liquid::MilliValue(milli[3 * i]) / L,
                          qzbench::Liquid::MilliValue(milli[3 * i + 1]) / L,
                          qzbench::Liquid::MilliValue(milli[3 * i + 2]) / L);
      }
      const size_t bytes = static_cast<size_t>(p - text.data());
      ok = std::fwrite(text.data(), 1, bytes, out) == bytes;
    }
  } else {
    const std::string header = liquid.HeaderText();
    ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    for (int s = 0; s < liquid.scenes() && ok; ++s) {
      liquid.NextScene(milli);
      text.resize(milli.size() * 24);
      char* p = text.data();
      for (size_t k = 0; k < milli.size(); ++k) {
        p = qzbench::Liquid::AppendMilli(p, milli[k]);
        *p++ = k % 3 == 2 ? '\n' : ' ';
      }
      const size_t bytes = static_cast<size_t>(p - text.data());
      ok = std::fwrite(text.data(), 1, bytes, out) == bytes;
    }
  }
  if (out != stdout) {
    if (std::fclose(out) != 0) ok = false;
  } else if (std::fflush(out) != 0) {
    ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "gen_liquid: cannot write %s\n", outPath.empty() ? "standard output" : outPath.c_str());
    return 1;
  }
  return 0;
}
