#pragma once
// A box mesh centred at the origin: flat faces of four vertices each (normals, texture channel 0
// over each face), wound as the engine's front faces are.
#include "platform/render_data/mesh.h"

namespace engine {

MeshPtr BoxMesh(const Vec3& halfExtents, const std::string& name = "Box");

}  // namespace engine
