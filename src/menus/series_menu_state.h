#pragma once
// SeriesMenuState: an opened series box. The box flies to the series menu container's world pose
// and opens; inside it a panel of model buttons, three per row, one per model of the series.
// Closing flies the box back and removes the panel when it is home.
#include "content/model_info.h"
#include "menus/menu_renderer.h"
#include "menus/menu_state.h"
#include "platform/render_data/material.h"

#include <memory>

namespace engine {
class World;
}

namespace gildrave {

class CutDB;
class ModelDB;
class SeriesBox;

class SeriesMenuState : public MenuState {
 public:
  class ModelButtonDef : public MenuRenderer::SimpleButtonDef {
   public:
    ModelButtonDef(std::string templateName, LabelGenerator labelGenerator, Action action,
                   engine::TexturePtr boxTexture);
    void OnCreated(engine::Node& createdItem) override;
    engine::TexturePtr boxTexture;
  };

  SeriesMenuState(MenuActions& menuActions, MenuRenderer& menuRenderer, engine::Node* container,
                  std::string modelButtonTemplate, std::shared_ptr<ModelDB> modelDB, std::shared_ptr<CutDB> cutDB,
                  SeriesInfo seriesInfo, engine::Node* openingItem, engine::TexturePtr boxTexture);

  void Open() override;
  void Close() override;

  // The label of a model button, rebuilt only when the download state or the cut count changes.
  static LabelGenerator ModelLabelGenerator(engine::World& world, std::shared_ptr<ModelDB> modelDB,
                                            std::shared_ptr<CutDB> cutDB, ModelInfo model);

  const MenuRenderer::MenuDef& menuDef() const { return menuDef_; }
  SeriesBox* seriesBox() const { return seriesBox_.get(); }

 private:
  std::vector<MenuRenderer::ButtonDefPtr> CreateModelsButtons(const SeriesInfo& seriesInfo);

  MenuRenderer& menuRenderer;
  engine::Ref<engine::Node> container;
  std::string modelButtonTemplate;
  std::shared_ptr<ModelDB> modelDB;
  std::shared_ptr<CutDB> cutDB;
  engine::Ref<engine::Node> openingItem;
  engine::Ref<SeriesBox> seriesBox_;
  engine::TexturePtr boxTexture;
  MenuRenderer::MenuDef menuDef_;
  // Openings so far: a close whose box is still closing takes the panel away only if the menu
  // has not been opened again since (a rebuild closes and opens at once).
  std::shared_ptr<int> openings_ = std::make_shared<int>(0);
};

}  // namespace gildrave
