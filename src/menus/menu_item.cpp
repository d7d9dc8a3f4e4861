/*
 * Keeps an item's text current and turns a grab into a selection. Update asks the generator again
 * while the label is enabled, and SetLabel stops unchanged text before WriteLabel. GrabBegin and
 * Select both end in OnSelected.
 */
#include "menus/menu_item.h"

#include "platform/audio/audio_source.h"
#include "platform/text/label.h"
#include "platform/vr/grabber.h"

#include <memory>

namespace gildrave {

LabelGenerator FixedLabel(std::string text) {
  auto held = std::make_shared<const std::string>(std::move(text));
  return [held]() -> const std::string& { return *held; };
}

void MenuItem::SetLabel(const std::string& label) {
  // hasLabel_ lets a first empty label through, so it still clears the template's text.
  if (hasLabel_ && label_ == label) return;
  label_ = label;
  hasLabel_ = true;
  WriteLabel(label_);
}

void MenuItem::WriteLabel(const std::string& label) {
  if (engine::Label* text = labelComponent.get()) text->text = label;
}

void MenuItem::SetLabelEnabled(bool enabled) {
  labelEnabled_ = enabled;
  if (engine::Label* text = labelComponent.get()) text->SetEnabled(enabled);
}

void MenuItem::SetLabelGenerator(LabelGenerator generator) {
  labelGenerator_ = std::move(generator);
  RefreshLabel();
}

void MenuItem::RefreshLabel() {
  if (labelGenerator_) SetLabel(labelGenerator_());
}

void MenuItem::GrabBegin(engine::Grabber& hand, engine::Component* grabPoint) {
  engine::Grabbable::GrabBegin(hand, grabPoint);
  // The hand lets go before OnSelected, because a listener may close the menu this item belongs
  // to.
  ForceRelease();
  if (engine::AudioSource* source = selectSoundSource.get(); source && selectSound) source->PlayOneShot(selectSound);
  OnSelected.Invoke(*this);
}

void MenuItem::Select() { OnSelected.Invoke(*this); }

void MenuItem::Update() {
  if (labelEnabled_) RefreshLabel();
}

}  // namespace gildrave
