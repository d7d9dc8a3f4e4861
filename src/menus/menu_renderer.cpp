/*
 * Builds menu panels as child nodes of a container and removes them by clearing that container.
 * The public calls end in one private builder, which asks for the buttons, sizes the background
 * from their number and fills the grid. The extent it returns tells the caller where the next
 * panel goes. Selecting an item hands a deferred action to the caller's item action, which decides
 * when the button's OnSelected runs.
 */
#include "menus/menu_renderer.h"

#include "menus/menu_background.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"

#include <cmath>
#include <stdexcept>

namespace gildrave {

using engine::Node;
using engine::Vec3;

std::function<std::vector<MenuRenderer::ButtonDefPtr>()> MenuRenderer::FixedButtons(
    std::vector<ButtonDefPtr> buttons) {
  return [buttons = std::move(buttons)] { return buttons; };
}

float MenuRenderer::CreateMenuPanel(const MenuDef& menuDef, const ItemActionFn& itemAction, const Action& exitAction) {
  const PanelExtent extent = CreateMenuPanel(menuDef, itemAction, exitAction, std::nullopt, 0.f);
  return extent.bottom + panelMargin;
}

void MenuRenderer::CreateMenuPanels(const std::vector<MenuDef>& menuDefs, const ItemActionFn& itemAction,
                                    const Action& exitAction, PanelFlow flow) {
  // Flowing down, left stays empty, so each panel is centred by its own width. Flowing right, top
  // stays 0 and left moves on: a first panel from -0.3 to 0.3 puts the next one's left edge at
  // 0.35 with the default panelMargin.
  std::optional<float> left;
  float top = 0.f;
  for (const MenuDef& def : menuDefs) {
    const PanelExtent extent = CreateMenuPanel(def, itemAction, exitAction, left, top);
    if (flow == PanelFlow::Down)
      top = extent.bottom + panelMargin;
    else
      left = extent.right + panelMargin;
  }
}

void MenuRenderer::DestroyMenuPanel(const MenuDef& menuDef) { ClearContainer(menuDef.Container.get()); }

void MenuRenderer::DestroyMenuPanels(const std::vector<MenuDef>& menuDefs) {
  for (const MenuDef& def : menuDefs) ClearContainer(def.Container.get());
}

void MenuRenderer::ClearContainer(Node* container) {
  if (!container) return;
  // Iterates over a copy, so the loop stays valid whatever Destroy does to the container's own
  // list.
  std::vector<Node*> children = container->children();
  for (Node* child : children) container->world().Destroy(child);
}

MenuRenderer::PanelExtent MenuRenderer::CreateMenuPanel(const MenuDef& menuDef, const ItemActionFn& itemAction,
                                                        const Action& exitAction, std::optional<float> left,
                                                        float startY) {
  Node* container = menuDef.Container.get();
  if (!container) throw std::invalid_argument("a menu panel needs a container");
  // ItemsPerRow is a divisor here and in GridLayout, so zero must not get past this check.
  if (menuDef.ItemsPerRow < 1) throw std::invalid_argument("a menu panel needs at least one item per row");
  std::vector<ButtonDefPtr> buttons = menuDef.Buttons ? menuDef.Buttons() : std::vector<ButtonDefPtr>{};

  const float margin = menuDef.Margin.value_or(this->margin);
  const float itemSpacing = menuDef.ItemSpacing.value_or(this->itemSpacing);
  const float rowSpacing = menuDef.RowSpacing.value_or(this->rowSpacing);
  const float titleSpace = menuDef.Title.empty() ? 0.f : menuDef.TitleSpacing.value_or(titleSpacing);
  const float width = 2.f * margin + itemSpacing * static_cast<float>(menuDef.ItemsPerRow);
  const float x0 = left.value_or(-width / 2.f);
  // With the default spacings, a titled panel of 5 buttons, 4 per row, has 2 rows, width 0.6 and
  // height 0.8. Its first item sits at (-0.15, -0.4) and the fifth at (-0.15, -0.6). No buttons
  // still gives a background, with margins and title space only.
  const int rows = static_cast<int>(
      std::ceil(static_cast<float>(buttons.size()) / static_cast<float>(menuDef.ItemsPerRow)));
  const float height = titleSpace + 2.f * margin + rowSpacing * static_cast<float>(rows);

  Node* background = container->world().Instantiate(menuBackgroundTemplate, container);
  background->SetLocalPose({x0, -startY, 0.f}, engine::QuatIdentity());
  if (auto* bg = background->GetComponent<MenuBackground>()) {
    bg->SetSolidBackground(menuDef.SolidBackground);
    // Only a definition with its own TitleSpacing has its title moved and fitted; otherwise the 0
    // keeps the template's placement.
    bg->SetSize(width, height, menuDef.TitleSpacing ? titleSpace : 0.f);
    bg->SetTitle(menuDef.Title);
    if (!menuDef.DisableCloseButton) bg->SetCloseButtonAction(exitAction);
  }

  const Vec3 first(x0 + margin + itemSpacing / 2.f, -(titleSpace + startY + margin + rowSpacing / 2.f), 0.f);
  for (auto& [button, location] : GridLayout(std::move(buttons), first, itemSpacing, rowSpacing, menuDef.ItemsPerRow))
    CreateMenuItem(menuDef, button, location, itemAction);
  return {x0, x0 + width, startY + height};
}

void MenuRenderer::CreateMenuItem(const MenuDef& menuDef, const ButtonDefPtr& button, const Vec3& location,
                                  const ItemActionFn& itemAction) {
  Node* container = menuDef.Container.get();
  Node* item = container->world().Instantiate(button->templateName, container);
  item->SetLocalPosition(location);
  MenuItem* menuItem = item->GetComponent<MenuItem>();
  if (menuItem) menuItem->SetLabelGenerator(button->labelGenerator);
  button->OnCreated(*item);
  if (!menuItem) return;
  // The action may run later, so it looks the node up again and does nothing if the item is gone.
  // The captured button keeps its definition alive until then.
  engine::Ref<Node> itemRef = item;
  menuItem->Keep(menuItem->OnSelected.Subscribe([itemAction, button, itemRef](MenuItem&) {
    itemAction([button, itemRef] {
      if (Node* n = itemRef.get()) button->OnSelected(*n);
    });
  }));
}

}  // namespace gildrave
