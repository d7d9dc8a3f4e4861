#pragma once
// TestShortcuts: the testers' shortcuts of the menu button at the bottom of the menu stack (where
// the button has nothing to close). With A, B and both triggers of the right hand held together
// it starts the test helpers' campaign loop; with A alone it reloads the main scene. It sits
// beside the menu system of the main scene.
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/engine/object.h"

namespace gildrave {

class MenuSystem;

class TestShortcuts : public engine::Component {
 public:
  // ---- scene values
  engine::Ref<MenuSystem> menuSystem;

  void Start() override;
  void OnDestroy() override;

 private:
  void OnMenuButtonAtTheBottom();

  engine::Subscription pressed_;
};

}  // namespace gildrave
