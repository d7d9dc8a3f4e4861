// The headset's frame on the laid-out 200-piece puzzle (bench/support/caps_puzzle.h), with piece
// skinning and without (each piece its own renderer, drawn in batches by material), through the
// test OpenXR runtime (its 320x320 eyes), with nobody playing:
//  - the main thread's CPU time of a stereo frame (waiting for the runtime's frame, the world's
//    step, both eyes drawn and submitted), and the renderer's part of it;
//  - the same world drawn for one eye only (the renderer's one view of the same size), to show
//    what the second eye costs: culling and the shadow map are shared, so the target is at most
//    1.3 times one eye, and under 2 ms in all;
//  - the draw calls per eye;
//  - whole frames with the GPU waited for (Mesa's software rasteriser here): the frame rate.
// As in bench_render, the run is repeated with GALLIUM_NOOP=1 (no drawing at all), whose times
// are the main thread's own cost, as with a GPU. Skips with a message without a GLES context.
#include "platform/gl/gl_render_backend.h"
#include "platform/render/render_system.h"
#include "platform/vr/camera_rig.h"
#include "platform/xr/xr_display.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "support/caps_puzzle.h"
#include "test_xr_runtime.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace gildrave;
using engine::Vec3;

namespace {

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Sample {
  double frameCpu = 0, rendererMs = 0, wallMs = 0;
};

bool Run(bool skinning, const fs::path& dir) {
  HeadlessPuzzle p(bench::CapsPuzzleOptions(dir, skinning));
  engine::World& w = p.world();
  if (!engine::CameraRig::Find(w)) engine::CameraRig::Create(w);
  std::optional<engine::xr::XrDisplay> display;
  try {
    display.emplace(w);
  } catch (const std::exception& e) {
    std::printf("bench_xr: skipped: %s\n", e.what());
    return false;
  }
  p.StepUntilDone();
  auto& records = p.pieceManager().puzzleTree()->pieceInfos;
  // Look at the middle of the laid-out pieces from the player's place.
  const Vec3 centre = bench::LaidOutCentre(p);
  engine::Node* space = engine::CameraRig::Find(w)->trackingSpace.get();
  const Vec3 head(0.f, 1.6f, 0.f);
  const Vec3 look = glm::normalize(engine::TransformPoint(glm::inverse(space->localToWorld()), centre) - head +
                                   Vec3(0.f, 0.f, 0.001f));
  const engine::Quat q = engine::LookRotation(look);
  const float position[3] = {head.x, head.y, -head.z}, orientation[4] = {q.x, q.y, -q.z, -q.w};
  gdxr_set_head_pose(position, orientation);

  auto& render = w.RequireSystem<engine::RenderSystem>();
  auto* gl = dynamic_cast<engine::gl::GlRenderBackend*>(&render.backend());
  PuzzlePiece* mover = records.back()->puzzlePiece.get();
  const Vec3 start = mover->node().position();
  const int n = 300;
  auto measure = [&](bool stereo) {
    std::vector<Sample> samples;
    for (int i = -30; i < n; ++i) {
      mover->node().SetPosition(start + Vec3(0.001f * static_cast<float>(i % 100), 0.f, 0.f));
      const double c0 = ThreadCpuMs();
      const auto t0 = std::chrono::steady_clock::now();
      const double dt = stereo ? display->BeginFrame() : 1.0 / 90.0;
      w.Step(static_cast<float>(dt));
      const double cpu = ThreadCpuMs() - c0;
      gl->WaitForGpu();
      const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (i >= 0) samples.push_back({cpu, gl->lastStats().cpuMilliseconds, wall});
    }
    return samples;
  };
  auto medians = [](const std::vector<Sample>& s, double Sample::*field) {
    std::vector<double> v;
    for (const Sample& x : s) v.push_back(x.*field);
    return Median(v);
  };

  const auto stereo = measure(true);
  const engine::gl::FrameStats stereoStats = gl->lastStats();
  // One eye: the renderer's own single view, of the eyes' size, from the head.
  const auto eyes = render.mainCameraViews;
  render.mainCameraViews = nullptr;
  gl->SetEyeTargets({});
  const auto mono = measure(false);
  const engine::gl::FrameStats monoStats = gl->lastStats();
  render.mainCameraViews = eyes;

  int width = 0, height = 0;
  gdxr_view_size(&width, &height);
  const double stereoRenderer = medians(stereo, &Sample::rendererMs), monoRenderer = medians(mono, &Sample::rendererMs);
  const double stereoFrame = medians(stereo, &Sample::frameCpu), monoFrame = medians(mono, &Sample::frameCpu);
  std::printf("== laid-out puzzle, pieces=%zu, skinning %s, eyes %dx%d, %s\n", records.size(), skinning ? "on" : "off",
              width, height, std::getenv("GALLIUM_NOOP") ? "GALLIUM_NOOP=1 (no drawing)" : "Mesa's software rasteriser");
  std::printf("%-56s median=%.3f ms (target under 2 ms)\n", "main thread CPU, stereo frame (wait, step, both eyes)",
              stereoFrame);
  std::printf("%-56s median=%.3f ms\n", "main thread CPU, the same frame for one eye", monoFrame);
  std::printf("%-56s stereo=%.3f ms one eye=%.3f ms ratio=%.2f (target at most 1.3)\n",
              "renderer submission (DrawFrame)", stereoRenderer, monoRenderer, stereoRenderer / monoRenderer);
  std::printf("%-56s per eye=%d shadow=%d (one eye alone: main=%d shadow=%d)\n", "draw calls", stereoStats.drawCalls / 2,
              stereoStats.shadowDrawCalls, monoStats.drawCalls, monoStats.shadowDrawCalls);
  const double wall = medians(stereo, &Sample::wallMs);
  std::printf("%-56s median=%.2f ms = %.1f frames/s\n", "whole stereo frame, GPU waited", wall, 1000.0 / wall);
  return true;
}

}  // namespace

int main(int, char** argv) {
  std::printf("bench_xr: %u hardware threads\n", std::thread::hardware_concurrency());
  // The test runtime, without the validation layer (a benchmark measures the game, not the layer).
  setenv("XR_RUNTIME_JSON", GILDRAVE_TEST_XR_RUNTIME_JSON, 1);
  unsetenv("XR_ENABLE_API_LAYERS");
  const fs::path dir = fs::temp_directory_path() / ("gildrave-bench-xr-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const bool ok = Run(true, dir) && Run(false, dir);
  fs::remove_all(dir);
  if (ok && !std::getenv("GALLIUM_NOOP")) {
    std::printf("== again with GALLIUM_NOOP=1 (no drawing: the main thread's own time)\n");
    std::fflush(stdout);
    return std::system(("GALLIUM_NOOP=1 '" + std::string(argv[0]) + "'").c_str()) == 0 ? 0 : 1;
  }
  return 0;
}
