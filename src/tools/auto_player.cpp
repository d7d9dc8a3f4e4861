#include "tools/auto_player.h"

#include "interaction/gd_grabber.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/net/room_client.h"
#include "platform/physics/colliders.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/grabbable.h"
#include "platform/vr/vr_runtime.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_loader/puzzle_loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace gildrave {

using engine::Grabbable;
using engine::Node;
using engine::Quat;
using engine::Ref;
using engine::Vec3;

namespace {

constexpr float kNoSmoothing = 1000000.f;
// MoveTo counts as arrived only within both limits, one millimetre and one degree.
constexpr float kArrivalDistance = 0.001f;
constexpr float kArrivalDegrees = 1.f;
constexpr float kDegreesPerFrame = 10.f;

// Accepts null, so a Ref to a destroyed piece can be passed directly; a disabled or inactive piece
// is not loose either.
bool Loose(const PuzzlePiece* piece) { return piece && piece->isActiveAndEnabled(); }

// Falls back to the piece's own node when it has no model-root anchor, as AnchorPosition does, so
// that position and rotation refer to the same node.
Quat AnchorRotation(const PuzzlePiece& piece) {
  const Node* anchor = piece.ModelRootAnchor();
  return anchor ? anchor->rotation() : piece.node().rotation();
}

Vec3 AnchorPosition(const PuzzlePiece& piece) {
  const Node* anchor = piece.ModelRootAnchor();
  return anchor ? anchor->position() : piece.node().position();
}

// The room connections to wait for. The room client is a world system rather than a scene
// object: it counts once a connection has been asked for (connecting or connected); an idle
// client, as in a single-player game, is none.
std::vector<engine::RoomClient*> ConnectionObjects(engine::World& world) {
  std::vector<engine::RoomClient*> out;
  if (auto* client = world.GetSystem<engine::RoomClient>();
      client && client->state() != engine::RoomConnectionState::NotConnected)
    out.push_back(client);
  return out;
}

}  // namespace

void AutoPlayer::Start() { StartRoutine(Play()); }

// In random mode two calls for the same piece give different keys, so a sort must fetch each key
// once beforehand. Names compare as text: "Piece10" comes before "Piece2".
std::string AutoPlayer::PieceOrderKey(const PuzzlePiece& piece) {
  if (randomPieceOrder) return fmt::format("{}", world().random().Value());
  return piece.node().name;
}

engine::Routine AutoPlayer::WaitForPuzzleReady() {
  engine::World& w = world();
  // Where a loader runs the puzzle its Done comes first, and its piece manager is the one to play:
  // a scene may still hold the piece manager of the puzzle before.
  if (PuzzleLoader* found = w.FindFirst<PuzzleLoader>()) {
    engine::Ref<PuzzleLoader> loader = found;
    w.log().Info("[AutoPlayer] Waiting for PuzzleLoader");
    engine::WaitUntil loaderDone{[&loader] { return !loader || loader->Done(); }};
    co_await loaderDone;
    if (!pieceManager && loader) pieceManager = loader->pieceManager();
  }

  if (!pieceManager) pieceManager = w.FindFirst<PieceManager>();
  w.log().Info("[AutoPlayer] Waiting for PieceManager");
  // Awaited conditions and routines are named locals throughout: temporaries with destructors
  // inside a co_await expression are not handled reliably by every compiler this builds with.
  engine::WaitUntil managerDone{[this, &w] {
    if (!pieceManager) pieceManager = w.FindFirst<PieceManager>();
    return pieceManager && pieceManager->Done();
  }};
  co_await managerDone;

  if (ConnectionObjects(w).empty()) co_return;
  w.log().Info("[AutoPlayer] Waiting for Realtime");
  engine::WaitUntil connected{[&w] {
    for (engine::RoomClient* c : ConnectionObjects(w))
      if (!c->connected()) return false;
    return true;
  }};
  co_await connected;
}

