/*
 * Runs the stack of open menus and switches between menus and puzzles. Start-up loads the
 * catalogues and box textures, then enters the main menu, which stays at the bottom of the stack.
 * A selection reaches OnItemSelected, which cancels pending work, unwinds the stack to the
 * selecting menu and runs the action. Actions that depend on downloads are installed as a retry
 * that Update calls each frame until it returns false. Update also turns the menu button into
 * single presses and brings the menu back once no puzzle is running.
 */
#include "menus/menu_system.h"

#include "content/content_settings.h"
#include "content/coroutine_utils.h"
#include "content/cut_db.h"
#include "content/forced_astc_ktx_texture.h"
#include "content/model_db.h"
#include "content/profile_db.h"
#include "menus/cut_menu_state.h"
#include "menus/model_menu_state.h"
#include "menus/multiplayer_menu_states.h"
#include "menus/series_menu_state.h"
#include "multiplayer/multiplayer_state.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/net/realtime_view.h"
#include "platform/os/files.h"
#include "platform/os/open_url.h"
#include "platform/vr/vr_runtime.h"
#include "puzzle_loader/puzzle_loader.h"

namespace gildrave {

namespace {

// The room as the menus show it, from the multiplayer state (or no room at all).
class MultiplayerRoomStatus : public RoomStatus {
 public:
  // The state is not owned and may be null, in which case the room reads as not connected and
  // without a join code.
  explicit MultiplayerRoomStatus(const MultiplayerState* state) : state_(state) {}
  bool Connected() const override { return state_ && state_->Connected(); }
  std::string StateString() const override { return state_ ? state_->StateString() : "not connected"; }
  std::string joinCode() const override { return state_ ? state_->joinCode() : std::string(); }

