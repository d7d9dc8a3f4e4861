// Cost of one frame of a world with 10,000 nodes, 2,000 components with an update hook and 1,000
// routines waiting on time, and the cost of idle components (no hooks) and of sleeping ones (an
// update hook, asleep until their node moves), which must be nothing.
#include "platform/engine/scheduler.h"
#include "platform/engine/world.h"

#include <benchmark/benchmark.h>

namespace {

class Drifter : public engine::Component {
 public:
  void Update() override {
    phase += world().time().deltaTime;
    if (phase > 1.f) phase -= 1.f;
  }
  float phase = 0.f;
};

class Idle : public engine::Component {};

// Has an update hook but nothing to do once it has looked: it sleeps until its node moves.
class Sleeper : public engine::Component {
 public:
  void Update() override { SleepUntilMoved(); }
};

class Waiter : public engine::Component {
 public:
  void Start() override {
    StartRoutine([](engine::World& w) -> engine::Routine {
      for (;;) co_await engine::WaitSeconds{1000.f + w.random().Value()};
    }(world()));
  }
};

std::unique_ptr<engine::World> MakeWorld(int nodes, int updaters, int routines, int idle, int sleepers = 0) {
  engine::WorldOptions o;
  o.workerThreads = 1;
  o.console = false;
  auto w = std::make_unique<engine::World>(o);
  std::vector<engine::Node*> all;
  engine::Node* root = w->CreateNode("root");
  all.push_back(root);
  for (int i = 1; i < nodes; ++i) all.push_back(w->CreateNode("n", all[static_cast<size_t>((i - 1) / 4)]));
  for (int i = 0; i < updaters; ++i) all[static_cast<size_t>(i * 5 % nodes)]->AddComponent<Drifter>();
  for (int i = 0; i < routines; ++i) all[static_cast<size_t>(i * 7 % nodes)]->AddComponent<Waiter>();
  for (int i = 0; i < idle; ++i) all[static_cast<size_t>(i % nodes)]->AddComponent<Idle>();
  for (int i = 0; i < sleepers; ++i) all[static_cast<size_t>(i % nodes)]->AddComponent<Sleeper>();
  w->Step(1.f / 90.f);
  return w;
}

void BM_Frame(benchmark::State& state) {
  auto w = MakeWorld(10000, 2000, 1000, static_cast<int>(state.range(0)));
  for (auto _ : state) w->Step(1.f / 90.f);
  state.counters["idleComponents"] = static_cast<double>(state.range(0));
  state.counters["listed"] = static_cast<double>(w->scheduler().listedCount(engine::Scheduler::kUpdate));
}
// Median of repetitions, as the target is stated on the median frame.
BENCHMARK(BM_Frame)->Arg(0)->Arg(20000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FrameWithSleepers(benchmark::State& state) {
  auto w = MakeWorld(10000, 2000, 1000, 0, static_cast<int>(state.range(0)));
  for (auto _ : state) w->Step(1.f / 90.f);
  state.counters["sleepingComponents"] = static_cast<double>(state.range(0));
  state.counters["listed"] = static_cast<double>(w->scheduler().listedCount(engine::Scheduler::kUpdate));
}
BENCHMARK(BM_FrameWithSleepers)->Arg(20000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
