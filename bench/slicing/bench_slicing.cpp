// Cutting speed of MeshCutter::SliceMesh, single-threaded with a warm heap: one cutter per case
// slices, then undoes, again and again, so output storage is reused from run to run.
//
// Each case also measures, in the same run, a lower bound: one pass that evaluates the SDF once
// per vertex (batched), classifies every triangle by its corners' signs and copies the vertex and
// index arrays. Counters: ns per source triangle for the cut and for the lower bound, and their
// ratio. The SDF cases compare the batch evaluation with the single-point call per point.
#include "platform/engine/task_pool.h"
#include "slicing/mesh_cutter.h"
#include "slicing/sdf.h"
#include "slicing/slicer_info.h"

#include "bench_inputs.h"
#include "test_meshes.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

using gildrave::MeshCutter;
using gildrave::MeshData;
using gildrave::MeshDataPtr;
using gildrave::SDF;
using gildrave::SlicerInfo;
using gildrave::SlicerVolumeInfo;
using engine::Vec3;
using Clock = std::chrono::steady_clock;

struct Mesh {
  std::string name;
  MeshDataPtr data;
};

MeshDataPtr Centred(MeshData m) {
  return std::make_shared<const MeshData>(gildrave::bench_inputs::Centred(std::move(m)));
}

const Mesh& GetMesh(int which) {
  static std::map<int, Mesh> meshes;
  auto it = meshes.find(which);
  if (it != meshes.end()) return it->second;
  Mesh m;
  if (which == 0) m = {"sphere100k", Centred(gildrave::test_meshes::NoiseSphere(100000))};
  else if (which == 1) m = {"sphere1M", Centred(gildrave::test_meshes::NoiseSphere(1000000))};
  else {
    auto engineMesh = gildrave::test_meshes::LoadGltf(
        gildrave::test_meshes::AssimpModel("glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb"));
    m = {"2CylinderEngine", engineMesh ? Centred(std::move(*engineMesh)) : nullptr};
  }
  return meshes.emplace(which, std::move(m)).first->second;
}

// One sphere across the surface, or five spheres and five rotated boxes spread over it.
SDF Slicer(int which) {
  SlicerInfo s;
  s.volumes = gildrave::bench_inputs::SlicerVolumes(which);
  return s.BuildSDF();
}

using gildrave::bench_inputs::kSlicerNames;

// The lower bound of a cut: per-vertex distances (batched), every triangle classified, the vertex
// and index arrays copied into warm output storage.
struct LowerBound {
  std::vector<float> distances;
  std::vector<Vec3> vertices, normals;
  std::vector<engine::Vec2> uv;
  std::vector<std::vector<int32_t>> indices;
  size_t mixed = 0;

  void Run(const MeshData& m, const SDF& sdf) {
    distances.resize(m.vertices.size());
    sdf.Evaluate(m.vertices, distances);
    const float* d = distances.data();
    size_t counts[8] = {};
    for (const auto& tris : m.subMeshes)
      for (size_t i = 0; i + 2 < tris.size(); i += 3)
        ++counts[(d[tris[i]] < 0.f) | (d[tris[i + 1]] < 0.f) << 1 | (d[tris[i + 2]] < 0.f) << 2];
    mixed = m.triangleCount() - counts[0] - counts[7];
    vertices.resize(m.vertices.size());
    normals.resize(m.normals.size());
    uv.resize(m.uv.size());
    std::memcpy(vertices.data(), m.vertices.data(), sizeof(Vec3) * m.vertices.size());
    std::memcpy(normals.data(), m.normals.data(), sizeof(Vec3) * m.normals.size());
    std::memcpy(uv.data(), m.uv.data(), sizeof(engine::Vec2) * m.uv.size());
    indices.resize(m.subMeshes.size());
    for (size_t s = 0; s < m.subMeshes.size(); ++s) {
      indices[s].resize(m.subMeshes[s].size());
      std::memcpy(indices[s].data(), m.subMeshes[s].data(), sizeof(int32_t) * m.subMeshes[s].size());
    }
    benchmark::DoNotOptimize(indices.data());
  }
};

