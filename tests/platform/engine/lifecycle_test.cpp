/*
 * Checks when a world calls the hooks of its components and systems, by running a few scripted
 * frames and comparing a journal of the calls with the expected sequence. Recording components and
 * systems append "name.Hook" to a journal they hold by reference; a test joins those lines into
 * one string and clears them between stages. Callbacks run from inside a hook let a test destroy,
 * disable, wake or add things in the middle of the walk. Sleeping, fixed steps and hooks that
 * throw are covered too, partly by counting calls instead of comparing text.
 */
#include "platform/engine/scheduler.h"
#include "platform/engine/world.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using engine::Component;
using engine::Node;
using engine::World;

// Keeps the calls in the order they were made. Recorders hold it by reference, so it has to be
// declared before the world that owns them.
struct Journal {
  std::vector<std::string> lines;
  void Add(const std::string& who, const std::string& what) { lines.push_back(who + "." + what); }
  // The separator goes in only once there is text before it, so an empty journal gives an empty
  // string and no result starts with a space.
  std::string Joined() const {
    std::string s;
    for (auto& l : lines) s += (s.empty() ? "" : " ") + l;
    return s;
  }
};

// Records every hook it receives.
class Recorder : public Component {
 public:
  Recorder(Journal& j, std::string name) : j_(j), name_(std::move(name)) {}
  void Awake() override { j_.Add(name_, "Awake"); }
  void OnEnable() override { j_.Add(name_, "OnEnable"); }
  void Start() override { j_.Add(name_, "Start"); }
  // Counted and kept out of the journal, so the expected strings do not depend on how many fixed
  // steps a frame happens to run.
  void FixedUpdate() override { ++fixedUpdates; }
  void Update() override {
    // Journalled before the callback runs, so whatever the callback sets off appears after this
    // Update in the text.
    j_.Add(name_, "Update");
    if (onUpdate) onUpdate();
  }
  void LateUpdate() override { j_.Add(name_, "LateUpdate"); }
  void OnDisable() override { j_.Add(name_, "OnDisable"); }
  void OnDestroy() override { j_.Add(name_, "OnDestroy"); }
  // Runs on every Update until it is replaced or set to nullptr; empty by default.
  std::function<void()> onUpdate;
  int fixedUpdates = 0;

 private:
  Journal& j_;
  std::string name_;
};

// Overrides nothing: must never be listed for a per-frame call.
class Idle : public Component {};

// Returns a temporary directly, so the world is built in the caller's variable and is neither
// copied nor moved.
World MakeWorld() {
  engine::WorldOptions o = gildrave::testing::QuietWorldOptions(1);
  return World(o);
}

TEST(Lifecycle, OrderOfHooksOverTwoFramesAndDestruction) {
  Journal j;  // outlives the world, whose teardown still runs hooks
  World w = MakeWorld();
  Node* n = w.CreateNode("n");
  auto* a = n->AddComponent<Recorder>(j, "a");
  // Both hooks run inside AddComponent, before any frame; Start waits for the first step.
  EXPECT_EQ(j.Joined(), "a.Awake a.OnEnable");
  w.Step(0.01f);
  EXPECT_EQ(j.Joined(), "a.Awake a.OnEnable a.Start a.Update a.LateUpdate");
  j.lines.clear();
  w.Destroy(a);
  EXPECT_TRUE(j.lines.empty()) << "destruction is deferred to the end of the frame";
  w.Step(0.01f);
  // There is no a.Update here: a component already marked for destruction gets no per-frame hooks
  // in the frame that removes it.
  EXPECT_EQ(j.Joined(), "a.OnDisable a.OnDestroy");
  EXPECT_EQ(n->GetComponent<Recorder>(), nullptr);
}

