#pragma once
// MenuState: one menu screen on the menu system's stack. Open builds its scene objects and Close
// removes them, so Close then Open rebuilds it in place. A selection never runs on the spot: the
// state raises ItemSelected with the deferred action, and the menu system first unwinds its stack
// to this state and then runs it.
#include "platform/engine/event.h"

#include <functional>

namespace gildrave {

class MenuActions;

class MenuState {
 public:
  using Action = std::function<void()>;

  virtual ~MenuState() = default;
  MenuState(const MenuState&) = delete;
  MenuState& operator=(const MenuState&) = delete;

  virtual void Open() = 0;
  virtual void Close() = 0;

  // Raised with this state and the deferred action of the selected item.
  engine::Event<MenuState&, Action> ItemSelected;

  // The renderer's item action of this state (builds a callable once; cheap to copy).
  std::function<void(Action)> ItemActionFunction() {
    return [this](Action a) { ItemAction(std::move(a)); };
  }
  std::function<void()> ExitActionFunction() {
    return [this] { ExitAction(); };
  }

 protected:
  explicit MenuState(MenuActions& menuActions) : menuActions(menuActions) {}

  // Hands the action to whoever listens (the menu system); nothing happens without a listener.
  void ItemAction(Action action);
  // An item action that exits this menu.
  void ExitAction();

  MenuActions& menuActions;
};

}  // namespace gildrave
