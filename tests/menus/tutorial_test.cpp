// The tutorial panels and the scene loader, on the virtual clock.
#include "menus/tutorial_steps.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"

#include <gtest/gtest.h>

namespace gildrave {
namespace {

// Puts a timed component into a world, advances that world in fixed steps and checks which nodes
// are active or which scene is loaded. Time moves only when a test steps the world, so a check is
// placed by stepping until the clock has passed the wanted moment. The options here give a world
// one worker thread and no console.
engine::WorldOptions Quiet() {
  engine::WorldOptions o;
  o.console = false;
  o.workerThreads = 1;
  return o;
}

TEST(TutorialSteps, ShowsEachPanelFiveSecondsOnceInListOrder) {
  engine::World w(Quiet());
  engine::Node* a = w.CreateNode("A");
  engine::Node* b = w.CreateNode("B");
  auto* t = w.CreateNode("Tutorial")->AddComponent<TutorialSteps>();
  t->steps = {{a}, {b}, {a}};  // a panel listed twice is shown twice
  // Which panels are shown at 1 s, 6 s, 11 s and 16 s.
  const std::vector<std::pair<bool, bool>> expected = {{true, false}, {false, true}, {true, false}, {false, false}};
  w.Step(0.f);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    // Samples lie one second into a five-second slot, so rounding in the 0.1 s steps cannot push a
    // check across a switch: i = 2 gives 11 s, between 10 and 15, and i = 3 gives 16 s, after the
    // last panel has gone.
    const double until = 1.0 + 5.0 * static_cast<double>(i);
    while (w.time().time < until) w.Step(0.1f);
    EXPECT_EQ(a->activeSelf(), expected[i].first);
    EXPECT_EQ(b->activeSelf(), expected[i].second);
  }
}

TEST(TutorialSteps, AnEmptyListShowsNothing) {
  engine::World w(Quiet());
  engine::Node* panel = w.CreateNode("Panel");
  auto* t = w.CreateNode("Tutorial")->AddComponent<TutorialSteps>();
  (void)t;
  w.StepFrames(10);
  EXPECT_TRUE(panel->activeSelf());  // not a step: left alone
}

TEST(SceneLoader, LoadsItsSceneInPlaceOfTheCurrentOneAfterTheDelay) {
  engine::World w(Quiet());
  w.scenes().Register("Start", [](engine::World& world, engine::Scene&) {
    auto* loader = world.CreateNode("Loader")->AddComponent<SceneLoader>();
    loader->sceneName = "Next";
    loader->delay = 2.f;
  });
  w.scenes().Register("Next", [](engine::World& world, engine::Scene&) { world.CreateNode("NextRoot"); });
  w.scenes().Load("Start");
  while (w.time().time < 1.9) w.Step(0.1f);
  EXPECT_EQ(w.scenes().Find("Next"), nullptr);
  while (w.time().time < 2.3) w.Step(0.1f);
  ASSERT_NE(w.scenes().Find("Next"), nullptr);
  EXPECT_EQ(&w.scenes().active(), w.scenes().Find("Next"));
  EXPECT_NE(w.FindNode("NextRoot"), nullptr);
  // Loader was created by Start, so its absence shows that Start was replaced and not merely
  // joined by Next.
  EXPECT_EQ(w.FindNode("Loader"), nullptr);
}

}  // namespace
}  // namespace gildrave
