/*
 * Runs the menus as a stack of states and carries out what their buttons ask for. Start-up waits
 * for the catalogues and textures, then pushes the main menu. A selection arrives through
 * ItemSelected, cancels the pending retry, unwinds the stack to the selecting state and runs its
 * action. Work that needs a download is kept as a retry, which Update calls once per frame until
 * it returns false. Starting a puzzle hides the menus but leaves the stack as it is, and Update
 * shows and rebuilds the top menu once the loader is no longer enabled.
 */
#include "menus/menu_system.h"

#include "content/content_settings.h"
#include "content/coroutine_utils.h"
#include "content/cut_db.h"
#include "content/model_db.h"
#include "content/profile_db.h"
#include "menus/box_textures.h"
#include "menus/cut_menu_state.h"
#include "menus/model_menu_state.h"
#include "menus/multiplayer_menu_states.h"
#include "menus/series_menu_state.h"
#include "multiplayer/multiplayer_state.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/net/realtime_view.h"
#include "platform/os/open_url.h"
#include "platform/vr/vr_runtime.h"
#include "puzzle_loader/puzzle_loader.h"

namespace gildrave {

namespace {

// The room as the menus show it, from the multiplayer state (or no room at all).
class MultiplayerRoomStatus : public RoomStatus {
 public:
  // A null state, which Awake passes when there is no realtime room object, reads as not connected
  // with an empty code, so the menus need no check of their own.
  explicit MultiplayerRoomStatus(const MultiplayerState* state) : state_(state) {}
  bool Connected() const override { return state_ && state_->Connected(); }
  std::string StateString() const override { return state_ ? state_->StateString() : "not connected"; }
  std::string joinCode() const override { return state_ ? state_->joinCode() : std::string(); }

