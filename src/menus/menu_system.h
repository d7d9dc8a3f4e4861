#pragma once
// MenuSystem: the scene component that owns the game's menus. It keeps the stack of menu states
// (the main menu at the bottom, never popped), shows and hides the whole menu area, reads the
// controller's menu button, unwinds the stack to the state of a selected item before running its
// action, retries one pending action every frame until its downloads are there, loads the box
// textures at start-up, switches the audio mix with the room, and tells the shared location where
// the player is. It implements every menu action (MenuActions).
//
// Start-up: the catalogues' Init routines run side by side, the profile is loaded; once the model
// catalogue is ready the three box-texture passes run one after the other; once the cut
// catalogue is ready the main menu is entered, and the next frame shows it.
//
// Scene values are set before the component wakes (build its node inactive, set them, activate).
//
// Section index: scene values / state / MenuActions / navigation for the room / machinery.
#include "content/model_info.h"
#include "menus/main_menu_state.h"
#include "menus/menu_actions.h"
#include "menus/menu_renderer.h"
#include "menus/menu_state.h"
#include "menus/room_status.h"
#include "multiplayer/location_navigator.h"
#include "multiplayer/multiplayer_mode.h"
#include "platform/audio/audio_mixer.h"
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/engine/routine.h"
#include "platform/render_data/material.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace engine {
class Node;
class Realtime;
}  // namespace engine

namespace gildrave {

class CutDB;
class ModelDB;
class MultiplayerState;
class ProfileDB;
class PuzzleLoader;
struct CutInfo;

class MenuSystem : public LocationNavigator, public MenuActions {
 public:
  // ---- scene values
  std::shared_ptr<ModelDB> modelDB;
  std::shared_ptr<CutDB> cutDB;
  std::shared_ptr<ProfileDB> profileDB;
  engine::Ref<engine::Node> containersContainer;  // shows and hides every menu at once
  engine::Ref<engine::Node> mainMenuContainer;
  engine::Ref<engine::Node> seriesMenuContainer;  // where an opened series box flies to
  engine::Ref<engine::Node> miscMenuContainer;
  engine::Ref<engine::Node> modelMenuContainer;
  engine::Ref<engine::Node> puzzleMenuContainer;
  engine::Ref<engine::Node> multiplayerMenuContainer;
  engine::Ref<engine::Node> joinMultiplayerMenuContainer;
  std::string menuBackgroundTemplate;
  std::string menuItemTemplate;
  std::string menuItemNarrowTemplate;
  std::string seriesBoxTemplate;
  std::string multiplayerMenuItemTemplate;
  std::string multiplayerSubMenuItemTemplate;
  std::string multiplayerJoinMenuTemplate;
  TextureMap seriesTextures;
  TextureMap puzzleBoxTextures;
  TextureMap modelButtonTextures;
  std::string ModelButtonTemplate;
  std::string puzzleBoxTemplate;
  std::string campaignPuzzleBoxTemplate;
  float margin = 0.1f;
  float rowSpacing = 0.2f;
  float itemSpacing = 0.1f;
  float panelMargin = 0.05f;
  float titleSpacing = 0.2f;
  engine::Ref<PuzzleLoader> puzzleLoader;
  engine::Ref<engine::Realtime> realtimeInstance;  // may be empty: no rooms
  // Held in this frame; overwritten from the left controller while it is connected.
  bool menuButtonDown = false;
  engine::AudioMixerPtr audioMixer;  // may be empty
  // The built-in read-only asset folder with the box textures (default: the app's asset folder).
  std::filesystem::path assetFolder;
  // Opens the game's web site (default: the desktop's browser).
  std::function<bool(const std::string& url)> openUrl;
  // The menu-button shortcut at the bottom of the stack that plays the campaign (set by whoever
  // provides the test helpers).
  std::function<void()> playCampaignShortcut;

  // ---- state
  bool menuButtonWasDown = true;  // a button held at start is ignored until released
  bool menuVisible = false;
  std::unique_ptr<MenuRenderer> menuRenderer;
  std::function<bool()> actionToRetry;
  std::unique_ptr<MultiplayerState> multiplayerState;

  MenuSystem();
  ~MenuSystem() override;

  // ---- MenuActions
  void EnterSeriesMenu(const SeriesInfo& seriesInfo, engine::Node* openingItem) override;
  void EnterModelMenu(const ModelInfo& modelInfo) override;
  void EnterCutMenu(const ModelInfo& modelInfo, const CutInfo& cutInfo) override;
  void EnterMultiplayerMenu() override;
  void EnterJoinRoomMenu() override;
  void ExitMenu() override;
  void OpenCredits() override;
  void Reload() override;
  void LoadPuzzle(const CutInfo& cutInfo) override;
  void LoadModelForCutting(const ModelInfo& modelInfo, const CutInfo* cutInfo) override;
  void DeleteCut(const CutInfo& cutInfo) override;
  void CreateRoom() override;
  void JoinRoom(const std::string& roomCode) override;
  void LeaveRoom() override;

  // ---- navigation for the room
  std::string GetCurrentTargetLocation() const override;
  void JoinPuzzle(const std::string& puzzleId) override;
  void ExitPuzzle() override;

  // ---- machinery
  void LoadPuzzle(const CutInfo& cutInfo, MultiplayerMode multiplayerMode);
  void EnterMenu(std::unique_ptr<MenuState> state);
  void ReturnToState(const MenuState* state);
  template <typename T>
  void ReturnToState() {
    while (menuStack_.size() > 1 && !dynamic_cast<T*>(menuStack_.back().state.get())) ExitMenu();
  }
  void RebuildLastMenu();
  std::unique_ptr<MenuState> CreateMainMenu();
  void ShowMenu(bool show);
  void HideMenu() { ShowMenu(false); }
  void RetryCurrentAction();
  void CancelRetry() {
    actionToRetry = nullptr;
    ++retryGeneration_;
  }
  void RetryUntilNewAction(std::function<bool()> action) {
    actionToRetry = std::move(action);
    ++retryGeneration_;
  }
  bool EnsureModelIsAvailable(const std::string& modelId);
  void OnItemSelected(MenuState& state, const MenuState::Action& itemAction);
  void SetAudioLevels(const std::string& snapshotName);
  void OnMultiplayerStarted();
  void OnMultiplayerEnded();

  // The open menus, bottom first.
  size_t menuDepth() const { return menuStack_.size(); }
  MenuState* topMenu() const { return menuStack_.empty() ? nullptr : menuStack_.back().state.get(); }
  MenuState* menuAt(size_t index) const { return menuStack_.at(index).state.get(); }
  // What the menus show of the room (always answers, also without rooms).
  const RoomStatus& roomStatus() const { return *roomStatus_; }
  // The start-up routine has entered the main menu.
  bool started() const { return started_; }

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

 private:
  struct OpenMenu {
    std::shared_ptr<MenuState> state;
    engine::Subscription selected;
  };
  engine::Routine StartUp();
  engine::Routine LoadTextures(const char* kind, const char* folder, const char* prefix, TextureMap& into);
  void OnMenuButtonPressed();
  void StartRoutineOf(engine::Routine routine);

  std::vector<OpenMenu> menuStack_;
  std::unique_ptr<RoomStatus> roomStatus_;
  engine::Subscription started_sub_, ended_sub_;
  bool started_ = false;
  uint64_t retryGeneration_ = 0;
};

}  // namespace gildrave
