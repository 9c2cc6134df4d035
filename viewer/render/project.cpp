/*
 * Turns atom records into a pixel, a view depth, a depth key and an on-screen flag per atom. The
 * camera is first narrowed to a set of constants; ProjectAtoms then runs them over the array, four
 * atoms at a time where the processor has AVX2 and one by one elsewhere. ProjectOne sets the
 * reference arithmetic, and ProjectFour must match it bit for bit, handing back a group it cannot
 * match. A change to a formula in one therefore has to be made in the other.
 */
#include "project.h"

#include <climits>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The vector functions carry their own target attribute, so the rest of the file needs no AVX2 and
// the choice is left to run time.
#define ORBVUE_PROJECT_AVX2 1
#endif

namespace orbvue {

// Everything that is the same for all atoms, worked out once. With Magnification 500, EyeDistance
// -1000 and ShiftRight 30, mag is 5 and shiftX is 500 / -1000 * 30 = -15 pixels.
AtomProjection AtomProjection::Of(const Camera& cam, int32_t W, int32_t H) {
  AtomProjection c;
  c.perspective = cam.Perspective;
  c.eyeDistance = cam.EyeDistance;
  c.mag = 0.01 * static_cast<double>(cam.Magnification);
  const double shift = static_cast<double>(cam.Magnification) / cam.EyeDistance;
  c.shiftX = TruncToInt(shift * cam.ShiftRight);
  c.shiftY = TruncToInt(shift * cam.ShiftUp);
  c.ca = cam.CosAlpha;
  c.sa = cam.SinAlpha;
  c.cb = cam.CosBeta;
  c.sb = cam.SinBeta;
  c.halfW = W / 2;
  c.halfH = H / 2;
  for (int k = 0; k < 3; ++k) c.eye[k] = cam.EyePos[k];
  return c;
}

namespace {

inline void ProjectOne(const AtomProjection& c, const qz::AtomRecord& a, int32_t* xy, int32_t* depth, float* key,
                       uint8_t* projected) {
  // ViewTransform and ProjectPoint, step for step.
  const double X = a.X, Y = a.Y, Z = a.Z;
  const double w = -X * c.sa + Y * c.ca;
  // The view coordinates are cut to whole numbers before the division below; keeping the fractions
  // would move some pixels.
  const int32_t vh = TruncToInt(X * c.ca + Y * c.sa), vd = TruncToInt(w * c.cb - Z * c.sb),
                vv = TruncToInt(w * c.sb + Z * c.cb);
  // Without perspective the divisor is the same for every atom, so depth does not change the
  // scale. With EyeDistance -1000 and vd 200 the perspective divisor is 1200; for vh 2400, mag 5,
  // halfW 400 and shiftX -15, x is 400 + 10 - 15 = 395.
  const double D = c.perspective ? static_cast<double>(vd) - c.eyeDistance : -c.eyeDistance;
  int32_t x = 0, y = 0;
  uint8_t on = 0;
  // An atom level with the eye or behind it keeps pixel 0, 0 and flag 0, but its depth and key are
  // still written.
  if (!c.perspective || D > 0) {
    x = TruncToInt(static_cast<double>(c.halfW + TruncToInt(vh * c.mag / D) + c.shiftX));
    // Subtracted, since picture rows count downwards.
    y = TruncToInt(static_cast<double>(c.halfH - TruncToInt(vv * c.mag / D) - c.shiftY));
    on = 1;
  }
  xy[0] = x;
  xy[1] = y;
  *depth = vd;
  // The key is the squared distance to the eye: it orders atoms as the distance would, without a
  // square root.
  const double dx = static_cast<double>(a.X - c.eye[0]);
  const double dy = static_cast<double>(a.Y - c.eye[1]);
  const double dz = static_cast<double>(a.Z - c.eye[2]);
  *key = static_cast<float>(dx * dx + dy * dy + dz * dz);
  *projected = on;
}

#ifdef ORBVUE_PROJECT_AVX2
// ProjectFour loads a record as four 32-bit lanes and takes X, Y and Z from lanes 1 to 3.
static_assert(sizeof(qz::AtomRecord) == 16 && offsetof(qz::AtomRecord, X) == 4 && offsetof(qz::AtomRecord, Y) == 8 &&
              offsetof(qz::AtomRecord, Z) == 12);

// Four atoms. Every step is the one-by-one step in each lane: the same
// products, sums and quotients in double (nothing is fused), the same
// truncations. Truncation gives INT_MIN where the one-by-one code saturates
// or reads NaN as 0, so four atoms with any such value are done again one by
// one. Integer sums are done in double: their parts are below 2^34, and so
// are exact there.
__attribute__((target("avx2"))) bool ProjectFour(const AtomProjection& c, const qz::AtomRecord* a, int32_t* xy,
                                                 int32_t* depth, float* key, uint8_t* projected) {
  const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 1));
  const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2));
  const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 3));
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);  // colour, colour, X, X
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);  // Y, Y, Z, Z
  // The unpacks transpose four records into one vector per coordinate, atoms in array order.
  const __m256d X = _mm256_cvtepi32_pd(_mm_unpackhi_epi64(t0, t1));
  const __m256d Y = _mm256_cvtepi32_pd(_mm_unpacklo_epi64(t2, t3));
  const __m256d Z = _mm256_cvtepi32_pd(_mm_unpackhi_epi64(t2, t3));
  const __m256d ca = _mm256_set1_pd(c.ca), sa = _mm256_set1_pd(c.sa), cb = _mm256_set1_pd(c.cb),
                sb = _mm256_set1_pd(c.sb);
  const __m256d negX = _mm256_xor_pd(X, _mm256_set1_pd(-0.0));
  const __m256d w = _mm256_add_pd(_mm256_mul_pd(negX, sa), _mm256_mul_pd(Y, ca));
  const __m128i vh = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(X, ca), _mm256_mul_pd(Y, sa)));
  const __m128i vd = _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_mul_pd(w, cb), _mm256_mul_pd(Z, sb)));
  const __m128i vv = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(w, sb), _mm256_mul_pd(Z, cb)));
  // A true INT_MIN is flagged too, which costs only the slower path.
  const __m128i lowest = _mm_set1_epi32(INT_MIN);
  __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(vh, lowest), _mm_cmpeq_epi32(vd, lowest)),
                             _mm_cmpeq_epi32(vv, lowest));

  const __m256d eyeD = _mm256_set1_pd(c.eyeDistance);
  __m256d D;
  __m128i on;
  if (c.perspective) {
    D = _mm256_sub_pd(_mm256_cvtepi32_pd(vd), eyeD);
    // An ordered compare: false for NaN, like the plain > in ProjectOne.
    const __m256d ahead = _mm256_cmp_pd(D, _mm256_setzero_pd(), _CMP_GT_OQ);
    // Lanes of 64 bits to lanes of 32: the low half of each.
    on = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(ahead), _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
  } else {
    D = _mm256_xor_pd(eyeD, _mm256_set1_pd(-0.0));  // negation, which 0 - d is not for d = 0
    on = _mm_set1_epi32(-1);
  }
  const __m256d mag = _mm256_set1_pd(c.mag);
  // Lanes not ahead of the eye are divided too, even by zero; `on` masks their results out below.
  const __m128i qh = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(vh), mag), D));
  const __m128i qv = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(vv), mag), D));
  const __m256d sumX = _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(static_cast<double>(c.halfW)), _mm256_cvtepi32_pd(qh)),
                                     _mm256_set1_pd(static_cast<double>(c.shiftX)));
  const __m256d sumY = _mm256_sub_pd(_mm256_sub_pd(_mm256_set1_pd(static_cast<double>(c.halfH)), _mm256_cvtepi32_pd(qv)),
                                     _mm256_set1_pd(static_cast<double>(c.shiftY)));
  const __m128i x = _mm256_cvttpd_epi32(sumX), y = _mm256_cvttpd_epi32(sumY);
  // Only atoms with a pixel care about the quotients.
  const __m128i badPixel =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(qh, lowest), _mm_cmpeq_epi32(qv, lowest)),
                   _mm_or_si128(_mm_cmpeq_epi32(x, lowest), _mm_cmpeq_epi32(y, lowest)));
  bad = _mm_or_si128(bad, _mm_and_si128(badPixel, on));
  // Leaves before the first store, so the caller can redo all four atoms.
  if (!_mm_testz_si128(bad, bad)) return false;

  const __m128i px = _mm_and_si128(x, on), py = _mm_and_si128(y, on);
  // Interleaved to x0 y0 x1 y1, then x2 y2 x3 y3.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(xy), _mm_unpacklo_epi32(px, py));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(xy + 4), _mm_unpackhi_epi32(px, py));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(depth), vd);
  // The eye's coordinates are whole numbers below 2^31, so each difference
  // is exact in double, as the 64-bit difference converted is.
  const __m256d dx = _mm256_sub_pd(X, _mm256_set1_pd(static_cast<double>(c.eye[0])));
  const __m256d dy = _mm256_sub_pd(Y, _mm256_set1_pd(static_cast<double>(c.eye[1])));
  const __m256d dz = _mm256_sub_pd(Z, _mm256_set1_pd(static_cast<double>(c.eye[2])));
  const __m256d d2 =
      _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), _mm256_mul_pd(dz, dz));
  _mm_storeu_ps(key, _mm256_cvtpd_ps(d2));
  const __m128i flag = _mm_and_si128(on, _mm_set1_epi32(1));
  // Gathers the low byte of each lane: atoms 0, 1 and 3 on give 1, 1, 0, 1.
  const __m128i bytes = _mm_shuffle_epi8(flag, _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const int32_t four = _mm_cvtsi128_si32(bytes);
  __builtin_memcpy(projected, &four, 4);
  return true;
}

