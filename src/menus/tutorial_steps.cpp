/*
 * Runs timed sequences as routines started from Start: one steps through panels, the other waits
 * and then swaps scenes. Three panels take 15 seconds.
 */
#include "menus/tutorial_steps.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"

namespace gildrave {

void TutorialSteps::Start() {
  for (Step& s : steps)
    if (engine::Node* p = s.panel.get()) p->SetActive(false);
  StartRoutine(ShowSteps());
}

engine::Routine TutorialSteps::ShowSteps() {
  for (size_t i = 0; i < steps.size(); ++i) {
    // The reference is resolved again after the wait, since the panel may have been destroyed in
    // the meantime.
    engine::Ref<engine::Node> panel = steps[i].panel;
    if (engine::Node* p = panel.get()) p->SetActive(true);
    co_await engine::WaitSeconds{kStepSeconds};
    if (engine::Node* p = panel.get()) p->SetActive(false);
  }
}

void SceneLoader::Start() { StartRoutine(LoadAfterDelay()); }

engine::Routine SceneLoader::LoadAfterDelay() {
  co_await engine::WaitSeconds{delay};
  engine::World& w = world();
  // The scene goes in place of everything loaded (what survives scene loads stays).
  for (engine::Scene* s : w.scenes().loaded())
    if (s->name() != engine::SceneManager::kDontDestroyOnLoad) w.scenes().Unload(s->name());
  // Load's result becomes the active scene, after the old ones were unloaded.
  w.scenes().SetActive(w.scenes().Load(sceneName));
}

}  // namespace gildrave
