// Writes a synthetic liquid as qzconv input: the nine header numbers, then
// "x y z" of every atom of every scene, three decimals, one atom a line.
//
//   gen_liquid [options] [-o OUTPUT]      (standard output without -o)

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_args.h"
#include "liquid.h"

namespace {

void Usage(FILE* f) {
  std::fprintf(f, "usage: gen_liquid [options] [-o OUTPUT]\n"
                  "Writes a liquid-like qzconv input (standard output without -o).\n");
  std::fputs(qzbench::kLiquidOptionsHelp, f);
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::LiquidParams params;
  std::string outPath;
  for (int i = 1; i < argc; ++i) {
    bool taken = false;
    if (!qzbench::TakeLiquidOption(argc, argv, i, params, taken)) return 2;
    if (taken) continue;
    if ((std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "--output") == 0) && i + 1 < argc) {
      outPath = argv[++i];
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

  const std::string header = liquid.HeaderText();
  bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
  std::vector<int64_t> milli;
  std::vector<char> text;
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
