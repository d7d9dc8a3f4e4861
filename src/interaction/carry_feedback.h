#pragma once
// CarryFeedback: tells a player on the desktop how close the piece in their right hand is to
// fitting. While a piece is held, the loose piece it would snap into when let go is found as the
// snap test finds it (within snap distance, the smallest rotation difference); that piece is
// highlighted, and a ring around the held piece fills as the rotation difference closes on the
// snap angle (full and green: let go and it snaps). A line of text under the ring says the same
// ("turn 35° more", "let go: it fits"). Nothing shows while no piece is held or none is near.
#include "platform/engine/component.h"
#include "platform/engine/object.h"
#include "platform/render_data/material.h"
#include "platform/render_data/mesh.h"

#include <vector>

namespace engine {
class Label;
}

namespace gildrave {

class PuzzlePiece;

class CarryFeedback : public engine::Component {
 public:
  static constexpr int kRingSteps = 32;
  engine::Vec4 turningColour{1.f, 0.85f, 0.3f, 0.9f};
  engine::Vec4 fitsColour{0.3f, 1.f, 0.4f, 0.95f};

  // The piece that would be joined now, and the rotation still to go (degrees, 0 when it fits).
  PuzzlePiece* candidate() const { return candidate_.get(); }
  float angleToGo() const { return angleToGo_; }

  void Awake() override;
  void LateUpdate() override;
  void OnDisable() override;

 private:
  void SetCandidate(PuzzlePiece* piece);

  engine::Ref<PuzzlePiece> candidate_;
  float angleToGo_ = 0.f;
  std::vector<engine::MeshPtr> arcs_;  // arcs_[k]: k + 1 of kRingSteps
  engine::MaterialPtr turning_, fits_;
  engine::Ref<engine::Label> text_;
};

}  // namespace gildrave
