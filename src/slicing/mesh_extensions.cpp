/*
 * Forwards tangent queries to the engine mesh and refreshes tangents only on meshes that already
 * have them.
 */
#include "slicing/mesh_extensions.h"

#include "platform/render_data/mesh.h"

namespace gildrave {

bool MeshExtensions::HasTangents(const engine::Mesh& mesh) { return mesh.HasTangents(); }

void MeshExtensions::RecalculateTangentsIfNeeded(engine::Mesh& mesh) {
  if (mesh.HasTangents()) mesh.RecalculateTangents();
}

}  // namespace gildrave
