/*
 * Runs coroutines on a world's scheduler and checks on which frame they resume, how failures
 * travel and what stops them. A component starts a routine, which then advances as the test steps
 * the world with a fixed time step, so frame counts can be predicted. The routines report through
 * references to the test's local variables. Work given to the task pool is the exception: it
 * finishes in real time, so that test steps until a result shows up or a limit is reached. The
 * last test drives a generator without a world.
 */
#include "platform/engine/generator.h"
#include "platform/engine/scheduler.h"
#include "platform/engine/world.h"
#include "support/quiet_world.h"
#include "support/step_until.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using engine::Component;
using engine::Node;
using engine::Routine;
using engine::World;

engine::WorldOptions Quiet() { return gildrave::testing::QuietWorldOptions(2); }

World MakeWorld() { return World(Quiet()); }

class Host : public Component {};

struct Trace {
  std::vector<std::string> steps;
};

constexpr float kDt = 0.1f;

// Records the frame number after each kind of wait, so one list shows both the order and the
// timing of the resumptions.
Routine Waits(World& w, Trace& t) {
  t.steps.push_back("begin@" + std::to_string(w.time().frameCount));
  co_await engine::NextFrame{};
  t.steps.push_back("next@" + std::to_string(w.time().frameCount));
  co_await engine::WaitSeconds{0.25f};
  t.steps.push_back("game@" + std::to_string(w.time().frameCount));
  co_await engine::WaitRealSeconds{0.25f};
  t.steps.push_back("real@" + std::to_string(w.time().frameCount));
  // The counter lives in the coroutine's frame, so the predicates may capture it by reference
  // across suspensions. It is 3 when WaitUntil ends. WaitWhile then compares 3 and 4 on frames 9
  // and 10, keeps waiting, and stops on frame 11 when it compares 5.
  int polls = 0;
  co_await engine::WaitUntil{[&] { return ++polls == 3; }};
  t.steps.push_back("until@" + std::to_string(w.time().frameCount));
  co_await engine::WaitWhile{[&] { return polls++ < 5; }};
  t.steps.push_back("while@" + std::to_string(w.time().frameCount));
}

TEST(Routines, EachAwaitableResumesOnTheExpectedFrame) {
  World w = MakeWorld();
  auto* h = w.CreateNode("h")->AddComponent<Host>();
  Trace t;
  h->StartRoutine(Waits(w, t));  // runs at once up to its first wait (frame 0)
  w.StepFrames(12, kDt);
  // Frame 1: next. Game 0.25 s after 0.1 -> time >= 0.35 at frame 4. Real 0.25 s -> frame 7.
  // WaitUntil is checked at once (poll 1), then frames 8 and 9 (poll 3 true).
  // WaitWhile: polls 3 and 4 keep waiting (frames 10 and 11 ... see below).
  std::vector<std::string> expected{"begin@0", "next@1", "game@4", "real@7", "until@9", "while@11"};
  EXPECT_EQ(t.steps, expected);
}

TEST(Routines, TimeScaleZeroStopsGameTimeWaitsButNotRealTimeWaits) {
  World w = MakeWorld();
  auto* h = w.CreateNode("h")->AddComponent<Host>();
  bool game = false, real = false;
  // The flag is a parameter, not a capture: a coroutine's frame keeps its parameters, while the
  // captures would die with the temporary lambda at the end of this statement.
  h->StartRoutine([](bool& done) -> Routine {
    co_await engine::WaitSeconds{0.5f};
    done = true;
  }(game));
  h->StartRoutine([](bool& done) -> Routine {
    co_await engine::WaitRealSeconds{0.5f};
    done = true;
  }(real));
  w.time().timeScale = 0.f;
  // Ten frames of 0.1 s pass 1 s of real time, beyond the 0.5 s wait, while game time stands
  // still.
  w.StepFrames(10, kDt);
  EXPECT_FALSE(game);
  EXPECT_TRUE(real);
  w.time().timeScale = 1.f;
  // Six frames at normal speed add 0.6 s of game time, enough for the 0.5 s wait that had made no
  // progress.
  w.StepFrames(6, kDt);
  EXPECT_TRUE(game);
}

// Throws only after a suspension, so the exception arises when the scheduler resumes the routine
// and not inside the first call. The counter shows that the body was entered once.
Routine Failing(int& resumed) {
  ++resumed;
  co_await engine::NextFrame{};
  throw std::runtime_error("inner broke");
}

// Has no handler, so the inner exception must pass through this level unchanged.
Routine Middle(int& resumed) { co_await Failing(resumed); }

