#pragma once
// The two menus that lead into rooms:
// - MultiplayerMenuState: "Create room" and "Join room" outside a room, "Leave room" in one (read
//   once, when the menu state is made).
// - JoinRoomMenuState: the keypad. Keys are the items whose label is a digit; the fourth digit
//   joins the room at once. The "RoomCode" text shows the digits typed, then underscores.
#include "menus/menu_renderer.h"
#include "menus/menu_state.h"

#include <string>
#include <vector>

namespace engine {
class Label;
}

namespace gildrave {

class MenuItem;
class RoomStatus;

class MultiplayerMenuState : public MenuState {
 public:
  MultiplayerMenuState(MenuActions& menuActions, MenuRenderer& menuRenderer, engine::Node* container,
                       std::string menuItemTemplate, const RoomStatus& multiplayerState);
  void Open() override;
  void Close() override;
  const MenuRenderer::MenuDef& menuDef() const { return menuDef_; }

 private:
  MenuRenderer::MenuDef CreateMenuDef(MenuActions& menuActions, const std::string& menuItemTemplate);

  MenuRenderer& menuRenderer;
  MenuRenderer::MenuDef menuDef_;
  engine::Ref<engine::Node> container;
  const RoomStatus& multiplayerState;
};

class JoinRoomMenuState : public MenuState {
 public:
  static constexpr const char* kRoomCodeName = "RoomCode";
  static constexpr const char* kDigits = "0123456789";

  JoinRoomMenuState(MenuActions& menuActions, engine::Node* container, std::string menuTemplate);
  void Open() override;
  void Close() override;

  const std::string& typedRoomCode() const { return typedRoomCode_; }
  engine::Node* menu() const { return menu_.get(); }

 private:
  void OnKeySelected(MenuItem& item);
  void KeyPressed(const std::string& key);

  std::string menuTemplate;
  engine::Ref<engine::Node> container;
  engine::Ref<engine::Node> menu_;
  engine::Ref<engine::Label> roomCodeLabel;
  std::string typedRoomCode_;
  std::vector<engine::Subscription> keys_;
};

}  // namespace gildrave
