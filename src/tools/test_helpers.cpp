/*
 * Helpers that drive the game from tools and tests: they select menu items by label, press the
 * menu button, start the auto player, reset the profile and play the campaign unattended. Anything
 * delayed runs as a routine on one helper node that is created on first use and survives scene
 * changes. The campaign is a step that looks at the current state, does one thing and schedules
 * itself again.
 */
#include "tools/test_helpers.h"

#include "content/profile_db.h"
#include "interaction/gd_grabber.h"
#include "menus/box_components.h"
#include "menus/menu_item.h"
#include "menus/menu_system.h"
#include "platform/engine/node.h"
#include "platform/render/components.h"
#include "puzzle_loader/puzzle_loader.h"
#include "tools/auto_player.h"
#include "tools/solve_session.h"
#include "tools/text_pattern.h"

#include <glm/glm.hpp>

namespace gildrave {

using Behaviour = TestHelpers::TestHelpersBehaviour;

// Matches the node's name as well as the component, and creates the node only when there is none,
// so repeated calls share one instance.
Behaviour& Behaviour::Get(engine::World& world) {
  for (Behaviour* b : world.FindAll<Behaviour>(true))
    if (b->node().name == TestHelpers::kObjectName) return *b;
  engine::Node* node = world.CreateNode(TestHelpers::kObjectName);
  world.scenes().DontDestroyOnLoad(*node);
  return *node->AddComponent<Behaviour>();
}

void Behaviour::RunAfter(float seconds, std::function<void()> action) {
  StartRoutine(DoRunAfter(seconds, std::move(action)));
}

// Takes the action by value, so the routine owns it across the wait; a reference would dangle once
// RunAfter returned. An empty action is allowed.
engine::Routine Behaviour::DoRunAfter(float seconds, std::function<void()> action) {
  co_await engine::WaitSeconds{seconds};
  if (action) action();
}

std::vector<MenuItem*> TestHelpers::MenuItems(engine::World& world) { return world.FindAll<MenuItem>(); }

bool TestHelpers::GrabItem(engine::World& world, const std::string& pattern) {
  return Grab(world, pattern, MenuItems(world));
}

// The last match wins, as the loop does not stop at the first: if the second and fifth labels
// match, the fifth item is selected. A bad pattern, no match or an exception, also one from
// Select, is logged and gives false.
bool TestHelpers::Grab(engine::World& world, const std::string& pattern, const std::vector<MenuItem*>& items) {
  try {
    std::string error;
    const std::optional<TextPattern> expression = TextPattern::Compile(pattern, error);
    if (!expression) {
      world.log().Error("[TestHelpers] Could not grab an item matching '{0}': {1}", pattern, error);
      return false;
    }
    MenuItem* chosen = nullptr;
    for (MenuItem* item : items) {
      if (!item->HasLabel()) continue;
      if (expression->Search(item->Label())) chosen = item;
    }
    if (!chosen) {
      world.log().Error("[TestHelpers] No menu item with a label matching '{0}'", pattern);
      return false;
    }
    chosen->Select();
    return true;
  } catch (const std::exception& e) {
    world.log().Error("[TestHelpers] Could not grab an item matching '{0}': {1}", pattern, e.what());
    return false;
  }
}

void TestHelpers::MenuButton(engine::World& world) {
  MenuSystem* menus = world.FindFirst<MenuSystem>();
  if (!menus) {
    world.log().Error("[TestHelpers] There is no menu system");
    return;
  }
  menus->menuButtonHeldByTools = true;
  // The menu system may be destroyed during the delay, so the callback holds a Ref and tests it
  // instead of keeping the raw pointer.
  engine::Ref<MenuSystem> ref = menus;
  RunAfter(world, 0.1f, [ref] {
    if (MenuSystem* m = ref.get()) m->menuButtonHeldByTools = false;
  });
}

// All three nodes are looked up before anything is added, so a missing one leaves the rig
// unchanged.
void TestHelpers::StartAutoPlayer(engine::World& world) {
  engine::Node* rig = world.FindNode("GDCameraRig");
  engine::Node* left = world.FindNode("CustomHandLeft");
  engine::Node* right = world.FindNode("CustomHandRight");
  if (!rig || !left || !right) {
    world.log().Error("[TestHelpers] The camera rig or a hand is missing");
    return;
  }
  auto* player = rig->AddComponent<AutoPlayer>();
  player->movementPerFrame = 0.1f;
  player->leftGrabber = left->GetComponent<GDGrabber>();
  player->rightGrabber = right->GetComponent<GDGrabber>();
}

void TestHelpers::RunAfter(engine::World& world, float seconds, std::function<void()> action) {
  Behaviour::Get(world).RunAfter(seconds, std::move(action));
}

void TestHelpers::PlayCampaign(engine::World& world) { CampaignStep(world); }

// With no player and an enabled loader it asks for an unload. With no player otherwise, it selects
// a puzzle box and starts a player. While a player exists it only adjusts the speed. The player
// removes itself when done, which leads back to the first case.
void TestHelpers::CampaignStep(engine::World& world) {
  PuzzleLoader* loader = world.FindFirst<PuzzleLoader>(true);
  AutoPlayer* player = world.FindFirst<AutoPlayer>();
  if (loader && loader->enabled() && !player) {
    // Only a request: the next box is chosen in a later step, once the loader is no longer
    // enabled.
    loader->RequestPuzzleUnload();
  } else if (!player) {
    GrabItem<CampaignPuzzleBox>(world, ".*");
    StartAutoPlayer(world);
  } else if (engine::Node* model = loader ? loader->model() : nullptr) {
    // Models come in their own units: the hand moves in proportion to the model's size (a model
    // about a metre across keeps 0.1 metres per frame).
    player->movementPerFrame =
        ScaleForModel(glm::length(engine::RendererBounds(*model, *model).size())).movementPerFrame;
  }
  engine::World* w = &world;
  // Scheduled whichever branch ran, so the campaign has no end of its own. The call returns at
  // once, so the steps do not nest.
  RunAfter(world, kCampaignStepSeconds, [w] { CampaignStep(*w); });
}

void TestHelpers::ResetProfile(engine::World& world) {
  MenuSystem* menus = world.FindFirst<MenuSystem>();
  if (!menus) {
    world.log().Error("[TestHelpers] There is no menu system");
    return;
  }
  // Reset comes before Reload, so the menus reload against the profile as it is after the reset.
  // Without a profile database they are still reloaded.
  if (menus->profileDB) menus->profileDB->Reset();
  menus->Reload();
}

}  // namespace gildrave