TEST(Lifecycle, DisableAndEnableMidFrame) {
  Journal j;  // outlives the world, whose teardown still runs hooks
  World w = MakeWorld();
  Node* n = w.CreateNode("n");
  auto* a = n->AddComponent<Recorder>(j, "a");
  // Added after a, so its turn in the walk comes later. Both halves of the test need a's callback
  // to act before b's turn.
  auto* b = n->AddComponent<Recorder>(j, "b");
  w.Step(0.01f);
  j.lines.clear();
  // a disables b during its Update: b gets OnDisable at once and no Update this frame.
  a->onUpdate = [&] { b->SetEnabled(false); };
  w.Step(0.01f);
  // OnDisable follows a.Update directly because SetEnabled calls it on the spot; b also misses
  // this frame's LateUpdate.
  EXPECT_EQ(j.Joined(), "a.Update b.OnDisable a.LateUpdate");
  j.lines.clear();
  a->onUpdate = [&] { b->SetEnabled(true); };
  w.Step(0.01f);
  // Re-enabled later in the same walk: b already started, so it updates in this frame.
  EXPECT_EQ(j.Joined(), "a.Update b.OnEnable b.Update a.LateUpdate b.LateUpdate");
}

TEST(Lifecycle, ComponentAddedDuringUpdateStartsBeforeItsFirstUpdate) {
  Journal j;  // outlives the world, whose teardown still runs hooks
  World w = MakeWorld();
  Node* n = w.CreateNode("n");
  auto* a = n->AddComponent<Recorder>(j, "a");
  w.Step(0.01f);
  j.lines.clear();
  // The callback is still set in the second step below; without this flag it would add another
  // component there and spoil the expected text.
  bool added = false;
  a->onUpdate = [&] {
    if (!added) n->AddComponent<Recorder>(j, "c");
    added = true;
  };
  w.Step(0.01f);
  // The newcomer is started and gets LateUpdate in the frame it was added, but its first Update
  // comes in the next one.
  EXPECT_EQ(j.Joined(), "a.Update c.Awake c.OnEnable c.Start a.LateUpdate c.LateUpdate");
  j.lines.clear();
  w.Step(0.01f);
  EXPECT_EQ(j.Joined(), "a.Update c.Update a.LateUpdate c.LateUpdate");
}

TEST(Lifecycle, DestroyDuringUpdateStopsFurtherUpdatesAndFreesAtFrameEnd) {
  Journal j;  // outlives the world, whose teardown still runs hooks
  World w = MakeWorld();
  Node* parent = w.CreateNode("parent");
  Node* child = w.CreateNode("child", parent);
  auto* a = parent->AddComponent<Recorder>(j, "a");
  child->AddComponent<Recorder>(j, "b");
  // A tracked reference shows that destroying the parent takes the child with it, which a raw
  // pointer could not tell.
  engine::Ref<Node> childRef = child;
  w.Step(0.01f);
  j.lines.clear();
  a->onUpdate = [&] { w.Destroy(parent); };
  w.Step(0.01f);
  // The child comes later in the walk yet never updates, and neither component gets LateUpdate. At
  // the end of the frame the whole subtree is disabled before the first OnDestroy, parent ahead of
  // child.
  EXPECT_EQ(j.Joined(), "a.Update a.OnDisable b.OnDisable a.OnDestroy b.OnDestroy");
  EXPECT_FALSE(childRef);
  EXPECT_EQ(w.FindNode("child"), nullptr);
}

TEST(Lifecycle, InactiveNodeDefersAwakeUntilActivated) {
  Journal j;  // outlives the world, whose teardown still runs hooks
  World w = MakeWorld();
  Node* n = w.CreateNode("n");
  // Must come before AddComponent, which on an active node would call Awake at once.
  n->SetActive(false);
  n->AddComponent<Recorder>(j, "a");
  w.Step(0.01f);
  EXPECT_TRUE(j.lines.empty());
  n->SetActive(true);
  EXPECT_EQ(j.Joined(), "a.Awake a.OnEnable");
  // Turned off again before any frame has run, so Start is never reached and the journal stays at
  // three lines.
  n->SetActive(false);
  EXPECT_EQ(j.Joined(), "a.Awake a.OnEnable a.OnDisable");
  w.Step(0.01f);
  EXPECT_EQ(j.lines.size(), 3u) << "an inactive node's components neither start nor update";
}

