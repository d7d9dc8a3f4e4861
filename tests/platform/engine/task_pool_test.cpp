/*
 * Checks the engine's task pool from the outside: jobs go in through Submit or ParallelFor, and
 * results, exceptions and completion come back through the returned tasks. The tests cover the log
 * a job writes to, batches that hold jobs back, submission order, nested loops, shutdown and
 * worker scheduling. State shared with workers is either atomic or written by a single worker and
 * read only after every task has been waited for.
 */
#include "platform/engine/task_pool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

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
  // The jobs log from worker threads, so 20 captured lines show that each job used the log in
  // scope where it was submitted.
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
      // Closing a nested batch must not release its job: the 100 stays held with the ten later
      // ones, and the total is 100 + (0 + ... + 9) = 145.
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

namespace {

int ThisThreadsNiceness() {
  // getpriority can validly return -1, so only errno, cleared beforehand, tells a failure from a
  // niceness of -1. Linux keeps niceness per thread, hence the thread id.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  return errno == 0 ? nice : 0;
}

TEST(TaskPoolTest, OneWorkerRunsJobsInTheOrderTheyWereSubmitted) {
  engine::TaskPool pool(1);
  std::vector<int> order;  // written by the one worker only
  std::vector<engine::Task<void>> tasks;
  for (int i = 0; i < 50; ++i) tasks.push_back(pool.Submit([&order, i] { order.push_back(i); }));
  {
    engine::TaskPool::Batch batch(pool);
    for (int i = 50; i < 100; ++i) tasks.push_back(pool.Submit([&order, i] { order.push_back(i); }));
  }
  for (int i = 100; i < 120; ++i) tasks.push_back(pool.Submit([&order, i] { order.push_back(i); }));
  // Waiting for every task comes before reading the vector, which has no lock of its own.
  for (auto& t : tasks) t.Get();
  ASSERT_EQ(order.size(), 120u);
  for (int i = 0; i < 120; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(TaskPoolTest, ParallelForRunsEachIndexOnceAlsoNestedOnWorkersAndRethrows) {
  engine::TaskPool pool(4);
  std::vector<std::atomic<int>> runs(1000);
  pool.ParallelFor(runs.size(), [&](size_t i) { runs[i].fetch_add(1); });
  for (auto& r : runs) EXPECT_EQ(r.load(), 1);
  // Workers that each run a parallel loop of their own, all at once: every loop completes.
  std::vector<engine::Task<size_t>> outer;
  // Eight loops on four workers can occupy every worker at once, so a loop must finish without
  // needing a free one. Each sums 0 to 99, which is 4950.
  for (int t = 0; t < 8; ++t)
    outer.push_back(pool.Submit([&pool] {
      std::atomic<size_t> sum{0};
      pool.ParallelFor(100, [&](size_t i) { sum.fetch_add(i); });
      return sum.load();
    }));
  for (auto& t : outer) EXPECT_EQ(t.Get(), 4950u);
  EXPECT_THROW(pool.ParallelFor(10, [](size_t i) { if (i == 7) throw std::runtime_error("seven"); }),
               std::runtime_error);
}

TEST(TaskPoolTest, JobsFromManyThreadsAtOnceAllRunAndQueuedJobsRunAtShutdown) {
  // Declared outside the pool's block because jobs still queued when the pool is destroyed
  // increment it.
  std::atomic<int> ran{0};
  {
    engine::TaskPool pool(3);
    std::vector<std::thread> submitters;
    for (int s = 0; s < 4; ++s)
      submitters.emplace_back([&] {
        std::vector<engine::Task<void>> mine;
        for (int i = 0; i < 2000; ++i) mine.push_back(pool.Submit([&ran] { ran.fetch_add(1); }));
        for (auto& t : mine) t.Wait();
      });
    for (auto& t : submitters) t.join();
    EXPECT_EQ(ran.load(), 8000);
    for (int i = 0; i < 200; ++i) pool.Submit([&ran] { ran.fetch_add(1); });
  }
  EXPECT_EQ(ran.load(), 8200) << "the pool's end runs what was queued";
}

TEST(TaskPoolTest, WorkersRunBelowTheCreatorsPriority) {
  const int mine = ThisThreadsNiceness();
  engine::TaskPool pool(1), level(1, 0);
  EXPECT_EQ(pool.Submit([] { return ThisThreadsNiceness(); }).Get(),
            std::min(19, mine + engine::TaskPool::kWorkerNiceness));
  EXPECT_EQ(level.Submit([] { return ThisThreadsNiceness(); }).Get(), mine);
  EXPECT_EQ(pool.Submit([] { return sched_getscheduler(0); }).Get(), SCHED_BATCH);
  EXPECT_EQ(ThisThreadsNiceness(), mine) << "the creating thread keeps its own";
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

}  // namespace
