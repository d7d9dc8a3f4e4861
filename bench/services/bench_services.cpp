// Per-frame costs of the platform services on the main thread: a frame of the tween runner
// with many running sequences, and a grabber step that picks the nearest of many candidates.
#include "platform/engine/world.h"
#include "platform/tween/tween.h"
#include "platform/vr/grabbable.h"
#include "platform/vr/grabber.h"
#include "platform/vr/vr_runtime.h"

#include <benchmark/benchmark.h>

namespace {

using namespace engine;

// Holds no data: it gives each slice node a component that can be listed in grabPoints and passed
// to OnGrabVolumeEnter.
struct Point : Component {};

void BM_TweenFrame(benchmark::State& state) {
  World world(WorldOptions{.console = false});
  auto& tweens = TweenRunner::Of(world);
  const int n = static_cast<int>(state.range(0));
  std::vector<Node*> nodes;
  for (int i = 0; i < n; ++i) nodes.push_back(world.CreateNode("piece" + std::to_string(i)));
  auto restart = [&] {
    for (Node* node : nodes) {
      auto seq = tweens.CreateSequence();
      // The 1e6 s turn follows the 1 s rotation, so at 90 steps a second a sequence spans about 90
      // million steps and keeps running throughout the measurement.
      seq->Append(tweens.Rotate(*node, {0.f, 90.f, 0.f}, 1.f))
          .Append(tweens.LocalRotateAdd(*node, {0.f, 360.f, 0.f}, 1e6f))
          .Insert(0.f, tweens.Move(*node, {1.f, 2.f, 3.f}, 1.f));
    }
  };
  restart();
  // One step outside the timed loop keeps the first frame's work out of the result.
  world.Step(1.f / 90.f);
  for (auto _ : state) world.Step(1.f / 90.f);
  state.SetLabel(std::to_string(n) + " sequences of 3 tweens");
}
BENCHMARK(BM_TweenFrame)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_GrabNearest(benchmark::State& state) {
  World world(WorldOptions{.console = false});
  VrRuntime::Of(world);
  auto* hand = world.CreateNode("hand")->AddComponent<Grabber>();
  hand->operatingWithoutCameraRig = true;
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) {
    Node* p = world.CreateNode("piece");
    // Spaced 0.01 apart along x, so 200 pieces run from 0 to 1.99.
    p->SetPosition({0.01f * i, 0.f, 1.f});
    auto* g = p->AddComponent<Grabbable>();
    for (int k = 0; k < 4; ++k) {
      auto* c = world.CreateNode("slice", p)->AddComponent<Point>();
      g->grabPoints.push_back(c);
      // Reported to the hand directly, with no physics step: 200 pieces make 800 calls.
      hand->OnGrabVolumeEnter(*c);
    }
  }
  for (auto _ : state) {
    hand->GrabBegin();
    // Lets go so that the next GrabBegin starts empty-handed; the release is therefore timed too.
    hand->ForceRelease();
  }
  state.SetLabel(std::to_string(n) + " candidates x 4 grab points");
}
BENCHMARK(BM_GrabNearest)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
