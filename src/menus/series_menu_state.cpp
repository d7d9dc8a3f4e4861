/*
 * Shows the models of one series as buttons inside the series box that was selected. The
 * constructor ties the panel definition to that box, Open builds the panel and then opens the box
 * at the container's place, and Close destroys the panel only when the box reports that it has
 * closed. A shared count of openings links the two, so that a late close cannot remove the panel
 * of a newer opening.
 */
#include "menus/series_menu_state.h"

#include "content/cut_db.h"
#include "content/model_db.h"
#include "menus/box_components.h"
#include "menus/menu_actions.h"
#include "menus/menu_labels.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"

#include <stdexcept>

namespace gildrave {

SeriesMenuState::ModelButtonDef::ModelButtonDef(std::string templateName, LabelGenerator labelGenerator,
                                                Action action, engine::TexturePtr boxTexture)
    : SimpleButtonDef(std::move(templateName), std::move(labelGenerator), std::move(action)),
      boxTexture(std::move(boxTexture)) {}

// The base class sets the item up first; an item without a ModelButton simply gets no texture.
void SeriesMenuState::ModelButtonDef::OnCreated(engine::Node& createdItem) {
  SimpleButtonDef::OnCreated(createdItem);
  if (auto* button = createdItem.GetComponent<ModelButton>()) button->OverrideTexture(boxTexture);
}

SeriesMenuState::SeriesMenuState(MenuActions& menuActions, MenuRenderer& menuRenderer, engine::Node* container,
                                 std::string modelButtonTemplate, std::shared_ptr<ModelDB> modelDB,
                                 std::shared_ptr<CutDB> cutDB, SeriesInfo seriesInfo, engine::Node* openingItem,
                                 engine::TexturePtr boxTexture)
    : MenuState(menuActions),
      menuRenderer(menuRenderer),
      container(container),
      modelButtonTemplate(std::move(modelButtonTemplate)),
      modelDB(std::move(modelDB)),
      cutDB(std::move(cutDB)),
      openingItem(openingItem),
      boxTexture(std::move(boxTexture)) {
  // A null item and an item without a SeriesBox both end in the exception, so the lines below can
  // use the box unchecked.
  seriesBox_ = openingItem ? openingItem->GetComponent<SeriesBox>() : nullptr;
  if (!seriesBox_) throw std::invalid_argument("a series menu opens from a series box");
  menuDef_.Container = seriesBox_->insideMenuContainer;
  menuDef_.DisableCloseButton = true;
  menuDef_.SolidBackground = false;
  menuDef_.ItemsPerRow = 3;
  // The models are looked up when the function is called, not here. It captures this, so it may
  // run only while the state lives.
  menuDef_.Buttons = [this, seriesInfo = std::move(seriesInfo)] { return CreateModelsButtons(seriesInfo); };
}

LabelGenerator SeriesMenuState::ModelLabelGenerator(engine::World& world, std::shared_ptr<ModelDB> modelDB,
                                                    std::shared_ptr<CutDB> cutDB, ModelInfo model) {
  // The label text depends on these two values, so a change in either, such as going from 2 cuts
  // to 3, makes a new text.
  struct Key {
    DownloadState state;
    int cuts = 0;
    bool operator==(const Key&) const = default;
  };
  auto shared = std::make_shared<ModelInfo>(std::move(model));
  auto downloads = std::make_shared<DownloadStateCache>();
  engine::World* w = &world;
  return CachedLabel<Key>(
      [w, modelDB, cutDB, shared, downloads] {
        const bool downloading = modelDB->downloadsInProgress.count(shared->id) > 0;
        // The progress query is passed as a function, which leaves it to the cache whether to make
        // it.
        const DownloadState state = downloads->Get(w->time().time, downloading, [&] {
          return DownloadState::FromProgress(modelDB->GetDownloadProgress(shared->id));
        });
        return Key{state, CountCutsFor(*cutDB, shared->id)};
      },
      [shared](const Key& k) { return MakeModelLabel(*shared, k.state, k.cuts); });
}

std::vector<MenuRenderer::ButtonDefPtr> SeriesMenuState::CreateModelsButtons(const SeriesInfo& seriesInfo) {
  std::vector<MenuRenderer::ButtonDefPtr> buttons;
  MenuActions* actions = &menuActions;
  // Each action keeps its own copy of the model, because the loop's reference is gone when the
  // button is selected.
  for (const ModelInfo& model : modelDB->GetBySeriesId(seriesInfo.id))
    buttons.push_back(std::make_shared<ModelButtonDef>(modelButtonTemplate,
                                                       ModelLabelGenerator(seriesBox_->world(), modelDB, cutDB, model),
                                                       [actions, model] { actions->EnterModelMenu(model); },
                                                       boxTexture));
  return buttons;
}

// The count goes up first, so a close callback still pending no longer matches and leaves the new
// panel alone. Without a container the panel is made but the box is not opened.
void SeriesMenuState::Open() {
  ++*openings_;
  menuRenderer.DestroyMenuPanel(menuDef_);  // the panel of a close still under way
  menuRenderer.CreateMenuPanel(menuDef_, ItemActionFunction(), ExitActionFunction());
  engine::Node* target = container.get();
  if (SeriesBox* box = seriesBox_.get(); box && target) box->Open(target->position(), target->rotation());
}

// The callback may run after this state is gone, so it captures copies and the shared counter,
// never this; the renderer must still exist then. If the box itself no longer exists, the panel is
// destroyed at once.
void SeriesMenuState::Close() {
  SeriesBox* box = seriesBox_.get();
  MenuRenderer* renderer = &menuRenderer;
  MenuRenderer::MenuDef def = menuDef_;
  if (!box) {
    renderer->DestroyMenuPanel(def);
    return;
  }
  // Closed at count 1 and not reopened, the callback finds 1 and destroys the panel; after a
  // reopening it finds 2 and does nothing.
  box->Close([renderer, def, openings = openings_, at = *openings_] {
    if (*openings == at) renderer->DestroyMenuPanel(def);
  });
}

}  // namespace gildrave
