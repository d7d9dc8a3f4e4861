#include "interaction/carry_feedback.h"

#include "platform/engine/node.h"
#include "platform/input/input.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/render_data/ring_mesh.h"
#include "platform/text/label.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/grabbable.h"
#include "platform/vr/grabber.h"
#include "puzzle/puzzle_piece.h"

#include <algorithm>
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

PuzzlePiece* HeldPiece(engine::World& world) {
  for (engine::Grabber* g : world.FindAll<engine::Grabber>())
    if (g->controller == engine::Hand::Right)
      if (engine::Grabbable* held = g->grabbedObject()) return held->node().GetComponent<PuzzlePiece>();
  return nullptr;
}

// The snap test's angle: a quaternion and its negation are 0 apart.
float AngleBetween(const engine::Quat& a, const engine::Quat& b) {
  const float dot = std::min(std::abs(glm::dot(a, b)), 1.f);
  return 2.f * std::acos(dot) * 57.29578f;
}

// `position` moved sideways in the view of `camera` until a line of `characters` characters of
// height `size` centred there fits inside it.
engine::Vec3 KeptInView(const engine::Vec3& position, engine::Node& camera, float size, size_t characters) {
  auto* lens = camera.GetComponent<engine::Camera>();
  if (!lens) return position;
  const engine::Vec2 screen = engine::Input::Of(camera.world()).screenSize();
  const float aspect = screen.x / std::max(1.f, screen.y);
  const engine::Quat facing = camera.rotation();
  engine::Vec3 local = engine::Inverse(facing) * (position - camera.position());
  if (local.z <= 0.05f) return position;
  const float halfView = local.z * std::tan(glm::radians(lens->fieldOfView) * 0.5f) * aspect;
  const float halfText = 0.3f * size * static_cast<float>(characters);  // glyphs about 0.55 of the height wide
  const float limit = std::max(0.f, halfView - halfText);
  local.x = std::clamp(local.x, -limit, limit);
  return camera.position() + facing * local;
}

}  // namespace

TurnAdvice AdviseTurn(const engine::Quat& held, const engine::Quat& target, float snapAngle,
                      std::span<const TurnKey> keys, const engine::Vec3 (&axes)[3], int maxPresses) {
  TurnAdvice fewest, firstStep;
  const float now = AngleBetween(held, target);
  if (now <= snapAngle) return fewest;
  float bestFirst = now - 0.5f;
  for (const TurnKey& key : keys) {
    const engine::Quat turn = engine::AngleAxis(key.degrees, axes[std::clamp(key.axis, 0, 2)]);
    engine::Quat turned = held;
    for (int n = 1; n <= maxPresses; ++n) {
      turned = turn * turned;
      const float angle = AngleBetween(turned, target);
      if (n == 1 && angle < bestFirst) {
        bestFirst = angle;
        firstStep = {&key, 0};
      }
      if (angle <= snapAngle) {
        if (!fewest.key || n < fewest.presses) fewest = {&key, n};
        break;
      }
    }
  }
  return fewest.key ? fewest : firstStep;
}

std::string TurnHintText(float angleToGo, const TurnAdvice& advice) {
  std::string text = "turn " + std::to_string(static_cast<int>(std::ceil(angleToGo))) + "\u00b0 more";
  if (!advice.key) return text;
  if (advice.presses == 0) return text + ": start with " + advice.key->name;
  const std::string times = advice.presses == 1   ? "once"
                            : advice.presses == 2 ? "twice"
                                                  : std::to_string(advice.presses) + " times";
  return text + ": press " + advice.key->name + " " + times;
}

void CarryFeedback::Awake() {
  for (int k = 1; k <= kRingSteps; ++k)
    arcs_.push_back(engine::RingMesh("CarryRing", 0.9f, static_cast<float>(k) / kRingSteps));
  turning_ = Flat(turningColour);
  fits_ = Flat(fitsColour);
  // A dark copy a little down and right of the text, drawn before it, keeps the text readable
  // over light pieces and the sky.
  auto overlayLabel = [&](const char* name, const engine::Vec4& colour) {
    engine::Node* n = world().CreateNode(name, &node());
    auto* label = n->AddComponent<engine::Label>();
    label->fontSize = 0.035f;
    label->color = colour;
    label->overlay = true;
    n->SetActive(false);
    return label;
  };
  shadow_ = overlayLabel("CarryFeedbackShadow", engine::Vec4(0.f, 0.f, 0.f, 0.75f));
  text_ = overlayLabel("CarryFeedbackText", engine::Vec4(1.f));
}

