/*
 * Checks what belongs to a scene and what happens to it on unload and reload, then covers
 * templates and text resources. A scene is registered with a builder function, and loading it runs
 * that builder to create the nodes. Unloading takes effect in the world's next step, so the tests
 * step once before they count destroyed components or look for nodes.
 */
#include "platform/engine/world.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

namespace {

using engine::Node;
using engine::World;

World MakeWorld() {
  engine::WorldOptions o = gildrave::testing::QuietWorldOptions(1);
  return World(o);
}

// Adds to a counter owned by the test, so destruction can still be counted after the component
// itself is gone.
class Counted : public engine::Component {
 public:
  explicit Counted(int& destroyed) : destroyed_(destroyed) {}
  void OnDestroy() override { ++destroyed_; }

 private:
  int& destroyed_;
};

TEST(Scenes, UnloadDestroysExactlyItsRoots) {
  World w = MakeWorld();
  int destroyed = 0;
  w.scenes().Register("Menu", [&](World& world, engine::Scene&) {
    Node* root = world.CreateNode("MenuRoot");
    world.CreateNode("Panel", root)->AddComponent<Counted>(destroyed);
  });
  w.scenes().Register("Forest", [&](World& world, engine::Scene&) {
    world.CreateNode("Tree")->AddComponent<Counted>(destroyed);
    world.CreateNode("Rock")->AddComponent<Counted>(destroyed);
  });
  w.scenes().Load("Menu");
  engine::Scene& forest = w.scenes().Load("Forest");
  EXPECT_EQ(w.scenes().active().name(), "Menu") << "additive loads keep the active scene";
  EXPECT_EQ(forest.roots().size(), 2u);
  // Created outside any builder and then exempted from unloading, so it has to outlast both the
  // unload and the reload below.
  Node* survivor = w.CreateNode("Player");
  w.scenes().DontDestroyOnLoad(*survivor);
  // A node created at run time and parented under a forest root goes with the forest.
  Node* tree = w.FindNode("Tree");
  w.CreateNode("Bird", tree)->AddComponent<Counted>(destroyed);

  EXPECT_TRUE(w.scenes().Unload("Forest"));
  // The name stops counting as loaded at once, before the step that finishes the destruction.
  EXPECT_FALSE(w.scenes().Unload("Forest"));
  w.Step(0.01f);
  // Tree, Rock and Bird make 3; the menu's Panel is untouched.
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(w.FindNode("Tree"), nullptr);
  EXPECT_NE(w.FindNode("Panel"), nullptr);

  w.scenes().ReloadMainScene();
  w.Step(0.01f);
  EXPECT_EQ(destroyed, 4) << "the old menu went";
  EXPECT_NE(w.FindNode("Panel"), nullptr) << "and a new one came";
  EXPECT_NE(w.FindNode("Player"), nullptr);
}

TEST(Scenes, TemplatesAndResources) {
  World w = MakeWorld();
  // The builder returns the root of what it made, and Instantiate hands that node to the caller.
  w.templates().Register("Piece", [](World& world, Node* parent) {
    Node* n = world.CreateNode("Piece", parent);
    world.CreateNode("Placeholder", n);
    return n;
  });
  Node* holder = w.CreateNode("Holder");
  Node* piece = w.Instantiate("Piece", holder);
  EXPECT_EQ(piece->parent(), holder);
  EXPECT_NE(piece->Find("Placeholder"), nullptr);
  EXPECT_THROW(w.Instantiate("Nope"), std::invalid_argument);

  // Even a registered template is not ready in the same frame; the request completes during a
  // step.
  auto req = w.LoadTemplateAsync("Piece");
  EXPECT_FALSE(req->IsDone());
  w.Step(0.01f);
  EXPECT_TRUE(req->IsDone());
  EXPECT_TRUE(req->found);

  // Added out of order on purpose: the listing comes back sorted by name, with names relative to
  // the folder. The entry in the deeper folder is left out, hence 2 results.
  w.resources().AddText("slicer-templates/b", "B");
  w.resources().AddText("slicer-templates/a", "A");
  w.resources().AddText("slicer-templates/deeper/c", "C");
  EXPECT_EQ(w.resources().LoadText("slicer-templates/a"), "A");
  EXPECT_FALSE(w.resources().LoadText("../etc/passwd"));
  auto all = w.resources().LoadAllTexts("slicer-templates");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "a");
  EXPECT_EQ(all[1].text, "B");
}

}  // namespace
