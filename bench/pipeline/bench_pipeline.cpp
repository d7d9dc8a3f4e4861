// The slicing pipeline end to end, as the game runs it: the proxy, then one SliceObjects per
// slicer in background mode on the task pool (a frame per pause), then the final slice.
// Cases: 2CylinderEngine (29 meshes drawn by 67 nodes) and a single part of 1,000,000 triangles,
// each with a generated 30-slicer cut. Prints total time, frames and the longest main-thread
// step (by the profiling markers, and the longest whole frame of main-thread work).
// Targets on 2 cores: longest main-thread step under 4 ms; 2CylinderEngine under 1 s in total.
#include "slice_tool.h"

#include "platform/assets/gltf_import.h"
#include "platform/render/components.h"
#include "slicing/mesh_cutter.h"
#include "puzzle_core/object_slicing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace gildrave;

namespace {

engine::WorldOptions Options() {
  engine::WorldOptions o;
  o.console = true;
  o.workerThreads = WorkerThreadsForThisProcess();
  return o;
}

// The lower bound: the same cuts by bare mesh cutters on the same task pool, one slicer after
// another, with no slice nodes, engine meshes, colliders or frames.
double CuttingOnlyMs(engine::World& world, ModelCutter& cutter, const CutData& cut) {
  struct Part {
    std::unique_ptr<MeshCutter> cutter;
    engine::Node* frame;
  };
  std::vector<Part> parts;
  for (PuzzleNode* n : cutter.tree().WalkTree())
    if (auto* m = dynamic_cast<ModelPuzzleNode*>(n); m && m->sliceable)
      parts.push_back({std::make_unique<MeshCutter>(*m->sliceableMesh, m->meshCutter->maxEdgeLength()), m->sliceableObject.get()});
  std::vector<SDF> sdfs;
  for (const SlicerInfo& s : cut.slicers) sdfs.push_back(SDFExtensions::Transform(s.BuildSDF(), cutter.modelRoot()));
  sdfs.push_back(SDF::FromFunction([](const engine::Vec3&) { return -10000.f; }));
  auto t0 = std::chrono::steady_clock::now();
  for (const SDF& sdf : sdfs) {
    std::vector<engine::Task<SliceResult>> tasks;
    for (Part& p : parts) {
      SDF local = SDFExtensions::InverseTransform(sdf, *p.frame);
      MeshCutter* c = p.cutter.get();
      tasks.push_back(world.tasks().Submit([c, local] { return c->SliceMesh(local); }));
    }
    for (auto& t : tasks) t.Get();
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void Report(const char* name, const ModelCutResult& r, double prepareMs, double lowerBoundMs) {
  double area = 0;
  int64_t triangles = 0;
  for (const auto& p : r.pieces) {
    area += p.area;
    triangles += p.triangles;
  }
  std::printf("%-26s pieces %3zu  source %8lld tris  out %8lld tris  prepare %7.1f ms  slicing %8.1f ms  frames %6d  "
              "longest step %6.2f ms (%s)  longest frame %6.2f ms  cutting alone %7.1f ms (x%.2f)  area error %.2e\n",
              name, r.pieces.size(), static_cast<long long>(r.sourceTriangles), static_cast<long long>(triangles),
              prepareMs, r.slicingMs, r.frames, r.longestMainThreadStepMs, r.longestMarker.c_str(), r.longestFrameMs,
              lowerBoundMs, r.slicingMs / lowerBoundMs, std::abs(area - r.sourceArea) / r.sourceArea);
}

void PrintMarkers(engine::World& world) {
  for (const auto& [name, st] : world.profiler().markers())
    std::printf("    %-34s %6d steps  total %8.2f ms  longest %6.2f ms\n", name.c_str(), st.count, st.totalMs, st.longestMs);
}

double Ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// A sphere of radius 0.5 with 1000 segments and 500 rings: 998,000 triangles.
engine::MeshPtr DenseSphere() {
  const int seg = 1000, rings = 500;
  std::vector<engine::Vec3> v, n;
  std::vector<engine::Vec2> uv;
  for (int r = 0; r <= rings; ++r) {
    const float theta = 3.14159265f * static_cast<float>(r) / rings;
    for (int s = 0; s <= seg; ++s) {
      const float phi = 2.f * 3.14159265f * static_cast<float>(s) / seg;
      engine::Vec3 d(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
      v.push_back(d * 0.5f);
      n.push_back(d);
      uv.emplace_back(static_cast<float>(s) / seg, static_cast<float>(r) / rings);
    }
  }
  std::vector<int> t;
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < seg; ++s) {
      int a = r * (seg + 1) + s, b = a + 1, c = a + seg + 1, d = c + 1;
      if (r > 0) t.insert(t.end(), {a, b, c});
      if (r < rings - 1) t.insert(t.end(), {b, d, c});
    }
  auto m = std::make_shared<engine::Mesh>("DenseSphere");
  m->SetIndexFormat(engine::IndexFormat::UInt32);
  m->SetVertices(std::move(v));
  m->SetNormals(std::move(n));
  m->SetUVs(0, std::move(uv));
  m->SetSubMeshCount(1);
  m->SetTriangles(std::move(t), 0);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const char* enginePath = "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb";
  const int runs = argc > 1 && argv[1][0] != '-' ? std::max(1, std::atoi(argv[1])) : 3;
  std::printf("bench_pipeline: %u cores for this process, %u worker threads\n",
              std::thread::hardware_concurrency() ? WorkerThreadsForThisProcess() + 1 : 0, WorkerThreadsForThisProcess());

  auto asset = engine::GltfAsset::Load(enginePath);
  for (int i = 0; i < runs; ++i) {
    engine::World world(Options());
    engine::LogScope scope(world.log());
    engine::Node* probe = asset->Instantiate(world);
    CutData cut = GenerateCut(*probe, 30, 1);
    world.Destroy(probe);
    world.Step(0.f);
    auto t0 = std::chrono::steady_clock::now();
    ModelCutter cutter(world, *asset, cut.maxEdgeLength);
    const double prepare = Ms(t0);
    const double bound = CuttingOnlyMs(world, cutter, cut);
    Report("2CylinderEngine / 30", cutter.Cut(cut), prepare, bound);
    PrintMarkers(world);
  }

  {
    engine::World world(Options());
    engine::LogScope scope(world.log());
    engine::Node* model = world.CreateNode("DenseModel");
    engine::Node* part = world.CreateNode("Sphere", model);
    part->AddComponent<engine::MeshFilter>()->mesh = DenseSphere();
    part->AddComponent<engine::MeshRenderer>()->SetMaterial(std::make_shared<engine::Material>());
    CutData cut = GenerateCut(*model, 30, 1);
    auto t0 = std::chrono::steady_clock::now();
    ModelCutter cutter(world, *model, cut.maxEdgeLength);
    const double prepare = Ms(t0);
    const double bound = CuttingOnlyMs(world, cutter, cut);
    Report("1M-triangle part / 30", cutter.Cut(cut), prepare, bound);
    PrintMarkers(world);
  }
  return 0;
}
