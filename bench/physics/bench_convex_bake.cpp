// Convex baking of slice-sized meshes: the hull of a 10,000-vertex slice must bake in well under
// 2 ms on one worker. Inputs: points on a sphere (all on the hull, the worst case) and on a
// lumpy closed surface (a typical cut piece).
#include "platform/physics/convex_hull.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

std::vector<engine::Vec3> Points(int n, bool lumpy) {
  std::mt19937 rng(42);
  std::normal_distribution<float> g;
  std::vector<engine::Vec3> p;
  for (int i = 0; i < n; ++i) {
    engine::Vec3 d = glm::normalize(engine::Vec3(g(rng), g(rng), g(rng)));
    float r = lumpy ? 1.f + 0.2f * std::sin(5.f * d.x) * std::cos(4.f * d.y) : 1.f;
    p.push_back(d * r * engine::Vec3(0.1f, 0.05f, 0.08f));
  }
  return p;
}

void BM_Hull(benchmark::State& state) {
  auto pts = Points(static_cast<int>(state.range(0)), state.range(1) != 0);
  size_t verts = 0;
  for (auto _ : state) {
    auto h = engine::ComputeConvexHull(pts);
    verts = h.vertices.size();
    benchmark::DoNotOptimize(h);
  }
  state.counters["hullVertices"] = static_cast<double>(verts);
}
BENCHMARK(BM_Hull)->Args({500, 0})->Args({10000, 0})->Args({10000, 1})->Args({100000, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
