#pragma once
// A flat ring (an annulus, or a part of one) in the xz plane around the origin, normal +y, from
// radius `inner` to 1, seen from both sides: the markers the desktop draws on surfaces and around
// held pieces. `fraction` of a turn is covered, starting at +z and going towards +x; inner 0
// makes a disc.
#include "platform/render_data/mesh.h"

namespace engine {

MeshPtr RingMesh(const std::string& name, float inner, float fraction = 1.f);

}  // namespace engine
