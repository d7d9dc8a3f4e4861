/*
 * Resolves a slicer's stored index to its piece record, then poses the live piece through that
 * record, so a slicer without either is left alone.
 */
#include "cut_editor/slicer_pose.h"

#include "platform/engine/node.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_core/puzzle_tree.h"

namespace gildrave {

PieceInfo* SlicerPiece(const SlicerInfo& slicer, const PieceManager& pieceManager) {
  if (slicer.pieceIndex < 0) return nullptr;
  return pieceManager.GetPieceInfoByIndex(slicer.pieceIndex);
}

void ApplyTransform(const SlicerInfo& slicer, const PieceManager& pieceManager) {
  PieceInfo* record = SlicerPiece(slicer, pieceManager);
  PuzzlePiece* piece = record ? record->puzzlePiece.get() : nullptr;
  if (!piece) return;
  const engine::Quat& q = slicer.pieceRotation;
  // The test is exact because a zero quaternion has no direction to normalize; near-zero values
  // still go through Normalized.
  const bool zero = q.x == 0.f && q.y == 0.f && q.z == 0.f && q.w == 0.f;
  piece->node().SetPose(slicer.piecePosition, zero ? engine::QuatIdentity() : engine::Normalized(q));
}

}  // namespace gildrave
