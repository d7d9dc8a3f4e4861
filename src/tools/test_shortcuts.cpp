/*
 * Listens to the menu system from Start to OnDestroy and samples the right hand at each event to
 * choose the action.
 */
#include "tools/test_shortcuts.h"

#include "menus/menu_system.h"
#include "platform/engine/world.h"
#include "platform/vr/vr_runtime.h"
#include "tools/test_helpers.h"

namespace gildrave {

void TestShortcuts::Start() {
  if (MenuSystem* menus = menuSystem.get())
    pressed_ = menus->MenuButtonAtTheBottom.Subscribe([this] { OnMenuButtonAtTheBottom(); });
}

// The callback captures this, so the subscription must not outlive the component.
void TestShortcuts::OnDestroy() { pressed_.Reset(); }

void TestShortcuts::OnMenuButtonAtTheBottom() {
  auto* vr = world().GetSystem<engine::VrRuntime>();
  MenuSystem* menus = menuSystem.get();
  if (!vr || !menus) return;
  using engine::Hand;
  using engine::VrButton;
  const bool a = vr->GetButton(VrButton::One, Hand::Right), b = vr->GetButton(VrButton::Two, Hand::Right);
  const bool triggers = vr->indexTrigger(Hand::Right) > 0.5f && vr->handTrigger(Hand::Right) > 0.5f;
  // Tested first because the chord includes A; with triggers at 0.6 and 0.4 it fails, and A
  // reloads even with B held.
  if (a && b && triggers)
    TestHelpers::PlayCampaign(world());
  else if (a)
    menus->Reload();
}

}  // namespace gildrave
