// The portable kernels of SDF::Evaluate: plain loops over the single-point functions.
#include "slicing/sdf_kernels.h"

namespace gildrave::sdf_detail {
namespace {

// The kind is tested once, outside the loops, and everything but Sphere is treated as a box.
void ShapeScalar(Kind kind, const float* x, const float* y, const float* z, float* out, int n) {
  if (kind == Kind::Sphere)
    for (int i = 0; i < n; ++i) out[i] = Sphere(x[i], y[i], z[i]);
  else
    for (int i = 0; i < n; ++i) out[i] = Box(x[i], y[i], z[i]);
}

void ApplyShapeScalar(Kind kind, const float* m, float s, const float* x, const float* y,
                      const float* z, float* out, int n) {
  for (int i = 0; i < n; ++i) {
    float tx, ty, tz;
    TransformPoint(m, x[i], y[i], z[i], tx, ty, tz);
    // The factor is applied to the finished distance, the same order as EvalPoint's Apply case.
    out[i] = (kind == Kind::Sphere ? Sphere(tx, ty, tz) : Box(tx, ty, tz)) * s;
  }
}

// Accumulates into out, which must already hold the minimum so far or FLT_MAX; Min lets the new
// distance win ties and NaNs.
void ApplyShapeMinScalar(Kind kind, const float* m, float s, const float* x, const float* y,
                         const float* z, float* out, int n) {
  for (int i = 0; i < n; ++i) {
    float tx, ty, tz;
    TransformPoint(m, x[i], y[i], z[i], tx, ty, tz);
    out[i] = Min(out[i], (kind == Kind::Sphere ? Sphere(tx, ty, tz) : Box(tx, ty, tz)) * s);
  }
}

void TransformScalar(const float* m, const float* x, const float* y, const float* z, float* ox,
                     float* oy, float* oz, int n) {
  for (int i = 0; i < n; ++i) TransformPoint(m, x[i], y[i], z[i], ox[i], oy[i], oz[i]);
}

void ScaleScalar(float* out, float s, int n) {
  for (int i = 0; i < n; ++i) out[i] = out[i] * s;
}

void MinScalar(float* out, const float* v, int n) {
  for (int i = 0; i < n; ++i) out[i] = Min(out[i], v[i]);
}

}  // namespace

// The header's extern declaration gives this const object external linkage. Its address also
// identifies the portable path: sdf.cpp compares the active pointer with it.
const Kernels kPortableKernels{"portable", &ShapeScalar, &ApplyShapeScalar, &ApplyShapeMinScalar,
                               &TransformScalar, &ScaleScalar, &MinScalar};

#if !GD_SDF_AVX2 && !GD_SDF_NEON
// Defined here only when neither vector macro is set, since each vector file brings its own
// definition; null makes ActiveKernels fall back to the portable set.
const Kernels* VectorKernels() { return nullptr; }
#endif

}  // namespace gildrave::sdf_detail
