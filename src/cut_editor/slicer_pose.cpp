#include "cut_editor/slicer_pose.h"

#include "platform/engine/node.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_core/puzzle_tree.h"

namespace gildrave {

void ApplyTransform(const SlicerInfo& slicer) {
  if (!slicer.pieceInfo) return;
  PuzzlePiece* piece = slicer.pieceInfo->puzzlePiece.get();
  if (!piece) return;
  const engine::Quat& q = slicer.pieceRotation;
  const bool zero = q.x == 0.f && q.y == 0.f && q.z == 0.f && q.w == 0.f;
  piece->node().SetPose(slicer.piecePosition, zero ? engine::QuatIdentity() : engine::Normalized(q));
}

}  // namespace gildrave