double LowerBoundSeconds(const MeshData& m, const SDF& sdf) {
  LowerBound lb;
  lb.Run(m, sdf);  // warm
  double best = 1e30;
  for (int r = 0; r < 7; ++r) {
    auto t0 = Clock::now();
    lb.Run(m, sdf);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

void BM_SliceMesh(benchmark::State& state) {
  const Mesh& mesh = GetMesh(static_cast<int>(state.range(0)));
  if (!mesh.data) {
    state.SkipWithError("2CylinderEngine.glb could not be read (assimp-testmodels missing?)");
    return;
  }
  const SDF sdf = Slicer(static_cast<int>(state.range(1)));
  const float maxEdgeLength = state.range(2) == 0 ? 10.f : 0.05f;
  const bool wasVectorised = gildrave::sdf_detail::SetVectorisedEvaluation(state.range(3) != 0);
  state.SetLabel(mesh.name + "/" + kSlicerNames[state.range(1)] + "/maxEdge=" + (state.range(2) == 0 ? "10" : "0.05") +
                 "/" + SDF::EvaluationPath());
  const double triangles = static_cast<double>(mesh.data->triangleCount());
  const double lowerBound = LowerBoundSeconds(*mesh.data, sdf);

  MeshCutter cutter(mesh.data, maxEdgeLength);
  auto once = [&] {
    gildrave::SliceResult r = cutter.SliceMesh(sdf);
    if (r != gildrave::SliceResult::AllPositive) cutter.Undo();
    return r;
  };
  gildrave::SliceResult result = cutter.SliceMesh(sdf);  // warms the output storage
  const double insideTriangles = static_cast<double>(cutter.NegativeMeshData()->triangleCount());
  const double outTriangles = insideTriangles + static_cast<double>(cutter.PositiveMeshData()->triangleCount());
  if (result != gildrave::SliceResult::AllPositive) cutter.Undo();
  auto t0 = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(once());
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  state.counters["ns/tri"] = seconds * 1e9 / triangles;
  state.counters["lowerBound_ns/tri"] = lowerBound * 1e9 / triangles;
  state.counters["ratio"] = seconds / lowerBound;
  state.counters["ms"] = seconds * 1e3;
  state.counters["triangles"] = triangles;
  state.counters["inside"] = insideTriangles;
  state.counters["outTriangles"] = outTriangles;
  state.counters["sliced"] = result == gildrave::SliceResult::Sliced ? 1 : 0;
  gildrave::sdf_detail::SetVectorisedEvaluation(wasVectorised);
}

// One part cut in ranges of its triangles on a task pool of every core this process may use less
// one (the calling thread is the last), against the same cutter on one thread, in the same run:
// ms per cut, the speedup, and whether both gave the same sides to the bit.
void BM_SliceMeshInRanges(benchmark::State& state) {
  const Mesh& mesh = GetMesh(static_cast<int>(state.range(0)));
  const SDF sdf = Slicer(static_cast<int>(state.range(1)));
  const float maxEdgeLength = state.range(2) == 0 ? 10.f : 0.05f;
  engine::TaskPool pool;
  state.SetLabel(mesh.name + "/" + kSlicerNames[state.range(1)] + "/maxEdge=" + (state.range(2) == 0 ? "10" : "0.05") +
                 "/threads=" + std::to_string(pool.threadCount() + 1));
  auto timeCuts = [&](MeshCutter& cutter, int rounds) {
    auto once = [&] {
      if (cutter.SliceMesh(sdf) != gildrave::SliceResult::AllPositive) cutter.Undo();
    };
    once();  // warms the output storage
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
      auto t0 = Clock::now();
      once();
      best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
  };
  MeshCutter single(mesh.data, maxEdgeLength), ranges(mesh.data, maxEdgeLength);
  ranges.parallelFor = [&](size_t n, const std::function<void(size_t)>& job) { pool.ParallelFor(n, job); };
  const double one = timeCuts(single, 5);
  double all = 0;
  for (auto _ : state) all = timeCuts(ranges, 5);
  single.SliceMesh(sdf);
  ranges.SliceMesh(sdf);
  auto sameBits = [](const MeshData& a, const MeshData& b) {
    return a.vertices.size() == b.vertices.size() && a.subMeshes == b.subMeshes && a.uv.size() == b.uv.size() &&
           std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(Vec3)) == 0 &&
           std::memcmp(a.normals.data(), b.normals.data(), a.normals.size() * sizeof(Vec3)) == 0 &&
           std::memcmp(a.uv.data(), b.uv.data(), a.uv.size() * sizeof(engine::Vec2)) == 0;
  };
  state.counters["ms_one_thread"] = one * 1e3;
  state.counters["ms"] = all * 1e3;
  state.counters["speedup"] = one / all;
  state.counters["threads"] = pool.threadCount() + 1;
  state.counters["same_bits"] = sameBits(*single.PositiveMeshData(), *ranges.PositiveMeshData()) &&
                                sameBits(*single.NegativeMeshData(), *ranges.NegativeMeshData());
}

std::vector<Vec3> RandomPoints(size_t n) {
  std::vector<Vec3> p(n);
  uint32_t x = 12345;
  auto next = [&] {
    x = x * 1664525u + 1013904223u;
    return static_cast<float>(x >> 8) / 16777216.f - 0.5f;
  };
  for (Vec3& v : p) v = {next(), next(), next()};
  return p;
}

double SingleSecondsPerPoint(const SDF& sdf, const std::vector<Vec3>& points) {
  double best = 1e30;
  float sink = 0;
  for (int r = 0; r < 5; ++r) {
    auto t0 = Clock::now();
    for (const Vec3& p : points) sink += sdf(p);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  benchmark::DoNotOptimize(sink);
  return best / static_cast<double>(points.size());
}

// range(0): slicer; range(1): 0 single-point calls, 1 batch, 2 batch with the portable path. The
// label names the batch path that ran.
void BM_SDF(benchmark::State& state) {
  const SDF sdf = Slicer(static_cast<int>(state.range(0)));
  const std::vector<Vec3> points = RandomPoints(1 << 16);
  std::vector<float> out(points.size());
  const int mode = static_cast<int>(state.range(1));
  const bool wasVectorised = gildrave::sdf_detail::SetVectorisedEvaluation(mode != 2);
  state.SetLabel(std::string(kSlicerNames[state.range(0)]) + (mode == 0 ? "/single" : "/batch(" + std::string(SDF::EvaluationPath()) + ")"));
  const double single = SingleSecondsPerPoint(sdf, points);
  auto t0 = Clock::now();
  for (auto _ : state) {
    if (mode == 0) {
      for (size_t i = 0; i < points.size(); ++i) out[i] = sdf(points[i]);
    } else {
      sdf.Evaluate(points, out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  const double perPoint = std::chrono::duration<double>(Clock::now() - t0).count() /
                          static_cast<double>(state.iterations()) / static_cast<double>(points.size());
  state.counters["ns/point"] = perPoint * 1e9;
  state.counters["speedup_vs_single"] = single / perPoint;
  gildrave::sdf_detail::SetVectorisedEvaluation(wasVectorised);
}

}  // namespace

BENCHMARK(BM_SDF)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);
// range(3): 1 the batch path of the build, 0 the portable one (a few cases, for the comparison).
BENCHMARK(BM_SliceMesh)->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}, {1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliceMesh)->ArgsProduct({{0, 2}, {1}, {0}, {0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliceMeshInRanges)->ArgsProduct({{1, 0}, {0, 1}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);

// The context block at the top names the batch path that this build and processor use.
int main(int argc, char** argv) {
  benchmark::AddCustomContext("sdf_batch_path", SDF::EvaluationPath());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
