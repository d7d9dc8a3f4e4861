#pragma once
// MenuRenderer: turns menu definitions into panels of scene objects and removes them again.
// A panel is a background (MenuBackground) with an optional title and close button, and a grid of
// items (MenuItem) laid out left-aligned in rows. Positions are local to the definition's
// container, x to the right and y up, in metres; the panel hangs below its start offset.
//
// Geometry of a panel of n buttons:
//   width  = 2 margin + itemSpacing * ItemsPerRow     (the full row, whatever n is)
//   height = titleSpace + 2 margin + rowSpacing * ceil(n / ItemsPerRow)
//   first item (centre of the first cell) at (margin + itemSpacing/2 - width/2,
//                                             -(titleSpace + startY + margin + rowSpacing/2), 0)
// where titleSpace is titleSpacing for a titled panel and 0 otherwise. A following panel starts
// at startY + height + panelMargin.
#include "menus/menu_item.h"
#include "platform/engine/generator.h"
#include "platform/engine/object.h"
#include "platform/math/math.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine {
class Node;
}

namespace gildrave {

class MenuRenderer {
 public:
  using Action = std::function<void()>;
  using ItemActionFn = std::function<void(Action)>;

  // How to make one item of a panel.
  class ButtonDef {
   public:
    ButtonDef(std::string templateName, LabelGenerator labelGenerator)
        : templateName(std::move(templateName)), labelGenerator(std::move(labelGenerator)) {}
    virtual ~ButtonDef() = default;
    // Called once with the new item's node.
    virtual void OnCreated(engine::Node& /*createdItem*/) {}
    // Called with the selected item's node when the selection is carried out.
    virtual void OnSelected(engine::Node& openingItem) = 0;

    std::string templateName;  // its root carries a MenuItem
    LabelGenerator labelGenerator;  // empty: the template's own text stays
  };
  using ButtonDefPtr = std::shared_ptr<ButtonDef>;

  class SimpleButtonDef : public ButtonDef {
   public:
    SimpleButtonDef(std::string templateName, LabelGenerator labelGenerator, Action action)
        : ButtonDef(std::move(templateName), std::move(labelGenerator)), action(std::move(action)) {}
    void OnSelected(engine::Node&) override {
      if (action) action();
    }
    Action action;
  };

  struct MenuDef {
    engine::Ref<engine::Node> Container;
    std::string Title;  // empty: no title and no title space
    // Produces the panel's buttons; asked once per build, so a rebuild reads its sources afresh.
    std::function<std::vector<ButtonDefPtr>()> Buttons;
    bool DisableCloseButton = false;
    bool SolidBackground = false;
    int ItemsPerRow = 4;  // at least 1
    // Spacings of this panel where they differ from the renderer's (a compact panel, a row of
    // boxes whose sides show in perspective).
    std::optional<float> Margin;
    std::optional<float> TitleSpacing;
    std::optional<float> RowSpacing;
    std::optional<float> ItemSpacing;
  };
  // How the panels of one menu follow each other: each below the previous one, or each to the
  // right of it (their tops level).
  enum class PanelFlow { Down, Right };

  // A button list that never changes.
  static std::function<std::vector<ButtonDefPtr>()> FixedButtons(std::vector<ButtonDefPtr> buttons);

  float margin = 0.1f;
  float rowSpacing = 0.2f;
  float itemSpacing = 0.1f;
  float panelMargin = 0.05f;
  float titleSpacing = 0.2f;
  std::string menuBackgroundTemplate;  // its root carries a MenuBackground

  // Builds one panel at offset 0; returns where a following panel starts. Raises
  // std::invalid_argument for a definition without container or with ItemsPerRow below 1.
  float CreateMenuPanel(const MenuDef& menuDef, const ItemActionFn& itemAction, const Action& exitAction);
  // Builds the panels one below (or beside) the other, the first centred at offset 0.
  void CreateMenuPanels(const std::vector<MenuDef>& menuDefs, const ItemActionFn& itemAction,
                        const Action& exitAction, PanelFlow flow = PanelFlow::Down);
  void DestroyMenuPanel(const MenuDef& menuDef);
  void DestroyMenuPanels(const std::vector<MenuDef>& menuDefs);
  // Destroys every direct child of the container, whoever created it.
  static void ClearContainer(engine::Node* container);

  // The items with their places: item k in column k mod itemsPerRow and row k div itemsPerRow,
  // produced as the caller iterates.
  template <typename T>
  static engine::Generator<std::pair<T, engine::Vec3>> GridLayout(std::vector<T> items, engine::Vec3 startLocation,
                                                                  float itemSpacing, float rowSpacing,
                                                                  int itemsPerRow);

 private:
  struct PanelExtent {
    float left = 0.f, right = 0.f, bottom = 0.f;  // bottom as a positive offset below the start
  };
  // left: the panel's left edge, or none to centre it on the container.
  PanelExtent CreateMenuPanel(const MenuDef& menuDef, const ItemActionFn& itemAction, const Action& exitAction,
                              std::optional<float> left, float startY);
  void CreateMenuItem(const MenuDef& menuDef, const ButtonDefPtr& button, const engine::Vec3& location,
                      const ItemActionFn& itemAction);
};

template <typename T>
engine::Generator<std::pair<T, engine::Vec3>> MenuRenderer::GridLayout(std::vector<T> items,
                                                                       engine::Vec3 startLocation,
                                                                       float itemSpacing, float rowSpacing,
                                                                       int itemsPerRow) {
  engine::Vec3 itemLocation = startLocation;
  engine::Vec3 rowStart = startLocation;
  int counter = 0;
  for (auto& item : items) {
    co_yield std::pair<T, engine::Vec3>(item, itemLocation);
    ++counter;
    itemLocation += engine::Vec3(itemSpacing, 0.f, 0.f);
    if (counter % itemsPerRow == 0) {
      rowStart += engine::Vec3(0.f, -rowSpacing, 0.f);
      itemLocation = rowStart;
    }
  }
}

}  // namespace gildrave