 private:
  const MultiplayerState* state_;
};

engine::TexturePtr Lookup(const TextureMap& map, const std::string& id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}

// A routine that ends at once after calling f.
engine::Routine Once(std::function<void()> f) {
  f();
  co_return;
}

}  // namespace

MenuSystem::MenuSystem() : openUrl([](const std::string& url) { return engine::os::OpenUrl(url); }) {}
MenuSystem::~MenuSystem() = default;

// ---- lifecycle

void MenuSystem::Awake() {
  menuRenderer_ = std::make_unique<MenuRenderer>();
  menuRenderer_->menuBackgroundTemplate = templates.background;
  menuRenderer_->margin = margin;
  menuRenderer_->rowSpacing = rowSpacing;
  menuRenderer_->itemSpacing = itemSpacing;
  menuRenderer_->panelMargin = panelMargin;
  menuRenderer_->titleSpacing = titleSpacing;
  // Must come before roomStatus_, which keeps the raw pointer to this state.
  if (engine::Realtime* room = realtime.get()) multiplayerState_ = std::make_unique<MultiplayerState>(*room);
  roomStatus_ = std::make_unique<MultiplayerRoomStatus>(multiplayerState_.get());
}

void MenuSystem::OnDestroy() {
  // The pending retry captures this and may push a menu, so it goes before the stack. Clearing the
  // stack drops the states without calling their Close.
  CancelRetry();
  menuStack_.clear();
}

void MenuSystem::Start() { StartRoutine(StartUp()); }

engine::Routine MenuSystem::StartUp() {
  // Both catalogues initialise as routines of their own; the waits below only watch their flags,
  // so the order of the waits does not delay either one.
  StartRoutine(cutDB->Init());
  StartRoutine(modelDB->Init());
  profileDB->Load();
  co_await engine::WaitUntil{[this] { return modelDB->Ready; }};
  co_await engine::WaitUntil{[this] {
    BoxTextures* textures = boxTextures.get();
    // A scene without BoxTextures counts as loaded, since nothing would ever end the wait;
    // Textures then answers with an empty map.
    return !textures || textures->loaded();
  }};
  co_await engine::WaitUntil{[this] { return cutDB->Ready; }};
  EnterMenu(CreateMainMenu());
  started_ = true;
}

const TextureMap& MenuSystem::Textures(const TextureMap& (BoxTextures::*which)() const) const {
  // Static because MainMenuState keeps the returned reference for its whole life, which a local
  // map would not survive.
  static const TextureMap none;
  BoxTextures* textures = boxTextures.get();
  return textures ? (textures->*which)() : none;
}

void MenuSystem::Update() {
  auto* vr = world().GetSystem<engine::VrRuntime>();
  const bool controller = vr && vr->isConnected(engine::Hand::Left) &&
                          vr->GetButton(engine::VrButton::Start, engine::Hand::Left);
  menuButtonDown = controller || menuButtonHeldByTools;
  if (menuButtonDown) {
    // Acts on the press, not on the hold: a button held for 30 frames calls the handler in the
    // first of them, and releasing it arms the next press.
    if (!menuButtonWasDown_) OnMenuButtonPressed();
    menuButtonWasDown_ = true;
  } else {
    menuButtonWasDown_ = false;
  }
  PuzzleLoader* loader = puzzleLoader.get();
  const bool playing = loader && loader->enabled();
  // This is how the menus come back after a puzzle: nobody calls them, the loader just stops being
  // enabled. The empty-stack test keeps this quiet until start-up has pushed the main menu. The
  // rebuild makes the top menu read its data again.
  if (!menuVisible_ && !playing && !menuStack_.empty()) {
    ShowMenu(true);
    RebuildLastMenu();
  }
  RetryCurrentAction();
}

void MenuSystem::OnMenuButtonPressed() {
  PuzzleLoader* loader = puzzleLoader.get();
  if (loader && loader->enabled()) {
    // Only a guest leaves the room along with the puzzle; a host stays in it, and ExitPuzzle
    // announces the move to the menu.
    if (loader->multiplayerMode == MultiplayerMode::Guest && multiplayerState_) multiplayerState_->LeaveRoom();
    ExitPuzzle();
    return;
  }
  if (menuStack_.size() > 1) {
    ExitMenu();
    return;
  }
  MenuButtonAtTheBottom.Invoke();
}

// ---- stack

void MenuSystem::EnterMenu(std::unique_ptr<MenuState> state) {
  OpenMenu open;
  open.state = std::shared_ptr<MenuState>(std::move(state));
  MenuState* raw = open.state.get();
  open.selected = raw->ItemSelected.Subscribe(
      [this](MenuState& s, MenuState::Action action) { OnItemSelected(s, action); });
  // The state is subscribed and on top of the stack before Open builds its objects, so anything
  // Open triggers already finds it there.
  menuStack_.push_back(std::move(open));
  raw->Open();
}

void MenuSystem::ExitMenu() {
  // The bottom menu is never popped here, so the stack cannot become empty through navigation.
  if (menuStack_.size() <= 1) return;
  // Taking the entry off the stack first means Close runs on a state that is no longer the top,
  // and resetting the subscription keeps it from raising a selection meanwhile. The local entry
  // keeps the state alive until Close returns.
  OpenMenu top = std::move(menuStack_.back());
  menuStack_.pop_back();
  top.selected.Reset();
  top.state->Close();
}

// With main, series and model menus open, returning to the series menu closes just the model menu.
// A state that is not on the stack unwinds everything down to the bottom menu.
void MenuSystem::ReturnToState(const MenuState* state) {
  while (menuStack_.size() > 1 && menuStack_.back().state.get() != state) ExitMenu();
}

void MenuSystem::RebuildLastMenu() {
  if (menuStack_.empty()) return;
  std::shared_ptr<MenuState> top = menuStack_.back().state;
  top->Close();
  top->Open();
}

void MenuSystem::OnItemSelected(MenuState& state, const MenuState::Action& itemAction) {
  // The selected menu stays alive for its action even when the action closes it.
  std::shared_ptr<MenuState> keep;
  for (auto& m : menuStack_)
    if (m.state.get() == &state) keep = m.state;
  MenuState::Action action = itemAction;
  // A new selection replaces whatever an earlier one was still waiting for; otherwise a model menu
  // could open on top of it when its download ends.
  CancelRetry();
  ReturnToState(&state);
  if (action) action();
}

std::unique_ptr<MenuState> MenuSystem::CreateMainMenu() {
  return std::make_unique<MainMenuState>(*this, *menuRenderer_, containers.mainMenu.get(), containers.miscMenu.get(),
                                         templates.item, templates.itemNarrow, templates.seriesBox,
                                         templates.campaignPuzzleBox, Textures(&BoxTextures::series), modelDB, cutDB,
                                         profileDB, *roomStatus_, templates.multiplayerItem, quit);
}

void MenuSystem::ShowMenu(bool show) {
  menuVisible_ = show;
  if (engine::Node* c = containers.menuRoot.get()) c->SetActive(show);
}

// ---- retry

void MenuSystem::RetryCurrentAction() {
  if (!actionToRetry_) return;
  // Runs a copy, because the action may replace actionToRetry_ and would then destroy the callable
  // that is still executing.
  std::function<bool()> f = actionToRetry_;
  // An action that installs another one while it runs keeps that one pending.
  const uint64_t generation = retryGeneration_;
  const bool again = f();
  if (!again && retryGeneration_ == generation) actionToRetry_ = nullptr;
}

bool MenuSystem::EnsureModelIsAvailable(const std::string& modelId) {
  // Negative progress means not downloaded, so the download is started and the caller asks again
  // later. At 0.5 it is running and the answer is just false. Only exactly 1 counts as available:
  // 0.999 is still refused.
  const float p = modelDB->GetDownloadProgress(modelId);
  if (p < 0.f) {
    modelDB->StartDownload(modelId);
    return false;
  }
  return p == 1.f;
}

// ---- MenuActions

void MenuSystem::EnterSeriesMenu(const SeriesInfo& seriesInfo, engine::Node* openingItem) {
  EnterMenu(std::make_unique<SeriesMenuState>(*this, *menuRenderer_, containers.seriesMenu.get(), templates.modelButton,
                                              modelDB, cutDB, seriesInfo, openingItem,
                                              Lookup(Textures(&BoxTextures::modelButtons), seriesInfo.id)));
}

void MenuSystem::EnterModelMenu(const ModelInfo& modelInfo) {
  // The action may run many frames from now, so it holds its own copy of modelInfo. Returning true
  // asks for another try in the next frame, false ends the retry.
  RetryUntilNewAction([this, modelInfo] {
    if (!EnsureModelIsAvailable(modelInfo.id)) return true;
    EnterMenu(std::make_unique<ModelMenuState>(*this, *menuRenderer_, containers.modelMenu.get(), templates.item,
                                               templates.puzzleBox, cutDB, profileDB, modelInfo,
                                               Lookup(Textures(&BoxTextures::puzzleBoxes), modelInfo.seriesId)));
    return false;
  });
}

void MenuSystem::EnterCutMenu(const ModelInfo& modelInfo, const CutInfo& cutInfo) {
  EnterMenu(std::make_unique<CutMenuState>(*this, *menuRenderer_, containers.puzzleMenu.get(), templates.itemNarrow,
                                           modelInfo, cutInfo));
}

void MenuSystem::EnterMultiplayerMenu() {
  EnterMenu(std::make_unique<MultiplayerMenuState>(*this, *menuRenderer_, containers.multiplayerMenu.get(),
                                                   templates.multiplayerSubItem, *roomStatus_));
}

void MenuSystem::EnterJoinRoomMenu() {
  EnterMenu(std::make_unique<JoinRoomMenuState>(*this, containers.joinMultiplayerMenu.get(), templates.multiplayerJoinMenu));
}

void MenuSystem::OpenCredits() {
  const std::string url = ContentSettings::Of(world()).webSiteUrl;
  // The routine gets copies of the opener and the address, so it does not read this object's
  // members when it runs.
  auto open = openUrl;
  engine::World* w = &world();
  StartRoutine(CoroutineUtils::RunWithCameraDisabled(world(), Once([open, url, w] {
    if (!open || !open(url)) w->log().Error("[MenuSystem] Could not open {0}", url);
  })));
}

void MenuSystem::Reload() { world().scenes().ReloadMainScene(); }

void MenuSystem::LoadPuzzle(const CutInfo& cutInfo) {
  const bool inRoom = multiplayerState_ && multiplayerState_->Connected();
  // Choosing a puzzle from the menu while in a room makes this player the host; guests come in
  // through JoinPuzzle instead.
  LoadPuzzle(cutInfo, inRoom ? MultiplayerMode::Host : MultiplayerMode::None);
}

void MenuSystem::LoadPuzzle(const CutInfo& cutInfo, MultiplayerMode multiplayerMode) {
  // Fetching and waiting are separate: this routine brings the cut's file to the device and logs a
  // failure, while the retry below polls until cut and model are both there.
  StartRoutine(CoroutineUtils::RunThrowingIterator(cutDB->EnsureCutIsAvailable(cutInfo.id), [w = &world()](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& error) {
      w->log().Error("[MenuSystem] {0}", error.what());
    }
  }));
  RetryUntilNewAction([this, cutInfo, multiplayerMode] {
    world().log().Info("[MenuSystem] retrying LoadPuzzle");
    // The test stops at a missing cut, so the model's download is not requested before the cut's
    // file has arrived.
    if (!cutDB->IsCutAvailable(cutInfo.id) || !EnsureModelIsAvailable(cutInfo.modelId)) return true;
    const ModelInfo& modelInfo = modelDB->GetById(cutInfo.modelId);
    world().log().Info("[MenuSystem] Loading {0}/{1}", modelInfo.name, cutInfo.name);
    HideMenu();
    PuzzleLoader* loader = puzzleLoader.get();
    if (!loader) return false;
    // The catalogue's record carries the cut file's place on the device.
    const CutInfo& current = cutDB->Get(cutInfo.id);
    // Model, cut and both modes are set before the loader is enabled, so none of them is left over
    // from the previous puzzle when it starts.
    loader->SetModelInfo(modelInfo);
    loader->SetCutInfo(current);
    loader->cuttingMode = false;
    loader->multiplayerMode = multiplayerMode;
    loader->SetEnabled(true);
    // Only the host announces the new location; a guest is already following one.
    if (multiplayerMode == MultiplayerMode::Host) LocationChanged.Invoke(cutInfo.id);
    return false;
  });
}

