/*
 * Checks the node tree of a world: how poses convert between local and world space through
 * parents, how lookups walk the tree, when references to destroyed nodes go empty, and which
 * changes raise the world's counters. Each test builds a small tree in its own world and reads the
 * results straight back. Only the destruction test steps a frame, because destroyed nodes stay
 * until a frame ends.
 */
#include "platform/engine/world.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using engine::Node;
using engine::Quat;
using engine::Vec3;
using engine::World;

World MakeWorld() {
  engine::WorldOptions o = gildrave::testing::QuietWorldOptions(1);
  return World(o);
}

// The tolerance applies to each axis on its own, not to the distance between the points.
void ExpectNear(const Vec3& a, const Vec3& b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

TEST(Nodes, RefIsEmptyAfterDestroyAtTheEndOfTheFrame) {
  World w = MakeWorld();
  Node* n = w.CreateNode("n");
  engine::Ref<Node> ref = n;
  // Tracks a component on the same node, to show that it goes away together with its owner.
  engine::Ref<engine::Component> cref = n->AddComponent<engine::Component>();
  w.Destroy(n);
  EXPECT_TRUE(ref) << "still there until the frame ends";
  EXPECT_TRUE(ref->IsDestroying());
  w.Step(0.01f);
  EXPECT_FALSE(ref);
  EXPECT_FALSE(cref);
  // Using an empty reference throws instead of following a null pointer.
  EXPECT_THROW((void)ref->name, std::logic_error);
}

TEST(Nodes, ReparentKeepingWorldPoseUnderNonUniformScale) {
  World w = MakeWorld();
  Node* p = w.CreateNode("p");
  p->SetLocalPosition({1, 2, 3});
  p->SetLocalRotation(engine::Euler(0, 90, 0));
  p->SetLocalScale({2, 1, 0.5f});
  Node* c = w.CreateNode("c");
  c->SetLocalPosition({4, 0, 0});
  c->SetLocalRotation(engine::Euler(0, 90, 0));
  c->SetLocalScale({1, 3, 1});

  c->SetParent(p, /*worldPositionStays=*/true);
  ExpectNear(c->position(), {4, 0, 0});
  EXPECT_LT(engine::Angle(c->rotation(), engine::Euler(0, 90, 0)), 1e-3f);
  // Both nodes are turned 90 degrees about y, so the child's local rotation is the identity and
  // the scales divide axis by axis: 1/2, 3/1 and 1/0.5 give the local scale (0.5, 3, 2) checked
  // next.
  ExpectNear(c->lossyScale(), {1, 3, 1});
  // Child x is world -z; parent's local z (scale 0.5) is world x... the local scale compensates.
  ExpectNear(c->localScale(), {0.5f, 3.f, 2.f});

  Node* d = w.CreateNode("d");
  d->SetLocalPosition({1, 0, 0});
  d->SetParent(p, /*worldPositionStays=*/false);
  ExpectNear(d->localPosition(), {1, 0, 0});
  // Local (1,0,0) scaled by 2 and turned 90 degrees about y: world +x becomes -z.
  ExpectNear(d->position(), Vec3(1, 2, 3) + Vec3(0, 0, -2));

  // d is already a child of p, so this would close a loop in the tree; it is refused with an
  // exception.
  EXPECT_THROW(p->SetParent(d), std::invalid_argument);
}

TEST(Nodes, WorldSettersRoundTripThroughParents) {
  World w = MakeWorld();
  Node* p = w.CreateNode("p");
  p->SetLocalPosition({0, 1, 0});
  p->SetLocalRotation(engine::Euler(30, 45, 10));
  Node* c = w.CreateNode("c", p);
  // World setters have to go back through the parent's offset and rotation to find the local
  // values, hence the tilted parent.
  c->SetPosition({5, 5, 5});
  c->SetRotation(engine::Euler(0, 0, 90));
  ExpectNear(c->position(), {5, 5, 5});
  EXPECT_LT(engine::Angle(c->rotation(), engine::Euler(0, 0, 90)), 1e-3f);
  ExpectNear(c->forward(), engine::Euler(0, 0, 90) * engine::vec3::forward);
  // Compared only for being different afterwards; the test relies on no particular number.
  uint64_t v = c->poseVersion();
  p->SetLocalPosition({0, 2, 0});
  EXPECT_NE(c->poseVersion(), v) << "a parent's move changes its descendants' pose version";
  const uint64_t changes = c->world().poseChanges();
  c->SetLocalScale(engine::Vec3(2.f));
  EXPECT_GT(c->world().poseChanges(), changes) << "the world counts every pose change";
}

TEST(Nodes, FindSiblingOrderAndComponentLookups) {
  World w = MakeWorld();
  Node* r = w.CreateNode("r");
  Node* a = w.CreateNode("a", r);
  Node* b = w.CreateNode("b", r);
  Node* deep = w.CreateNode("deep", b);
  EXPECT_EQ(r->Find("b/deep"), deep);
  EXPECT_EQ(r->Find("b/nope"), nullptr);
  // Moving b to the front pushes a from index 0 to 1.
  b->SetSiblingIndex(0);
  EXPECT_EQ(r->GetChild(0), b);
  EXPECT_EQ(a->GetSiblingIndex(), 1);

  struct Marker : engine::Component {};
  auto* m = deep->AddComponent<Marker>();
  // The marker's node stays active itself but is now inactive through its parent, so a plain
  // search skips it; passing true includes inactive nodes.
  b->SetActive(false);
  EXPECT_EQ(r->GetComponentInChildren<Marker>(), nullptr);
  EXPECT_EQ(r->GetComponentInChildren<Marker>(true), m);
  // The search upwards begins at the node itself, which is where the marker sits.
  EXPECT_EQ(deep->GetComponentInParent<Marker>(true), m);
}

}  // namespace

namespace {

// A list gathered from a subtree stays good while hierarchyChanges() stays the same: every change
// of structure counts, a change of pose does not.
TEST(Nodes, EveryChangeOfStructureCountsAndAMoveDoesNot) {
  World w = MakeWorld();
  Node* a = w.CreateNode("a");
  Node* b = w.CreateNode("b", a);
  Node* c = w.CreateNode("c", a);
  engine::Component* component = c->AddComponent<engine::Component>();
  // The order matters, as each entry builds on those before it: c joins b behind the new d, so
  // moving it to index 0 is a real change, and c's component is destroyed before c itself.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"created", [&] { w.CreateNode("d", b); }},
      {"reparented", [&] { c->SetParent(b); }},
      {"reordered", [&] { c->SetSiblingIndex(0); }},
      {"turned off", [&] { b->SetActive(false); }},
      {"turned on", [&] { b->SetActive(true); }},
      {"component added", [&] { a->AddComponent<engine::Component>(); }},
      {"component destroyed", [&] { w.Destroy(component); }},
      {"node destroyed", [&] { w.Destroy(c); }},
  };
  for (const auto& [what, change] : changes) {
    const uint64_t before = w.hierarchyChanges();
    change();
    // Checked right after the call with no frame in between, so a deferred Destroy has to count
    // when it is requested.
    EXPECT_GT(w.hierarchyChanges(), before) << what;
  }
  const uint64_t before = w.hierarchyChanges();
  a->SetLocalPosition({1.f, 2.f, 3.f});
  b->SetLocalRotation(engine::Euler(0.f, 30.f, 0.f));
  EXPECT_EQ(w.hierarchyChanges(), before);
}

}  // namespace
