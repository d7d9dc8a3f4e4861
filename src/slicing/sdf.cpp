#include "slicing/sdf.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace gildrave {

namespace sdf_detail {

enum class Kind { Sphere, Box, Apply, Union, Function };

struct Node {
  Kind kind = Kind::Sphere;
  // Apply: the upper 3x4 part of the matrix, row by row, and the distance factor.
  float m[12] = {};
  float scale = 1.f;
  std::shared_ptr<const Node> child;
  std::vector<std::shared_ptr<const Node>> parts;
  std::function<float(const engine::Vec3&)> fn;
};

namespace {

// The single-point and the batch paths use these same operations in the same order, with the
// vector instructions' semantics for min and max (the second operand wins ties and NaNs), so that
// both give bit-identical results.
inline float Max(float a, float b) { return a > b ? a : b; }
inline float Min(float a, float b) { return a < b ? a : b; }

inline float Sphere(float x, float y, float z) { return std::sqrt((x * x + y * y) + z * z) - 0.5f; }

inline float Box(float x, float y, float z) {
  float qx = std::fabs(x) - 0.5f, qy = std::fabs(y) - 0.5f, qz = std::fabs(z) - 0.5f;
  float ox = Max(qx, 0.f), oy = Max(qy, 0.f), oz = Max(qz, 0.f);
  float outside = std::sqrt((ox * ox + oy * oy) + oz * oz);
  float inside = Min(Max(Max(qx, qy), qz), 0.f);
  return outside + inside;
}

inline void TransformPoint(const float* m, float x, float y, float z, float& ox, float& oy, float& oz) {
  ox = ((m[0] * x + m[1] * y) + m[2] * z) + m[3];
  oy = ((m[4] * x + m[5] * y) + m[6] * z) + m[7];
  oz = ((m[8] * x + m[9] * y) + m[10] * z) + m[11];
}

float EvalPoint(const Node& n, float x, float y, float z) {
  switch (n.kind) {
    case Kind::Sphere: return Sphere(x, y, z);
    case Kind::Box: return Box(x, y, z);
    case Kind::Apply: {
      float tx, ty, tz;
      TransformPoint(n.m, x, y, z, tx, ty, tz);
      return EvalPoint(*n.child, tx, ty, tz) * n.scale;
    }
    case Kind::Union: {
      float r = FLT_MAX;
      for (const auto& p : n.parts) r = Min(r, EvalPoint(*p, x, y, z));
      return r;
    }
    case Kind::Function: return n.fn(engine::Vec3(x, y, z));
  }
  return FLT_MAX;
}

// ---- batch kernels over structure-of-arrays chunks; n is a multiple of 8 ----

constexpr int kChunk = 256;

struct Kernels {
  void (*shape)(Kind kind, const float* x, const float* y, const float* z, float* out, int n);
  // out = shape(m·p) * scale
  void (*applyShape)(Kind kind, const float* m, float scale, const float* x, const float* y,
                     const float* z, float* out, int n);
  // out = min(out, shape(m·p) * scale)
  void (*applyShapeMin)(Kind kind, const float* m, float scale, const float* x, const float* y,
                        const float* z, float* out, int n);
  void (*transform)(const float* m, const float* x, const float* y, const float* z, float* ox,
                    float* oy, float* oz, int n);
  void (*scale)(float* out, float s, int n);
  void (*min)(float* out, const float* v, int n);
};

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
    out[i] = (kind == Kind::Sphere ? Sphere(tx, ty, tz) : Box(tx, ty, tz)) * s;
  }
}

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

#if defined(__x86_64__)
// The AVX2 functions pass vectors between each other inside this file only.
#pragma GCC diagnostic ignored "-Wpsabi"
#define GD_AVX2 __attribute__((target("avx2")))

GD_AVX2 inline __m256 SphereV(__m256 x, __m256 y, __m256 z) {
  __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)), _mm256_mul_ps(z, z));
  return _mm256_sub_ps(_mm256_sqrt_ps(sum), _mm256_set1_ps(0.5f));
}

