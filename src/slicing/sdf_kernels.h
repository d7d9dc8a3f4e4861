#pragma once
// The batch kernels behind SDF::Evaluate: loops over structure-of-arrays chunks of points, one
// portable set and at most one vector set (AVX2 on x86-64 where the processor has it, NEON on
// 64-bit Arm), chosen when the library is built. Every set gives bit-for-bit the values of the
// single-point functions below: the same operations in the same order, never fused (the library
// is compiled with -ffp-contract=off), and min and max with the semantics of x86's vector
// instructions (the second operand wins ties and NaNs). Only which NaN comes out may differ, and
// SDF::Evaluate and the single-point call turn every NaN into the one quiet NaN.
#include <cmath>

#if defined(__x86_64__)
#define GD_SDF_AVX2 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#define GD_SDF_NEON 1
#endif

namespace gildrave::sdf_detail {

enum class Kind { Sphere, Box, Apply, Union, Function };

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

// m: the upper 3x4 part of a matrix, row by row.
inline void TransformPoint(const float* m, float x, float y, float z, float& ox, float& oy, float& oz) {
  ox = ((m[0] * x + m[1] * y) + m[2] * z) + m[3];
  oy = ((m[4] * x + m[5] * y) + m[6] * z) + m[7];
  oz = ((m[8] * x + m[9] * y) + m[10] * z) + m[11];
}

// Points per chunk; every kernel's n is a multiple of kLanes.
constexpr int kChunk = 256;
constexpr int kLanes = 8;

// kind is Sphere or Box wherever a kernel takes one.
struct Kernels {
  const char* name;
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

extern const Kernels kPortableKernels;
// The vector set of this build and processor, or null where there is none.
const Kernels* VectorKernels();

}  // namespace gildrave::sdf_detail
