#pragma once
// TestHelpers: drives the game without a person in the headset: selects menu items by label,
// presses the menu button, starts the auto player, runs actions after a delay, plays the
// campaign for ever (select the campaign box, let the auto player solve, go back to the menu,
// again), and resets the profile. Everything acts on one world. Delayed actions run as routines
// of TestHelpersBehaviour on the "TestHelpers" object, which survives scene loads (so the
// campaign loop survives a reload).
#include "platform/engine/component.h"
#include "platform/engine/routine.h"
#include "platform/engine/world.h"

#include <functional>
#include <string>

namespace gildrave {

class MenuItem;

class TestHelpers {
 public:
  static constexpr const char* kObjectName = "TestHelpers";
  static constexpr float kCampaignStepSeconds = 2.f;

  class TestHelpersBehaviour : public engine::Component {
   public:
    // The behaviour of the "TestHelpers" object, made (surviving scene loads) when there is none.
    static TestHelpersBehaviour& Get(engine::World& world);
    void RunAfter(float seconds, std::function<void()> action);

   private:
    engine::Routine DoRunAfter(float seconds, std::function<void()> action);
  };

  // Selects the last menu item whose label contains a match of `pattern` (a TextPattern, RE2's
  // syntax), as a hand grab does. Any failure (no match, no label, a bad expression) is logged as
  // an error and gives false.
  static bool GrabItem(engine::World& world, const std::string& pattern);
  template <typename T>
  static bool GrabItem(engine::World& world, const std::string& pattern);
  // One press of the menu button (effective while the left controller is not connected).
  static void MenuButton(engine::World& world);
  // An auto player on the camera rig with both hands, 0.1 metres per frame.
  static void StartAutoPlayer(engine::World& world);
  static void RunAfter(engine::World& world, float seconds, std::function<void()> action);
  // Starts the campaign loop (one step every two seconds).
  static void PlayCampaign(engine::World& world);
  // Resets the profile and reloads the main scene.
  static void ResetProfile(engine::World& world);

  // The menu items in the loaded scenes, in scene order (GrabItem picks among them).
  static std::vector<MenuItem*> MenuItems(engine::World& world);

 private:
  static bool Grab(engine::World& world, const std::string& pattern, const std::vector<MenuItem*>& items);
  static void CampaignStep(engine::World& world);
};

template <typename T>
bool TestHelpers::GrabItem(engine::World& world, const std::string& pattern) {
  std::vector<MenuItem*> items;
  for (T* t : world.FindAll<T>()) items.push_back(t);
  return Grab(world, pattern, items);
}

}  // namespace gildrave