GD_AVX2 inline __m256 BoxV(__m256 x, __m256 y, __m256 z) {
  const __m256 sign = _mm256_set1_ps(-0.f), half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
  __m256 qx = _mm256_sub_ps(_mm256_andnot_ps(sign, x), half);
  __m256 qy = _mm256_sub_ps(_mm256_andnot_ps(sign, y), half);
  __m256 qz = _mm256_sub_ps(_mm256_andnot_ps(sign, z), half);
  __m256 ox = _mm256_max_ps(qx, zero), oy = _mm256_max_ps(qy, zero), oz = _mm256_max_ps(qz, zero);
  __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ox, ox), _mm256_mul_ps(oy, oy)), _mm256_mul_ps(oz, oz));
  __m256 inside = _mm256_min_ps(_mm256_max_ps(_mm256_max_ps(qx, qy), qz), zero);
  return _mm256_add_ps(_mm256_sqrt_ps(sum), inside);
}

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

GD_AVX2 inline __m256 RowP(const __m256* r, __m256 x, __m256 y, __m256 z) {
  __m256 a = _mm256_add_ps(_mm256_mul_ps(r[0], x), _mm256_mul_ps(r[1], y));
  a = _mm256_add_ps(a, _mm256_mul_ps(r[2], z));
  return _mm256_add_ps(a, r[3]);
}

GD_AVX2 void ShapeAvx2(Kind kind, const float* x, const float* y, const float* z, float* out, int n) {
  for (int i = 0; i < n; i += 8) {
    __m256 px = _mm256_loadu_ps(x + i), py = _mm256_loadu_ps(y + i), pz = _mm256_loadu_ps(z + i);
    _mm256_storeu_ps(out + i, kind == Kind::Sphere ? SphereV(px, py, pz) : BoxV(px, py, pz));
  }
}

template <bool kSphere, bool kMin>
GD_AVX2 inline void ApplyShapeLoop(const float* m, float s, const float* x, const float* y, const float* z,
                                   float* out, int n) {
  const MatrixV mv = LoadMatrix(m);
  const __m256 vs = _mm256_set1_ps(s);
  for (int i = 0; i < n; i += 8) {
    const __m256 px = _mm256_loadu_ps(x + i), py = _mm256_loadu_ps(y + i), pz = _mm256_loadu_ps(z + i);
    const __m256 tx = RowP(mv.m, px, py, pz), ty = RowP(mv.m + 4, px, py, pz), tz = RowP(mv.m + 8, px, py, pz);
    __m256 d = _mm256_mul_ps(kSphere ? SphereV(tx, ty, tz) : BoxV(tx, ty, tz), vs);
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

GD_AVX2 void MinAvx2(float* out, const float* v, int n) {
  for (int i = 0; i < n; i += 8)
    _mm256_storeu_ps(out + i, _mm256_min_ps(_mm256_loadu_ps(out + i), _mm256_loadu_ps(v + i)));
}

bool CpuHasAvx2() { return __builtin_cpu_supports("avx2"); }
#else
bool CpuHasAvx2() { return false; }
#endif

const Kernels kScalar{&ShapeScalar, &ApplyShapeScalar, &ApplyShapeMinScalar, &TransformScalar, &ScaleScalar, &MinScalar};
#if defined(__x86_64__)
const Kernels kAvx2{&ShapeAvx2, &ApplyShapeAvx2, &ApplyShapeMinAvx2, &TransformAvx2, &ScaleAvx2, &MinAvx2};
#endif

std::atomic<const Kernels*>& ActiveKernels() {
#if defined(__x86_64__)
  static std::atomic<const Kernels*> active{CpuHasAvx2() ? &kAvx2 : &kScalar};
#else
  static std::atomic<const Kernels*> active{&kScalar};
#endif
  return active;
}

bool IsShape(const Node& n) { return n.kind == Kind::Sphere || n.kind == Kind::Box; }

void EvalChunk(const Kernels& k, const Node& n, const float* x, const float* y, const float* z,
               float* out, int count) {
  switch (n.kind) {
    case Kind::Sphere:
    case Kind::Box: k.shape(n.kind, x, y, z, out, count); return;
    case Kind::Apply: {
      if (IsShape(*n.child)) {
        k.applyShape(n.child->kind, n.m, n.scale, x, y, z, out, count);
        return;
      }
      alignas(32) float tx[kChunk], ty[kChunk], tz[kChunk];
      k.transform(n.m, x, y, z, tx, ty, tz, count);
      EvalChunk(k, *n.child, tx, ty, tz, out, count);
      k.scale(out, n.scale, count);
      return;
    }
    case Kind::Union: {
      std::fill(out, out + count, FLT_MAX);
      alignas(32) float tmp[kChunk];
      for (const auto& p : n.parts) {
        if (p->kind == Kind::Apply && IsShape(*p->child)) {
          k.applyShapeMin(p->child->kind, p->m, p->scale, x, y, z, out, count);
          continue;
        }
        EvalChunk(k, *p, x, y, z, tmp, count);
        k.min(out, tmp, count);
      }
      return;
    }
    case Kind::Function:
      for (int i = 0; i < count; ++i) out[i] = n.fn(engine::Vec3(x[i], y[i], z[i]));
      return;
  }
}

}  // namespace

bool SetVectorisedEvaluation(bool enabled) {
#if defined(__x86_64__)
  const Kernels* want = enabled && CpuHasAvx2() ? &kAvx2 : &kScalar;
  return ActiveKernels().exchange(want) == &kAvx2;
#else
  (void)enabled;
  return false;
#endif
}

}  // namespace sdf_detail