 private:
  const MultiplayerState* state_;
};

// Searches with find so that a missing id gives null without adding an empty entry to the map.
engine::TexturePtr Lookup(const TextureMap& map, const std::string& id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}

// A routine that ends at once after calling f.
engine::Routine Once(std::function<void()> f) {
  f();
  // The co_return is what makes this function a coroutine. Since f is taken by value, the
  // coroutine frame owns its own copy.
  co_return;
}

}  // namespace

MenuSystem::MenuSystem() : openUrl([](const std::string& url) { return engine::os::OpenUrl(url); }) {}
MenuSystem::~MenuSystem() = default;

// ---- lifecycle

void MenuSystem::Awake() {
  // The layout values are copied here, so changing these fields later does not reach the renderer
  // until Awake runs again.
  menuRenderer = std::make_unique<MenuRenderer>();
  menuRenderer->menuBackgroundTemplate = menuBackgroundTemplate;
  menuRenderer->margin = margin;
  menuRenderer->rowSpacing = rowSpacing;
  menuRenderer->itemSpacing = itemSpacing;
  menuRenderer->panelMargin = panelMargin;
  menuRenderer->titleSpacing = titleSpacing;
  // Without a realtime instance multiplayerState stays null, which is why its users test it first.
  if (engine::Realtime* realtime = realtimeInstance.get()) {
    multiplayerState = std::make_unique<MultiplayerState>(*realtime);
    started_sub_ = multiplayerState->MultiplayerStarted.Subscribe([this] { OnMultiplayerStarted(); });
    ended_sub_ = multiplayerState->MultiplayerEnded.Subscribe([this] { OnMultiplayerEnded(); });
  }
  // Created even without multiplayer, because the menu factories dereference it unconditionally.
  roomStatus_ = std::make_unique<MultiplayerRoomStatus>(multiplayerState.get());
  if (assetFolder.empty()) assetFolder = world().app().assetPath;
}

void MenuSystem::OnDestroy() {
  // The subscriptions and the retry hold callables that capture this object, so they are dropped
  // before the menus.
  started_sub_.Reset();
  ended_sub_.Reset();
  CancelRetry();
  menuStack_.clear();
}

void MenuSystem::Start() { StartRoutine(StartUp()); }

void MenuSystem::StartRoutineOf(engine::Routine routine) { StartRoutine(std::move(routine)); }

// Both databases start initialising side by side. The texture passes need the series list, so they
// wait for the model database, and the main menu waits for the textures and for the cut database
// as well.
engine::Routine MenuSystem::StartUp() {
  StartRoutine(cutDB->Init());
  StartRoutine(modelDB->Init());
  profileDB->Load();
  co_await engine::WaitUntil{[this] { return modelDB->Ready; }};
  co_await LoadTextures("series", "series-box-textures", "series-box_", seriesTextures);
  co_await LoadTextures("model box", "model-box-textures", "model-box_", modelButtonTextures);
  co_await LoadTextures("puzzle box", "puzzle-box-textures", "puzzle-box_", puzzleBoxTextures);
  co_await engine::WaitUntil{[this] { return cutDB->Ready; }};
  EnterMenu(CreateMainMenu());
  started_ = true;
}

// Loads one texture per series, in sequence. For an id "x" the first pass reads
// "series-box-textures/series-box_x.ktx2" below assetFolder. A failed load is logged and skipped,
// leaving the map without a new entry for that series while the rest go on. The map is held by
// reference across frames and must outlive the routine.
engine::Routine MenuSystem::LoadTextures(const char* kind, const char* folder, const char* prefix, TextureMap& into) {
  // The catalogue may change while a pass waits for its loads: the pass goes over a copy.
  const std::vector<SeriesInfo> series = modelDB->seriesInfos;
  for (const SeriesInfo& s : series) {
    const std::string path = std::string(folder) + "/" + prefix + s.id + ".ktx2";
    world().log().Info("[MenuSystem] Trying to load {0} texture for '{1}' from {2}", kind, s.id, path);
    std::filesystem::path file = assetFolder / path;
    // Reading and decoding happen in a submitted task that captures copies only, while the routine
    // checks once per frame whether it is done.
    auto load = world().tasks().Submit([file, path]() -> engine::TexturePtr {
      std::optional<std::string> bytes = engine::os::ReadFile(file);
      if (!bytes) return nullptr;
      ForcedASTCKtxTexture reader;
      engine::TexturePtr texture = reader.Load(*bytes, path);
      return texture;
    });
    while (!load.IsDone()) co_await engine::NextFrame{};
    engine::TexturePtr texture;
    // An exception from the load ends up as a null texture, the same as an unreadable file, so one
    // bad file cannot stop start-up.
    try {
      texture = load.Get();
    } catch (const std::exception&) {
      texture = nullptr;
    }
    if (!texture) {
      world().log().Error("[MenuSystem] Failed to load texture from {0}", path);
      continue;
    }
    world().log().Info("[MenuSystem] Loaded texture: graphicsFormat={0}", texture->hasAlpha ? "RGBA8_SRGB" : "RGB8_SRGB");
    texture->filterMode = engine::FilterMode::Trilinear;
    texture->anisoLevel = 2;
    into[s.id] = std::move(texture);
  }
}

void MenuSystem::Update() {
  // Without a VR runtime or a connected left controller, menuButtonDown keeps the value it already
  // has.
  if (auto* vr = world().GetSystem<engine::VrRuntime>(); vr && vr->isConnected(engine::Hand::Left))
    menuButtonDown = vr->GetButton(engine::VrButton::Start, engine::Hand::Left);
  // Acts on the change from up to down: the frames up, down, down, up give one press, however long
  // the button is held.
  if (menuButtonDown) {
    if (!menuButtonWasDown) OnMenuButtonPressed();
    menuButtonWasDown = true;
  } else {
    menuButtonWasDown = false;
  }
  PuzzleLoader* loader = puzzleLoader.get();
  const bool playing = loader && loader->enabled();
  // A hidden menu with no puzzle running means the puzzle has ended. The top menu is rebuilt as
  // well as shown, so that it reflects what changed in the meantime.
  if (!menuVisible && !playing && !menuStack_.empty()) {
    ShowMenu(true);
    RebuildLastMenu();
  }
  // Runs last, so a retry that hides the menu and enables the loader has done both before the
  // check above sees them in the next frame.
  RetryCurrentAction();
}

// The first case that applies wins: leave a running puzzle, else close a submenu, else try the
// shortcuts. A guest leaves the room before ExitPuzzle raises LocationChanged.
void MenuSystem::OnMenuButtonPressed() {
  PuzzleLoader* loader = puzzleLoader.get();
  if (loader && loader->enabled()) {
    if (loader->multiplayerMode == MultiplayerMode::Guest && multiplayerState) multiplayerState->LeaveRoom();
    ExitPuzzle();
    return;
  }
  if (menuStack_.size() > 1) {
    ExitMenu();
    return;
  }
  // The test shortcuts at the bottom of the stack: A, B and both triggers of the right hand
  // together play the campaign; A alone reloads.
  auto* vr = world().GetSystem<engine::VrRuntime>();
  if (!vr) return;
  using engine::Hand;
  using engine::VrButton;
  const bool a = vr->GetButton(VrButton::One, Hand::Right), b = vr->GetButton(VrButton::Two, Hand::Right);
  const bool triggers = vr->indexTrigger(Hand::Right) > 0.5f && vr->handTrigger(Hand::Right) > 0.5f;
  // Tested before A alone, since the combination includes A and would otherwise reload.
  if (a && b && triggers) {
    if (playCampaignShortcut) playCampaignShortcut();
  } else if (a) {
    Reload();
  }
}

// ---- stack

void MenuSystem::EnterMenu(std::unique_ptr<MenuState> state) {
  // The entry holds both the state and its subscription, so the two go together. It is pushed
  // before Open, so the menu is already on the stack while it builds its objects.
  OpenMenu open;
  open.state = std::shared_ptr<MenuState>(std::move(state));
  MenuState* raw = open.state.get();
  open.selected = raw->ItemSelected.Subscribe(
      [this](MenuState& s, MenuState::Action action) { OnItemSelected(s, action); });
  menuStack_.push_back(std::move(open));
  raw->Open();
}

void MenuSystem::ExitMenu() {
  // The bottom menu stays, so there is something left to show when a puzzle ends.
  if (menuStack_.size() <= 1) return;
  // The entry is moved out and popped before Close, so code that Close triggers finds the stack
  // without this menu, while the local keeps the state alive until Close returns.
  OpenMenu top = std::move(menuStack_.back());
  menuStack_.pop_back();
  top.selected.Reset();
  top.state->Close();
}

// On a stack of main, series and model menus, returning to the series menu closes only the model
// menu. A state that is not on the stack unwinds everything down to the bottom menu.
void MenuSystem::ReturnToState(const MenuState* state) {
  while (menuStack_.size() > 1 && menuStack_.back().state.get() != state) ExitMenu();
}

void MenuSystem::RebuildLastMenu() {
  if (menuStack_.empty()) return;
  // Holds a share of the state so that it survives if Close or Open changes the stack.
  std::shared_ptr<MenuState> top = menuStack_.back().state;
  top->Close();
  top->Open();
}

void MenuSystem::OnItemSelected(MenuState& state, const MenuState::Action& itemAction) {
  // The selected menu stays alive for its action even when the action closes it.
  std::shared_ptr<MenuState> keep;
  for (auto& m : menuStack_)
    if (m.state.get() == &state) keep = m.state;
  // The action is copied because the one passed in may belong to an object that closing the menus
  // above destroys.
  MenuState::Action action = itemAction;
  // Cancelling comes before the action, since the action may install a retry of its own that must
  // survive. Unwinding also comes first, so a menu the action enters lands directly above the one
  // that was selected.
  CancelRetry();
  ReturnToState(&state);
  if (action) action();
}

std::unique_ptr<MenuState> MenuSystem::CreateMainMenu() {
  return std::make_unique<MainMenuState>(*this, *menuRenderer, mainMenuContainer.get(), miscMenuContainer.get(),
                                         menuItemTemplate, menuItemNarrowTemplate, seriesBoxTemplate,
                                         campaignPuzzleBoxTemplate, seriesTextures, modelDB, cutDB, profileDB,
                                         *roomStatus_, multiplayerMenuItemTemplate);
}

void MenuSystem::ShowMenu(bool show) {
  // Only visibility changes here; the stack and the built menus stay as they are.
  menuVisible = show;
  if (engine::Node* c = containersContainer.get()) c->SetActive(show);
}

// ---- retry

void MenuSystem::RetryCurrentAction() {
  if (!actionToRetry) return;
  // Runs a copy, because the action may replace actionToRetry and so destroy the callable while it
  // is executing.
  std::function<bool()> f = actionToRetry;
  // An action that installs another one while it runs keeps that one pending.
  const uint64_t generation = retryGeneration_;
  const bool again = f();
  // For example, JoinPuzzle's action calls LoadPuzzle, which installs its own retry, and then
  // returns false. The generation no longer matches, so the new action is kept instead of being
  // cleared.
  if (!again && retryGeneration_ == generation) actionToRetry = nullptr;
}

// Meant to be called repeatedly from a retry: a negative progress starts the download and gives
// false, 0.5 gives false without starting another, and exactly 1 gives true.
bool MenuSystem::EnsureModelIsAvailable(const std::string& modelId) {
  const float p = modelDB->GetDownloadProgress(modelId);
  if (p < 0.f) {
    modelDB->StartDownload(modelId);
    return false;
  }
  return p == 1.f;
}

// ---- audio

void MenuSystem::SetAudioLevels(const std::string& snapshotName) {
  // Audio is optional: no mixer means nothing happens, and an unknown snapshot name only logs a
  // warning.
  if (!audioMixer) return;
  world().log().Info("[MenuSystem] Setting audio levels to '{0}'", snapshotName);
  if (engine::AudioMixerSnapshot* s = audioMixer->FindSnapshot(snapshotName))
    s->TransitionTo(1.f);
  else
    world().log().Warning("[MenuSystem] Audio snapshot '{0}' not found on AudioMixer!", snapshotName);
}

void MenuSystem::OnMultiplayerStarted() {
  world().log().Info("[MenuSystem] Multiplayer started");
  SetAudioLevels("Multiplayer");
}

void MenuSystem::OnMultiplayerEnded() {
  world().log().Info("[MenuSystem] Multiplayer ended");
  SetAudioLevels("Default");
}

// ---- MenuActions

void MenuSystem::EnterSeriesMenu(const SeriesInfo& seriesInfo, engine::Node* openingItem) {
  // If the series has no loaded texture, Lookup passes null and the menu is still entered.
  EnterMenu(std::make_unique<SeriesMenuState>(*this, *menuRenderer, seriesMenuContainer.get(), ModelButtonTemplate,
                                              modelDB, cutDB, seriesInfo, openingItem,
                                              Lookup(modelButtonTextures, seriesInfo.id)));
}

void MenuSystem::EnterModelMenu(const ModelInfo& modelInfo) {
  // Returning true asks for another try in the next frame, so the menu opens once the download
  // reaches 1. The model info is captured by value because that may be many frames after this
  // call, and selecting something else meanwhile cancels it.
  RetryUntilNewAction([this, modelInfo] {
    if (!EnsureModelIsAvailable(modelInfo.id)) return true;
    EnterMenu(std::make_unique<ModelMenuState>(*this, *menuRenderer, modelMenuContainer.get(), menuItemTemplate,
                                               puzzleBoxTemplate, cutDB, profileDB, modelInfo,
                                               Lookup(puzzleBoxTextures, modelInfo.seriesId)));
    return false;
  });
}

void MenuSystem::EnterCutMenu(const ModelInfo& modelInfo, const CutInfo& cutInfo) {
  EnterMenu(std::make_unique<CutMenuState>(*this, *menuRenderer, puzzleMenuContainer.get(), menuItemTemplate,
                                           modelInfo, cutInfo));
}

void MenuSystem::EnterMultiplayerMenu() {
  EnterMenu(std::make_unique<MultiplayerMenuState>(*this, *menuRenderer, multiplayerMenuContainer.get(),
                                                   multiplayerSubMenuItemTemplate, *roomStatus_));
}

void MenuSystem::EnterJoinRoomMenu() {
  EnterMenu(std::make_unique<JoinRoomMenuState>(*this, joinMultiplayerMenuContainer.get(), multiplayerJoinMenuTemplate));
}

void MenuSystem::OpenCredits() {
  const std::string url = ContentSettings::Of(world()).webSiteUrl;
  // The opener, URL and world pointer are copied into the routine, so it does not reach back into
  // this object. An empty opener and a failed open are logged alike.
  auto open = openUrl;
  engine::World* w = &world();
  StartRoutine(CoroutineUtils::RunWithCameraDisabled(world(), Once([open, url, w] {
    if (!open || !open(url)) w->log().Error("[MenuSystem] Could not open {0}", url);
  })));
}

void MenuSystem::Reload() { world().scenes().ReloadMainScene(); }

void MenuSystem::LoadPuzzle(const CutInfo& cutInfo) {
  // A connected player who picks a puzzle hosts it; JoinPuzzle passes Guest to the other overload
  // instead.
  const bool inRoom = multiplayerState && multiplayerState->Connected();
  LoadPuzzle(cutInfo, inRoom ? MultiplayerMode::Host : MultiplayerMode::None);
}

void MenuSystem::LoadPuzzle(const CutInfo& cutInfo, MultiplayerMode multiplayerMode) {
  // The request for the cut is made once, outside the retry, which only polls for the result. A
  // failure is logged here and does not end the retry.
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
    // The order matters: while the cut is missing the condition stops at its first half, so the
    // model's download is not requested until the cut is on the device.
    if (!cutDB->IsCutAvailable(cutInfo.id) || !EnsureModelIsAvailable(cutInfo.modelId)) return true;
    const ModelInfo& modelInfo = modelDB->GetById(cutInfo.modelId);
    world().log().Info("[MenuSystem] Loading {0}/{1}", modelInfo.name, cutInfo.name);
    HideMenu();
    PuzzleLoader* loader = puzzleLoader.get();
    if (!loader) return false;
    // The catalogue's record carries the cut file's place on the device.
    const CutInfo& current = cutDB->Get(cutInfo.id);
    loader->SetModelInfo(modelInfo);
    loader->SetCutInfo(current);
    loader->cuttingMode = false;
    loader->multiplayerMode = multiplayerMode;
    // Enabled last, after the model, cut and modes are set, because an enabled loader counts as a
    // running puzzle everywhere in this class.
    loader->SetEnabled(true);
    // Only a host announces the new location; a guest or a solo player raises nothing here.
    if (multiplayerMode == MultiplayerMode::Host) LocationChanged.Invoke(cutInfo.id);
    return false;
  });
}

