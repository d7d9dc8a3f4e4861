#pragma once
// The unit shapes of slicer volumes as display meshes: a sphere of diameter 1 and a cube of edge
// 1, both centred at the origin, so that a volume's scale is its node's scale. Triangles wind as
// the engine's front faces do: cross(b - a, c - a) points out of the shape.
#include "platform/math/math.h"
#include "platform/render_data/material.h"
#include "platform/render_data/mesh.h"

namespace gildrave {

// A latitude-longitude sphere of radius 0.5 with smooth normals.
engine::MeshPtr MakeUnitSphereMesh(int segments = 24, int rings = 12);
// A cube of edge 1 with flat faces (four vertices per face).
engine::MeshPtr MakeUnitBoxMesh();
// A translucent lit material of one colour (alpha = opacity) for displayed volumes.
engine::MaterialPtr MakeVolumeMaterial(const engine::Vec4& color);

}  // namespace gildrave
