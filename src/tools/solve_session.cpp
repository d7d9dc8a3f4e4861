/*
 * Builds a rig with two working hands and runs the auto player on a puzzle until the player
 * disappears or the frame limit is reached. SolveWithAutoPlayer subscribes to the puzzle's events
 * before it creates the hands and the player, then steps the world in a plain loop while the
 * handlers count into its local report. Game time advances by a fixed step and is reported apart
 * from the measured wall time. The puzzle tree must exist beforehand; without one the report comes
 * back empty.
 */
#include "tools/solve_session.h"

#include "interaction/gd_grabber.h"
#include "interaction/pull_beam.h"
#include "platform/engine/node.h"
#include "platform/physics/colliders.h"
#include "platform/physics/rigidbody.h"
#include "platform/render/components.h"
#include "platform/vr/camera_rig.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "tools/auto_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace gildrave {

using engine::Node;
using engine::Vec3;

namespace {

GDGrabber* CreateHand(engine::World& world, Node& anchor, engine::Hand which, float grabRadius) {
  Node* hand =
      world.CreateNode(which == engine::Hand::Left ? "CustomHandLeft" : "CustomHandRight", &anchor);
  // Kinematic, so the hand follows its anchor and is not pushed by forces or contacts.
  hand->AddComponent<engine::Rigidbody>()->SetIsKinematic(true);
  auto* grabber = hand->AddComponent<GDGrabber>();
  grabber->controller = which;
  auto* volume = world.CreateNode("GrabVolume", hand)->AddComponent<engine::SphereCollider>();
  volume->SetRadius(grabRadius);
  grabber->grabVolumes.push_back(volume);
  Node* aim = world.CreateNode("PullDirection", hand);
  // The beam hangs below this node, so turning the aim turns the beam with it.
  grabber->pullDirection = aim;

  Node* beamNode = world.CreateNode("PullBeam", aim);
  beamNode->AddComponent<engine::MeshFilter>();
  auto material = std::make_shared<engine::Material>("Gildrave/PullBeam");
  material->name = "PullBeam";
  material->SetFloat(PullBeam::kIntervalProperty, 0.05f);
  beamNode->AddComponent<engine::MeshRenderer>()->SetMaterial(material);
  grabber->pullBeam = beamNode->AddComponent<PullBeam>();
  return grabber;
}

}  // namespace

HeadlessHands CreateHeadlessHands(engine::World& world, float grabRadius) {
  engine::CameraRig* rig = engine::CameraRig::Find(world);
  // An existing rig is reused, but the hands are always new: a second call on the same world adds
  // a second pair.
  if (!rig) rig = engine::CameraRig::Create(world);
  HeadlessHands hands;
  hands.rig = &rig->node();
  hands.left = CreateHand(world, *rig->leftHandAnchor, engine::Hand::Left, grabRadius);
  hands.right = CreateHand(world, *rig->rightHandAnchor, engine::Hand::Right, grabRadius);
  return hands;
}

AutoPlayer* StartAutoPlayer(const HeadlessHands& hands, float movementPerFrame) {
  auto* player = hands.rig->AddComponent<AutoPlayer>();
  player->movementPerFrame = movementPerFrame;
  player->leftGrabber = hands.left;
  player->rightGrabber = hands.right;
  return player;
}

ModelScale ScaleForModel(float boundsDiagonal) {
  // Below one metre the size counts as 1, above it grows in proportion: a diagonal of 0.5 gives
  // 0.1 and one of 4 gives 0.4. An infinite diagonal would otherwise give an infinite speed, so
  // non-finite values count as 1 too.
  const float size = std::isfinite(boundsDiagonal) ? std::max(1.f, boundsDiagonal) : 1.f;
  return ModelScale{0.1f * size, 0.1f * size};
}

SolveReport SolveWithAutoPlayer(engine::World& world, PieceManager& pieceManager,
                                const SolveOptions& options) {
  using Clock = std::chrono::steady_clock;
  SolveReport report;
  PuzzleTree* tree = pieceManager.puzzleTree();
  if (!tree) return report;
  report.pieces = static_cast<int>(tree->pieceInfos.size());

  // The handlers count into this call's report: they end with it.
  std::vector<engine::Subscription> subscriptions;
  // The handlers capture locals by reference, which is valid because the subscriptions are
  // declared after the report and so are destroyed first.
  for (auto& record : tree->pieceInfos)
    if (PuzzlePiece* piece = record->puzzlePiece.get())
      subscriptions.push_back(
          piece->Snapped.Subscribe([&report, &options, &pieceManager](PuzzlePiece* p) {
            // Counted before the callback check, so the number is right without a callback as
            // well.
            ++report.snaps;
            if (!options.onSnap) return;
            // Stays in the text when the parent index is negative or the parent's piece object no
            // longer exists.
            std::string into = "?";
            if (const PieceInfo* info = p->pieceInfo(); info && info->parentIndex >= 0)
              if (PieceInfo* parent = pieceManager.GetPieceInfoByIndex(info->parentIndex))
                if (PuzzlePiece* receiver = parent->puzzlePiece.get()) into = receiver->node().name;
            options.onSnap(p->node().name + " into " + into);
          }));
  subscriptions.push_back(pieceManager.PuzzleCompleted.Subscribe(
      [&report](PieceManager*, float) { ++report.completions; }));

  HeadlessHands hands = CreateHeadlessHands(world);
  AutoPlayer* player = StartAutoPlayer(hands, options.movementPerFrame);
  player->useDirectGrab = options.useDirectGrab;
  player->randomPieceOrder = options.randomPieceOrder;
  // Turns false once the player is destroyed, which is how the loop below learns that it has
  // finished; the raw pointer could not tell.
  engine::Ref<AutoPlayer> alive = player;

  const double startGame = world.time().time;
  const auto start = Clock::now();
  double totalStepMs = 0.0;
  while (alive && report.frames < options.maxFrames) {
    const auto before = Clock::now();
    // 90 steps make one game second, however long they take to compute.
    world.Step(1.f / 90.f);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
    report.longestMainThreadStepMs = std::max(report.longestMainThreadStepMs, ms);
    totalStepMs += ms;
    ++report.frames;
  }
  report.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // A limit of 0 frames runs no step, and the mean is then 0 instead of a division by zero.
  report.meanMainThreadStepMs = report.frames ? totalStepMs / static_cast<double>(report.frames) : 0.0;
  report.gameSeconds = world.time().time - startGame;
  report.playerFinished = !alive;
  // A piece with a negative parent index is the root of a group, and the comparison adds 1 for it.
  // Five pieces joined into one group give 1, five untouched ones give 5.
  for (auto& record : tree->pieceInfos) report.looseGroups += record->parentIndex < 0;
  return report;
}

}  // namespace gildrave
