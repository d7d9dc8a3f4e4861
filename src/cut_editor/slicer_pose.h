#pragma once
// The link between a slicer of the cut editor and the piece it made. The slicer record sits below
// the pieces and knows its piece by index only, so finding and moving that piece lives here.
#include "slicing/slicer_info.h"

namespace gildrave {

class PieceManager;
struct PieceInfo;

// The record of the slicer's piece in the piece manager's tree, or nullptr when it has none.
PieceInfo* SlicerPiece(const SlicerInfo& slicer, const PieceManager& pieceManager);

// Moves the piece of the slicer to world position piecePosition and world rotation
// pieceRotation, both at once (a zero rotation counts as the identity). Without a piece nothing
// happens.
void ApplyTransform(const SlicerInfo& slicer, const PieceManager& pieceManager);

}  // namespace gildrave