void MenuSystem::LoadModelForCutting(const ModelInfo& modelInfo, const CutInfo* cutInfo) {
  world().log().Info("[MenuSystem] Loading {0} ({1}) for cutting", modelInfo.id, modelInfo.name);
  // If there is no loader, the next Update finds the menu hidden with nothing playing and shows it
  // again.
  ShowMenu(false);
  PuzzleLoader* loader = puzzleLoader.get();
  if (!loader) return;
  loader->SetModelInfo(modelInfo);
  // The cut is passed on as a pointer and may be null, unlike in LoadPuzzle, which passes a
  // catalogue record.
  loader->SetCutInfo(cutInfo);
  loader->cuttingMode = true;
  loader->SetEnabled(true);
}

void MenuSystem::DeleteCut(const CutInfo& cutInfo) {
  world().log().Info("[MenuSystem] Deleting cut {0}", cutInfo.id);
  // The cut is deleted first, then the top menu closes, and rebuilding the menu beneath makes it
  // read the catalogue without the deleted cut.
  cutDB->Delete(cutInfo.id);
  ExitMenu();
  RebuildLastMenu();
}

void MenuSystem::CreateRoom() {
  // The submenus close first, so the player is back at the main menu while the room is being
  // created. Without multiplayer that is all that happens.
  ReturnToState<MainMenuState>();
  if (multiplayerState) StartRoutine(multiplayerState->CreateRoom());
}