void CarryFeedback::SetCandidate(PuzzlePiece* piece) {
  if (piece == candidate_.get()) return;
  if (PuzzlePiece* previous = candidate_.get()) {
    previous->SetHighlighted(false);
    if (previous->HighlightMaterial) previous->HighlightMaterial->SetColor(engine::Material::kColor, candidateSavedColour_);
  }
  if (piece) {
    if (piece->HighlightMaterial) {
      candidateSavedColour_ = piece->HighlightMaterial->GetVector(engine::Material::kColor, engine::Vec4(1.f));
      piece->HighlightMaterial->SetColor(engine::Material::kColor, candidateColour);
    }
    piece->SetHighlighted(true);
  }
  candidate_ = piece;
}

void CarryFeedback::OnDisable() {
  SetCandidate(nullptr);
  if (engine::Label* t = text_.get()) t->node().SetActive(false);
  if (engine::Label* t = shadow_.get()) t->node().SetActive(false);
}

void CarryFeedback::LateUpdate() {
  PuzzlePiece* held = HeldPiece(world());
  PuzzlePiece::Fit fit = held ? held->BestFit() : PuzzlePiece::Fit{};
  SetCandidate(fit.piece);
  engine::Label* text = text_.get();
  engine::Node* camera = engine::CameraRig::MainCameraNode(world());
  auto* render = world().GetSystem<engine::RenderSystem>();
  engine::Label* shadow = shadow_.get();
  if (!fit.piece || !camera || !render) {
    if (text) text->node().SetActive(false);
    if (shadow) shadow->node().SetActive(false);
    return;
  }
  angleToGo_ = std::max(0.f, fit.angle - held->snapAngleDegrees);
  const bool fits = angleToGo_ <= 0.f;
  // Full when it fits; empty when it is turned as far away as it can be.
  const float filled = fits ? 1.f : 1.f - angleToGo_ / (180.f - held->snapAngleDegrees);
  const int k = std::clamp(static_cast<int>(std::lround(filled * kRingSteps)), 1, kRingSteps);
  const engine::Bounds bounds = engine::RendererBounds(held->node(), held->node());
  const engine::Vec3 centre = held->node().TransformPoint(bounds.center);
  const float eyeDistance = glm::distance(camera->position(), centre);
  // Never smaller on screen than a finger's width, however small or far the piece.
  const float radius = std::max({0.08f, glm::length(bounds.extents) * 1.1f, 0.045f * eyeDistance});
  const engine::Quat facing = camera->rotation();
  // In front of the held piece as the eye sees it, so that no piece hides the ring.
  const engine::Vec3 front = centre + glm::normalize(camera->position() - centre) * radius;
  // The ring's plane (xz) turned to face the eye, filling clockwise from the top.
  const engine::Quat upright = facing * engine::Euler(-90.f, 0.f, 0.f);
  render->DrawMesh(arcs_[static_cast<size_t>(k - 1)], engine::TRS(front, upright, engine::Vec3(radius * 0.8f)),
                   fits ? fits_ : turning_);
  if (text) {
    // Over the scene (the held piece may be inside another: the last piece of a crate goes
    // inside it), at a size that reads the same near and far.
    const float size = std::max(0.02f, textSizePerMetre * glm::distance(camera->position(), front));
    text->fontSize = size;
    text->node().SetActive(true);
    text->node().SetPose(front - facing * engine::Vec3(0.f, radius * 0.8f + size * 1.2f, 0.f), facing);
    text->color = fits ? fitsColour : engine::Vec4(1.f);
    if (fits) {
      text->SetText("let go: it fits");
    } else {
      auto level = [](engine::Vec3 v) {
        v.y = 0.f;
        return glm::length(v) > 1e-4f ? glm::normalize(v) : engine::Vec3(0.f);
      };
      const engine::Vec3 axes[3] = {level(facing * engine::vec3::right), engine::vec3::up,
                                    level(facing * engine::vec3::forward)};
      const TurnAdvice advice =
          AdviseTurn(held->node().rotation(), fit.piece->node().rotation(), held->snapAngleDegrees, turnKeys, axes);
      text->SetText(TurnHintText(angleToGo_, advice));
    }
    // Its ends inside the view, however near the edge the piece is.
    text->node().SetPosition(KeptInView(text->node().position(), *camera, size, text->PlainText().size()));
    if (shadow) {
      shadow->fontSize = text->fontSize;
      shadow->SetText(text->text);
      shadow->node().SetActive(true);
      shadow->node().SetPose(text->node().position() + facing * engine::Vec3(0.06f, -0.06f, 0.f) * text->fontSize,
                             facing);
    }
  }
}

}  // namespace gildrave
