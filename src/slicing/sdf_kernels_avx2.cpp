// The AVX2 kernels of SDF::Evaluate, used on x86-64 processors that have AVX2.
#include "slicing/sdf_kernels.h"

#if GD_SDF_AVX2
#include <immintrin.h>

namespace gildrave::sdf_detail {
namespace {

// The AVX2 functions pass vectors between each other inside this file only.
#pragma GCC diagnostic ignored "-Wpsabi"
#define GD_AVX2 __attribute__((target("avx2")))

// Handles eight points at once, adding x and y squares before z as Sphere does; another grouping
// could round differently and break the bitwise match.
GD_AVX2 inline __m256 SphereV(__m256 x, __m256 y, __m256 z) {
  __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)), _mm256_mul_ps(z, z));
  return _mm256_sub_ps(_mm256_sqrt_ps(sum), _mm256_set1_ps(0.5f));
}

// Adds the distance to the faces for outside points to a negative depth for inside ones; one of
// the two terms is zero. Point (1,0,0) gives q = (0.5,-0.5,-0.5), hence 0.5 + 0; the origin gives
// 0 - 0.5.
GD_AVX2 inline __m256 BoxV(__m256 x, __m256 y, __m256 z) {
  const __m256 sign = _mm256_set1_ps(-0.f), half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
  // The constant -0.f has only its sign bit set, so andnot clears the sign of x, which is fabs on
  // each lane.
  __m256 qx = _mm256_sub_ps(_mm256_andnot_ps(sign, x), half);
  __m256 qy = _mm256_sub_ps(_mm256_andnot_ps(sign, y), half);
  __m256 qz = _mm256_sub_ps(_mm256_andnot_ps(sign, z), half);
  // Zero must stay the second operand: maxps returns that one on ties and NaNs, as Max(qx, 0.f)
  // does.
  __m256 ox = _mm256_max_ps(qx, zero), oy = _mm256_max_ps(qy, zero), oz = _mm256_max_ps(qz, zero);
  __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ox, ox), _mm256_mul_ps(oy, oy)), _mm256_mul_ps(oz, oz));
  __m256 inside = _mm256_min_ps(_mm256_max_ps(_mm256_max_ps(qx, qy), qz), zero);
  return _mm256_add_ps(_mm256_sqrt_ps(sum), inside);
}

// Multiplies one matrix row of four floats with the points; r[3] is the translation and is added
// last, in the order TransformPoint uses.
GD_AVX2 inline __m256 RowV(const float* r, __m256 x, __m256 y, __m256 z) {
  __m256 a = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(r[0]), x), _mm256_mul_ps(_mm256_set1_ps(r[1]), y));
  a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_set1_ps(r[2]), z));
  return _mm256_add_ps(a, _mm256_set1_ps(r[3]));
}

GD_AVX2 inline void TransformV(const float* m, __m256 x, __m256 y, __m256 z, __m256& ox, __m256& oy, __m256& oz) {
  ox = RowV(m, x, y, z);
  oy = RowV(m + 4, x, y, z);
  oz = RowV(m + 8, x, y, z);
}

// The matrix broadcast once per call, so that the loops do not reload it.
struct MatrixV {
  __m256 m[12];
};

GD_AVX2 inline MatrixV LoadMatrix(const float* m) {
  MatrixV r;
  for (int i = 0; i < 12; ++i) r.m[i] = _mm256_set1_ps(m[i]);
  return r;
}

// Same arithmetic as RowV, but on a row whose four values are already broadcast, so r steps in
// whole vectors.
GD_AVX2 inline __m256 RowP(const __m256* r, __m256 x, __m256 y, __m256 z) {
  __m256 a = _mm256_add_ps(_mm256_mul_ps(r[0], x), _mm256_mul_ps(r[1], y));
  a = _mm256_add_ps(a, _mm256_mul_ps(r[2], z));
  return _mm256_add_ps(a, r[3]);
}

