// The renderer on a laid-out 200-piece puzzle with piece skinning (a 20,000-triangle textured
// sphere, 199 caps and the rest), seen from the player's place:
//  - the main-thread time of one frame's rendering: collecting what the scene draws (the render
//    system's kept list: RenderSystem::lastCollectMilliseconds), and the GL backend's submission
//    (what the headset's frame budget pays on the main thread);
//  - the draw calls of a frame (main pass and shadow pass; batches of surfaces that share a
//    material), and the frames whose draw list had to be made again;
//  - whole frames at 1280x720 offscreen, waiting for the GPU (Mesa's software rasteriser here).
// On Mesa's software rasteriser the GPU's vertex stage runs on the submitting thread, so the run
// is repeated with GALLIUM_NOOP=1 (the driver skips all drawing): that second run's submission
// time is the renderer's own main-thread cost, as with a GPU.
// Skips with a message when no OpenGL ES 3.0 context can be made.
#include "app/puzzle_container.h"
#include "platform/desktop/desktop_platform.h"
#include "platform/engine/node.h"
#include "platform/gl/gl_render_backend.h"
#include "platform/os/ids.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/vr/camera_rig.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "store/db_util.h"
#include "support/caps_puzzle.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace gildrave;
using engine::Vec3;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  double median = 0, p99 = 0;
};
Stats Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100]};
}


// One laid-out puzzle, with or without skinning; false when no GL context can be made.
bool Run(bool skinning, const fs::path& dir) {
  HeadlessPuzzle::Options o = bench::CapsPuzzleOptions(dir, skinning);
  HeadlessPuzzle p(o);
  engine::World& w = p.world();
  engine::DesktopOptions desktop;
  desktop.surface = engine::DesktopOptions::Surface::Offscreen;
  desktop.audio = false;
  desktop.hands = false;
  desktop.controlsKey = false;
  std::string error;
  engine::DesktopPlatform* platform = engine::DesktopPlatform::Open(w, desktop, &error);
  if (!platform) {
    std::printf("bench_render: skipped, no OpenGL ES 3.0 context: %s\n", error.c_str());
    return false;
  }
  p.StepUntilDone();
  auto& records = p.pieceManager().puzzleTree()->pieceInfos;
  // Look at the middle of the laid-out pieces from the player's place.
  const Vec3 centre = bench::LaidOutCentre(p);
  engine::Node* cam = engine::CameraRig::MainCameraNode(w);
  if (!cam) cam = w.FindFirst<engine::Camera>() ? &w.FindFirst<engine::Camera>()->node() : nullptr;
  cam->SetPosition(Vec3(0.f, 1.6f, 0.f));
  cam->SetRotation(engine::LookRotation(glm::normalize(centre - cam->position() + Vec3(0.f, 0.f, 0.001f))));
  auto& render = w.RequireSystem<engine::RenderSystem>();
  auto& gl = platform->renderer();
  PuzzlePiece* mover = records.back()->puzzlePiece.get();
  const Vec3 start = mover->node().position();

  // A second of frames first: the batches are made once the pieces have stayed the same a while.
  w.StepFrames(90);
  std::vector<double> collect, submit, frames;
  const int n = 300;
  const uint64_t listsBefore = render.drawListVersion();
  for (int i = 0; i < n; ++i) {
    mover->node().SetPosition(start + Vec3(0.001f * static_cast<float>(i), 0.f, 0.f));
    auto t0 = Clock::now();
    w.Step(1.f / 90.f);
    gl.WaitForGpu();
    frames.push_back(Ms(Clock::now() - t0));
    submit.push_back(gl.lastStats().cpuMilliseconds);
    collect.push_back(render.lastCollectMilliseconds());
  }
  const uint64_t relisted = render.drawListVersion() - listsBefore;
  long long triangles = 0, vertices = 0;
  for (const auto& item : render.CollectFrame(w)) {
    triangles += item.mesh->subMeshDrawRange(item.subMesh).indexCount / 3;
    vertices += item.mesh->vertexCount();
  }
  std::printf("%-52s triangles=%lld vertices=%lld\n", "drawn", triangles, vertices);
  Stats c = Of(collect), s = Of(submit), f = Of(frames);
  const auto& last = gl.lastStats();
  std::printf("== laid-out puzzle, pieces=%zu, skinning %s\n", records.size(), o.enableSkinning ? "on" : "off");
  std::printf("%-52s median=%.3f ms p99=%.3f ms\n", "main thread: collecting the frame's draws", c.median, c.p99);
  std::printf("%-52s median=%.3f ms p99=%.3f ms\n", "main thread: GL submission (DrawFrame)", s.median, s.p99);
  std::printf("%-52s median=%.3f ms %s\n", "main thread: renderer total", c.median + s.median,
              std::getenv("GALLIUM_NOOP") ? "(target under 1 ms)"
                                          : "(a software GPU: its vertex stage runs in this thread too)");
  std::printf("%-52s main=%d (batches %d) shadow=%d labels=%d\n", "draw calls per frame", last.drawCalls,
              last.batchDrawCalls, last.shadowDrawCalls, last.labels);
  std::printf("%-52s %llu of %d frames\n", "frames whose draw list was made again", static_cast<unsigned long long>(relisted), n);
  std::printf("%-52s median=%.2f ms p99=%.2f ms = %.1f frames/s\n", "whole frame 1280x720 offscreen, GPU waited",
              f.median, f.p99, 1000.0 / f.median);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  std::printf("bench_render: %u hardware threads\n", std::thread::hardware_concurrency());
  fs::path dir = fs::temp_directory_path() / ("gildrave-bench-render-" + engine::os::NewGuid());
  fs::create_directories(dir);
  const bool ok = Run(true, dir) && Run(false, dir);
  fs::remove_all(dir);
  if (ok && !std::getenv("GALLIUM_NOOP")) {
    std::printf("== again with GALLIUM_NOOP=1 (no drawing: the renderer's own main-thread time)\n");
    std::fflush(stdout);
    return std::system(("GALLIUM_NOOP=1 '" + std::string(argv[0]) + "'").c_str()) == 0 ? 0 : 1;
  }
  return 0;
}
