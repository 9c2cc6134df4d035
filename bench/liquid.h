// A synthetic liquid for the benchmarks: atoms on a jittered body-centred
// cubic lattice (group 2 on the corners, group 1 in the centres), vibrating around their sites from scene to scene, some of them
// carried into neighbouring periodic images as an unwrapped trajectory would
// show them. Coordinates are kept in thousandths, exactly as a simulation
// printing three decimals would write them, so the in-memory scenes and the
// text file give the converter the same numbers.
//
// Deterministic for a given seed on every platform: the random numbers come
// from a fixed integer generator and only exact operations (+, -, *, /, sqrt)
// turn them into coordinates.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace qzbench {

struct LiquidParams {
  int atoms = 32000;
  int scenes = 30;
  uint64_t seed = 1;
  double group1Fraction = 0.2;
  // Lattice spacing and the spread of the atoms around their sites (per
  // axis, rms). With the converter's cutoffs (2.0 / 3.0 / 3.5) the defaults
  // give about one bond per atom.
  double spacing = 3.7;
  double jitter = 0.35;
  // Rms move per axis from one scene to the next (below `jitter`: the atoms
  // stay near their sites however many scenes are written).
  double move = 0.07;
  // Share of the atoms shown in a neighbouring image of the box at the start,
  // and the chance per atom and scene to cross into another one.
  double imageFraction = 0.05;
  double crossRate = 0.002;
  double startTime = 0.0;
  double timeStep = 0.25;
};

// xoshiro256** seeded through splitmix64.
class Rng {
 public:
  explicit Rng(uint64_t seed) {
    for (auto& s : s_) {
      seed += 0x9e3779b97f4a7c15ULL;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      s = z ^ (z >> 31);
    }
  }
  uint64_t Next() {
    const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }
  // Uniform on [0, 1).
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // Uniform integer on [0, n).
  uint64_t Below(uint64_t n) { return static_cast<uint64_t>(Uniform() * static_cast<double>(n)); }
  // Bell-shaped, mean 0, variance 1, within +-3: the sum of three uniforms on
  // [-1, 1). Close enough to a Gaussian for thermal jitter, and exact.
  double Bell() { return (2 * Uniform() - 1) + (2 * Uniform() - 1) + (2 * Uniform() - 1); }

 private:
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

class Liquid {
 public:
  explicit Liquid(const LiquidParams& p) : p_(p), rng_(p.seed) {
    n1_ = static_cast<int>(std::llround(p_.group1Fraction * p_.atoms));
    if (n1_ < 0) n1_ = 0;
    if (n1_ > p_.atoms) n1_ = p_.atoms;
    const int most = n1_ > n2() ? n1_ : n2();
    m_ = 1;
    while (static_cast<int64_t>(m_) * m_ * m_ < most) ++m_;
    // Box length in ten-thousandths, as printed in the header.
    boxTenThousandths_ = std::llround(p_.spacing * m_ * 10000);
    box_ = static_cast<double>(boxTenThousandths_) / 10000;

    // Group 2 on the corners of the cubic cells, group 1 in their centres,
    // every atom on a site of its own chosen at random: a group-1 atom sees
    // eight group-2 atoms at 0.87 spacings, a group-2 atom six others at one
    // spacing.
    const int sites = m_ * m_ * m_;
    std::vector<int> corners = Shuffled(sites), centres = Shuffled(sites);
    const size_t n = static_cast<size_t>(p_.atoms);
    site_.resize(3 * n);
    disp_.resize(3 * n);
    image_.assign(3 * n, 0);
    for (size_t i = 0; i < n; ++i) {
      const bool group1 = static_cast<int>(i) < n1_;
      const int s = group1 ? centres[i] : corners[i - n1_];
      const double shift = group1 ? 0.5 : 0.0;
      site_[3 * i + 0] = (s % m_ + shift) * p_.spacing;
      site_[3 * i + 1] = (s / m_ % m_ + shift) * p_.spacing;
      site_[3 * i + 2] = (s / m_ / m_ + shift) * p_.spacing;
      for (int a = 0; a < 3; ++a) disp_[3 * i + a] = p_.jitter * rng_.Bell();
      if (rng_.Uniform() < p_.imageFraction) image_[3 * i + rng_.Below(3)] = rng_.Uniform() < 0.5 ? -1 : 1;
    }
    const double ratio = p_.jitter > 0 ? p_.move / p_.jitter : 0;
    keep_ = ratio < 1 ? std::sqrt(1 - ratio * ratio) : 0;
  }