void MenuSystem::JoinRoom(const std::string& roomCode) {
  ReturnToState<MainMenuState>();
  if (multiplayerState) StartRoutine(multiplayerState->JoinWithRoomCode(roomCode));
}

void MenuSystem::LeaveRoom() {
  ReturnToState<MainMenuState>();
  if (multiplayerState) multiplayerState->LeaveRoom();
}

// ---- navigation for the room

std::string MenuSystem::GetCurrentTargetLocation() const {
  PuzzleLoader* loader = puzzleLoader.get();
  // Gives the same values that LocationChanged announces: a cut id while a puzzle is running,
  // kMenu otherwise.
  if (loader && loader->enabled()) return loader->cutId;
  return kMenu;
}

void MenuSystem::ExitPuzzle() {
  // This only requests the unload. The menu reappears from Update once the loader is no longer
  // enabled, whereas the location change is announced at once.
  if (PuzzleLoader* loader = puzzleLoader.get()) loader->RequestPuzzleUnload();
  LocationChanged.Invoke(kMenu);
}

void MenuSystem::JoinPuzzle(const std::string& puzzleId) {
  PuzzleLoader* loader = puzzleLoader.get();
  // A running puzzle has to go first. The retry below waits until the loader is no longer enabled
  // before it looks up and loads the new one.
  if (loader && loader->enabled()) {
    world().log().Info("[MenuSystem] requesting unload");
    loader->RequestPuzzleUnload();
  }
  RetryUntilNewAction([this, puzzleId] {
    world().log().Info("[MenuSystem] joining {0}", puzzleId);
    PuzzleLoader* l = puzzleLoader.get();
    if (l && l->enabled()) {
      world().log().Info("[MenuSystem] retrying");
      return true;
    }
    const CutInfo* cutInfo = cutDB->Find(puzzleId);
    if (!cutInfo) {
      // The catalogue does not know the room's puzzle: tried again every frame until another
      // selection replaces this action.
      world().log().Error("[MenuSystem] No Cut found with id '{0}'", puzzleId);
      return true;
    }
    world().log().Info("[MenuSystem] calling LoadPuzzle");
    LoadPuzzle(*cutInfo, MultiplayerMode::Guest);
    return false;
  });
}

}  // namespace gildrave
