/*
 * Builds the two button panels for one model's puzzles and passes a chosen box on to the menu
 * actions. Open reads the cut catalogue, sorts the cuts into official and local ones, keeps the
 * resulting definitions in menuDefs_ and gives them to the renderer; Close hands those same
 * definitions back. Each puzzle button carries its own copies of the model and cut and shares the
 * catalogues. It asks the profile for the box's look when its node is created, while its label
 * asks the cut catalogue whether the file is available.
 */
#include "menus/model_menu_state.h"

#include "content/cut_db.h"
#include "content/profile_db.h"
#include "menus/box_components.h"
#include "menus/menu_actions.h"
#include "menus/menu_labels.h"
#include "platform/engine/node.h"

#include <algorithm>
#include <tuple>

namespace gildrave {

ModelMenuState::PuzzleButtonDef::PuzzleButtonDef(std::string templateName, ModelInfo modelInfo, CutInfo cutInfo,
                                                 std::shared_ptr<ProfileDB> profileDB, std::shared_ptr<CutDB> cutDB,
                                                 MenuActions& menuActions, engine::TexturePtr boxTexture)
    : ButtonDef(std::move(templateName), nullptr),
      modelInfo(std::move(modelInfo)),
      cutInfo(std::move(cutInfo)),
      profileDB(std::move(profileDB)),
      cutDB(std::move(cutDB)),
      menuActions(menuActions),
      boxTexture(std::move(boxTexture)) {
  // The label follows the cut file's availability; the text is rebuilt only when that changes.
  auto db = this->cutDB;
  // The parameter cutInfo is already moved from and hides the member, hence this->. The lambdas
  // hold the catalogue and this shared copy instead of the button itself, so the label generator
  // does not depend on the button's lifetime.
  auto cut = std::make_shared<CutInfo>(this->cutInfo);
  labelGenerator = CachedLabel<bool>([db, cut] { return db->IsCutAvailable(cut->id); },
                                     [cut](bool available) { return MakePuzzleBoxLabel(*cut, available); });
}

// Works the text out on the spot, past the label cache, from the same two inputs the generator
// uses.
std::string ModelMenuState::PuzzleButtonDef::MakeCutLabel() const {
  return MakePuzzleBoxLabel(cutInfo, cutDB->IsCutAvailable(cutInfo.id));
}

// An item without a PuzzleBox keeps the look of its template.
void ModelMenuState::PuzzleButtonDef::OnCreated(engine::Node& createdItem) {
  auto* box = createdItem.GetComponent<PuzzleBox>();
  if (!box) return;
  const bool completed = profileDB->HasBeenCompleted(cutInfo.id);
  // A completed cut counts as opened even if the profile has no opened record for it, so the box
  // is never told to be completed yet unopened.
  const bool opened = completed || profileDB->HasBeenOpened(cutInfo.id);
  box->TogglePuzzleBoxStates(opened, completed);
  box->OverrideTexture(boxTexture);
}

// The player's own cut leads to a further menu, while an official cut is loaded at once.
void ModelMenuState::PuzzleButtonDef::OnSelected(engine::Node&) {
  if (cutInfo.isLocal)
    menuActions.EnterCutMenu(modelInfo, cutInfo);
  else
    menuActions.LoadPuzzle(cutInfo);
}

// Nothing is read from the catalogues until Open. The menu actions and the renderer are kept by
// reference and must outlive this state.
ModelMenuState::ModelMenuState(MenuActions& menuActions, MenuRenderer& menuRenderer, engine::Node* container,
                               std::string menuItemTemplate, std::string puzzleBoxTemplate,
                               std::shared_ptr<CutDB> cutDB, std::shared_ptr<ProfileDB> profileDB,
                               ModelInfo modelInfo, engine::TexturePtr boxTexture)
    : MenuState(menuActions),
      menuRenderer(menuRenderer),
      container(container),
      menuItemTemplate(std::move(menuItemTemplate)),
      puzzleBoxTemplate(std::move(puzzleBoxTemplate)),
      cutDB(std::move(cutDB)),
      profileDB(std::move(profileDB)),
      modelInfo_(std::move(modelInfo)),
      boxTexture(std::move(boxTexture)) {}

// The gildrave:: qualifier picks the free function; without it the call would find this member and
// recurse without end.
std::string ModelMenuState::MakeCutMenuTitle(const ModelInfo& modelInfo) { return gildrave::MakeCutMenuTitle(modelInfo); }

std::vector<CutInfo> ModelMenuState::OfficialCuts(const CutDB& cutDB, const std::string& modelId) {
  std::vector<CutInfo> cuts;
  for (CutInfo& c : cutDB.CutsFor(modelId))
    if (!c.isLocal) cuts.push_back(std::move(c));
  // Ties are broken from left to right: time 5 with 90 pieces comes before time 10 with 20 pieces,
  // which comes before time 10 with 50. Cuts equal in all three keep the catalogue's order.
  std::stable_sort(cuts.begin(), cuts.end(), [](const CutInfo& a, const CutInfo& b) {
    return std::tie(a.timeToSolve, a.pieceCount, a.name) < std::tie(b.timeToSolve, b.pieceCount, b.name);
  });
  return cuts;
}

std::vector<CutInfo> ModelMenuState::LocalCuts(const CutDB& cutDB, const std::string& modelId) {
  std::vector<CutInfo> cuts;
  for (CutInfo& c : cutDB.CutsFor(modelId))
    if (c.isLocal) cuts.push_back(std::move(c));
  // Cuts that share a name keep the order in which the catalogue gave them.
  std::stable_sort(cuts.begin(), cuts.end(), [](const CutInfo& a, const CutInfo& b) { return a.name < b.name; });
  return cuts;
}

MenuRenderer::ButtonDefPtr ModelMenuState::MakeCutButton(const CutInfo& cutInfo) {
  return std::make_shared<PuzzleButtonDef>(puzzleBoxTemplate, modelInfo_, cutInfo, profileDB, cutDB, menuActions,
                                           boxTexture);
}

// Both panels are defined even for a model without cuts: the first then has no buttons and the
// second just the new-cut one.
std::vector<MenuRenderer::MenuDef> ModelMenuState::CreateMenuDefs() {
  std::vector<MenuRenderer::ButtonDefPtr> official, custom;
  for (const CutInfo& c : OfficialCuts(*cutDB, modelInfo_.id)) official.push_back(MakeCutButton(c));
  for (const CutInfo& c : LocalCuts(*cutDB, modelInfo_.id)) custom.push_back(MakeCutButton(c));
  MenuActions* actions = &menuActions;
  ModelInfo model = modelInfo_;
  // Added after the loop so that it stays last. The action captures the menu actions and a copy of
  // the model, not this state; the null cut means there is no existing cut to start from.
  custom.push_back(std::make_shared<MenuRenderer::SimpleButtonDef>(
      menuItemTemplate, FixedLabel(kNewCutLabel), [actions, model] { actions->LoadModelForCutting(model, nullptr); }));

  std::vector<MenuRenderer::MenuDef> defs(2);
  defs[0].Container = container;
  defs[0].Title = MakeCutMenuTitle(modelInfo_);
  defs[0].DisableCloseButton = true;
  defs[0].Buttons = MenuRenderer::FixedButtons(std::move(official));
  defs[1].Container = container;
  defs[1].Title = kCustomPuzzlesTitle;
  defs[1].DisableCloseButton = true;
  defs[1].Buttons = MenuRenderer::FixedButtons(std::move(custom));
  // The two lists stand side by side, compact, so that both are in view below the open series.
  defs[0].ItemsPerRow = 3;
  // With three cuts of the player's own, the new-cut button is the fourth item and completes the
  // second row.
  defs[1].ItemsPerRow = 2;
  for (MenuRenderer::MenuDef& def : defs) {
    def.Margin = 0.015f;
    def.TitleSpacing = 0.08f;
    def.RowSpacing = 0.15f;
  }
  return defs;
}

// The definitions are replaced here, so an open menu has to be closed before it is opened again:
// Close can only hand back the latest ones.
void ModelMenuState::Open() {
  menuDefs_ = CreateMenuDefs();
  menuRenderer.CreateMenuPanels(menuDefs_, ItemActionFunction(), ExitActionFunction(), MenuRenderer::PanelFlow::Right);
}

void ModelMenuState::Close() { menuRenderer.DestroyMenuPanels(menuDefs_); }

}  // namespace gildrave
