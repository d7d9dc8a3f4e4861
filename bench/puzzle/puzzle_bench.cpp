// Puzzle start-up and play costs on the main thread:
//  - from enabling the piece manager to Done, for 2CylinderEngine with a 30-slicer cut and for a
//    300,000-triangle textured model with a 50-slicer cut, skinning on: total time, frames and the
//    longest main-thread step (one World::Step), and the longest step of each phase by the
//    profiling markers;
//  - one frame of a laid-out 200-piece puzzle in which every piece tests for snapping while one
//    of them moves.
#include "app/puzzle_container.h"
#include "store/db_util.h"
#include "platform/engine/node.h"
#include "platform/os/ids.h"
#include "platform/render/components.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_core/sliceable_proxy.h"
#include "support/caps_puzzle.h"
#include "support/phase_steps.h"
#include "support/sphere_mesh.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace gildrave;
using engine::Vec3;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Run {
  double totalMs = 0, longestStepMs = 0;
  int frames = 0, pieces = 0;
  bool done = false;
};

Run CutToDone(HeadlessPuzzle::Options o, const fs::path& dir, int slicers) {
  // The cut is generated over the model's bounds, measured in a throw-away cutting-mode world.
  HeadlessPuzzle::Options probe = o;
  probe.cutDataPath.clear();
  engine::Bounds b;
  {
    HeadlessPuzzle p(probe);
    b = engine::RendererBounds(p.model(), p.model());
  }
  fs::path cutFile = dir / "cut.json";
  DBUtil::Write(GenerateCut(b, slicers, 11, "bench"), cutFile);
  o.cutDataPath = cutFile.string();
  o.dataFolder = dir;

  HeadlessPuzzle p(o);
  Run run;
  auto start = Clock::now();
  while (!p.pieceManager().Done() && Ms(Clock::now() - start) < 120000) {
    auto t0 = Clock::now();
    p.world().Step(1.f / 90.f);
    run.longestStepMs = std::max(run.longestStepMs, Ms(Clock::now() - t0));
    ++run.frames;
    // A headset frame is 11 ms; the bench does not sleep it away but lets the workers run.
    std::this_thread::yield();
  }
  run.totalMs = Ms(Clock::now() - start);
  bench::PrintLongestStepsByPhase(p.world().profiler());
  if (std::getenv("GILDRAVE_BENCH_MARKERS"))
    for (auto& [name, st] : p.world().profiler().markers())
      std::printf("  %-40s count=%6d total=%8.2f ms longest=%6.2f ms\n", name.c_str(), st.count, st.totalMs, st.longestMs);
  run.done = p.pieceManager().Done();
  run.pieces = static_cast<int>(p.pieceManager().puzzleTree()->pieceInfos.size());
  return run;
}

void Report(const char* what, const Run& r) {
  std::printf("%-44s done=%d pieces=%3d total=%8.1f ms frames=%5d longest main-thread step=%6.2f ms\n", what,
              r.done, r.pieces, r.totalMs, r.frames, r.longestStepMs);
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("gildrave-bench-puzzle-" + engine::os::NewGuid());
  fs::create_directories(dir);
  std::printf("bench_puzzle: %u hardware threads\n", std::thread::hardware_concurrency());

  HeadlessPuzzle::Options engineModel;
  engineModel.model = "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb";
  engineModel.maxEdgeLength = 20.f;  // the model is about 750 units across
  engineModel.enableSkinning = true;
  Report("2CylinderEngine, 30 slicers, skinning", CutToDone(engineModel, dir, 30));

  HeadlessPuzzle::Options sphere;
  sphere.buildModel = [](engine::World& w) { return bench::TexturedSphere(w, 300000, 0.03f); };
  sphere.maxEdgeLength = 0.05f;
  sphere.enableSkinning = true;
  Report("textured sphere 300k triangles, 50 slicers", CutToDone(sphere, dir, 50));

  // A laid-out 200-piece puzzle: one piece moves every frame, all test for snapping.
  {
    // 199 small spheres spread evenly over the surface (a Fibonacci lattice): each takes a cap,
    // the rest is the 200th piece.
    HeadlessPuzzle::Options o = bench::CapsPuzzleOptions(dir, true);
    HeadlessPuzzle p(o);
    p.StepUntilDone();
    auto& records = p.pieceManager().puzzleTree()->pieceInfos;
    PuzzlePiece* mover = records.back()->puzzlePiece.get();
    std::vector<double> frames;
    for (int i = 0; i < 900; ++i) {
      mover->node().SetPosition(Vec3(5.f + 0.001f * static_cast<float>(i), 1.f, 3.f));
      auto t0 = Clock::now();
      p.world().Step(1.f / 90.f);
      frames.push_back(Ms(Clock::now() - t0));
    }
    std::sort(frames.begin(), frames.end());
    std::printf("%-44s pieces=%3zu median frame=%.3f ms p99=%.3f ms\n", "laid-out puzzle, one piece moving",
                records.size(), frames[frames.size() / 2], frames[frames.size() * 99 / 100]);
  }
  fs::remove_all(dir);
  return 0;
}
