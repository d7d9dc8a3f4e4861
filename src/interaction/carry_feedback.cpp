#include "interaction/carry_feedback.h"

#include "platform/engine/node.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/render_data/ring_mesh.h"
#include "platform/text/label.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/grabbable.h"
#include "platform/vr/grabber.h"
#include "puzzle/puzzle_piece.h"

#include <cmath>
#include <string>

namespace gildrave {

namespace {

engine::MaterialPtr Flat(const engine::Vec4& colour) {
  auto m = std::make_shared<engine::Material>("Gildrave/Highlight");
  m->name = "CarryRing";
  m->SetColor(engine::Material::kColor, colour);
  m->renderQueue = 3100;
  m->SetFloat("_Overlay", 1.f);  // seen even when the held piece is inside another
  return m;
}

// How far from the eye the text is drawn (nearer than a held piece usually is).
constexpr float kTextDistance = 0.3f;

PuzzlePiece* HeldPiece(engine::World& world) {
  for (engine::Grabber* g : world.FindAll<engine::Grabber>())
    if (g->controller == engine::Hand::Right)
      if (engine::Grabbable* held = g->grabbedObject()) return held->node().GetComponent<PuzzlePiece>();
  return nullptr;
}

}  // namespace

void CarryFeedback::Awake() {
  for (int k = 1; k <= kRingSteps; ++k)
    arcs_.push_back(engine::RingMesh("CarryRing", 0.9f, static_cast<float>(k) / kRingSteps));
  turning_ = Flat(turningColour);
  fits_ = Flat(fitsColour);
  engine::Node* textNode = world().CreateNode("CarryFeedbackText", &node());
  auto* label = textNode->AddComponent<engine::Label>();
  label->fontSize = 0.035f;
  label->color = engine::Vec4(1.f);
  text_ = label;
  textNode->SetActive(false);
}

void CarryFeedback::SetCandidate(PuzzlePiece* piece) {
  if (piece == candidate_.get()) return;
  if (PuzzlePiece* previous = candidate_.get()) previous->SetHighlighted(false);
  if (piece) piece->SetHighlighted(true);
  candidate_ = piece;
}

void CarryFeedback::OnDisable() {
  SetCandidate(nullptr);
  if (engine::Label* t = text_.get()) t->node().SetActive(false);
}

void CarryFeedback::LateUpdate() {
  PuzzlePiece* held = HeldPiece(world());
  PuzzlePiece::Fit fit = held ? held->BestFit() : PuzzlePiece::Fit{};
  SetCandidate(fit.piece);
  engine::Label* text = text_.get();
  engine::Node* camera = engine::CameraRig::MainCameraNode(world());
  auto* render = world().GetSystem<engine::RenderSystem>();
  if (!fit.piece || !camera || !render) {
    if (text) text->node().SetActive(false);
    return;
  }
  angleToGo_ = std::max(0.f, fit.angle - held->snapAngleDegrees);
  const bool fits = angleToGo_ <= 0.f;
  // Full when it fits; empty when it is turned as far away as it can be.
  const float filled = fits ? 1.f : 1.f - angleToGo_ / (180.f - held->snapAngleDegrees);
  const int k = std::clamp(static_cast<int>(std::lround(filled * kRingSteps)), 1, kRingSteps);
  const engine::Bounds bounds = engine::RendererBounds(held->node(), held->node());
  const engine::Vec3 centre = held->node().TransformPoint(bounds.center);
  const float radius = std::max(0.08f, glm::length(bounds.extents) * 1.1f);
  const engine::Quat facing = camera->rotation();
  // In front of the held piece as the eye sees it, so that no piece hides the ring.
  const engine::Vec3 front = centre + glm::normalize(camera->position() - centre) * radius;
  // The ring's plane (xz) turned to face the eye, filling clockwise from the top.
  const engine::Quat upright = facing * engine::Euler(-90.f, 0.f, 0.f);
  render->DrawMesh(arcs_[static_cast<size_t>(k - 1)], engine::TRS(front, upright, engine::Vec3(radius * 0.8f)),
                   fits ? fits_ : turning_);
  if (text) {
    // Under the ring as the eye sees it, but drawn near the eye and as much smaller: the held
    // piece may be inside another (the last piece of a crate goes inside it), which would hide
    // the text at the piece.
    const engine::Vec3 under = front - facing * engine::Vec3(0.f, radius * 0.8f + 0.04f, 0.f);
    const float away = glm::distance(under, camera->position());
    const float nearer = away > kTextDistance ? kTextDistance / away : 1.f;
    text->node().SetActive(true);
    text->node().SetPose(camera->position() + (under - camera->position()) * nearer, facing);
    text->node().SetLocalScale(engine::Vec3(nearer));
    text->color = fits ? fitsColour : engine::Vec4(1.f);
    text->SetText(fits ? "let go: it fits" : "turn " + std::to_string(static_cast<int>(std::ceil(angleToGo_))) + "\u00b0 more");
  }
}

}  // namespace gildrave
