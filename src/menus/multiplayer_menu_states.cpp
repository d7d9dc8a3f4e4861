/*
 * Offers the ways into and out of a room, and turns keypad presses into a four-digit join code.
 * The first menu fixes its buttons in the constructor and leaves the panel to the renderer; the
 * keypad instantiates its own template on Open, subscribes to its digit keys and destroys the copy
 * on Close. Each key press passes through ItemAction before KeyPressed adds it to the code.
 */
#include "menus/multiplayer_menu_states.h"

#include "menus/menu_actions.h"
#include "menus/menu_background.h"
#include "menus/menu_item.h"
#include "menus/room_status.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/text/label.h"

#include <memory>

namespace gildrave {

MultiplayerMenuState::MultiplayerMenuState(MenuActions& menuActions, MenuRenderer& menuRenderer,
                                           engine::Node* container, std::string menuItemTemplate,
                                           const RoomStatus& multiplayerState)
    : MenuState(menuActions), menuRenderer(menuRenderer), container(container), multiplayerState(multiplayerState) {
  // Built in the body, not the initialiser list: CreateMenuDef reads container and
  // multiplayerState, which are declared after menuDef_ and so are initialised later than it.
  menuDef_ = CreateMenuDef(menuActions, menuItemTemplate);
}

MenuRenderer::MenuDef MultiplayerMenuState::CreateMenuDef(MenuActions& menuActions,
                                                          const std::string& menuItemTemplate) {
  using Simple = MenuRenderer::SimpleButtonDef;
  MenuActions* actions = &menuActions;
  std::vector<MenuRenderer::ButtonDefPtr> buttons;
  if (multiplayerState.Connected()) {
    buttons.push_back(
        std::make_shared<Simple>(menuItemTemplate, FixedLabel("Leave room"), [actions] { actions->LeaveRoom(); }));
  } else {
    buttons.push_back(
        std::make_shared<Simple>(menuItemTemplate, FixedLabel("Create room"), [actions] { actions->CreateRoom(); }));
    buttons.push_back(std::make_shared<Simple>(menuItemTemplate, FixedLabel("Join room"),
                                               [actions] { actions->EnterJoinRoomMenu(); }));
  }
  MenuRenderer::MenuDef def;
  def.Container = container;
  def.DisableCloseButton = true;
  def.SolidBackground = false;
  def.Buttons = MenuRenderer::FixedButtons(std::move(buttons));
  return def;
}

void MultiplayerMenuState::Open() { menuRenderer.CreateMenuPanel(menuDef_, ItemActionFunction(), ExitActionFunction()); }

void MultiplayerMenuState::Close() { MenuRenderer::ClearContainer(menuDef_.Container.get()); }

JoinRoomMenuState::JoinRoomMenuState(MenuActions& menuActions, engine::Node* container, std::string menuTemplate)
    : MenuState(menuActions), menuTemplate(std::move(menuTemplate)), container(container) {}

void JoinRoomMenuState::Open() {
  engine::Node* parent = container.get();
  // Without a container nothing is built; menu_ stays empty and Close has nothing to destroy.
  if (!parent) return;
  keys_.clear();
  engine::Node* copy = parent->world().Instantiate(menuTemplate, parent);
  menu_ = copy;
  const std::string digits = kDigits;
  for (MenuItem* item : copy->GetComponentsInChildren<MenuItem>(false)) {
    if (!item->enabled() || !item->HasLabel()) continue;
    // An item labelled "X", say, is not found among the digits and gets no subscription.
    if (digits.find(item->Label()) == std::string::npos) continue;
    keys_.push_back(item->OnSelected.Subscribe([this](MenuItem& key) { OnKeySelected(key); }));
  }
  if (auto* background = copy->GetComponentInChildren<MenuBackground>(false))
    background->SetCloseButtonAction(ExitActionFunction());
  // Stays empty if the template has no text node of that name; typing then works without a
  // display.
  roomCodeLabel = nullptr;
  for (engine::Label* label : copy->GetComponentsInChildren<engine::Label>(true))
    if (label->node().name == kRoomCodeName) {
      roomCodeLabel = label;
      break;
    }
}

void JoinRoomMenuState::OnKeySelected(MenuItem& item) {
  // The label is copied so that the action does not depend on the key item still existing when it
  // runs.
  std::string key = item.Label();
  ItemAction([this, key] { KeyPressed(key); });
}

void JoinRoomMenuState::KeyPressed(const std::string& key) {
  typedRoomCode_ += key;
  // Padding and then cutting to four keeps the width fixed: "12" and key "3" give "123____", shown
  // as "123_".
  if (engine::Label* label = roomCodeLabel.get()) label->text = (typedRoomCode_ + "____").substr(0, 4);
  if (typedRoomCode_.size() == 4) {
    // Joining closes this menu; nothing of it is touched afterwards.
    std::string code = std::move(typedRoomCode_);
    // A moved-from string has no specified content, so it is emptied explicitly, and before
    // JoinRoom, after which members must not be touched.
    typedRoomCode_.clear();
    menuActions.JoinRoom(code);
  }
}

void JoinRoomMenuState::Close() {
  // The subscriptions go before the node whose items they listen to.
  keys_.clear();
  if (engine::Node* m = menu_.get()) m->world().Destroy(m);
  menu_ = nullptr;
}

}  // namespace gildrave