  int n1() const { return n1_; }
  int n2() const { return p_.atoms - n1_; }
  int atoms() const { return p_.atoms; }
  int scenes() const { return p_.scenes; }
  double box() const { return box_; }  // the same length on every axis
  const LiquidParams& params() const { return p_; }

  // The header, nine numbers on three lines.
  std::string HeaderText() const {
    char text[160];
    std::snprintf(text, sizeof text, "0 %d %d %d\n%s %s %s\n%.4f %.4f\n", n1_, n2(), p_.scenes,
                  Fixed(boxTenThousandths_, 4).c_str(), Fixed(boxTenThousandths_, 4).c_str(),
                  Fixed(boxTenThousandths_, 4).c_str(), p_.startTime, p_.timeStep);
    return text;
  }

  // The next scene, x y z of every atom in thousandths; group 1 first.
  void NextScene(std::vector<int64_t>& milli) {
    const size_t n = static_cast<size_t>(p_.atoms);
    milli.resize(3 * n);
    if (scene_ > 0) {
      for (size_t i = 0; i < n; ++i) {
        for (int a = 0; a < 3; ++a) disp_[3 * i + a] = keep_ * disp_[3 * i + a] + p_.move * rng_.Bell();
        if (rng_.Uniform() < p_.crossRate) image_[3 * i + rng_.Below(3)] += rng_.Uniform() < 0.5 ? -1 : 1;
      }
    }
    for (size_t k = 0; k < 3 * n; ++k)
      milli[k] = std::llround((site_[k] + disp_[k] + image_[k] * box_) * 1000);
    ++scene_;
  }

  // Thousandths as the simulation prints them: "-12.345".
  static char* AppendMilli(char* p, int64_t v) {
    if (v < 0) {
      *p++ = '-';
      v = -v;
    }
    char digits[24];
    int k = 0;
    uint64_t u = static_cast<uint64_t>(v);
    do {
      digits[k++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0 || k < 4);
    while (k > 3) *p++ = digits[--k];
    *p++ = '.';
    while (k > 0) *p++ = digits[--k];
    return p;
  }

  // The value the converter reads from such a text: the double nearest the
  // decimal, which is what the correctly rounded division gives.
  static double MilliValue(int64_t v) { return static_cast<double>(v) / 1000; }

 private:
  std::vector<int> Shuffled(int count) {
    std::vector<int> order(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) order[k] = k;
    for (int k = count - 1; k > 0; --k) std::swap(order[k], order[rng_.Below(static_cast<uint64_t>(k) + 1)]);
    return order;
  }

  static std::string Fixed(int64_t v, int decimals) {
    int64_t scale = 1;
    for (int k = 0; k < decimals; ++k) scale *= 10;
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld.%0*lld", v < 0 ? "-" : "", static_cast<long long>((v < 0 ? -v : v) / scale),
                  decimals, static_cast<long long>((v < 0 ? -v : v) % scale));
    return text;
  }

  LiquidParams p_;
  Rng rng_;
  int m_ = 1;
  int n1_ = 0;
  int64_t boxTenThousandths_ = 0;
  double box_ = 0;
  double keep_ = 0;
  int scene_ = 0;
  std::vector<double> site_;
  std::vector<double> disp_;
  std::vector<int> image_;
};

}  // namespace qzbench
