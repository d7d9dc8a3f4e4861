#include "platform/engine/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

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
