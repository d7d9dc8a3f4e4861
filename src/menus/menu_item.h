#pragma once
// MenuItem: the component on every selectable item of a menu (buttons, boxes, keypad keys). A
// hand grabs it like any grabbable; the item lets go in the same call and reports the selection
// through OnSelected, so it never stays in the hand. Its label comes from a generator that is
// asked again every frame (download progress and room codes stay current by themselves).
//
// A label generator returns a reference to text it keeps, so that asking it every frame costs no
// allocation while the text stays the same; the item writes to its text component only when the
// text changed.
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/vr/grabbable.h"

#include <functional>
#include <string>
#include <vector>

namespace engine {
class AudioClip;
class AudioSource;
class Label;
}

namespace gildrave {

using LabelGenerator = std::function<const std::string&()>;

// A generator that always answers `text`.
LabelGenerator FixedLabel(std::string text);

class MenuItem : public engine::Grabbable {
 public:
  // Shows the label (set in the template); may be empty.
  engine::Ref<engine::Label> labelComponent;
  // Raised when the item is grabbed (by a hand, or by Select).
  engine::Event<MenuItem&> OnSelected;
  // Played when a hand selects the item, on a source that outlives the menus (both optional).
  engine::Ref<engine::AudioSource> selectSoundSource;
  std::shared_ptr<const engine::AudioClip> selectSound;

  // The last label assigned; empty while none was (HasLabel tells the two apart).
  const std::string& Label() const { return label_; }
  bool HasLabel() const { return hasLabel_; }
  // Stores the label and writes it to the text components (nothing when it is unchanged).
  void SetLabel(const std::string& label);

  bool LabelEnabled() const { return labelEnabled_; }
  // While disabled the label is neither refreshed nor drawn.
  void SetLabelEnabled(bool enabled);

  const LabelGenerator& labelGenerator() const { return labelGenerator_; }
  // Stores the generator and refreshes the label at once; an empty one leaves the text alone.
  void SetLabelGenerator(LabelGenerator generator);
  void RefreshLabel();

  // The grabbable's grab start, then the hand lets go at once, then OnSelected.
  void GrabBegin(engine::Grabber& hand, engine::Component* grabPoint) override;
  // A grab without a hand: the item reports its selection exactly as a hand grab does.
  void Select();

  void Update() override;

  // Keeps a subscription to this item's events for as long as the item exists.
  void Keep(engine::Subscription subscription) { kept_.push_back(std::move(subscription)); }

 protected:
  // Writes a changed label to the item's text components.
  virtual void WriteLabel(const std::string& label);

 private:
  std::string label_;
  bool hasLabel_ = false;
  bool labelEnabled_ = true;
  LabelGenerator labelGenerator_;
  std::vector<engine::Subscription> kept_;
};

}  // namespace gildrave
