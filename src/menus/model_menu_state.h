#pragma once
// ModelMenuState: the puzzles of one model, as two stacked panels of puzzle boxes: the official
// cuts (by time to solve, then piece count, then name) and "Custom Puzzles", the player's own cuts
// by name followed by a "<b>+</b>" button that starts a new cut. The definitions are made afresh
// on every Open, so a rebuild shows the current cuts and box states.
#include "content/model_info.h"
#include "menus/menu_renderer.h"
#include "menus/menu_state.h"
#include "platform/render_data/material.h"
#include "slicing/cut_info.h"

#include <memory>
#include <vector>

namespace gildrave {

class CutDB;
class ProfileDB;

class ModelMenuState : public MenuState {
 public:
  static constexpr const char* kCustomPuzzlesTitle = "Custom Puzzles";
  static constexpr const char* kNewCutLabel = "<b>+</b>";

  class PuzzleButtonDef : public MenuRenderer::ButtonDef {
   public:
    PuzzleButtonDef(std::string templateName, ModelInfo modelInfo, CutInfo cutInfo,
                    std::shared_ptr<ProfileDB> profileDB, std::shared_ptr<CutDB> cutDB, MenuActions& menuActions,
                    engine::TexturePtr boxTexture);
    void OnCreated(engine::Node& createdItem) override;
    void OnSelected(engine::Node& openingItem) override;
    std::string MakeCutLabel() const;

    ModelInfo modelInfo;
    CutInfo cutInfo;
    std::shared_ptr<ProfileDB> profileDB;
    std::shared_ptr<CutDB> cutDB;
    MenuActions& menuActions;
    engine::TexturePtr boxTexture;
  };

  ModelMenuState(MenuActions& menuActions, MenuRenderer& menuRenderer, engine::Node* container,
                 std::string menuItemTemplate, std::string puzzleBoxTemplate, std::shared_ptr<CutDB> cutDB,
                 std::shared_ptr<ProfileDB> profileDB, ModelInfo modelInfo, engine::TexturePtr boxTexture);

  void Open() override;
  void Close() override;

  static std::string MakeCutMenuTitle(const ModelInfo& modelInfo);
  // The official cuts of the model in menu order, and its own cuts in menu order.
  static std::vector<CutInfo> OfficialCuts(const CutDB& cutDB, const std::string& modelId);
  static std::vector<CutInfo> LocalCuts(const CutDB& cutDB, const std::string& modelId);

  const std::vector<MenuRenderer::MenuDef>& menuDefs() const { return menuDefs_; }
  const ModelInfo& modelInfo() const { return modelInfo_; }

 private:
  std::vector<MenuRenderer::MenuDef> CreateMenuDefs();
  MenuRenderer::ButtonDefPtr MakeCutButton(const CutInfo& cutInfo);

  MenuRenderer& menuRenderer;
  engine::Ref<engine::Node> container;
  std::string menuItemTemplate;
  std::string puzzleBoxTemplate;
  std::shared_ptr<CutDB> cutDB;
  std::shared_ptr<ProfileDB> profileDB;
  ModelInfo modelInfo_;
  engine::TexturePtr boxTexture;
  std::vector<MenuRenderer::MenuDef> menuDefs_;
};

}  // namespace gildrave
