// Command-line options shared by the benchmark programs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liquid.h"

namespace qzbench {

// The whole text must be one number: end == text catches an empty string, and the check for the
// final null rejects trailing characters, as in "12x". On failure v is still overwritten (12
// here), so use it only after a true result.
inline bool ParseDouble(const char* text, double& v) {
  char* end = nullptr;
  v = std::strtod(text, &end);
  return end != text && *end == '\0';
}

// Base 10 only, so "010" is ten and "0x10" fails. A number too large for long long is clamped to
// its limit and still counts as parsed; range checks are left to the caller.
inline bool ParseInt(const char* text, long long& v) {
  char* end = nullptr;
  v = std::strtoll(text, &end, 10);
  return end != text && *end == '\0';
}

inline constexpr const char* kLiquidOptionsHelp =
    "  --atoms N         atoms (default 32000; above 32767 only a format 32 trajectory holds them)\n"
    "  --scenes S        scenes (default 30)\n"
    "  --seed X          random seed (default 1)\n"
    "  --group1 F        share of group-1 atoms (default 0.2)\n"
    "  --spacing A       lattice spacing (default 3.7)\n"
    "  --jitter J        rms spread around the sites, per axis (default 0.35)\n"
    "  --move D          rms move per axis and scene, below J (default 0.07)\n"
    "  --images F        share of atoms shown in a neighbouring image (default 0.05)\n";

// Takes argv[i] (and its value) when it is a liquid option; advances i.
// Returns false with a message on stderr for a bad value.
inline bool TakeLiquidOption(int argc, char** argv, int& i, LiquidParams& p, bool& taken) {
  // With taken still false, a true result means the option is not one of these and the caller
  // should try its own.
  taken = false;
  const char* name = argv[i];
  // The position of a name here is its case number in the switch below; a new option needs both,
  // and a higher loop bound.
  static const char* const kNames[] = {"--atoms", "--scenes", "--seed", "--group1",
                                       "--spacing", "--jitter", "--move", "--images"};
  int which = -1;
  for (int k = 0; k < 8; ++k)
    if (std::strcmp(name, kNames[k]) == 0) which = k;
  if (which < 0) return true;
  taken = true;
  if (i + 1 >= argc) {
    std::fprintf(stderr, "%s needs a value\n", name);
    return false;
  }
  // Leaves i on the value, so the caller's own ++i reaches the next option.
  const char* value = argv[++i];
  long long n = 0;
  double d = 0;
  bool ok = true;
  // Each case stores its value even when the check fails, so p must not be used after a false
  // result.
  switch (which) {
    case 0: ok = ParseInt(value, n) && n >= 1 && n <= 100000000; p.atoms = static_cast<int>(n); break;
    case 1: ok = ParseInt(value, n) && n >= 1 && n <= 65535; p.scenes = static_cast<int>(n); break;
    case 2: ok = ParseInt(value, n) && n >= 0; p.seed = static_cast<uint64_t>(n); break;
    case 3: ok = ParseDouble(value, d) && d >= 0 && d <= 1; p.group1Fraction = d; break;
    case 4: ok = ParseDouble(value, d) && d > 0; p.spacing = d; break;
    case 5: ok = ParseDouble(value, d) && d >= 0; p.jitter = d; break;
    case 6: ok = ParseDouble(value, d) && d >= 0; p.move = d; break;
    case 7: ok = ParseDouble(value, d) && d >= 0 && d <= 1; p.imageFraction = d; break;
  }
  if (!ok) {
    std::fprintf(stderr, "bad value for %s: '%s'\n", name, value);
    return false;
  }
  return true;
}

// The box must fit the trajectory's 16-bit coordinates.
inline bool CheckLiquid(const Liquid& liquid) {
  // Coordinates are hundredths centred on 0, so half of 655.34 is 327.67, stored as 32767, the
  // largest signed 16-bit value.
  if (liquid.box() > 655.34) {
    std::fprintf(stderr, "box length %.4f exceeds 655.34: use a smaller spacing or fewer atoms\n", liquid.box());
    return false;
  }
  // Compared here because the two options may come in either order.
  if (liquid.params().move > liquid.params().jitter) {
    std::fprintf(stderr, "--move must not exceed --jitter\n");
    return false;
  }
  return true;
}

}  // namespace qzbench
