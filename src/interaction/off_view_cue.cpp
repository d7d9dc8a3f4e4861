#include "interaction/off_view_cue.h"

#include "platform/engine/node.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/render/render_view.h"
#include "platform/text/label.h"
#include "platform/vr/camera_rig.h"
#include "puzzle/puzzle_piece.h"

#include <cmath>
#include <string>

namespace gildrave {

namespace {

// The lines stand this far in front of the eye (nearer than any piece is carried), near the
// view's side edges, at mid height.
constexpr float kDistance = 0.5f;
constexpr float kTowardsEdge = 0.85f;

engine::Label* AddLine(engine::World& world, engine::Node& parent, const char* name) {
  engine::Node* n = world.CreateNode(name, &parent);
  auto* label = n->AddComponent<engine::Label>();
  label->fontSize = 0.03f;
  label->color = engine::Vec4(1.f, 1.f, 1.f, 0.9f);
  n->SetActive(false);
  return label;
}

void Show(engine::Label* line, int count, const std::string& text, const engine::Vec3& at, const engine::Quat& facing) {
  if (!line) return;
  line->node().SetActive(count > 0);
  if (count <= 0) return;
  line->node().SetPose(at, facing);
  line->SetText(text);
}

}  // namespace

void OffViewCue::Awake() {
  leftText_ = AddLine(world(), node(), "OffViewLeft");
  rightText_ = AddLine(world(), node(), "OffViewRight");
}

void OffViewCue::OnDisable() {
  for (engine::Label* line : {leftText_.get(), rightText_.get()})
    if (line) line->node().SetActive(false);
}

void OffViewCue::LateUpdate() {
  left_ = right_ = 0;
  engine::Node* eye = engine::CameraRig::MainCameraNode(world());
  auto* camera = eye ? eye->GetComponent<engine::Camera>() : nullptr;
  auto* render = world().GetSystem<engine::RenderSystem>();
  if (!camera || !render) {
    OnDisable();
    return;
  }
  const engine::ViewSize size = render->backend().TargetSize(engine::ViewTarget::Screen);
  const engine::RenderView view = engine::RenderView::Of(*camera, engine::ViewTarget::Screen, size);
  const engine::Mat4 toView = view.WorldToView(), toClip = view.ViewProjection();
  // A piece beyond a side edge, or behind the eye, counts on its side; one only above or below
  // the view does not (a look up or down finds it, and no side would be the right one).
  // The pieces are listed again only after a change of the scenes' structure.
  if (listedAt_ != world().hierarchyChanges()) {
    listedAt_ = world().hierarchyChanges();
    pieces_.clear();
    for (PuzzlePiece* piece : world().FindAll<PuzzlePiece>()) pieces_.emplace_back(piece);
  }
  for (const auto& ref : pieces_) {
    PuzzlePiece* piece = ref.get();
    if (!piece || !piece->isActiveAndEnabled()) continue;
    const engine::Vec4 at(piece->node().position(), 1.f);
    const engine::Vec4 clip = toClip * at;
    if (clip.w > 0.f && std::abs(clip.x) <= clip.w) continue;
    ((toView * at).x < 0.f ? left_ : right_) += 1;
  }
  const float edge = kDistance * std::tan(glm::radians(camera->fieldOfView) * 0.5f) * size.aspect() * kTowardsEdge;
  const engine::Quat facing = eye->rotation();
  Show(leftText_.get(), left_, "\u25c0 " + std::to_string(left_), eye->position() + facing * engine::Vec3(-edge, 0.f, kDistance), facing);
  Show(rightText_.get(), right_, std::to_string(right_) + " \u25b6", eye->position() + facing * engine::Vec3(edge, 0.f, kDistance), facing);
}

}  // namespace gildrave
