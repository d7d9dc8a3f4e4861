#include "menus/menu_background.h"

#include "menus/menu_item.h"
#include "platform/engine/node.h"
#include "platform/text/label.h"

namespace gildrave {

void MenuBackground::SetTitle(const std::string& title) {
  engine::Label* text = titleText.get();
  if (!text) return;
  // The node is switched, not just the text, so a later non-empty title must reactivate it.
  if (title.empty()) {
    text->node().SetActive(false);
    return;
  }
  text->node().SetActive(true);
  text->text = title;
}

void MenuBackground::SetSolidBackground(bool solid) {
  if (engine::Node* b = block.get()) b->SetActive(solid);
}

void MenuBackground::SetSize(float width, float height, float titleSpace) {
  if (engine::Node* b = block.get()) b->SetLocalScale({width, height, 1.f});
  engine::Label* text = titleText.get();
  if (!text) return;
  if (titleSpace <= 0.f) {
    text->layoutWidth = width;
    return;
  }
  // A panel with a given title space: the title stands in the middle of it and shrinks to fit,
  // so that it never runs into the items below or past the panel's sides.
  const engine::Vec3 at = text->node().localPosition();
  text->node().SetLocalPosition({width / 2.f, -titleSpace / 2.f, at.z});
  text->layoutWidth = 0.92f * width;
  text->maxHeight = 0.85f * titleSpace;
}

void MenuBackground::SetCloseButtonAction(std::function<void()> action) {
  MenuItem* button = closeButton.get();
  if (!button) return;
  button->node().SetActive(true);
  // The button keeps the subscription itself, so the action lasts as long as the button. An empty
  // action still shows the button, but pressing it does nothing.
  button->Keep(button->OnSelected.Subscribe([action = std::move(action)](MenuItem&) {
    if (action) action();
  }));
}

}  // namespace gildrave
