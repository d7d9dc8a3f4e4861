#pragma once
// MouseInteraction: highlights the puzzle piece under the mouse pointer (inspection mode). Every
// frame a ray from the main camera through the pointer picks the piece of the object it hits
// first; the highlight moves to it, or goes when the pointer is over no piece. It never grabs or
// moves pieces.
#include "platform/engine/component.h"
#include "platform/engine/object.h"

namespace gildrave {

class PuzzlePiece;

class MouseInteraction : public engine::Component {
 public:
  engine::Ref<PuzzlePiece> highlightedPiece;

  void Update() override;
};

}  // namespace gildrave