TEST(Lifecycle, DeactivatingAParentDisablesTheSubtree) {
  Journal j;  // outlives the world, whose teardown still runs hooks
  World w = MakeWorld();
  Node* root = w.CreateNode("root");
  Node* child = w.CreateNode("child", root);
  child->AddComponent<Recorder>(j, "b");
  w.Step(0.01f);
  j.lines.clear();
  root->SetActive(false);
  EXPECT_FALSE(child->activeInHierarchy());
  // The child's own flag is untouched; only the state it inherits from the root has changed.
  EXPECT_TRUE(child->activeSelf());
  EXPECT_EQ(j.Joined(), "b.OnDisable");
  w.Step(0.01f);
  EXPECT_EQ(j.Joined(), "b.OnDisable");
}

TEST(Lifecycle, IdleComponentsAreNeverListed) {
  Journal j;
  World w = MakeWorld();
  for (int i = 0; i < 100; ++i) w.CreateNode("n")->AddComponent<Idle>();
  w.CreateNode("r")->AddComponent<Recorder>(j, "a");
  // The count is 1 and not 101: a component is listed for a hook only if its class overrides it.
  EXPECT_EQ(w.scheduler().listedCount(engine::Scheduler::kUpdate), 1u);
}

// Sleeping components: out of the per-frame hooks until woken, then back in their place of order,
// running in the frame of the wake when their place is still ahead of the walk.
TEST(Lifecycle, ASleeperWakesInItsPlaceOfOrder) {
  Journal j;
  World w = MakeWorld();
  // Creation order fixes the walk as a, b, c, which puts b, the sleeper, between a component ahead
  // of it and one behind it.
  auto* a = w.CreateNode("a")->AddComponent<Recorder>(j, "a");
  Node* bn = w.CreateNode("b");
  auto* b = bn->AddComponent<Recorder>(j, "b");
  auto* c = w.CreateNode("c")->AddComponent<Recorder>(j, "c");
  w.Step(0.01f);
  b->Sleep();
  EXPECT_TRUE(b->asleep());
  EXPECT_EQ(w.scheduler().listedCount(engine::Scheduler::kUpdate), 2u);
  j.lines.clear();
  w.Step(0.01f);
  EXPECT_EQ(j.Joined(), "a.Update c.Update a.LateUpdate c.LateUpdate");

  struct Case {
    const char* what;
    std::function<void()> wake;  // from a's Update (ahead of b) or c's (behind b)
    bool fromC;
    const char* sameFrame;
    const char* nextFrame;
  };
  // While a updates, the walk has yet to reach b, so b runs in the same frame. While c updates,
  // the walk has passed b, which then waits for the next frame. Moving the node wakes b just as
  // Wake does.
  const Case cases[] = {
      {"Wake from ahead", [b] { b->Wake(); }, false, "a.Update b.Update c.Update",
       "a.Update b.Update c.Update"},
      {"Wake from behind", [b] { b->Wake(); }, true, "a.Update c.Update",
       "a.Update b.Update c.Update"},
      {"own move", [bn] { bn->SetLocalPosition({1.f, 0.f, 0.f}); }, false,
       "a.Update b.Update c.Update", "a.Update b.Update c.Update"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Puts b back to sleep for each case. This kind of sleep ends on a move as well as on Wake, so
    // one setup serves all the cases.
    b->SleepUntilMoved();
    (k.fromC ? c : a)->onUpdate = [&] {
      k.wake();
      (k.fromC ? c : a)->onUpdate = nullptr;
    };
    j.lines.clear();
    w.Step(0.01f);
    std::string frame = j.Joined();
    // Cuts the text where the LateUpdate calls begin, so only the order of the Updates is
    // compared.
    EXPECT_EQ(frame.substr(0, frame.find(" a.Late")), k.sameFrame);
    j.lines.clear();
    w.Step(0.01f);
    frame = j.Joined();
    EXPECT_EQ(frame.substr(0, frame.find(" a.Late")), k.nextFrame);
  }
}

TEST(Lifecycle, SleepingUntilMovedWakesOnAnyChangeOfTheWorldPose) {
  Journal j;
  World w = MakeWorld();
  Node* parent = w.CreateNode("parent");
  Node* n = w.CreateNode("n", parent);
  auto* r = n->AddComponent<Recorder>(j, "r");
  w.Step(0.01f);
  // Reads the journal at the time of the call, so clearing the lines restarts the count.
  auto updates = [&] { return std::count(j.lines.begin(), j.lines.end(), "r.Update"); };

  // Each position differs from the one before (the parent's x goes to 2, then 3 and 4), so no move
  // sets a value already there. Reparenting keeps the world position, yet has to wake the sleeper
  // too.
  const std::vector<std::pair<const char*, std::function<void()>>> moves = {
      {"own", [n] { n->SetLocalPosition({0.f, 1.f, 0.f}); }},
      {"parent's", [parent] { parent->SetLocalPosition({2.f, 0.f, 0.f}); }},
      {"parent's twice", [parent] {
         // Two moves before the next frame must still give one Update per frame.
         parent->SetLocalPosition({3.f, 0.f, 0.f});
         parent->SetLocalPosition({4.f, 0.f, 0.f});
       }},
      {"reparented", [n, &w] { n->SetParent(w.CreateNode("other"), true); }},
  };
  for (const auto& [what, move] : moves) {
    SCOPED_TRACE(what);
    r->SleepUntilMoved();
    j.lines.clear();
    w.StepFrames(3, 0.01f);
    EXPECT_EQ(updates(), 0);
    move();
    w.StepFrames(2, 0.01f);
    // Two updates in two frames: the first comes in the frame right after the move, and the
    // component then stays awake until told to sleep again.
    EXPECT_EQ(updates(), 2);
  }

  // A plain sleeper ignores moves; disabling wakes it, and it comes back awake at the end.
  r->Sleep();
  n->SetLocalPosition({5.f, 0.f, 0.f});
  j.lines.clear();
  w.Step(0.01f);
  EXPECT_EQ(updates(), 0);
  r->SetEnabled(false);
  EXPECT_FALSE(r->asleep());
  r->SetEnabled(true);
  j.lines.clear();
  w.Step(0.01f);
  EXPECT_EQ(updates(), 1);
}

TEST(Lifecycle, FixedUpdateRunsAsOftenAsTheFixedStepAsks) {
  Journal j;
  World w = MakeWorld();
  w.time().fixedDeltaTime = 0.02f;
  auto* a = w.CreateNode("n")->AddComponent<Recorder>(j, "a");
  w.Step(0.05f);  // 2 steps (0.02, 0.04)
  EXPECT_EQ(a->fixedUpdates, 2);
  // The 0.01 left over from the last step is carried on; 0.03 alone would fit only one fixed step.
  w.Step(0.03f);  // time 0.08: steps at 0.06 and 0.08
  EXPECT_EQ(a->fixedUpdates, 4);
  // Scaled time stands still, so the next step adds nothing; at normal speed it would reach 0.18
  // and add five.
  w.time().timeScale = 0.f;
  w.Step(0.1f);
  EXPECT_EQ(a->fixedUpdates, 4);
}

}  // namespace

