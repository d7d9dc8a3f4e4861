#pragma once
// CarryFeedback: tells a player on the desktop how close the piece in their right hand is to
// fitting. While a piece is held, the loose piece it would snap into when let go is found as the
// snap test finds it (within snap distance, the smallest rotation difference); that piece is
// highlighted, and a ring around the held piece fills as the rotation difference closes on the
// snap angle (full and green: let go and it snaps). A line of text under the ring says the same
// ("turn 35° more: press D twice", "let go: it fits"), drawn over the scene so that no piece
// hides it, at a size that reads the same near and far. It names the turning key that brings
// the piece within the snap angle in the fewest presses, when turnKeys are given.
// Nothing shows while no piece is held or none is near.
#include "platform/engine/component.h"
#include "platform/engine/object.h"
#include "platform/math/math.h"
#include "platform/render_data/material.h"
#include "platform/render_data/mesh.h"

#include <span>
#include <string>
#include <vector>

namespace engine {
class Label;
}

namespace gildrave {

class PuzzlePiece;

// A key that turns the held piece by `degrees` about an axis of the view: 0 its level sideways
// axis, 1 the vertical, 2 its level forward axis (world space, as the eye sees them).
struct TurnKey {
  std::string name;
  int axis = 1;
  float degrees = 15.f;
};

// What to press to bring a piece turned `held` within `snapAngle` degrees of `target`: the key
// that gets there in the fewest presses (up to maxPresses), or, when none does, the one whose
// first press closes the angle most (presses 0); no key when no press helps.
struct TurnAdvice {
  const TurnKey* key = nullptr;
  int presses = 0;
};
TurnAdvice AdviseTurn(const engine::Quat& held, const engine::Quat& target, float snapAngle,
                      std::span<const TurnKey> keys, const engine::Vec3 (&axes)[3], int maxPresses = 12);
// The hint's text for `angleToGo` degrees still to turn.
std::string TurnHintText(float angleToGo, const TurnAdvice& advice);

class CarryFeedback : public engine::Component {
 public:
  static constexpr int kRingSteps = 32;
  engine::Vec4 turningColour{1.f, 0.85f, 0.3f, 0.9f};
  engine::Vec4 fitsColour{0.3f, 1.f, 0.4f, 0.95f};
  // The piece to join is highlighted in blue, unlike the yellow of the piece under the pointer,
  // and seen on yellow pieces too.
  engine::Vec4 candidateColour{0.25f, 0.55f, 1.f, 0.6f};
  // The keys that turn a held piece (the desktop's W/S, A/D, Q/E); none: the hint names no key.
  std::vector<TurnKey> turnKeys;
  // Height of the hint's text per metre from the eye, so that it reads the same near and far.
  float textSizePerMetre = 0.03f;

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
  engine::Vec4 candidateSavedColour_{1.f};  // the candidate's own highlight colour, put back after
  std::vector<engine::MeshPtr> arcs_;  // arcs_[k]: k + 1 of kRingSteps
  engine::MaterialPtr turning_, fits_;
  engine::Ref<engine::Label> text_, shadow_;
};

}  // namespace gildrave
