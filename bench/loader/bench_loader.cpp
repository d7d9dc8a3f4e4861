// The puzzle loader's costs on the main thread, and what a cut puzzle keeps in memory.
//  - From enabling the loader to Done for the 2CylinderEngine bundle (served by the content
//    server on loopback, already on the device as the menus make sure) in its meadow environment,
//    cut by a 30-slicer cut: wall time, frames, and the longest main-thread step (one
//    World::Step) outside the frames in which the view is fully faded out, and over all frames;
//    and the longest step of each phase (loading, preparing, cutting, skinning, laying out,
//    unloading) by the profiling markers.
//  - The resident size of a 1M-triangle, 30-slicer puzzle: the highest sampled while it is cut
//    (cutters with their undo meshes alive), and once it is Done and the cutters have gone.
// Run pinned for 2-core figures: taskset -c 0,1 build/bench/loader/bench_loader
// GILDRAVE_BENCH_FRAMES=1 lists every step over 3 ms; GILDRAVE_BENCH_MARKERS=1 the profiling markers.
#include "app/puzzle_stage.h"
#include "app/puzzle_container.h"
#include "content/content_settings.h"
#include "content/cut_db.h"
#include "content/model_db.h"
#include "platform/assets/gltf_import.h"
#include "platform/os/ids.h"
#include "platform/render/components.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/screen_fader.h"
#include "platform/web/web_client.h"
#include "puzzle/piece_manager.h"
#include "puzzle_loader/puzzle_loader.h"
#include "slicing/cut_generator.h"
#include "store/db_util.h"
#include "support/content_server_process.h"
#include "support/phase_steps.h"
#include "support/sphere_mesh.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace gildrave;
using engine::Vec3;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

unsigned Cores() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                      : std::thread::hardware_concurrency();
}

// VmRSS or VmHWM of this process, in MB.
double StatusMb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
  return 0.0;
}

struct Host : engine::Component {};

template <typename F>
bool StepUntil(engine::World& w, F&& done, double seconds = 120.0) {
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    w.Step(1.f / 90.f);
    std::this_thread::yield();
  }
  return true;
}

void LoaderToDone(const fs::path& dir, unsigned workers) {
  gildrave::testing::ContentServerProcess server(GILDRAVE_CONTENT_ROOT_DIR);
  engine::WorldOptions o;
  o.console = false;
  o.workerThreads = workers;
  o.app.persistentDataPath = dir / "loader";
  engine::World w(o);
  w.AddSystem<engine::WebClient>().pollWaitMilliseconds = 1;
  ContentSettings::Of(w).contentServerUrl = server.url();
  AddPuzzleServices(w);
  engine::CameraRig* rig = engine::CameraRig::Create(w);
  auto* fader = rig->node().GetComponent<engine::ScreenFader>();
  PuzzleLoader* loader = CreatePuzzleLoader(w);
  auto* host = w.CreateNode("Host")->AddComponent<Host>();
  ModelDB models(w);
  CutDB cuts(w);
  host->StartRoutine(models.Init());
  host->StartRoutine(cuts.Init());
  if (!StepUntil(w, [&] { return models.Ready && cuts.Ready; })) throw std::runtime_error("no catalogues");
  // The cut catalogue fetches the official cut files after it is ready: that is not the loader's
  // work, so it is over before the measurement.
  StepUntil(w, [&] {
    for (const CutInfo& c : cuts.cutInfos)
      if (!cuts.IsCutAvailable(c.id)) return false;
    return true;
  });
  const ModelInfo& model = models.GetById("engine");
  models.StartDownload(model.id);
  if (!StepUntil(w, [&] { return models.GetDownloadProgress(model.id) >= 1.f; })) throw std::runtime_error("no bundle");

  // A 30-slicer cut over the bounds of the model as the bundle has it (scaled by the content build).
  engine::Bounds bounds;
  {
    fs::path bundle;
    for (const auto& e : fs::directory_iterator(fs::path(GILDRAVE_CONTENT_ROOT_DIR) / "bundles" / model.id))
      if (e.path().extension() == ".glb") bundle = e.path();
    if (bundle.empty()) throw std::runtime_error("no bundle file for " + model.id);
    engine::World probe(o);
    engine::Node* m = engine::ImportGltf(probe, bundle.string());
    bounds = engine::RendererBounds(*m, *m);
  }
  CutInfo cut;
  cut.id = "engine-30";
  cut.modelId = model.id;
  cut.cutDataPath = (dir / "engine-30.json").string();
  DBUtil::Write(GenerateCut(bounds, 30, 11, cut.id), cut.cutDataPath);

  for (int run = 1; run <= 3; ++run) {
    loader->SetModelInfo(model);
    loader->SetCutInfo(cut);
    loader->enableGameSaving = false;
    w.profiler().Reset();
    const auto start = Clock::now();
    loader->SetEnabled(true);
    double longestVisible = 0.0, longestAll = 0.0;
    int frames = 0, fadedFrames = 0, longestFrame = -1;
    std::vector<double> visible;
    while (!loader->Done() && loader->loadError().empty() && Ms(Clock::now() - start) < 120000) {
      const bool faded = fader && fader->currentAlpha() >= 1.f;
      const auto t0 = Clock::now();
      w.Step(1.f / 90.f);
      const double ms = Ms(Clock::now() - t0);
      longestAll = std::max(longestAll, ms);
      if (!faded && ms > longestVisible) {
        longestVisible = ms;
        longestFrame = frames;
      }
      fadedFrames += faded;
      if (!faded) visible.push_back(ms);
      if (std::getenv("GILDRAVE_BENCH_FRAMES") && ms > 3.0)
        std::printf("  frame %d: %.2f ms, view %s, %s\n", frames, ms, faded ? "faded out" : "visible",
                    loader->Done() ? "done" : loader->busy() ? "loading" : "cutting");
      ++frames;
      std::this_thread::yield();
    }
    const double total = Ms(Clock::now() - start);
    std::sort(visible.begin(), visible.end());
    const double p99 = visible.empty() ? 0.0 : visible[visible.size() * 99 / 100];
    const size_t pieces = loader->pieceManager() && loader->pieceManager()->puzzleTree()
                              ? loader->pieceManager()->puzzleTree()->pieceInfos.size()
                              : 0;
    std::printf("loader to Done, 2CylinderEngine bundle, 30 slicers, run %d: done=%d pieces=%zu total=%.1f ms "
                "frames=%d (%d faded out); steps outside the faded frames: longest=%.2f ms p99=%.2f ms; longest over all "
                "frames=%.2f ms\n",
                run, loader->Done(), pieces, total, frames, fadedFrames, longestVisible, p99, longestAll);
    bench::PrintLongestStepsByPhase(w.profiler());
    if (std::getenv("GILDRAVE_BENCH_MARKERS")) {
      std::printf("  longest visible step at frame %d\n", longestFrame);
      for (auto& [name, st] : w.profiler().markers())
        std::printf("  %-40s count=%6d total=%8.2f ms longest=%6.2f ms\n", name.c_str(), st.count, st.totalMs, st.longestMs);
    }
    loader->RequestPuzzleUnload();
    StepUntil(w, [&] { return !loader->enabled(); });
  }
  w.Destroy(&host->node());
  w.Step(0.f);
}

