// The first look of both bond searches at one query atom: the candidates of
// its cell runs whose squared distance, in single precision, is below a
// bound a little above the cut-off's (the exact test decides afterwards).
// Four candidates at a time where SSE2 is there, with no branch on the
// distance; the scalar loop is what other processors run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qzconv {

#if defined(__SSE2__)
namespace close_filter {
// For a 4-bit mask of close candidates: the lanes of its set bits, lowest
// first (the close ones packed to the front), and their number.
alignas(16) inline constexpr int32_t kPack[16][4] = {
    {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}, {1, 2, 0, 0}, {0, 1, 2, 0},
    {3, 0, 0, 0}, {0, 3, 0, 0}, {1, 3, 0, 0}, {0, 1, 3, 0}, {2, 3, 0, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 2, 3}};
inline constexpr int kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
// The lanes still inside a run of `left` candidates.
inline constexpr int kLeft[5] = {0x0, 0x1, 0x3, 0x7, 0xf};
}  // namespace close_filter
#endif

// Writes the close candidates' slots to `hits` (room for every candidate
// plus 3) and gives their number. Runs (`from`, `to`, and the shift `sx`,
// `sy`, `sz` of the query across a face) index the padded arrays X, Y, Z;
// with `fold`, each axis difference d becomes min(|d|, P - |d|) (P infinite
// on an axis that does not fold).
template <class RangeT>
inline int FilterClose(const RangeT* ranges, int nr, double qx, double qy, double qz, const float* X, const float* Y,
                       const float* Z, const float P[3], bool fold, float bound, int32_t* hits) {
  int nh = 0;
#if defined(__SSE2__)
  using namespace close_filter;
  const __m128 bound4 = _mm_set1_ps(bound);
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 Px = _mm_set1_ps(P[0]), Py = _mm_set1_ps(P[1]), Pz = _mm_set1_ps(P[2]);
  for (int r = 0; r < nr; ++r) {
    const RangeT& R = ranges[r];
    const __m128 px = _mm_set1_ps(static_cast<float>(qx + R.sx));
    const __m128 py = _mm_set1_ps(static_cast<float>(qy + R.sy));
    const __m128 pz = _mm_set1_ps(static_cast<float>(qz + R.sz));
    for (int32_t u = R.from; u < R.to; u += 4) {
      __m128 dx = _mm_sub_ps(px, _mm_loadu_ps(X + u));
      __m128 dy = _mm_sub_ps(py, _mm_loadu_ps(Y + u));
      __m128 dz = _mm_sub_ps(pz, _mm_loadu_ps(Z + u));
      if (fold) {
        dx = _mm_andnot_ps(sign, dx);
        dy = _mm_andnot_ps(sign, dy);
        dz = _mm_andnot_ps(sign, dz);
        dx = _mm_min_ps(dx, _mm_sub_ps(Px, dx));
        dy = _mm_min_ps(dy, _mm_sub_ps(Py, dy));
        dz = _mm_min_ps(dz, _mm_sub_ps(Pz, dz));
      }
      const __m128 sq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
      const int32_t left = R.to - u;
      const int close = _mm_movemask_ps(_mm_cmplt_ps(sq, bound4)) & kLeft[left < 4 ? left : 4];
      const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(kPack[close]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(hits + nh), _mm_add_epi32(_mm_set1_epi32(u), lanes));
      nh += kBits[close];
    }
  }
#else
  for (int r = 0; r < nr; ++r) {
    const RangeT& R = ranges[r];
    const float px = static_cast<float>(qx + R.sx), py = static_cast<float>(qy + R.sy),
                pz = static_cast<float>(qz + R.sz);
    for (int32_t u = R.from; u < R.to; ++u) {
      float dx = px - X[u], dy = py - Y[u], dz = pz - Z[u];
      if (fold) {
        dx = std::fabs(dx);
        dy = std::fabs(dy);
        dz = std::fabs(dz);
        dx = std::min(dx, P[0] - dx);
        dy = std::min(dy, P[1] - dy);
        dz = std::min(dz, P[2] - dz);
      }
      hits[nh] = u;
      nh += (dx * dx + dy * dy) + dz * dz < bound;
    }
  }
#endif
  return nh;
}

}  // namespace qzconv
