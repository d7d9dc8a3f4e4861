/*
 * Evaluates distance expressions stored as trees of nodes, either one point at a time by recursion
 * or in chunks through a table of kernels. The builders further down check their operands and make
 * the nodes; children are held by shared pointer, so one subtree can serve several expressions.
 * Both ways of evaluating take union parts in the same order and end by replacing a NaN with one
 * fixed NaN, so that their results agree. The state that can change is the process-wide pointer to
 * the active kernels, which a batch call loads once at its start.
 */
#include "slicing/sdf.h"
#include "slicing/sdf_kernels.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace gildrave {

namespace sdf_detail {

// The kind decides which fields count: Apply uses m, scale and child, Union uses parts, Function
// uses fn, and the two shapes use none of them.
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

// The vector kernels where the build has them and the processor runs them, else the portable ones.
std::atomic<const Kernels*>& ActiveKernels() {
  // Initialised once, on first use; a null result from VectorKernels() selects the portable table.
  static std::atomic<const Kernels*> active{VectorKernels() ? VectorKernels() : &kPortableKernels};
  return active;
}

bool IsShape(const Node& n) { return n.kind == Kind::Sphere || n.kind == Kind::Box; }

// Batch counterpart of EvalPoint, with the same cases. count must not exceed kChunk, the size of
// the stack buffers used here, and the caller has already padded it to whole lanes.
void EvalChunk(const Kernels& k, const Node& n, const float* x, const float* y, const float* z,
               float* out, int count) {
  switch (n.kind) {
    case Kind::Sphere:
    case Kind::Box: k.shape(n.kind, x, y, z, out, count); return;
    case Kind::Apply: {
      // A shape directly below the matrix goes through one combined kernel, which needs no buffers
      // for the transformed points.
      if (IsShape(*n.child)) {
        k.applyShape(n.child->kind, n.m, n.scale, x, y, z, out, count);
        return;
      }
      // Each nested level has its own buffers: x, y and z must stay intact, since an enclosing
      // union still reads them for its later parts.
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
        // This kernel folds the part straight into the running minimum in out, so tmp is needed
        // only for other kinds of part.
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
      // Padding points reach the function too, so it can be called more often than there are
      // points.
      for (int i = 0; i < count; ++i) out[i] = n.fn(engine::Vec3(x[i], y[i], z[i]));
      return;
  }
}

}  // namespace

bool SetVectorisedEvaluation(bool enabled) {
  // Asking for the vector path where there is none selects the portable one. A batch call already
  // running keeps the table it loaded.
  const Kernels* want = enabled && VectorKernels() ? VectorKernels() : &kPortableKernels;
  return ActiveKernels().exchange(want) != &kPortableKernels;
}

}  // namespace sdf_detail

using sdf_detail::Kind;
using sdf_detail::Node;

// Which operand's NaN an add or a multiply passes on (and so its sign) is the compiler's choice,
// and differs between optimisation levels: every NaN leaves as the one quiet NaN, so that the
// batch and the single-point call agree bit for bit in every build.
static float OneNaN(float v) { return v != v ? std::numeric_limits<float>::quiet_NaN() : v; }

float SDF::operator()(const engine::Vec3& p) const {
  return OneNaN(sdf_detail::EvalPoint(*node_, p.x, p.y, p.z));
}

// Evaluates n points a chunk at a time: fill(base, count, x, y, z) writes the coordinates of
// points base .. base + count - 1.
template <typename Fill>
static void EvaluateInChunks(const Node& node, size_t n, float* out, Fill fill) {
  const sdf_detail::Kernels& k = *sdf_detail::ActiveKernels().load(std::memory_order_relaxed);
  constexpr int kChunk = sdf_detail::kChunk;
  alignas(32) float x[kChunk], y[kChunk], z[kChunk], d[kChunk];
  for (size_t base = 0; base < n; base += kChunk) {
    const int count = static_cast<int>(std::min<size_t>(kChunk, n - base));
    fill(base, count, x, y, z);
    // Rounds up to whole lanes, which needs kLanes to be a power of two: with 8 lanes, 13 points
    // give (13 + 7) & ~7 = 16.
    const int padded = (count + sdf_detail::kLanes - 1) & ~(sdf_detail::kLanes - 1);
    // Padding repeats the last point (its results are dropped).
    for (int i = count; i < padded; ++i) {
      x[i] = x[count - 1];
      y[i] = y[count - 1];
      z[i] = z[count - 1];
    }
    // Results go to d first because the padded count may run past the end of out; only the real
    // ones are copied on.
    sdf_detail::EvalChunk(k, node, x, y, z, d, padded);
    for (int i = 0; i < count; ++i) d[i] = OneNaN(d[i]);
    std::memcpy(out + base, d, sizeof(float) * static_cast<size_t>(count));
  }
}

void SDF::Evaluate(std::span<const engine::Vec3> points, std::span<float> out) const {
  if (out.size() < points.size()) throw std::invalid_argument("SDF::Evaluate: output too short");
  EvaluateInChunks(*node_, points.size(), out.data(), [&](size_t base, int count, float* x, float* y, float* z) {
    const engine::Vec3* p = points.data() + base;
    for (int i = 0; i < count; ++i) {
      x[i] = p[i].x;
      y[i] = p[i].y;
      z[i] = p[i].z;
    }
  });
}

// There are no lengths to check here: all four arrays must hold at least n floats.
void SDF::Evaluate(const float* px, const float* py, const float* pz, float* out, size_t n) const {
  EvaluateInChunks(*node_, n, out, [&](size_t base, int count, float* x, float* y, float* z) {
    const size_t bytes = sizeof(float) * static_cast<size_t>(count);
    std::memcpy(x, px + base, bytes);
    std::memcpy(y, py + base, bytes);
    std::memcpy(z, pz + base, bytes);
  });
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
    // Refused here because evaluation follows each part's pointer without checking it.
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
  return sdf_detail::ActiveKernels().load() != &sdf_detail::kPortableKernels;
}

const char* SDF::EvaluationPath() { return sdf_detail::ActiveKernels().load()->name; }

SDF SDFExtensions::Apply(const SDF& sdf, const engine::Mat4& a) {
  if (!sdf) throw std::invalid_argument("SDFExtensions::Apply: empty SDF");
  auto n = std::make_shared<Node>();
  n->kind = Kind::Apply;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) n->m[r * 4 + c] = a[c][r];
  float largest = std::max({glm::length(a[0]), glm::length(a[1]), glm::length(a[2])});
  // Dividing by the largest stretch keeps distances from being overstated along an unrotated
  // frame's axes: column lengths 2, 4 and 1 give 0.25, so a child distance of 2 is returned as
  // 0.5. At least one column must be non-zero for the factor to be finite.
  n->scale = 1.f / largest;
  n->child = sdf.node_;
  return SDF(std::move(n));
}

}  // namespace gildrave
