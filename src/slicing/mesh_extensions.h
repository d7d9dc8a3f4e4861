#pragma once
// Small operations on engine meshes about tangents.
namespace engine {
class Mesh;
}

namespace gildrave {

struct MeshExtensions {
  static bool HasTangents(const engine::Mesh& mesh);
  // Recomputes the tangents only when the mesh has a tangent attribute (after the mesh has been
  // transformed); a mesh without tangents is left alone.
  static void RecalculateTangentsIfNeeded(engine::Mesh& mesh);
};

}  // namespace gildrave
