#pragma once
// The components on the box templates of the menus:
// - SeriesBox: a series of the main menu. Selected, it flies to the series menu's place and plays
//   its opening animation (tweens over the clip's length); closed, it flies back the same way and
//   only then hands over to the close action (which removes the model panel inside it).
// - ModelButton: a model of a series menu.
// - PuzzleBox: a cut of a model menu, shown closed with a "new" sticker, opened, or completed.
//   Its grab points are the colliders of whichever state object is shown.
// - CampaignPuzzleBox: the main menu's box that always offers the next unsolved campaign puzzle.
#include "menus/menu_item.h"
#include "menus/menu_labels.h"
#include "platform/engine/object.h"
#include "platform/math/math.h"
#include "platform/render_data/material.h"
#include "slicing/cut_info.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace engine {
class Animator;
class Label;
class MeshRenderer;
class Node;
class Tween;
}  // namespace engine

namespace gildrave {

class CutDB;
class ModelDB;
class ProfileDB;

class SeriesBox : public MenuItem {
 public:
  engine::Ref<engine::Node> insideMenuContainer;
  std::vector<engine::Ref<engine::MeshRenderer>> boxRenderers;
  engine::Ref<engine::Animator> animation;  // plays the opening clip (the first clip)
  engine::Vec3 initialPosition{0.f};
  engine::Quat initialRotation = engine::QuatIdentity();

  // Flies to the target world pose while the opening animation plays; the box is no grab
  // candidate while open.
  void Open(const engine::Vec3& targetPosition, const engine::Quat& targetRotation);
  // Flies back and plays the animation backwards; closeAction runs when the box is back.
  void Close(std::function<void()> closeAction);
  // Puts the texture on every box surface and turns the text label off (nothing for none).
  void OverrideBoxTexture(const engine::TexturePtr& boxTexture);

  // The length of the opening clip in seconds (0 without one).
  float ClipLength() const;

 private:
  void KillFlight();
  std::vector<std::shared_ptr<engine::Tween>> flight_;
};

// Puts `texture` on the renderers: the first renderer's material is copied, given the texture
// (untinted: a white colour), and that one copy goes on every renderer. Logs each renderer when `logEach`.
void ReplaceBoxTexture(const std::vector<engine::Ref<engine::MeshRenderer>>& renderers,
                       const engine::TexturePtr& texture, bool logEach);

class ModelButton : public MenuItem {
 public:
  std::vector<engine::Ref<engine::MeshRenderer>> boxRenderers;
  void OverrideTexture(const engine::TexturePtr& boxTexture);
};

// Raised when a puzzle box would have nothing to be grabbed by.
class NoGrabPointsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PuzzleBox : public MenuItem {
 public:
  engine::Ref<engine::Node> cutBox;
  engine::Ref<engine::Node> cutBoxOpened;
  engine::Ref<engine::Node> cutBoxCompleted;
  engine::Ref<engine::Node> stickerNew;
  std::vector<engine::Ref<engine::MeshRenderer>> boxRenderers;
  engine::Ref<engine::Label> labelComponentOpened;
  engine::Ref<engine::Label> labelComponentCompleted;

  // Shows the completed box, or the closed box with its sticker, or the opened box; then the
  // grab points follow (UpdateColliders).
  void TogglePuzzleBoxStates(bool hasBeenOpened, bool hasBeenCompleted);
  // The grab points become the active colliders under the box; raises NoGrabPointsError when
  // there are none.
  void UpdateColliders();
  void OverrideTexture(const engine::TexturePtr& boxTexture);

  void Awake() override;

 protected:
  void WriteLabel(const std::string& label) override;
};

// Empty markers on the puzzle box's state objects.
class CutBox : public engine::Component {};
class CutBoxOpened : public engine::Component {};
class CutBoxCompleted : public engine::Component {};
class StickerNew : public engine::Component {};

class CampaignPuzzleBox : public MenuItem {
 public:
  engine::Ref<engine::Node> entireItem;  // hidden when the campaign has nothing left to offer
  std::shared_ptr<ModelDB> modelDB;
  std::shared_ptr<ProfileDB> profileDB;
  std::shared_ptr<CutDB> cutDB;
  // The campaign puzzle offered.
  std::optional<CutInfo> cutInfo;

  std::string MakeLabel(const CutInfo& cutInfo);
  // Replaces the item's per-frame label refresh: picks the next campaign puzzle when needed and
  // shows its label.
  void Update() override;

 private:
  struct LabelKey {
    std::string cutId;
    DownloadState state;
    bool operator==(const LabelKey&) const = default;
  };
  std::optional<LabelKey> shown_;
  DownloadStateCache downloads_;
  std::string downloadsFor_;
};

}  // namespace gildrave
