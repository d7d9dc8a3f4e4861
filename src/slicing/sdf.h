#pragma once
// Signed-distance functions of slicers: a point (metres, in some frame) to a signed distance,
// negative inside, zero on the surface, positive outside (0 counts as outside).
//
// An SDF is an immutable expression (unit sphere, unit box, affine change of frame, union, or a
// plain function) shared by reference: copies are cheap and every copy may be called from any
// number of threads at once. Calls never allocate. Evaluate() computes many points at once
// (AVX2 on x86-64 processors that have it, NEON on 64-bit Arm, a portable loop otherwise; the
// path is chosen when the library is built) and gives bit-for-bit the values of the single-point
// call, so the mesh cutter can evaluate a whole mesh in one pass without changing a single result.
#include "platform/math/math.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace gildrave {

namespace sdf_detail {
struct Node;
// For tests and benchmarks: switches batch evaluation between the vector path (only where the
// build has one and the processor runs it) and the portable one; returns whether the vector path
// was in use before.
bool SetVectorisedEvaluation(bool enabled);
}  // namespace sdf_detail

class SDF {
 public:
  // An empty SDF; calling it is an error. Use the builders below.
  SDF() = default;

  float operator()(const engine::Vec3& p) const;
  // out[i] = (*this)(points[i]); `out` must be at least as long as `points`.
  void Evaluate(std::span<const engine::Vec3> points, std::span<float> out) const;
  // The same for n points given as three arrays of coordinates.
  void Evaluate(const float* x, const float* y, const float* z, float* out, size_t n) const;

  explicit operator bool() const { return node_ != nullptr; }
  // Whether both refer to the very same function object.
  bool SameAs(const SDF& other) const { return node_ == other.node_; }

  // |p| - 0.5: a sphere of diameter 1 at the origin.
  static SDF UnitSphere();
  // An axis-aligned cube of edge 1 at the origin (exact distance inside and outside).
  static SDF UnitBox();
  // min over the parts at p, starting from the largest finite float (so no parts: nothing is
  // inside). Parts are evaluated in order.
  static SDF Union(std::vector<SDF> parts);
  // Any function; it must be safe to call from several threads at once. Batch evaluation calls
  // it point by point.
  static SDF FromFunction(std::function<float(const engine::Vec3&)> f);

  // Whether Evaluate uses a vector path (AVX2 or NEON) on this machine.
  static bool HasVectorisedEvaluation();
  // The batch path that Evaluate uses now: "AVX2", "NEON" or "portable".
  static const char* EvaluationPath();

 private:
  friend struct SDFExtensions;
  explicit SDF(std::shared_ptr<const sdf_detail::Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const sdf_detail::Node> node_;
};

struct SDFExtensions {
  // sdf(A·p) × s, with A·p the upper 3×4 part of A applied to p and s = 1 / the largest length of
  // A's first three columns taken as 4-component vectors (computed once, here). For a frame of
  // uniform scale this converts distances exactly; otherwise it does not overstate them when the
  // frame is unrotated.
  static SDF Apply(const SDF& sdf, const engine::Mat4& matrix);

  // `transform` is any scene node type with localToWorld() and worldToLocal() matrices (the
  // engine's Node). Transform: an SDF of the node's local frame as an SDF of world points.
  template <typename NodeT>
  static SDF Transform(const SDF& sdf, const NodeT& transform) {
    return Apply(sdf, transform.worldToLocal());
  }
  // InverseTransform: an SDF of world points as an SDF of points in the node's local frame.
  template <typename NodeT>
  static SDF InverseTransform(const SDF& sdf, const NodeT& transform) {
    return Apply(sdf, transform.localToWorld());
  }
};

}  // namespace gildrave