// n must be a multiple of 8, since a partial last group would read and write past the arrays. The
// unaligned loads and stores put no alignment demand on callers.
GD_AVX2 void ShapeAvx2(Kind kind, const float* x, const float* y, const float* z, float* out, int n) {
  for (int i = 0; i < n; i += 8) {
    __m256 px = _mm256_loadu_ps(x + i), py = _mm256_loadu_ps(y + i), pz = _mm256_loadu_ps(z + i);
    _mm256_storeu_ps(out + i, kind == Kind::Sphere ? SphereV(px, py, pz) : BoxV(px, py, pz));
  }
}

// Both flags are compile-time constants, so the choice of shape and of overwriting or taking the
// minimum is settled per instantiation rather than per group of points.
template <bool kSphere, bool kMin>
GD_AVX2 inline void ApplyShapeLoop(const float* m, float s, const float* x, const float* y, const float* z,
                                   float* out, int n) {
  const MatrixV mv = LoadMatrix(m);
  const __m256 vs = _mm256_set1_ps(s);
  for (int i = 0; i < n; i += 8) {
    const __m256 px = _mm256_loadu_ps(x + i), py = _mm256_loadu_ps(y + i), pz = _mm256_loadu_ps(z + i);
    const __m256 tx = RowP(mv.m, px, py, pz), ty = RowP(mv.m + 4, px, py, pz), tz = RowP(mv.m + 8, px, py, pz);
    // Scaling comes before the minimum because each part of a union has its own factor, and only
    // scaled distances are comparable.
    __m256 d = _mm256_mul_ps(kSphere ? SphereV(tx, ty, tz) : BoxV(tx, ty, tz), vs);
    // The old value goes first so that ties and NaNs resolve to the new distance, matching
    // Min(out[i], d).
    if (kMin) d = _mm256_min_ps(_mm256_loadu_ps(out + i), d);
    _mm256_storeu_ps(out + i, d);
  }
}

GD_AVX2 void ApplyShapeAvx2(Kind kind, const float* m, float s, const float* x, const float* y,
                            const float* z, float* out, int n) {
  if (kind == Kind::Sphere) ApplyShapeLoop<true, false>(m, s, x, y, z, out, n);
  else ApplyShapeLoop<false, false>(m, s, x, y, z, out, n);
}

GD_AVX2 void ApplyShapeMinAvx2(Kind kind, const float* m, float s, const float* x, const float* y,
                               const float* z, float* out, int n) {
  if (kind == Kind::Sphere) ApplyShapeLoop<true, true>(m, s, x, y, z, out, n);
  else ApplyShapeLoop<false, true>(m, s, x, y, z, out, n);
}

// Serves children that are not plain shapes: EvalChunk stores the moved points, evaluates the
// child on them and then calls the scale kernel.
GD_AVX2 void TransformAvx2(const float* m, const float* x, const float* y, const float* z, float* ox,
                           float* oy, float* oz, int n) {
  for (int i = 0; i < n; i += 8) {
    __m256 tx, ty, tz;
    TransformV(m, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i), _mm256_loadu_ps(z + i), tx, ty, tz);
    _mm256_storeu_ps(ox + i, tx);
    _mm256_storeu_ps(oy + i, ty);
    _mm256_storeu_ps(oz + i, tz);
  }
}

GD_AVX2 void ScaleAvx2(float* out, float s, int n) {
  const __m256 vs = _mm256_set1_ps(s);
  for (int i = 0; i < n; i += 8) _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(out + i), vs));
}

// Keeps out as the first operand, so a NaN in v replaces the old value just as in the single-point
// union.
GD_AVX2 void MinAvx2(float* out, const float* v, int n) {
  for (int i = 0; i < n; i += 8)
    _mm256_storeu_ps(out + i, _mm256_min_ps(_mm256_loadu_ps(out + i), _mm256_loadu_ps(v + i)));
}

// Entries are matched to the fields of Kernels by position. applyShape and applyShapeMin have the
// same signature, so swapping them would still compile but give wrong unions.
const Kernels kAvx2{"AVX2", &ShapeAvx2, &ApplyShapeAvx2, &ApplyShapeMinAvx2, &TransformAvx2, &ScaleAvx2, &MinAvx2};

}  // namespace

// The target attribute lets these functions be compiled without enabling AVX2 for the whole build,
// so the processor must be asked at run time; running them without AVX2 would hit illegal
// instructions.
const Kernels* VectorKernels() { return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr; }

}  // namespace gildrave::sdf_detail
#endif