// Has no time limit, so movementPerFrame must be positive for a distant target to be reached.
// Position and rotation advance side by side and the slower one sets the duration: at 0.02 m per
// frame, 1 m takes about 50 frames, while a half turn needs 18.
engine::Routine AutoPlayer::MoveTo(Ref<Node> transform, Vec3 targetPosition, Quat targetRotation) {
  for (;;) {
    // Fetched anew each frame, because the node may have been destroyed during the wait.
    Node* n = transform.get();
    if (!n) co_return;
    const Vec3 position = n->position();
    const Quat rotation = n->rotation();
    if (glm::distance(position, targetPosition) <= kArrivalDistance &&
        engine::Angle(rotation, targetRotation) <= kArrivalDegrees) {
      // Even a node that is already in place costs one frame, so callers can count on a frame
      // having passed.
      co_await engine::NextFrame{};
      co_return;
    }
    n->SetPosition(engine::MoveTowards(position, targetPosition, movementPerFrame));
    n->SetRotation(engine::RotateTowards(rotation, targetRotation, kDegreesPerFrame));
    co_await engine::NextFrame{};
  }
}

// Only asks for the grab; whether the hand took anything, and what, is for the caller to check
// after the frame. Needs a right grabber, which Play makes sure of before its first round.
engine::Routine AutoPlayer::GrabRight(Ref<Grabbable> grabbable) {
  if (useDirectGrab)
    rightGrabber->GrabObject(grabbable.get());
  else
    rightGrabber->ForcedGripFlex = 1.f;
  co_await engine::NextFrame{};
}

engine::Routine AutoPlayer::ReleaseRight() {
  // Tolerates a missing hand and an empty one. In grip mode the flex must go back to 0 even when
  // nothing is held, or the hand would stay closed.
  if (GDGrabber* hand = rightGrabber.get()) {
    if (useDirectGrab) {
      if (Grabbable* held = hand->grabbedObject()) hand->ForceRelease(held);
    } else {
      hand->ForcedGripFlex = 0.f;
    }
  }
  co_await engine::NextFrame{};
}

