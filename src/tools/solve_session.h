#pragma once
// A headless solve: puts the camera rig and both game hands into a world whose puzzle is ready,
// lets the auto player solve it frame by frame at 90 Hz and reports what happened. Used by the
// gildrave-solve tool, the end-to-end tests and the solve benchmark.
#include "platform/engine/world.h"

#include <cstdint>
#include <functional>
#include <string>

namespace gildrave {

class AutoPlayer;
class GDGrabber;
class PieceManager;

// The rig ("GDCameraRig") with the hands the game scene holds: "CustomHandLeft" and
// "CustomHandRight" under the rig's hand anchors, each a GDGrabber with a kinematic body, a
// sphere grab volume of `grabRadius` metres, a pull direction and a pull beam.
struct HeadlessHands {
  engine::Ref<engine::Node> rig;
  engine::Ref<GDGrabber> left;
  engine::Ref<GDGrabber> right;
};
HeadlessHands CreateHeadlessHands(engine::World& world, float grabRadius = 0.05f);

// Adds the auto player to the rig as the test helpers do (movementPerFrame 0.1 unless given).
AutoPlayer* StartAutoPlayer(const HeadlessHands& hands, float movementPerFrame = 0.1f);

struct SolveOptions {
  bool useDirectGrab = false;
  bool randomPieceOrder = true;
  float movementPerFrame = 0.1f;  // metres per frame
  int64_t maxFrames = 1000000;
  // Called for every snap, with "A into B" (piece object names).
  std::function<void(const std::string&)> onSnap;
};

struct SolveReport {
  int pieces = 0;
  int snaps = 0;
  int completions = 0;         // PuzzleCompleted events raised during the solve
  int looseGroups = 0;         // at the end
  bool playerFinished = false;  // the auto player went away within maxFrames
  int64_t frames = 0;
  double gameSeconds = 0.0;
  double wallMs = 0.0;
  double longestMainThreadStepMs = 0.0;
  double meanMainThreadStepMs = 0.0;
  bool completed() const { return completions > 0 && looseGroups == 1; }
};

// Models come in their own units: the hand's speed (0.1 per frame, as the test helpers set it)
// and the longest edge of the cut faces (0.1) are those of a model about a metre across and grow
// with the length of the model's bounds diagonal beyond that.
struct ModelScale {
  float movementPerFrame = 0.1f;
  float maxEdgeLength = 0.1f;
};
ModelScale ScaleForModel(float boundsDiagonal);

// Solves the ready puzzle of `pieceManager` (Done) with the auto player.
SolveReport SolveWithAutoPlayer(engine::World& world, PieceManager& pieceManager,
                                const SolveOptions& options);

}  // namespace gildrave
