// The NEON kernels of SDF::Evaluate, used on 64-bit Arm (where every processor has NEON): four
// points per vector. vmaxq_f32 and vminq_f32 do not treat ties of signed zeros and NaNs as the
// portable Max and Min do, so both are a compare and a select here.
#include "slicing/sdf_kernels.h"

#if GD_SDF_NEON
#include <arm_neon.h>

namespace gildrave::sdf_detail {
namespace {

// The compare sets all bits of a lane where a > b, and the select takes a there and b elsewhere. A
// comparison with NaN is false, so MaxV(NaN, 0) gives 0.
inline float32x4_t MaxV(float32x4_t a, float32x4_t b) { return vbslq_f32(vcgtq_f32(a, b), a, b); }
// Operand order matters as in MaxV: MinV(1, NaN) is NaN, while MinV(NaN, 2) is 2.
inline float32x4_t MinV(float32x4_t a, float32x4_t b) { return vbslq_f32(vcltq_f32(a, b), a, b); }

// Multiplies and adds stay separate instructions; a fused multiply-add rounds once instead of
// twice and could differ from Sphere in the last bit.
inline float32x4_t SphereV(float32x4_t x, float32x4_t y, float32x4_t z) {
  float32x4_t sum = vaddq_f32(vaddq_f32(vmulq_f32(x, x), vmulq_f32(y, y)), vmulq_f32(z, z));
  return vsubq_f32(vsqrtq_f32(sum), vdupq_n_f32(0.5f));
}

// Follows Box step by step. Point (1,1,0) has q = (0.5,0.5,-0.5) and gives sqrt(0.5), about 0.707,
// the distance to an edge; point (0.25,0,0) has no outside part and gives -0.25, the depth below
// the nearest face.
inline float32x4_t BoxV(float32x4_t x, float32x4_t y, float32x4_t z) {
  const float32x4_t half = vdupq_n_f32(0.5f), zero = vdupq_n_f32(0.f);
  float32x4_t qx = vsubq_f32(vabsq_f32(x), half);
  float32x4_t qy = vsubq_f32(vabsq_f32(y), half);
  float32x4_t qz = vsubq_f32(vabsq_f32(z), half);
  float32x4_t ox = MaxV(qx, zero), oy = MaxV(qy, zero), oz = MaxV(qz, zero);
  float32x4_t sum = vaddq_f32(vaddq_f32(vmulq_f32(ox, ox), vmulq_f32(oy, oy)), vmulq_f32(oz, oz));
  float32x4_t inside = MinV(MaxV(MaxV(qx, qy), qz), zero);
  return vaddq_f32(vsqrtq_f32(sum), inside);
}

// Any kind other than Sphere is computed as a box, so callers must pass only the two shapes;
// EvalChunk ensures this with its case labels and IsShape.
inline float32x4_t ShapeV(Kind kind, float32x4_t x, float32x4_t y, float32x4_t z) {
  return kind == Kind::Sphere ? SphereV(x, y, z) : BoxV(x, y, z);
}

// The matrix broadcast once per call, so that the loops do not reload it.
struct MatrixV {
  float32x4_t m[12];
};

inline MatrixV LoadMatrix(const float* m) {
  MatrixV r;
  for (int i = 0; i < 12; ++i) r.m[i] = vdupq_n_f32(m[i]);
  return r;
}

// The fourth value is added without a coordinate: the row (2,0,0,1) takes x = 3 to 7.
inline float32x4_t RowV(const float32x4_t* r, float32x4_t x, float32x4_t y, float32x4_t z) {
  float32x4_t a = vaddq_f32(vmulq_f32(r[0], x), vmulq_f32(r[1], y));
  a = vaddq_f32(a, vmulq_f32(r[2], z));
  return vaddq_f32(a, r[3]);
}

// Steps by four, so the multiple of kLanes that callers pass makes an even number of vectors and
// leaves no remainder to handle.
void ShapeNeon(Kind kind, const float* x, const float* y, const float* z, float* out, int n) {
  for (int i = 0; i < n; i += 4) vst1q_f32(out + i, ShapeV(kind, vld1q_f32(x + i), vld1q_f32(y + i), vld1q_f32(z + i)));
}

// One body serves the overwriting and the minimum kernels; with kMin false, out is never read and
// may be uninitialised.
template <bool kSphere, bool kMin>
inline void ApplyShapeLoop(const float* m, float s, const float* x, const float* y, const float* z, float* out,
                           int n) {
  const MatrixV mv = LoadMatrix(m);
  const float32x4_t vs = vdupq_n_f32(s);
  for (int i = 0; i < n; i += 4) {
    const float32x4_t px = vld1q_f32(x + i), py = vld1q_f32(y + i), pz = vld1q_f32(z + i);
    const float32x4_t tx = RowV(mv.m, px, py, pz), ty = RowV(mv.m + 4, px, py, pz), tz = RowV(mv.m + 8, px, py, pz);
    float32x4_t d = vmulq_f32(kSphere ? SphereV(tx, ty, tz) : BoxV(tx, ty, tz), vs);
    // The accumulated value is the first operand, so on a tie or NaN the new distance wins, as in
    // EvalPoint's union.
    if (kMin) d = MinV(vld1q_f32(out + i), d);
    vst1q_f32(out + i, d);
  }
}

void ApplyShapeNeon(Kind kind, const float* m, float s, const float* x, const float* y, const float* z,
                    float* out, int n) {
  if (kind == Kind::Sphere) ApplyShapeLoop<true, false>(m, s, x, y, z, out, n);
  else ApplyShapeLoop<false, false>(m, s, x, y, z, out, n);
}

// Reads out before writing it, so it needs valid values there; EvalChunk fills them with FLT_MAX
// before the first part.
void ApplyShapeMinNeon(Kind kind, const float* m, float s, const float* x, const float* y, const float* z,
                       float* out, int n) {
  if (kind == Kind::Sphere) ApplyShapeLoop<true, true>(m, s, x, y, z, out, n);
  else ApplyShapeLoop<false, true>(m, s, x, y, z, out, n);
}

// Writes the three coordinates to separate arrays, which EvalChunk then passes on as the input
// points of the child node.
void TransformNeon(const float* m, const float* x, const float* y, const float* z, float* ox, float* oy,
                   float* oz, int n) {
  const MatrixV mv = LoadMatrix(m);
  for (int i = 0; i < n; i += 4) {
    const float32x4_t px = vld1q_f32(x + i), py = vld1q_f32(y + i), pz = vld1q_f32(z + i);
    vst1q_f32(ox + i, RowV(mv.m, px, py, pz));
    vst1q_f32(oy + i, RowV(mv.m + 4, px, py, pz));
    vst1q_f32(oz + i, RowV(mv.m + 8, px, py, pz));
  }
}

void ScaleNeon(float* out, float s, int n) {
  const float32x4_t vs = vdupq_n_f32(s);
  for (int i = 0; i < n; i += 4) vst1q_f32(out + i, vmulq_f32(vld1q_f32(out + i), vs));
}

// Combines a part that was evaluated into a temporary; v must be the second operand to keep the
// tie and NaN rule of Min.
void MinNeon(float* out, const float* v, int n) {
  for (int i = 0; i < n; i += 4) vst1q_f32(out + i, MinV(vld1q_f32(out + i), vld1q_f32(v + i)));
}

// The initialisers follow the field order of Kernels, and the name is what SDF::EvaluationPath
// reports.
const Kernels kNeon{"NEON", &ShapeNeon, &ApplyShapeNeon, &ApplyShapeMinNeon, &TransformNeon, &ScaleNeon, &MinNeon};

}  // namespace

// Never null in this build, so SetVectorisedEvaluation(true) always selects NEON.
const Kernels* VectorKernels() { return &kNeon; }

}  // namespace gildrave::sdf_detail
#endif
