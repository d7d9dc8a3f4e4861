/*
 * Shows the main menu as two panels in separate containers: the series boxes, and a row with
 * credits, multiplayer, the campaign puzzle and, if possible, quitting. Open creates both and
 * Close clears both. The series buttons come from a function that reads the catalogues when
 * called, while the other row is a fixed set made at each Open. Presses are passed on to the menu
 * actions, apart from quitting, which calls the function given to the constructor.
 */
#include "menus/main_menu_state.h"

#include "content/cut_db.h"
#include "content/model_db.h"
#include "menus/box_components.h"
#include "menus/menu_actions.h"
#include "menus/room_status.h"
#include "platform/engine/node.h"

namespace gildrave {

using Buttons = std::vector<MenuRenderer::ButtonDefPtr>;

// The base class is initialized first, so the label is made from the parameter before the member
// below moves its contents away.
MainMenuState::SeriesButtonDef::SeriesButtonDef(std::string templateName, MenuActions& menuActions,
                                                SeriesInfo seriesInfo, engine::TexturePtr boxTexture)
    : ButtonDef(std::move(templateName), MakeLabelGenerator(seriesInfo)),
      menuActions(menuActions),
      seriesInfo(std::move(seriesInfo)),
      boxTexture(std::move(boxTexture)) {}

LabelGenerator MainMenuState::SeriesButtonDef::MakeLabelGenerator(const SeriesInfo& seriesInfo) {
  // The text is settled when the button is made; changed series data shows only on a new button.
  return FixedLabel(MakeSeriesLabel(seriesInfo));
}

void MainMenuState::SeriesButtonDef::OnCreated(engine::Node& createdItem) {
  // No texture leaves the plain box and its text label as they are.
  if (!boxTexture) return;
  if (auto* box = createdItem.GetComponent<SeriesBox>()) box->OverrideBoxTexture(boxTexture);
}

void MainMenuState::SeriesButtonDef::OnSelected(engine::Node& opener) {
  // The selected node goes along as the opener, so the next menu knows which box was chosen.
  menuActions.EnterSeriesMenu(seriesInfo, &opener);
}

// Has no label generator, because CampaignPuzzleBox writes its own label in its Update.
MainMenuState::CampaignButtonDef::CampaignButtonDef(std::string templateName, MenuActions& menuActions)
    : ButtonDef(std::move(templateName), nullptr), menuActions(menuActions) {}

void MainMenuState::CampaignButtonDef::OnSelected(engine::Node& opener) {
  auto* box = opener.GetComponent<CampaignPuzzleBox>();
  // The cut is read from the box at the moment of the press, so it is the one offered then and not
  // the one from when the menu opened. With no cut on offer the press does nothing.
  if (box && box->cutInfo) menuActions.LoadPuzzle(*box->cutInfo);
}

// Only stores its arguments; no panel exists until Open.
MainMenuState::MainMenuState(MenuActions& menuActions, MenuRenderer& menuRenderer, engine::Node* container,
                             engine::Node* miscContainer, std::string menuItemTemplate,
                             std::string menuItemNarrowTemplate, std::string seriesBoxTemplate,
                             std::string campaignPuzzleBoxTemplate, const TextureMap& seriesTextures,
                             std::shared_ptr<ModelDB> modelDB, std::shared_ptr<CutDB> cutDB,
                             std::shared_ptr<ProfileDB> profileDB, const RoomStatus& multiplayerState,
                             std::string multiplayerMenuItemTemplate, std::function<void()> quit)
    : MenuState(menuActions),
      menuRenderer(menuRenderer),
      container(container),
      miscContainer(miscContainer),
      menuItemTemplate(std::move(menuItemTemplate)),
      menuItemNarrowTemplate(std::move(menuItemNarrowTemplate)),
      seriesBoxTemplate(std::move(seriesBoxTemplate)),
      campaignPuzzleBoxTemplate(std::move(campaignPuzzleBoxTemplate)),
      seriesTextures(seriesTextures),
      modelDB(std::move(modelDB)),
      cutDB(std::move(cutDB)),
      profileDB(std::move(profileDB)),
      multiplayerState(multiplayerState),
      multiplayerMenuItemTemplate(std::move(multiplayerMenuItemTemplate)),
      quit(std::move(quit)) {}

void MainMenuState::Open() {
  CreateSeriesMenu();
  CreateMiscMenu();
}

void MainMenuState::Close() {
  MenuRenderer::ClearContainer(container.get());
  MenuRenderer::ClearContainer(miscContainer.get());
}

engine::TexturePtr MainMenuState::LookupTexture(const SeriesInfo& seriesInfo) const {
  auto it = seriesTextures.find(seriesInfo.id);
  // A series missing from the map gets a null texture, which OnCreated takes as the plain box.
  return it == seriesTextures.end() ? nullptr : it->second;
}

Buttons MainMenuState::CreateSeriesButtons() {
  Buttons buttons;
  // Both catalogues must have entries: four series with no cuts still give only the retry button,
  // which asks for a reload.
  if (!modelDB->seriesInfos.empty() && !cutDB->cutInfos.empty()) {
    for (const SeriesInfo& s : modelDB->seriesInfos)
      buttons.push_back(std::make_shared<SeriesButtonDef>(seriesBoxTemplate, menuActions, s, LookupTexture(s)));
    return buttons;
  }
  MenuActions* actions = &menuActions;
  buttons.push_back(std::make_shared<MenuRenderer::SimpleButtonDef>(menuItemTemplate, FixedLabel(kRetryLabel),
                                                                    [actions] { actions->Reload(); }));
  return buttons;
}

void MainMenuState::CreateSeriesMenu() {
  MenuRenderer::MenuDef def;
  def.Container = container;
  def.Title = "Series";
  def.DisableCloseButton = true;
  // The boxes' sides show in perspective: they stand apart so that neighbours never cover each other.
  def.ItemsPerRow = 3;
  def.ItemSpacing = 0.125f;
  // Passed as a function so that each call builds the buttons from the catalogues as they are
  // then, and a retry button can give way to series boxes. It captures this, so the state must
  // outlive the panel's use of it.
  def.Buttons = [this] { return CreateSeriesButtons(); };
  menuRenderer.CreateMenuPanel(def, ItemActionFunction(), ExitActionFunction());
}

std::string MainMenuState::MultiplayerLabel(const RoomStatus& room) {
  std::string label = "[" + room.StateString() + "]";
  const std::string code = room.joinCode();
  // With the state "Open" and the code "AB12" the text is "[Open]" and, on a second line, "room
  // code: AB12"; an empty code leaves the first line alone.
  if (!code.empty()) label += "\nroom code: " + code;
  return label;
}

void MainMenuState::CreateMiscMenu() {
  MenuActions* actions = &menuActions;
  const RoomStatus* room = &multiplayerState;
  // Holds the two values the label is made of, so equal keys mean equal text. A value added to the
  // label has to be added here too.
  struct RoomKey {
    std::string state, code;
    bool operator==(const RoomKey&) const = default;
  };
  // Both functions read the room through a pointer, so it must exist for as long as the label is
  // in use.
  LabelGenerator roomLabel = CachedLabel<RoomKey>([room] { return RoomKey{room->StateString(), room->joinCode()}; },
                                                  [room](const RoomKey&) { return MultiplayerLabel(*room); });
  Buttons buttons{
      std::make_shared<MenuRenderer::SimpleButtonDef>(menuItemNarrowTemplate, FixedLabel(kCreditsLabel),
                                                      [actions] { actions->OpenCredits(); }),
      std::make_shared<MenuRenderer::SimpleButtonDef>(multiplayerMenuItemTemplate, std::move(roomLabel),
                                                      [actions] { actions->EnterMultiplayerMenu(); }),
      std::make_shared<CampaignButtonDef>(campaignPuzzleBoxTemplate, menuActions),
  };
  // An empty function means that quitting is not offered: the row then has three buttons instead
  // of four. The action keeps its own copy of the function.
  if (quit)
    buttons.push_back(std::make_shared<MenuRenderer::SimpleButtonDef>(menuItemNarrowTemplate, FixedLabel(kQuitLabel),
                                                                      [quit = quit] { quit(); }));
  MenuRenderer::MenuDef def;
  def.Container = miscContainer;
  def.DisableCloseButton = true;
  def.Buttons = MenuRenderer::FixedButtons(std::move(buttons));
  menuRenderer.CreateMenuPanel(def, ItemActionFunction(), ExitActionFunction());
}

}  // namespace gildrave