// A sphere of about `triangles` triangles, 1 m across, one part.
engine::Node* Sphere(engine::World& w, int triangles) {
  engine::MeshPtr mesh = bench::SphereMesh(triangles, 0.03f);
  engine::Node* root = w.CreateNode("Sphere");
  engine::Node* part = w.CreateNode("SpherePart", root);
  part->AddComponent<engine::MeshFilter>()->mesh = mesh;
  part->AddComponent<engine::MeshRenderer>()->SetMaterial(std::make_shared<engine::Material>("Standard"));
  return root;
}

void MemoryOfABigPuzzle(const fs::path& dir, unsigned workers) {
  fs::path cutFile = dir / "sphere-30.json";
  DBUtil::Write(GenerateCut(engine::Bounds{Vec3(0.f), Vec3(0.5f)}, 30, 5, "sphere-30"), cutFile);
  malloc_trim(0);
  const double before = StatusMb("VmRSS:");
  HeadlessPuzzle::Options o;
  o.buildModel = [](engine::World& w) { return Sphere(w, 1000000); };
  o.maxEdgeLength = 0.05f;
  o.cutDataPath = cutFile.string();
  o.dataFolder = dir / "memory";
  o.workerThreads = workers;
  o.console = false;
  HeadlessPuzzle p(o);
  double cutting = 0.0;
  const auto start = Clock::now();
  while (!p.pieceManager().Done() && Ms(Clock::now() - start) < 300000) {
    p.world().Step(1.f / 90.f);
    if (!p.pieceManager().Done()) cutting = std::max(cutting, StatusMb("VmRSS:"));
    std::this_thread::yield();
  }
  p.world().StepFrames(5);
  malloc_trim(0);
  const double done = StatusMb("VmRSS:");
  std::printf("1M-triangle sphere, 30 slicers: done=%d pieces=%zu resident before the puzzle=%.0f MB, highest while "
              "cutting (cutters alive)=%.0f MB, once Done (cutters gone)=%.0f MB, process peak=%.0f MB\n",
              p.pieceManager().Done(), p.pieceManager().puzzleTree()->pieceInfos.size(), before, cutting, done,
              StatusMb("VmHWM:"));
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("gildrave-bench-loader-" + engine::os::NewGuid());
  fs::create_directories(dir);
  const unsigned cores = Cores();
  const unsigned workers = std::max(1u, cores - 1);
  std::printf("bench_loader: %u cores available, %u worker threads\n", cores, workers);
  int status = 0;
  try {
    LoaderToDone(dir, workers);
    MemoryOfABigPuzzle(dir, workers);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_loader: %s\n", e.what());
    status = 1;
  }
  fs::remove_all(dir);
  return status;
}
