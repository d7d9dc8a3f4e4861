/*
 * Applies a panel's title, size, backdrop and close action to the nodes of its background,
 * skipping parts that are not set.
 */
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

void MenuBackground::SetSize(float width, float height) {
  if (engine::Node* b = block.get()) b->SetLocalScale({width, height, 1.f});
  if (engine::Label* text = titleText.get()) text->layoutWidth = width;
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
