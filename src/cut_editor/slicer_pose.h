#pragma once
// The link between a slicer of the cut editor and the piece it made. The slicer record sits below
// the pieces, so moving a slicer's piece lives here.
#include "slicing/slicer_info.h"

namespace gildrave {

// Moves the piece of slicer.pieceInfo to world position piecePosition and world rotation
// pieceRotation, both at once (a zero rotation counts as the identity). Without a piece nothing
// happens.
void ApplyTransform(const SlicerInfo& slicer);

}  // namespace gildrave
