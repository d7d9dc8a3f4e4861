#include "platform/engine/event.h"
#include "platform/engine/random.h"
#include "platform/engine/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

TEST(Events, HandlersMayUnsubscribeWhileRaised) {
  engine::Event<int> e;
  std::vector<int> seen;
  engine::Subscription second;
  engine::Subscription first = e.Subscribe([&](int v) {
    seen.push_back(v);
    second.Reset();
  });
  second = e.Subscribe([&](int v) { seen.push_back(100 + v); });
  e.Invoke(1);
  e.Invoke(2);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  first.Reset();
  e.Invoke(3);
  EXPECT_EQ(seen.size(), 2u);
}

TEST(Events, SubscriptionsEndWithTheirHandle) {
  std::vector<std::string> seen;
  engine::Event<> e;
  {
    engine::Subscription scoped = e.Subscribe([&] { seen.push_back("scoped"); });
    e.Invoke();
  }
  e.Invoke();
  EXPECT_EQ(seen, (std::vector<std::string>{"scoped"}));

  // Assigning a new subscription ends the old one; a moved-from handle ends nothing.
  seen.clear();
  engine::Subscription held = e.Subscribe([&] { seen.push_back("old"); });
  held = e.Subscribe([&] { seen.push_back("new"); });
  engine::Subscription moved = std::move(held);
  held.Reset();
  e.Invoke();
  EXPECT_EQ(seen, (std::vector<std::string>{"new"}));
  EXPECT_EQ(e.size(), 1u);

  // A copy of the event calls the same handlers but keeps them when the original's end.
  seen.clear();
  engine::Event<> copy = e;
  moved.Reset();
  e.Invoke();
  copy.Invoke();
  EXPECT_EQ(seen, (std::vector<std::string>{"new"}));

  // The event may go first: the handle then does nothing.
  auto shortLived = std::make_unique<engine::Event<>>();
  engine::Subscription outliving = shortLived->Subscribe([&] { seen.push_back("gone"); });
  EXPECT_TRUE(outliving.active());
  shortLived.reset();
  EXPECT_FALSE(outliving.active());
  outliving.Reset();
}

TEST(RandomSource, SeededRepeatableAndInRange) {
  engine::Random a(7), b(7);
  for (int i = 0; i < 1000; ++i) {
    float v = a.Value();
    EXPECT_EQ(v, b.Value());
    EXPECT_GE(v, 0.f);
    EXPECT_LE(v, 1.f);
    int r = a.Range(3, 6);
    b.Range(3, 6);
    EXPECT_GE(r, 3);
    EXPECT_LT(r, 6);
  }
  EXPECT_EQ(a.Range(5, 5), 5);
  // Uniform rotations: the mean forward over many samples is close to zero.
  engine::Vec3 sum(0.f);
  for (int i = 0; i < 4000; ++i) sum += a.RotationUniform() * engine::vec3::forward;
  EXPECT_LT(glm::length(sum / 4000.f), 0.05f);
}

// A seed gives the same directions on every processor (the desktop build's figures), whatever
// order a compiler evaluates a call's arguments in.
TEST(RandomSource, ASeedGivesTheSameDirectionOnEveryProcessor) {
  engine::Random random(7);
  const engine::Vec3 d = random.OnUnitSphere();
  EXPECT_FLOAT_EQ(d.x, 0.386328787f);
  EXPECT_FLOAT_EQ(d.y, -0.686501384f);
  EXPECT_FLOAT_EQ(d.z, 0.616007984f);
}

TEST(TaskPoolTest, TasksRunOnWorkersWithTheSubmittersLog) {
  engine::TaskPool pool(2);
  engine::Log log;
  auto sink = std::make_shared<engine::CapturingLogSink>();
  log.AddSink(sink);
  engine::LogScope scope(log);
  std::vector<engine::Task<int>> tasks;
  for (int i = 0; i < 20; ++i)
    tasks.push_back(pool.Submit([i] {
      engine::LogInfo("task {0}", i);
      return i * 2;
    }));
  int sum = 0;
  for (auto& t : tasks) sum += t.Get();
  EXPECT_EQ(sum, 380);
  EXPECT_EQ(sink->CountContaining("task "), 20);
  auto failing = pool.Submit([] { throw std::runtime_error("no"); });
  EXPECT_THROW(failing.Get(), std::runtime_error);
}

TEST(TaskPoolTest, ABatchHandsOutItsJobsWhenItEnds) {
  engine::TaskPool pool(2), other(1);
  std::vector<engine::Task<int>> tasks;
  {
    engine::TaskPool::Batch batch(pool);
    {
      engine::TaskPool::Batch inner(pool);
      tasks.push_back(pool.Submit([] { return 100; }));
    }
    for (int i = 0; i < 10; ++i) tasks.push_back(pool.Submit([i] { return i; }));
    for (auto& t : tasks) EXPECT_FALSE(t.IsDone()) << "held until the outer batch ends";
    EXPECT_EQ(other.Submit([] { return 7; }).Get(), 7) << "another pool's jobs are not held";
  }
  int sum = 0;
  for (auto& t : tasks) sum += t.Get();
  EXPECT_EQ(sum, 145);
}

}  // namespace