engine::Routine AutoPlayer::Play() {
  engine::World& w = world();
  engine::Log& log = w.log();

  Node* head = headTransform.get();
  if (!head) {
    head = w.FindNode(engine::CameraRig::kHeadName);
    headTransform = head;
  }
  if (head) head->SetLocalPosition(Vec3(0.f, 1.7f, -1.5f));

  for (GDGrabber* hand : {leftGrabber.get(), rightGrabber.get()}) {
    if (!hand) continue;
    hand->OperatingWithoutCameraRig(true);
    hand->smoothMovementAmount = kNoSmoothing;
    hand->smoothRotationAmount = kNoSmoothing;
  }
  if (!rightGrabber) {
    log.Error("[AutoPlayer] No right grabber to play with");
    w.Destroy(this);
    co_return;
  }

  {
    engine::Routine ready = WaitForPuzzleReady();
    co_await std::move(ready);
  }
  if (!pieceContainer && pieceManager) pieceContainer = pieceManager->PieceContainer;

  // The loose pieces under the container, sorted by their keys (drawn once per piece per sort).
  // Pieces are the container's own children (a snapped piece goes back there, disabled): their
  // slices below are not searched.
  // (The keys are sorted through their indices: moving the texts themselves cost more than the
  // comparisons.)
  auto sortedPieces = [this](const PuzzlePiece* except) {
    std::vector<PuzzlePiece*> pieces;
    std::vector<std::string> keys;
    if (Node* container = pieceContainer.get(); container && container->activeInHierarchy())
      for (Node* child : container->children()) {
        if (!child->activeInHierarchy()) continue;
        for (PuzzlePiece* p : child->GetComponents<PuzzlePiece>())
          if (p->enabled() && p != except) {
            pieces.push_back(p);
            keys.push_back(PieceOrderKey(*p));
          }
      }
    std::vector<size_t> order(pieces.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<Ref<PuzzlePiece>> out;
    out.reserve(order.size());
    for (size_t i : order) out.emplace_back(pieces[i]);
    return out;
  };

  for (;;) {
    Ref<PuzzlePiece> grabbedPiece;
    const std::vector<Ref<PuzzlePiece>> candidates = sortedPieces(nullptr);
    for (const Ref<PuzzlePiece>& targetRef : candidates) {
      PuzzlePiece* target = targetRef.get();
      if (!target) continue;  // destroyed while an earlier candidate was tried
      const std::string targetName = target->node().name;
      log.Info("[AutoPlayer] Trying to grab {0}", targetName);
      Ref<Grabbable> grabbable = target->node().GetComponent<Grabbable>();
      const std::vector<Ref<engine::Component>> points =
          grabbable ? grabbable->grabPoints : std::vector<Ref<engine::Component>>{};
      for (const Ref<engine::Component>& pointRef : points) {
        engine::Component* point = pointRef.get();
        if (!targetRef) break;
        if (!point) continue;
        Node& hand = rightGrabber->node();
        const Vec3 h = hand.position();
        const auto* handCollider = hand.GetComponentInChildren<engine::Collider>();
        const Vec3 c = handCollider ? handCollider->bounds().center : h;
        engine::VrRuntime* vr = w.GetSystem<engine::VrRuntime>();
        engine::GrabCandidateSource* source = vr ? vr->candidateSource() : nullptr;
        const Vec3 p = source ? source->ClosestPoint(*point, c) : point->node().position();
        {
          engine::Routine move = MoveTo(Ref<Node>(&hand), p - (c - h), AnchorRotation(*targetRef));
          co_await std::move(move);
        }
        if (!Loose(targetRef.get())) break;
        {
          engine::Routine grab = GrabRight(grabbable);
          co_await std::move(grab);
        }
        if (!Loose(targetRef.get())) break;
        Grabbable* held = rightGrabber->grabbedObject();
        PuzzlePiece* heldPiece = held ? held->node().GetComponent<PuzzlePiece>() : nullptr;
        if (heldPiece != targetRef.get()) {
          log.Info("[AutoPlayer] Failed to grab {0}{1}", targetName,
                   heldPiece ? ", grabbed " + heldPiece->node().name + " instead" : "");
          engine::Routine release = ReleaseRight();
          co_await std::move(release);
          continue;
        }
        log.Info("[AutoPlayer] Grabbed {0}", targetName);
        grabbedPiece = targetRef;
        break;
      }
      if (grabbedPiece) break;
    }

    if (!grabbedPiece) {
      // One loose piece is a finished puzzle whether or not it could be taken (the final
      // animation may be carrying it away): that is no failure.
      if (candidates.size() == 1) {
        log.Info("[AutoPlayer] Found no other piece to snap into, puzzle looks complete");
        break;
      }
      log.Error("[AutoPlayer] Couldn't grab any piece, bailing out");
      break;
    }
    const std::vector<Ref<PuzzlePiece>> others = sortedPieces(grabbedPiece.get());
    if (others.empty()) {
      log.Info("[AutoPlayer] Found no other piece to snap into, puzzle looks complete");
      break;
    }
    PuzzlePiece& other = *others.front();
    log.Info("[AutoPlayer] Connecting to {0}", other.node().name);
    Node& hand = rightGrabber->node();
    const Vec3 h = hand.position();
    engine::Routine carry =
        MoveTo(Ref<Node>(&hand), h + (AnchorPosition(other) - AnchorPosition(*grabbedPiece)),
               AnchorRotation(other));
    co_await std::move(carry);
    engine::Routine release = ReleaseRight();
    co_await std::move(release);
    co_await engine::WaitRealSeconds{pauseAfterSnap};
  }

  log.Info("[AutoPlayer] Going away");
  engine::Routine release = ReleaseRight();
  co_await std::move(release);
  w.Destroy(this);
}

}  // namespace gildrave
