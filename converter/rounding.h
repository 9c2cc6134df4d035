// The converter's rounding and periodic wrapping. Evaluated in IEEE double in
// exactly this order; the build forbids contraction into fused multiply-adds.
#pragma once

#include <cmath>
#include <cstdint>

namespace qzconv {

// Nearest integer, an exact half going to the lower one: 2.5 -> 2, -2.5 -> -3.
inline double RoundHalfDown(double v) {
  const double f = std::floor(v);
  return ((f + 1 - v) < (v - f)) ? f + 1 : f;
}

// Wraps v into the box of length L centred on 0: (-L/2, +L/2].
inline double WrapIntoBox(double v, double L) {
  const double k = RoundHalfDown(v / L);
  return v - k * L;
}

// Minimum-image component, in length units, of two stored coordinates in
// hundredths. The difference of two 32-bit coordinates needs 33 bits.
inline double MinimumImage(int64_t a, int64_t b, double L) {
  const double d = static_cast<double>(a - b) * 0.01;
  const double q = d / L;
  // RoundHalfDown(q) is 0 on (-0.5, 0.5), and d - 0 * L is d: the usual case
  // of nearby atoms skips the floor.
  if (q > -0.5 && q < 0.5) return d;
  const double k = RoundHalfDown(q);
  return d - k * L;
}

}  // namespace qzconv