using sdf_detail::Kind;
using sdf_detail::Node;

float SDF::operator()(const engine::Vec3& p) const {
  return sdf_detail::EvalPoint(*node_, p.x, p.y, p.z);
}

void SDF::Evaluate(std::span<const engine::Vec3> points, std::span<float> out) const {
  if (out.size() < points.size()) throw std::invalid_argument("SDF::Evaluate: output too short");
  const sdf_detail::Kernels& k = *sdf_detail::ActiveKernels().load(std::memory_order_relaxed);
  constexpr int kChunk = sdf_detail::kChunk;
  alignas(32) float x[kChunk], y[kChunk], z[kChunk], d[kChunk];
  const size_t n = points.size();
  for (size_t base = 0; base < n; base += kChunk) {
    int count = static_cast<int>(std::min<size_t>(kChunk, n - base));
    const engine::Vec3* p = points.data() + base;
    for (int i = 0; i < count; ++i) {
      x[i] = p[i].x;
      y[i] = p[i].y;
      z[i] = p[i].z;
    }
    int padded = (count + 7) & ~7;
    // Padding repeats the last point (its results are dropped).
    for (int i = count; i < padded; ++i) {
      x[i] = x[count - 1];
      y[i] = y[count - 1];
      z[i] = z[count - 1];
    }
    sdf_detail::EvalChunk(k, *node_, x, y, z, d, padded);
    std::memcpy(out.data() + base, d, sizeof(float) * static_cast<size_t>(count));
  }
}

SDF SDF::UnitSphere() {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Sphere;
  return SDF(std::move(n));
}

SDF SDF::UnitBox() {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Box;
  return SDF(std::move(n));
}

SDF SDF::Union(std::vector<SDF> parts) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Union;
  for (SDF& p : parts) {
    if (!p) throw std::invalid_argument("SDF::Union: empty part");
    n->parts.push_back(std::move(p.node_));
  }
  return SDF(std::move(n));
}

SDF SDF::FromFunction(std::function<float(const engine::Vec3&)> f) {
  if (!f) throw std::invalid_argument("SDF::FromFunction: empty function");
  auto n = std::make_shared<Node>();
  n->kind = Kind::Function;
  n->fn = std::move(f);
  return SDF(std::move(n));
}

bool SDF::HasVectorisedEvaluation() {
#if defined(__x86_64__)
  return sdf_detail::ActiveKernels().load() == &sdf_detail::kAvx2;
#else
  return false;
#endif
}

SDF SDFExtensions::Apply(const SDF& sdf, const engine::Mat4& a) {
  if (!sdf) throw std::invalid_argument("SDFExtensions::Apply: empty SDF");
  auto n = std::make_shared<Node>();
  n->kind = Kind::Apply;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) n->m[r * 4 + c] = a[c][r];
  float largest = std::max({glm::length(a[0]), glm::length(a[1]), glm::length(a[2])});
  n->scale = 1.f / largest;
  n->child = sdf.node_;
  return SDF(std::move(n));
}

}  // namespace gildrave
