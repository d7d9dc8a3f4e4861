// The auto player solving real models headless: frames, wall time and main-thread time per frame
// of the solve (after cutting), for 2CylinderEngine with generated cuts of 12, 30 and 200 slicers
// and BoxTextured with 6. Each run cuts the model as gildrave-solve does (reporting the cut's
// wall time and its longest main-thread step, with that step's marker) and solves it through the
// real grip (and once with direct grabs). The 200-slicer engine is the heavy case: its solve should
// take at most three times as long as its cut, with no main-thread step of the cut over 6 ms.
//
//   bench_solve [--quick] [--only SLICERS] [--keep-cuts DIR]
//     --quick: the 12-slicer engine only; --only: the engine cases with that many slicers;
//     --keep-cuts: write the generated cut files into DIR (for instance to run gildrave-solve on
//     them).
#include "app/puzzle_container.h"
#include "store/db_util.h"
#include "platform/render/components.h"
#include "platform/os/ids.h"
#include "puzzle/piece_manager.h"
#include "puzzle_core/sliceable_proxy.h"
#include "tools/solve_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <sched.h>

namespace fs = std::filesystem;
using namespace gildrave;

namespace {

const fs::path kModels = "/usr/share/assimp/models/glTF2";

struct Case {
  const char* name;
  fs::path model;
  int slicers;
  bool directGrab;
  // As the tools run it: `gildrave-slice --generate-cut N` (seed 1, an edge limit of a twentieth
  // of the model), then `gildrave-solve` (seed 1, pieces tried in random order).
  bool asTheTools = false;
};

void RunCase(const Case& c, const fs::path& dir) {
  // The cut: the fixture's generator over the model's bounds, as in the tests.
  engine::Bounds bounds;
  {
    HeadlessPuzzle::Options probe;
    probe.model = c.model;
    probe.dataFolder = dir;
    probe.workerThreads = 1;
    HeadlessPuzzle p(probe);
    bounds = engine::RendererBounds(p.model(), p.model());
  }
  std::string file = c.name;
  std::replace(file.begin(), file.end(), ' ', '-');
  std::replace(file.begin(), file.end(), ',', '-');
  const fs::path cutFile = dir / (file + ".json");
  CutData cut = GenerateCut(bounds, c.slicers, c.asTheTools ? 1 : 7, c.name);
  if (c.asTheTools) cut.maxEdgeLength = glm::length(glm::max(bounds.size(), engine::Vec3(1e-3f))) / 20.f;
  DBUtil::Write(cut, cutFile);

  HeadlessPuzzle::Options o;
  o.model = c.model;
  o.cutDataPath = cutFile.string();
  o.dataFolder = dir;
  o.seed = c.asTheTools ? 1 : 3;
  HeadlessPuzzle puzzle(o);
  const ModelScale scale = ScaleForModel(glm::length(bounds.size()));
  puzzle.proxy().maxEdgeLength =
      c.asTheTools ? cut.EdgeLimitFor(kDefaultMaxEdgeLength) : scale.maxEdgeLength;
  puzzle.world().profiler().Reset();
  const auto start = std::chrono::steady_clock::now();
  if (!puzzle.StepUntilDone(100000000, 600.0)) {
    std::printf("%-34s never ready\n", c.name);
    return;
  }
  const double cutMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double cutLongestMs = puzzle.world().profiler().longestMs();
  const std::string cutLongestMarker = puzzle.world().profiler().longestMarker();
  if (std::getenv("BENCH_MARKERS"))
    for (const auto& [name, stats] : puzzle.world().profiler().markers())
      std::printf("  %-40s %7d x, %9.2f ms, longest %6.2f ms\n", name.c_str(), stats.count, stats.totalMs, stats.longestMs);

  SolveOptions so;
  so.useDirectGrab = c.directGrab;
  so.randomPieceOrder = c.asTheTools;
  so.movementPerFrame = scale.movementPerFrame;
  const SolveReport r = SolveWithAutoPlayer(puzzle.world(), puzzle.pieceManager(), so);
  std::printf(
      "%-34s pieces %3d snaps %3d completed %-5s cut %7.0f ms (longest step %.2f ms in %s) | "
      "solve %7lld frames %8.0f ms wall (%.1fx the cut), %6.1f game s, main thread %.4f ms/frame "
      "mean, %.3f ms longest\n",
      c.name, r.pieces, r.snaps, r.completed() ? "yes" : "no", cutMs, cutLongestMs,
      cutLongestMarker.c_str(), static_cast<long long>(r.frames), r.wallMs,
      cutMs > 0 ? r.wallMs / cutMs : 0.0, r.gameSeconds, r.meanMainThreadStepMs,
      r.longestMainThreadStepMs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int only = 0;
  fs::path keep;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--keep-cuts") == 0 && i + 1 < argc) keep = argv[++i];
  }
  const fs::path engineModel = kModels / "2CylinderEngine-glTF-Binary/2CylinderEngine.glb";
  const fs::path boxModel = kModels / "BoxTextured-glTF-Binary/BoxTextured.glb";
  if (!fs::exists(engineModel) || !fs::exists(boxModel)) {
    std::printf("bench_solve: assimp-testmodels is not installed\n");
    return 0;
  }
  const fs::path dir = fs::temp_directory_path() / ("gildrave-bench-solve-" + engine::os::NewGuid());
  fs::create_directories(dir);
  cpu_set_t cpus;
  const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::printf("bench_solve on %d cores (%u hardware threads)\n", cores,
              std::thread::hardware_concurrency());
  const Case all[] = {
      {"2CylinderEngine 12 slicers, grip", engineModel, 12, false},
      {"2CylinderEngine 30 slicers, grip", engineModel, 30, false},
      {"2CylinderEngine 30 slicers, direct", engineModel, 30, true},
      {"2CylinderEngine 200 slicers, tools", engineModel, 200, false, true},
      {"BoxTextured 6 slicers, grip", boxModel, 6, false},
  };
  for (const Case& c : all) {
    if (quick && c.slicers != 12) continue;
    if (only && (c.slicers != only || c.model != engineModel)) continue;
    RunCase(c, dir);
  }
  if (!keep.empty()) {
    fs::create_directories(keep);
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".json")
        fs::copy_file(e.path(), keep / e.path().filename(), fs::copy_options::overwrite_existing);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