namespace {

class Throwing : public engine::Component {
 public:
  int updates = 0;
  void Start() override { throw std::runtime_error("start broke"); }
  void Update() override {
    // Counted before the throw, so the test can see that the hook was entered.
    ++updates;
    throw std::runtime_error("update broke");
  }
};

TEST(Lifecycle, AHookThatThrowsIsLoggedAndTheFrameGoesOn) {
  Journal j;  // outlives the world
  engine::WorldOptions o = gildrave::testing::QuietWorldOptions(1);
  engine::World w(o);
  auto sink = std::make_shared<engine::CapturingLogSink>();
  w.log().AddSink(sink);
  auto* t = w.CreateNode("bad")->AddComponent<Throwing>();
  // Created after the throwing component, so its Update comes later in the same walk and would be
  // lost if the exception escaped.
  w.CreateNode("good")->AddComponent<Recorder>(j, "a");
  w.StepFrames(2, 0.01f);
  // A failed Start is not tried again, as its message is logged once, and it does not keep the
  // component from updating.
  EXPECT_EQ(t->updates, 2);
  EXPECT_EQ(sink->CountContaining("start broke"), 1);
  EXPECT_EQ(sink->CountContaining("update broke"), 2);
  EXPECT_EQ(std::count(j.lines.begin(), j.lines.end(), "a.Update"), 2) << "other components still run";
}



// Records its phases; the order it declares is a template argument, so that one test can add
// systems of several places in any order.
template <engine::SystemOrder Order, int Tag = 0>
class PhaseRecorder : public engine::WorldSystem {
 public:
  // Tag only makes a distinct type, so two systems can share a place in the order while a second
  // one of the same type is refused.
  static constexpr engine::SystemOrder kSystemOrder = Order;
  PhaseRecorder(Journal& j, std::string name) : j_(j), name_(std::move(name)) {}
  void BeginFrame(World&) override {
    j_.Add(name_, "Begin");
    if (onBegin) onBegin();
  }
  void FixedStep(World&, float) override { j_.Add(name_, "Fixed"); }
  void AfterRoutines(World&) override { j_.Add(name_, "After"); }
  void Render(World&) override { j_.Add(name_, "Render"); }
  std::function<void()> onBegin;

