#pragma once
// CutMenuState: the panel of one of the player's own cuts: "Play", "Edit" and "Delete", the last
// needing a second press ("Really delete?"). The only menu with a solid background and a close
// button. The confirmation belongs to the panel definition, built once, so it survives a rebuild.
#include "content/model_info.h"
#include "menus/menu_renderer.h"
#include "menus/menu_state.h"
#include "slicing/cut_info.h"

namespace gildrave {

class CutMenuState : public MenuState {
 public:
  CutMenuState(MenuActions& menuActions, MenuRenderer& menuRenderer, engine::Node* container,
               std::string menuItemTemplate, const ModelInfo& modelInfo, const CutInfo& cutInfo);

  void Open() override;
  void Close() override;

  // The title: name and details, without download state.
  static std::string MakeCutLabel(const CutInfo& cutInfo);
  const MenuRenderer::MenuDef& menuDef() const { return menuDef_; }

 private:
  MenuRenderer::MenuDef CreateCutMenuDef(MenuActions& menuActions, const std::string& menuItemTemplate,
                                         const ModelInfo& modelInfo, const CutInfo& cutInfo);

  MenuRenderer& menuRenderer;
  MenuRenderer::MenuDef menuDef_;
  engine::Ref<engine::Node> container;
};

}  // namespace gildrave
