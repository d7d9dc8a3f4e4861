/*
 * Moves, textures and labels the boxes of the menus. A series box records its pose in Open and
 * flies back to that pose in Close, so Open has to come first; both replace whatever tweens
 * flight_ still holds. Texture overrides for series, model and puzzle boxes go through one helper
 * that gives a box's renderers a common material. A puzzle box derives its grab points from the
 * state object that is active, and the campaign box checks each frame which cut to offer and
 * rewrites its label only on a change.
 */
#include "menus/box_components.h"

#include "content/cut_db.h"
#include "content/model_db.h"
#include "content/profile_db.h"
#include "platform/assets/animation.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/physics/colliders.h"
#include "platform/render/components.h"
#include "platform/text/label.h"
#include "platform/tween/tween.h"

namespace gildrave {

using engine::Node;

// ---- SeriesBox

float SeriesBox::ClipLength() const {
  // Without an animator, a clip list or a first clip the length is 0, and Open and Close then pass
  // a duration of 0 to their tweens.
  engine::Animator* a = animation.get();
  if (!a || a->clips.empty() || !a->clips.front()) return 0.f;
  return a->clips.front()->duration;
}

void SeriesBox::KillFlight() {
  for (auto& t : flight_)
    if (t) t->Kill();
  flight_.clear();
}

void SeriesBox::Open(const engine::Vec3& targetPosition, const engine::Quat& targetRotation) {
  // Stays off until the move started by Close completes; nothing else here turns the box on again.
  SetEnabled(false);
  if (engine::Animator* a = animation.get()) {
    // Close leaves the speed at -1, so a second opening has to set it forward again.
    a->speed = 1.f;
    a->Play(0);
  }
  // Read before the new tweens start, because they change this very pose, and Close needs it as
  // its target.
  initialPosition = node().position();
  initialRotation = node().rotation();
  KillFlight();
  auto& tweens = engine::TweenRunner::Of(world());
  const float length = ClipLength();
  flight_.push_back(tweens.Move(node(), targetPosition, length));
  flight_.push_back(tweens.Rotate(node(), engine::ToEuler(targetRotation), length));
}

void SeriesBox::Close(std::function<void()> closeAction) {
  // An animation still running keeps its time and only turns round: closed 0.5 s into a 2 s clip,
  // it runs back from 0.5 s, while the flight home still takes the full 2 s. One that has stopped
  // is set to the end of the clip first, since playing backwards from 0 would show nothing.
  if (engine::Animator* a = animation.get()) {
    a->speed = -1.f;
    if (!a->isPlaying()) {
      if (a->currentClip() < 0) a->Play(0);
      a->SetTime(ClipLength());
    }
    a->Resume();
  }
  // A flight still on its way out would fight the way back.
  KillFlight();
  auto& tweens = engine::TweenRunner::Of(world());
  const float length = ClipLength();
  flight_.push_back(tweens.Rotate(node(), engine::ToEuler(initialRotation), length));
  auto move = tweens.Move(node(), initialPosition, length);
  // The callback runs later, when the box may be gone: it goes through a Ref and checks it instead
  // of capturing this. The close action runs in either case, after the box has been enabled.
  engine::Ref<SeriesBox> self = this;
  move->OnComplete([self, closeAction = std::move(closeAction)] {
    if (SeriesBox* box = self.get()) box->SetEnabled(true);
    if (closeAction) closeAction();
  });
  flight_.push_back(std::move(move));
}

void SeriesBox::OverrideBoxTexture(const engine::TexturePtr& boxTexture) {
  if (!boxTexture) return;
  // The picture carries the series' name: it takes the place of the text label.
  ReplaceBoxTexture(boxRenderers, boxTexture, false);
  SetLabelEnabled(false);
}

void ReplaceBoxTexture(const std::vector<engine::Ref<engine::MeshRenderer>>& renderers,
                       const engine::TexturePtr& texture, bool logEach) {
  engine::MaterialPtr shared;
  for (const auto& ref : renderers) {
    engine::MeshRenderer* r = ref.get();
    if (!r) continue;
    if (logEach) r->world().log().Info("trying to replace texture for {0} (MeshRenderer)", r->node().name);
    // The copy is made at the first live renderer, so a list of empty refs creates nothing.
    // Copying keeps other users of the source material unchanged; the later renderers lose their
    // own material settings to those of the first.
    if (!shared) {
      shared = r->material() ? std::make_shared<engine::Material>(*r->material()) : std::make_shared<engine::Material>();
      shared->SetTexture(engine::Material::kMainTex, texture);
      // The picture shows in its own colours, not tinted by the plain box's.
      shared->SetColor(engine::Material::kColor, engine::Vec4(1.f));
    }
    r->SetMaterial(shared);
  }
}

// ---- ModelButton

void ModelButton::OverrideTexture(const engine::TexturePtr& boxTexture) {
  if (!boxTexture) return;
  ReplaceBoxTexture(boxRenderers, boxTexture, true);
}

// ---- PuzzleBox

namespace {
// An unset ref is skipped, so a template may lack some of the state objects.
void SetActive(const engine::Ref<Node>& node, bool active) {
  if (Node* n = node.get()) n->SetActive(active);
}
}  // namespace

void PuzzleBox::Awake() { UpdateColliders(); }

void PuzzleBox::TogglePuzzleBoxStates(bool hasBeenOpened, bool hasBeenCompleted) {
  // Completed wins over opened: (false, true) shows only the completed box, (true, false) only the
  // opened one, and (false, false) the closed box with its sticker.
  if (hasBeenCompleted) {
    SetActive(stickerNew, false);
    SetActive(cutBox, false);
    SetActive(cutBoxOpened, false);
    SetActive(cutBoxCompleted, true);
  } else {
    SetActive(stickerNew, !hasBeenOpened);
    SetActive(cutBox, !hasBeenOpened);
    SetActive(cutBoxOpened, hasBeenOpened);
    SetActive(cutBoxCompleted, false);
  }
  // Must follow the switches above, because the colliders are picked by the active flags they set.
  UpdateColliders();
}

void PuzzleBox::UpdateColliders() {
  grabPoints.clear();
  // Active as far as the box decides: the box may wake while the menus above it are still being
  // activated, so the nodes above the box do not count.
  for (engine::Collider* c : node().GetComponentsInChildren<engine::Collider>(true)) {
    bool active = c->enabled();
    // Climbs from the collider's node and stops below the box, so one inactive node in between
    // rules the collider out. A collider on the box's own node counts by its enabled flag alone.
    for (const Node* n = &c->node(); active && n != &node(); n = n->parent()) active = n->activeSelf();
    if (active) grabPoints.push_back(engine::Ref<engine::Component>(c));
  }
  if (grabPoints.empty())
    throw NoGrabPointsError(node().name +
                            " grabbable cannot have zero grab points and no collider -- please add a grab point or "
                            "collider.");
}

void PuzzleBox::OverrideTexture(const engine::TexturePtr& boxTexture) {
  if (!boxTexture) return;
  ReplaceBoxTexture(boxRenderers, boxTexture, true);
}

void PuzzleBox::WriteLabel(const std::string& label) {
  MenuItem::WriteLabel(label);
  // Both labels are written whichever state is shown, so a later toggle needs no new write.
  if (engine::Label* t = labelComponentOpened.get()) t->text = label;
  if (engine::Label* t = labelComponentCompleted.get()) t->text = label;
}

// ---- CampaignPuzzleBox

std::string CampaignPuzzleBox::MakeLabel(const CutInfo& cut) {
  return MakeCampaignLabel(cut, CampaignDownloadState(*modelDB, *cutDB, cut));
}

void CampaignPuzzleBox::Update() {
  if (!profileDB || !cutDB || !modelDB) return;
  // The offered cut is kept until the profile reports it completed; with none to offer, the
  // question is asked again each frame.
  if (!cutInfo || profileDB->HasBeenCompleted(cutInfo->id)) cutInfo = profileDB->GetNextCampaignPuzzle(*cutDB);
  if (!cutInfo) {
    SetActive(entireItem, false);
    return;
  }
  SetActive(entireItem, true);
  // The cached download state belongs to one cut, so a new cut must not inherit it.
  if (downloadsFor_ != cutInfo->id) {
    downloads_.Reset();
    downloadsFor_ = cutInfo->id;
  }
  const DownloadState state =
      downloads_.Get(world().time().time, modelDB->downloadsInProgress.count(cutInfo->modelId) > 0,
                     [&] { return CampaignDownloadState(*modelDB, *cutDB, *cutInfo); });
  // Cut and state together decide the text: the same cut with a new download state is written
  // again, an unchanged pair is not.
  if (shown_ && shown_->state == state && shown_->cutId == cutInfo->id) return;
  SetLabel(MakeCampaignLabel(*cutInfo, state));
  shown_ = LabelKey{cutInfo->id, state};
}

}  // namespace gildrave