 private:
  Journal& j_;
  std::string name_;
};

TEST(Systems, RunInTheirDeclaredOrderWhateverTheOrderOfAddition) {
  using engine::SystemOrder;
  Journal j;
  {
    engine::WorldOptions o = gildrave::testing::QuietWorldOptions(1);
    World w(o);
    // Equal to the step used below, so that frame holds exactly one fixed step.
    w.time().fixedDeltaTime = 0.01f;
    w.AddSystem<PhaseRecorder<SystemOrder::kRender>>(j, "render");
    w.AddSystem<PhaseRecorder<SystemOrder::kPhysics>>(j, "physics");
    w.AddSystem<PhaseRecorder<SystemOrder::kInput, 1>>(j, "input1");
    w.AddSystem<PhaseRecorder<SystemOrder::kInput, 2>>(j, "input2");  // same place: added after
    EXPECT_THROW(w.AddSystem<PhaseRecorder<SystemOrder::kPhysics>>(j, "again"), std::logic_error);
    w.Step(0.01f);
    // Each phase goes through all the systems before the next phase begins.
    EXPECT_EQ(j.Joined(),
              "input1.Begin input2.Begin physics.Begin render.Begin "
              "input1.Fixed input2.Fixed physics.Fixed render.Fixed "
              "input1.After input2.After physics.After render.After "
              "input1.Render input2.Render physics.Render render.Render");

    // A system added during a phase joins from the next phase on, in its place.
    j.lines.clear();
    auto& input1 = *w.GetSystem<PhaseRecorder<SystemOrder::kInput, 1>>();
    input1.onBegin = [&] { w.AddSystem<PhaseRecorder<SystemOrder::kNetwork>>(j, "network"); };
    // No time passes, so no fixed step runs and the expected text has no Fixed entries. The system
    // added during Begin first shows up in After, between input and physics.
    w.Step(0.f);
    input1.onBegin = nullptr;
    EXPECT_EQ(j.Joined(),
              "input1.Begin input2.Begin physics.Begin render.Begin "
              "input1.After input2.After network.After physics.After render.After "
              "input1.Render input2.Render network.Render physics.Render render.Render");
  }
}

}  // namespace
