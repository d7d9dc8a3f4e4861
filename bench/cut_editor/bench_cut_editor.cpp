// The handheld slicer on 2CylinderEngine, frames paced as a 90 Hz headset paces them (11.1 ms of
// wall-clock time per frame, the workers cutting meanwhile): for each of a series of slices,
// the frames from the trigger's rising edge to the frame in which the new piece follows the tool,
// and the longest main-thread step (one World::Step) over all slicing, dragging, undo and redo.
#include "app/puzzle_container.h"
#include "content/cut_db.h"
#include "cut_editor/handheld_slicer.h"
#include "platform/engine/node.h"
#include "platform/os/ids.h"
#include "platform/render/components.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/vr_runtime.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_core/sliceable_proxy.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace gildrave;
using engine::Hand;
using engine::Vec3;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The main thread's own CPU time: unlike the wall clock it leaves out the time that other
// processes on a shared machine take the core away.
double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Paced {
  HeadlessPuzzle& p;
  std::vector<double> wallMs, cpuMs;
  bool slicing = false;
  // One frame, then the rest of its 11.1 ms slot.
  void Frame() {
    auto t0 = Clock::now();
    const double c0 = ThreadCpuMs();
    p.world().Step(1.f / 90.f);
    cpuMs.push_back(ThreadCpuMs() - c0);
    wallMs.push_back(Ms(Clock::now() - t0));
    if (std::getenv("GILDRAVE_BENCH_SLOW_FRAMES") && wallMs.back() > 4.0)
      std::printf("  frame %zu: wall %.2f ms, thread CPU %.2f ms, slicing %d\n", wallMs.size(), wallMs.back(),
                  cpuMs.back(), slicing ? 1 : 0);
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(11111));
  }
  static std::pair<double, double> P99AndMax(std::vector<double> v) {
    if (v.empty()) return {0, 0};
    std::sort(v.begin(), v.end());
    return {v[v.size() * 99 / 100], v.back()};
  }
};

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("gildrave-bench-cut-editor-" + engine::os::NewGuid());
  fs::create_directories(dir);

  HeadlessPuzzle::Options o;
  o.model = "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb";
  o.maxEdgeLength = 20.f;  // the model is about 750 units across
  o.dataFolder = dir;
  o.layoutPieces = false;
  // As many workers as the cores this process may use, less one (taskset counts, unlike
  // hardware_concurrency).
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
  o.workerThreads = static_cast<unsigned>(std::max(1, std::getenv("GILDRAVE_BENCH_WORKERS")
                                                          ? std::atoi(std::getenv("GILDRAVE_BENCH_WORKERS"))
                                                          : cores - 1));
  std::printf("bench_cut_editor: %d cores available, %u workers\n", cores, o.workerThreads);
  HeadlessPuzzle p(o);
  engine::World& w = p.world();
  // Templates sized for this model: a ball and a ball-and-box of about a fifth of it.
  w.resources().SetRoot({});
  w.resources().AddText(
      "SlicerTemplates/ball",
      R"({"id": "ball", "sortOrder": 1, "volumes": [{"type": "sphere", "scale": {"x": 150, "y": 150, "z": 150}}]})");
  w.resources().AddText(
      "SlicerTemplates/knob",
      R"({"id": "knob", "sortOrder": 2, "volumes": [{"type": "sphere", "scale": {"x": 120, "y": 120, "z": 120}},
                            {"type": "box", "position": {"x": 80, "y": 0, "z": 0}, "scale": {"x": 80, "y": 80, "z": 80}}]})");
  engine::CameraRig::Create(w);
  auto* vr = engine::VrRuntime::Of(w).scripted();
  w.StepUntil([&] { return p.proxy().ready; }, 100000);
  engine::Bounds b = engine::RendererBounds(p.model(), p.model());
  const Vec3 centre = p.model().TransformPoint(b.center);

  HandheldSlicer* slicer = p.container().GetComponentInChildren<HandheldSlicer>(true);
  slicer->modelId = "2CylinderEngine";
  slicer->cutDB = std::make_shared<CutDB>(w);
  slicer->SetEnabled(true);
  Paced paced{p, {}, {}, false};
  paced.Frame();
  // Start-up (the template refresh) is not part of the tool's use.
  paced.wallMs.clear();
  paced.cpuMs.clear();

  std::vector<int> latencies;
  std::vector<double> latencyMs, workerMs;
  const int slices = 12;
  for (int i = 0; i < slices; ++i) {
    if (i == slices / 2) {  // the second template for the second half
      vr->SetButton(Hand::Right, engine::VrButton::One, true);
      paced.Frame();
      vr->SetButton(Hand::Right, engine::VrButton::One, false);
      paced.Frame();
    }
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(slices);
    const Vec3 at = centre + Vec3(std::cos(a) * b.extents.x * 0.6f, std::sin(a) * b.extents.y * 0.6f,
                                  (i % 3 - 1) * b.extents.z * 0.5f);
    vr->SetControllerPose(Hand::Right, at, engine::QuatIdentity());
    paced.Frame();
    vr->SetIndexTrigger(Hand::Right, 1.f);
    const size_t before = slicer->slicerInfos.size();
    const auto pulled = Clock::now();
    const double process0 = ProcessCpuMs(), main0 = ThreadCpuMs();
    int frames = 0;
    bool following = false;
    for (; frames < 2000 && !following; ++frames) {
      paced.slicing = true;
      paced.Frame();
      paced.slicing = false;
      following = slicer->draggedPiece && slicer->slicerInfos.size() > before;
    }
    // Pull the piece out and let go.
    vr->SetControllerPose(Hand::Right, at + Vec3(0.f, 300.f, 0.f), engine::QuatIdentity());
    paced.Frame();
    vr->SetIndexTrigger(Hand::Right, 0.f);
    paced.Frame();
    if (following) {
      latencies.push_back(frames);
      latencyMs.push_back(Ms(Clock::now() - pulled));
      // What the workers spent: the process's CPU time less the main thread's.
      workerMs.push_back((ProcessCpuMs() - process0) - (ThreadCpuMs() - main0));
    } else {
      std::printf("slice %d made no piece\n", i);
    }
  }
  // An undo and its redo.
  vr->SetButton(Hand::Left, engine::VrButton::One, true);
  paced.Frame();
  vr->SetButton(Hand::Left, engine::VrButton::One, false);
  paced.Frame();
  vr->SetButton(Hand::Left, engine::VrButton::Two, true);
  paced.Frame();
  vr->SetButton(Hand::Left, engine::VrButton::Two, false);
  for (int i = 0; i < 2000 && slicer->sliceInProgress; ++i) paced.Frame();

  std::sort(latencies.begin(), latencies.end());
  std::sort(latencyMs.begin(), latencyMs.end());
  std::sort(workerMs.begin(), workerMs.end());
  if (!latencyMs.empty())
    std::printf(
        "trigger to piece on the tool in wall time: median %.1f ms, worst %.1f ms; worker CPU per slice: "
        "median %.1f ms, worst %.1f ms\n",
        latencyMs[latencyMs.size() / 2], latencyMs.back(), workerMs[workerMs.size() / 2], workerMs.back());
  auto [wallP99, wallMax] = Paced::P99AndMax(paced.wallMs);
  auto [cpuP99, cpuMax] = Paced::P99AndMax(paced.cpuMs);
  std::printf(
      "2CylinderEngine, %zu slices with 2 templates, undo, redo: trigger edge to piece on the tool: median "
      "%d "
      "frames, worst %d frames; main-thread step over %zu frames: wall p99 %.2f ms, max %.2f ms; "
      "thread CPU p99 %.2f ms, max %.2f ms; pieces %zu\n",
      latencies.size(), latencies.empty() ? -1 : latencies[latencies.size() / 2],
      latencies.empty() ? -1 : latencies.back(), paced.wallMs.size(), wallP99, wallMax, cpuP99, cpuMax,
      p.pieceManager().puzzleTree()->pieceInfos.size());
  if (std::getenv("GILDRAVE_BENCH_MARKERS"))
    for (auto& [name, st] : w.profiler().markers())
      std::printf("  %-40s count=%6d total=%8.2f ms longest=%6.2f ms\n", name.c_str(), st.count, st.totalMs,
                  st.longestMs);
  slicer->SetEnabled(false);
  fs::remove_all(dir);
  return 0;
}