void MenuSystem::LoadModelForCutting(const ModelInfo& modelInfo, const CutInfo* cutInfo) {
  world().log().Info("[MenuSystem] Loading {0} ({1}) for cutting", modelInfo.id, modelInfo.name);
  ShowMenu(false);
  PuzzleLoader* loader = puzzleLoader.get();
  // With no loader nothing is playing, so the next Update shows the menus hidden above again.
  if (!loader) return;
  loader->SetModelInfo(modelInfo);
  loader->SetCutInfo(cutInfo);
  loader->cuttingMode = true;
  loader->SetEnabled(true);
}

void MenuSystem::DeleteCut(const CutInfo& cutInfo) {
  world().log().Info("[MenuSystem] Deleting cut {0}", cutInfo.id);
  cutDB->Delete(cutInfo.id);
  // Closes the cut's own menu, then rebuilds the one below. The deletion comes first so that the
  // rebuilt menu no longer finds the cut.
  ExitMenu();
  RebuildLastMenu();
}

void MenuSystem::CreateRoom() {
  // The way back to the main menu comes first and happens even without a multiplayer state; the
  // room's progress then shows in the main menu's multiplayer entry.
  ReturnToState<MainMenuState>();
  if (multiplayerState_) StartRoutine(multiplayerState_->CreateRoom());
}

