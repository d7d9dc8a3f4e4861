/*
 * Raises ItemSelected with a selection's action, or with one that exits the menu.
 */
#include "menus/menu_state.h"

#include "menus/menu_actions.h"

namespace gildrave {

void MenuState::ItemAction(Action action) {
  if (ItemSelected.empty()) return;
  ItemSelected.Invoke(*this, std::move(action));
}

void MenuState::ExitAction() {
  if (ItemSelected.empty()) return;
  // The exit action captures the address of menuActions, not this state.
  MenuActions* actions = &menuActions;
  ItemSelected.Invoke(*this, [actions] { actions->ExitMenu(); });
}

}  // namespace gildrave
