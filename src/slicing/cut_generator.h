#pragma once
// The cut generator of the tools, the tests and the sample content: a cut of N slicers, each a
// cluster of one to three spheres and boxes about as big as one piece of the model would be,
// centred anywhere in the model's bounds. The same seed gives the same cut.
#include "platform/math/math.h"
#include "slicing/cut_data.h"

#include <cstdint>
#include <string>

namespace gildrave {

// `bounds` are given in the frame of the cut's volumes (the model root's). Slicers are named
// "Slicer00", "Slicer01", ...; pieceCount is slicers + 1. Only id of the record fields is set.
CutData GenerateCut(const engine::Bounds& bounds, int slicers, uint64_t seed, const std::string& id = "");

}  // namespace gildrave