void MenuSystem::JoinRoom(const std::string& roomCode) {
  ReturnToState<MainMenuState>();
  if (multiplayerState_) StartRoutine(multiplayerState_->JoinWithRoomCode(roomCode));
}

void MenuSystem::LeaveRoom() {
  ReturnToState<MainMenuState>();
  if (multiplayerState_) multiplayerState_->LeaveRoom();
}

// ---- navigation for the room

std::string MenuSystem::GetCurrentTargetLocation() const {
  PuzzleLoader* loader = puzzleLoader.get();
  // A puzzle that is still downloading does not count: until the loader is enabled the location
  // remains kMenu.
  if (loader && loader->enabled()) return loader->cutId;
  return kMenu;
}

void MenuSystem::ExitPuzzle() {
  // This only requests the unload; the menus reappear from Update once the loader is no longer
  // enabled.
  if (PuzzleLoader* loader = puzzleLoader.get()) loader->RequestPuzzleUnload();
  LocationChanged.Invoke(kMenu);
}

void MenuSystem::JoinPuzzle(const std::string& puzzleId) {
  PuzzleLoader* loader = puzzleLoader.get();
  if (loader && loader->enabled()) {
    world().log().Info("[MenuSystem] requesting unload");
    loader->RequestPuzzleUnload();
  }
  // The flag is shared because RetryCurrentAction runs a fresh copy of the action each time; a
  // plain captured bool would be set in that copy and lost.
  RetryUntilNewAction([this, puzzleId, said = std::make_shared<bool>(false)] {
    bool& reported = *said;
    PuzzleLoader* l = puzzleLoader.get();
    const CutInfo* cutInfo = cutDB->Find(puzzleId);
    // Said once per location: a room member naming an unknown puzzle must not fill every
    // other player's log frame after frame.
    if (!reported || (cutInfo && !(l && l->enabled()))) world().log().Info("[MenuSystem] joining {0}", puzzleId);
    // Waits for the unload requested above. The first pass logs, later ones stay silent, and once
    // the loader is free and the cut is known the joining line appears again.
    if (l && l->enabled()) {
      if (!reported) world().log().Info("[MenuSystem] retrying");
      reported = true;
      return true;
    }
    if (!cutInfo) {
      // The catalogue does not know the room's puzzle: tried again every frame (it may arrive)
      // until another selection or location replaces this action.
      if (!reported) world().log().Error("[MenuSystem] No Cut found with id '{0}'", puzzleId);
      reported = true;
      return true;
    }
    world().log().Info("[MenuSystem] calling LoadPuzzle");
    // LoadPuzzle installs its own retry from inside this one. The false below does not remove it,
    // because the generation has changed by then.
    LoadPuzzle(*cutInfo, MultiplayerMode::Guest);
    return false;
  });
}

}  // namespace gildrave
