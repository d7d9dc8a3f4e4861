#pragma once
// The cut generator of the content tool: official cuts as clusters of spheres and boxes spread
// over a model's bounds.
#include "platform/math/math.h"
#include "slicing/cut_data.h"

#include <cstdint>

namespace gildrave::content_tool {

// `pieces` - 1 slicers (the rest of the model is the last piece), each a cluster of one to three
// volumes inside `bounds` (the model's bounds in its root's frame), reproducible from `seed`.
// Fills `cut.slicers` and `cut.pieceCount`.
void GenerateCut(CutData& cut, const engine::Bounds& bounds, int pieces, uint64_t seed);

}  // namespace gildrave::content_tool
