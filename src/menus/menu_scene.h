#pragma once
// What the menus are built into, as the main scene gives it: where each menu stands and the
// templates its items are made from.
#include "platform/engine/object.h"

#include <string>

namespace engine {
class Node;
}

namespace gildrave {

struct MenuContainers {
  engine::Ref<engine::Node> menuRoot;  // shows and hides every menu at once
  engine::Ref<engine::Node> mainMenu;
  engine::Ref<engine::Node> seriesMenu;  // where an opened series box flies to
  engine::Ref<engine::Node> miscMenu;
  engine::Ref<engine::Node> modelMenu;
  engine::Ref<engine::Node> puzzleMenu;
  engine::Ref<engine::Node> multiplayerMenu;
  engine::Ref<engine::Node> joinMultiplayerMenu;
};

// Template names (engine::Templates).
struct MenuTemplates {
  std::string background;
  std::string item;
  std::string itemNarrow;
  std::string seriesBox;
  std::string multiplayerItem;
  std::string multiplayerSubItem;
  std::string multiplayerJoinMenu;
  std::string modelButton;
  std::string puzzleBox;
  std::string campaignPuzzleBox;
};

struct MenuScene {
  MenuContainers containers;
  MenuTemplates templates;
};

}  // namespace gildrave
