#pragma once
// MenuSystem: the scene component that owns the game's menus. It keeps the stack of menu states
// (the main menu at the bottom, never popped), shows and hides the whole menu area, reads the
// controller's menu button, unwinds the stack to the state of a selected item before running its
// action, retries one pending action every frame until its downloads are there, and tells the
// shared location where the player is. It implements every menu action (MenuActions). Beside it,
// components of their own load the box textures (BoxTextures), switch the audio mix with the room
// (RoomAudioMix) and give the test shortcuts (tools/test_shortcuts.h, on MenuButtonAtTheBottom).
//
// Start-up: the catalogues' Init routines run side by side, the profile is loaded; once the model
// catalogue is ready and the box textures are loaded, and the cut catalogue is ready, the main
// menu is entered, and the next frame shows it.
//
// Scene values are set before the component wakes (build its node inactive, set them, activate).
//
// Section index: scene values / MenuActions / navigation for the room / machinery / state.
#include "content/model_info.h"
#include "menus/main_menu_state.h"
#include "menus/menu_actions.h"
#include "menus/menu_renderer.h"
#include "menus/menu_scene.h"
#include "menus/menu_state.h"
#include "menus/room_status.h"
#include "multiplayer/location_navigator.h"
#include "multiplayer/multiplayer_mode.h"
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/engine/routine.h"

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

class BoxTextures;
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
  MenuContainers containers;
  MenuTemplates templates;
  engine::Ref<BoxTextures> boxTextures;  // may be empty: plain boxes
  float margin = 0.1f;
  float rowSpacing = 0.2f;
  float itemSpacing = 0.1f;
  float panelMargin = 0.05f;
  float titleSpacing = 0.2f;
  engine::Ref<PuzzleLoader> puzzleLoader;
  engine::Ref<engine::Realtime> realtime;  // may be empty: no rooms
  // Held in this frame: the left controller's button while it is connected, or the tools' press.
  bool menuButtonDown = false;
  // Held by the test tools (TestHelpers::MenuButton, a script's menu-button line); counts as well
  // as the controller's own button, so that a script presses it on a headset too.
  bool menuButtonHeldByTools = false;
  // Opens the game's web site (default: the desktop's browser).
  std::function<bool(const std::string& url)> openUrl;
  // Ends the game; when set (the desktop, where nothing else quits it) the main menu has a
  // "Quit" item.
  std::function<void()> quit;
  // The menu button pressed at the bottom of the stack, where it has nothing to close.
  engine::Event<> MenuButtonAtTheBottom;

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
    actionToRetry_ = nullptr;
    ++retryGeneration_;
  }
  void RetryUntilNewAction(std::function<bool()> action) {
    actionToRetry_ = std::move(action);
    ++retryGeneration_;
  }
  bool EnsureModelIsAvailable(const std::string& modelId);
  void OnItemSelected(MenuState& state, const MenuState::Action& itemAction);

  // The open menus, bottom first.
  size_t menuDepth() const { return menuStack_.size(); }
  MenuState* topMenu() const { return menuStack_.empty() ? nullptr : menuStack_.back().state.get(); }
  MenuState* menuAt(size_t index) const { return menuStack_.at(index).state.get(); }
  // What the menus show of the room (always answers, also without rooms).
  const RoomStatus& roomStatus() const { return *roomStatus_; }
  // The start-up routine has entered the main menu.
  bool started() const { return started_; }
  // The menu area is shown.
  bool menuVisible() const { return menuVisible_; }
  // An action waits for its downloads and is tried again each frame.
  bool retrying() const { return static_cast<bool>(actionToRetry_); }
  // The room connection's state (nullptr without rooms).
  MultiplayerState* multiplayerState() const { return multiplayerState_.get(); }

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
  void OnMenuButtonPressed();
  const TextureMap& Textures(const TextureMap& (BoxTextures::*which)() const) const;

  // ---- state
  bool menuButtonWasDown_ = true;  // a button held at start is ignored until released
  bool menuVisible_ = false;
  std::unique_ptr<MenuRenderer> menuRenderer_;
  std::function<bool()> actionToRetry_;
  std::unique_ptr<MultiplayerState> multiplayerState_;
  std::vector<OpenMenu> menuStack_;
  std::unique_ptr<RoomStatus> roomStatus_;
  bool started_ = false;
  uint64_t retryGeneration_ = 0;
};

}  // namespace gildrave