Routine Outer(int& caught, int& resumed, std::string& what) {
  try {
    co_await Middle(resumed);
  } catch (const std::runtime_error& e) {
    ++caught;
    what = e.what();
  }
  // Another wait follows the catch, proving that the routine carries on after handling the inner
  // failure. The second throw lies outside the try block and so leaves the routine.
  co_await engine::NextFrame{};
  throw std::logic_error("outer broke");
}

TEST(Routines, NestedFailureReachesTheAwaitingRoutineExactlyOnce) {
  auto sink = std::make_shared<engine::CapturingLogSink>();
  World w(Quiet());
  w.log().AddSink(sink);
  auto* h = w.CreateNode("h")->AddComponent<Host>();
  int caught = 0, resumed = 0;
  std::string what;
  h->StartRoutine(Outer(caught, resumed, what));
  w.StepFrames(5, kDt);
  EXPECT_EQ(caught, 1);
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(what, "inner broke");
  // The outer failure reaches the top: logged once as an error, and the routine ends.
  EXPECT_EQ(sink->CountAt(engine::LogLevel::Error), 1);
  EXPECT_TRUE(sink->Contains("outer broke"));
  EXPECT_EQ(w.scheduler().routineCount(), 0u);
}

Routine Counter(int& n) {
  for (;;) {
    ++n;
    co_await engine::NextFrame{};
  }
}

TEST(Routines, StopWhenOwnerDestroyedOrNodeDeactivated) {
  World w = MakeWorld();
  Node* a = w.CreateNode("a");
  Node* b = w.CreateNode("b");
  int na = 0, nb = 0, nc = 0;
  a->AddComponent<Host>()->StartRoutine(Counter(na));
  auto* hb = b->AddComponent<Host>();
  hb->StartRoutine(Counter(nb));
  auto* hc = w.CreateNode("c")->AddComponent<Host>();
  hc->StartRoutine(Counter(nc));
  // The counter runs once at the start and once in each frame: 1 + 2 = 3.
  w.StepFrames(2, kDt);
  EXPECT_EQ(na, 3);
  a->SetActive(false);
  w.Destroy(b);
  hc->SetEnabled(false);  // disabling the component alone keeps its routines running
  // Of these three frames, a's counter gets none and stays at 3, b's gets one (3 + 1 = 4) and c's
  // gets all three (3 + 3 = 6).
  w.StepFrames(3, kDt);
  EXPECT_EQ(na, 3);
  EXPECT_EQ(nb, 4) << "b's routine runs once more in the frame of Destroy";
  EXPECT_EQ(nc, 6);
  a->SetActive(true);
  w.StepFrames(2, kDt);
  EXPECT_EQ(na, 3) << "reactivation does not restart stopped routines";
}

TEST(Routines, AwaitTaskPoolResultAndFailure) {
  World w = MakeWorld();
  auto* h = w.CreateNode("h")->AddComponent<Host>();
  int result = 0;
  std::string error;
  h->StartRoutine([](World& w, int& result, std::string& error) -> Routine {
    result = co_await w.tasks().Submit([] { return 6 * 7; });
    try {
      // The explicit int return type gives the task a value type although the body only throws.
      // The exception comes out of co_await in the routine, where the catch can see it.
      co_await w.tasks().Submit([]() -> int { throw std::runtime_error("worker broke"); });
    } catch (const std::exception& e) {
      error = e.what();
    }
  }(w, result, error));
  // The pool's workers run in real time.
  ASSERT_TRUE(gildrave::testing::StepUntilWithin([&] { w.Step(kDt); }, [&] { return !error.empty(); }, 10000));
  // The error is set last, so once the loop above has seen it the first result is already stored.
  EXPECT_EQ(result, 42);
  EXPECT_EQ(error, "worker broke");
}

TEST(Routines, WaitForAsyncOperation) {
  World w = MakeWorld();
  auto* h = w.CreateNode("h")->AddComponent<Host>();
  auto op = std::make_shared<engine::AsyncOperation>();
  bool done = false;
  // The routine takes the shared pointer by value, so its frame holds a share of the operation
  // while it waits.
  h->StartRoutine([](std::shared_ptr<engine::AsyncOperation> op, bool& done) -> Routine {
    co_await engine::WaitFor(op);
    done = true;
  }(op, done));
  w.StepFrames(3, kDt);
  EXPECT_FALSE(done);
  op->Complete();
  w.Step(kDt);
  EXPECT_TRUE(done);
}

TEST(Routines, GeneratorYieldsLazily) {
  int produced = 0;
  auto gen = [](int& produced) -> engine::Generator<int> {
    for (int i = 0; i < 3; ++i) {
      ++produced;
      co_yield i * i;
    }
  }(produced);
  // Creating the generator has not run its body; iterating it below does.
  EXPECT_EQ(produced, 0);
  std::vector<int> got;
  for (int v : gen) got.push_back(v);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 4}));
  EXPECT_EQ(produced, 3);
}

}  // namespace
