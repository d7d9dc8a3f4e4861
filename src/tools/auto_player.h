#pragma once
// AutoPlayer: a test component that solves a running puzzle by driving the right hand. It waits
// until the puzzle is ready, then over and over moves the hand onto a grab point of a loose
// piece, takes it, carries it so that its model-root anchor lands on another loose piece's anchor
// (where the puzzle's snapping joins the two), lets go and starts over, until one loose piece is
// left or nothing can be grabbed. Then it opens the hand and removes itself. Every step is logged
// with the prefix "[AutoPlayer]".
//
// Grabs go through the real hand: by holding its grip closed (ForcedGripFlex) or, with
// useDirectGrab, by GDGrabber::GrabObject and a forced release. Distances are metres, rotations
// degrees per frame.
#include "platform/engine/component.h"
#include "platform/engine/object.h"
#include "platform/engine/routine.h"
#include "platform/math/math.h"

#include <string>

namespace engine {
class Grabbable;
class Node;
}  // namespace engine

namespace gildrave {

class GDGrabber;
class PieceManager;
class PuzzlePiece;

class AutoPlayer : public engine::Component {
 public:
  engine::Ref<engine::Node> headTransform;  // "CenterEyeAnchor" when not set
  engine::Ref<GDGrabber> leftGrabber;       // only configured, never moved
  engine::Ref<GDGrabber> rightGrabber;      // the hand that plays
  float movementPerFrame = 0.02f;           // metres
  bool useDirectGrab = false;
  float pauseAfterSnap = 0.1f;              // seconds of real time after each release
  engine::Ref<PieceManager> pieceManager;   // looked up when not set
  engine::Ref<engine::Node> pieceContainer; // the piece manager's PieceContainer when not set
  bool randomPieceOrder = true;

  engine::Routine WaitForPuzzleReady();
  // Moves a node in world space, at most movementPerFrame and 10 degrees per frame.
  engine::Routine MoveTo(engine::Ref<engine::Node> transform, engine::Vec3 targetPosition,
                         engine::Quat targetRotation);
  engine::Routine GrabRight(engine::Ref<engine::Grabbable> grabbable);
  engine::Routine ReleaseRight();
  // The sort key of a piece: a fresh random number as text, or the piece's object name.
  std::string PieceOrderKey(const PuzzlePiece& piece);

  void Start() override;

 private:
  engine::Routine Play();
};

}  // namespace gildrave
