#pragma once
// The menu templates of the main scene: panel background (block, title, close button), menu item,
// narrow item, series box (with its opening animation and inside container), model button,
// puzzle box (closed, opened and completed state objects and a "new" sticker), campaign box,
// the multiplayer items and the room-code keypad. Every selectable item has a box collider as
// its grab point and a label, so a hand that closes on it selects it.
//
// Sizes are metres in the menu containers' frame (items fit the renderer's default cells of
// 0.1 x 0.2); items face -z, towards a player standing in front of the menus.
#include "platform/engine/world.h"

#include <memory>

namespace gildrave {

class CutDB;
class ModelDB;
class ProfileDB;

namespace menu_templates {
inline constexpr const char* kBackground = "MenuBackground";
inline constexpr const char* kItem = "MenuItem";
inline constexpr const char* kItemNarrow = "MenuItemNarrow";
inline constexpr const char* kSeriesBox = "SeriesBox";
inline constexpr const char* kModelButton = "ModelButton";
inline constexpr const char* kPuzzleBox = "PuzzleBox";
inline constexpr const char* kCampaignBox = "CampaignPuzzleBox";
inline constexpr const char* kMultiplayerItem = "MultiplayerMenuItem";
inline constexpr const char* kMultiplayerSubItem = "MultiplayerSubMenuItem";
inline constexpr const char* kJoinMenu = "MultiplayerJoinMenu";
// Length of the series box's opening animation, seconds.
inline constexpr float kSeriesBoxOpenSeconds = 0.6f;
}  // namespace menu_templates

// The data stores that the campaign box template carries.
struct MenuTemplateData {
  std::shared_ptr<ModelDB> modelDB;
  std::shared_ptr<CutDB> cutDB;
  std::shared_ptr<ProfileDB> profileDB;
};

// Registers (or replaces) the menu templates.
void RegisterMenuTemplates(engine::World& world, MenuTemplateData data);

}  // namespace gildrave
