/*
 * Builds the button panel of a single cut once, in the constructor, and hands that same definition
 * to the renderer at each Open; Close empties the container. The button actions hold their own
 * copies of the model and cut data, but only a pointer to the menu actions, which therefore must
 * outlive the panel.
 */
#include "menus/cut_menu_state.h"

#include "menus/menu_actions.h"
#include "menus/menu_labels.h"
#include "platform/engine/node.h"

#include <memory>

namespace gildrave {

CutMenuState::CutMenuState(MenuActions& menuActions, MenuRenderer& menuRenderer, engine::Node* container,
                           std::string menuItemTemplate, const ModelInfo& modelInfo, const CutInfo& cutInfo)
    : MenuState(menuActions), menuRenderer(menuRenderer), container(container) {
  // Built in the body, not the initializer list: the definition reads the container member, which
  // is declared after menuDef_ and so would not be initialized yet.
  menuDef_ = CreateCutMenuDef(menuActions, menuItemTemplate, modelInfo, cutInfo);
}

std::string CutMenuState::MakeCutLabel(const CutInfo& cutInfo) { return MakeCutDetailsLabel(cutInfo); }

MenuRenderer::MenuDef CutMenuState::CreateCutMenuDef(MenuActions& menuActions, const std::string& menuItemTemplate,
                                                     const ModelInfo& modelInfo, const CutInfo& cutInfo) {
  using Simple = MenuRenderer::SimpleButtonDef;
  MenuActions* actions = &menuActions;
  std::vector<MenuRenderer::ButtonDefPtr> buttons;
  buttons.push_back(std::make_shared<Simple>(menuItemTemplate, FixedLabel("Play"),
                                             [actions, cutInfo] { actions->LoadPuzzle(cutInfo); }));
  // Any other cut gets "Play" alone.
  if (cutInfo.isLocal) {
    buttons.push_back(std::make_shared<Simple>(menuItemTemplate, FixedLabel("Edit"), [actions, modelInfo, cutInfo] {
      // The pointer leads to the copy inside this action and is valid only as long as the action
      // exists.
      actions->LoadModelForCutting(modelInfo, &cutInfo);
    }));
    // Shared by the label and the action: the first press sets it, which changes the label, and
    // the second press deletes.
    auto confirmed = std::make_shared<bool>(false);
    auto deleteLabel = FixedLabel("Delete");
    auto reallyLabel = FixedLabel("Really delete?");
    buttons.push_back(std::make_shared<Simple>(
        menuItemTemplate,
        [confirmed, deleteLabel, reallyLabel]() -> const std::string& {
          // The return type is spelled out because a deduced one would drop the reference and
          // return a copy.
          return *confirmed ? reallyLabel() : deleteLabel();
        },
        [actions, cutInfo, confirmed] {
          if (*confirmed)
            actions->DeleteCut(cutInfo);
          else
            *confirmed = true;
        }));
  }
  MenuRenderer::MenuDef def;
  def.Container = container;
  def.Title = MakeCutLabel(cutInfo);
  def.SolidBackground = true;
  def.DisableCloseButton = false;
  def.ItemsPerRow = 3;
  def.Margin = 0.02f;
  def.TitleSpacing = 0.1f;
  def.RowSpacing = 0.1f;
  def.Buttons = MenuRenderer::FixedButtons(std::move(buttons));
  return def;
}

void CutMenuState::Open() { menuRenderer.CreateMenuPanel(menuDef_, ItemActionFunction(), ExitActionFunction()); }

void CutMenuState::Close() { MenuRenderer::ClearContainer(menuDef_.Container.get()); }

}  // namespace gildrave
