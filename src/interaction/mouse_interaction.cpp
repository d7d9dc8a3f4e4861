/*
 * Casts one ray per frame through the pointer and moves the highlight when the piece under it
 * changes. highlightedPiece carries the result from one frame to the next.
 */
#include "interaction/mouse_interaction.h"

#include "platform/engine/node.h"
#include "platform/input/input.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/rigidbody.h"
#include "platform/render/components.h"
#include "platform/vr/camera_rig.h"
#include "puzzle/puzzle_piece.h"

namespace gildrave {

void MouseInteraction::Update() {
  // Stays null without a camera, on a miss, or when the object hit has no PuzzlePiece; each case
  // clears the highlight below.
  PuzzlePiece* piece = nullptr;
  engine::Node* cameraNode = engine::CameraRig::MainCameraNode(world());
  auto* camera = cameraNode ? cameraNode->GetComponent<engine::Camera>() : nullptr;
  if (camera) {
    engine::Input& input = engine::Input::Of(world());
    engine::Ray ray = engine::ScreenPointToRay(*camera, input.mousePosition(), input.screenSize());
    engine::RaycastHit hit;
    if (engine::PhysicsWorld::Of(world()).Raycast(ray.origin, ray.direction, hit)) {
      // The hit object is the body the collider moves with, as for every ray cast of the game.
      engine::Rigidbody* body = hit.rigidbody();
      engine::Node& object = body ? body->node() : hit.collider->node();
      piece = object.GetComponent<PuzzlePiece>();
    }
  }
  // An unchanged piece is left alone, so SetHighlighted is called only on a change.
  if (piece == highlightedPiece.get()) return;
  if (PuzzlePiece* previous = highlightedPiece.get()) previous->SetHighlighted(false);
  if (piece) piece->SetHighlighted(true);
  highlightedPiece = piece;
}

}  // namespace gildrave