__attribute__((target("avx2"))) void ProjectAtomsAvx2(const AtomProjection& c, const qz::AtomRecord* atoms, int32_t n,
                                                      int32_t* xy, int32_t* depth, float* key, uint8_t* projected) {
  int32_t i = 0;
  // With n = 10, two groups cover atoms 0 to 7 and the last loop takes 8 and 9, so no load passes
  // the array's end.
  for (; i + 4 <= n; i += 4) {
    if (ProjectFour(c, atoms + i, xy + 2 * static_cast<size_t>(i), depth + i, key + i, projected + i)) continue;
    for (int32_t k = i; k < i + 4; ++k)
      ProjectOne(c, atoms[k], xy + 2 * static_cast<size_t>(k), depth + k, key + k, projected + k);
  }
  for (; i < n; ++i) ProjectOne(c, atoms[i], xy + 2 * static_cast<size_t>(i), depth + i, key + i, projected + i);
}

// Has to be asked before ProjectAtomsAvx2 is called, whose instructions an older processor cannot
// run. The answer is kept after the first call.
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

void ProjectAtomsOneByOne(const AtomProjection& c, const qz::AtomRecord* atoms, int32_t n, int32_t* xy,
                          int32_t* depth, float* key, uint8_t* projected) {
  for (int32_t i = 0; i < n; ++i)
    ProjectOne(c, atoms[i], xy + 2 * static_cast<size_t>(i), depth + i, key + i, projected + i);
}

// Writes 2 * n values to `xy` and n to each other array. An atom's results depend only on its
// record and `c`, so an array may be split into ranges anywhere.
void ProjectAtoms(const AtomProjection& c, const qz::AtomRecord* atoms, int32_t n, int32_t* xy, int32_t* depth,
                  float* key, uint8_t* projected) {
#ifdef ORBVUE_PROJECT_AVX2
  if (HasAvx2()) return ProjectAtomsAvx2(c, atoms, n, xy, depth, key, projected);
#endif
  ProjectAtomsOneByOne(c, atoms, n, xy, depth, key, projected);
}

}  // namespace orbvue
