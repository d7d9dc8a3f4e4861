#pragma once
// A cutting mode without headset: a model in a headless puzzle container, a camera rig whose right
// hand is the scripted controller, and the container's handheld slicer enabled as the loader
// enables it. Tests drive the tool through the scripted controllers.
#include "app/puzzle_container.h"
#include "content/cut_db.h"
#include "cut_editor/handheld_slicer.h"
#include "platform/audio/audio_system.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/vr_runtime.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_core/sliceable_proxy.h"
#include "support/step_until.h"
#include "support/test_models.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace gildrave::testing {

// The cube [-0.5, 0.5]^3.
inline const std::filesystem::path kBox = kBoxModel;

class CutEditorWorld {
 public:
  struct Options {
    std::filesystem::path model = kBox;
    std::filesystem::path dataFolder;
    std::string cutDataPath;
    // Template texts that replace the built-in ones (none: the built-in templates).
    std::vector<std::string> templates;
    bool replaceTemplates = false;
    float maxEdgeLength = 0.1f;
    unsigned workerThreads = 2;
    // The right controller's pose and trigger as the editor starts.
    engine::Vec3 startPoint{0.f};
    bool triggerHeld = false;
  };

  explicit CutEditorWorld(Options o) {
    HeadlessPuzzle::Options p;
    p.model = o.model;
    p.dataFolder = o.dataFolder;
    p.workerThreads = o.workerThreads;
    p.maxEdgeLength = o.maxEdgeLength;
    p.layoutPieces = false;
    puzzle = std::make_unique<HeadlessPuzzle>(p);  // no cut: the cutting mode
    engine::World& w = world();
    w.log().AddSink(log);
    if (o.replaceTemplates) {
      w.resources().SetRoot({});
      for (size_t i = 0; i < o.templates.size(); ++i)
        w.resources().AddText("SlicerTemplates/t" + std::to_string(i), o.templates[i]);
    }
    engine::CameraRig::Create(w);
    vr = engine::VrRuntime::Of(w).scripted();
    Point(o.startPoint);
    Trigger(o.triggerHeld);
    EXPECT_TRUE(gildrave::testing::StepUntilWithin([&] { w.Step(1.f / 90.f); }, [&] { return puzzle->proxy().ready; }, 1000)) << "the proxy never got ready";
    cutDB = std::make_shared<CutDB>(w);
    slicer = puzzle->container().GetComponentInChildren<HandheldSlicer>(true);
    slicer->modelId = "box-model";
    slicer->cutDataPath = o.cutDataPath;
    slicer->cutDB = cutDB;
    slicer->SetEnabled(true);
    Frame();
  }

  engine::World& world() { return puzzle->world(); }
  PieceManager& pieceManager() { return puzzle->pieceManager(); }

  void Frame() { world().Step(1.f / 90.f); }
  // The right controller's pose in the rig's tracking space (the world here).
  void Point(const engine::Vec3& p, const engine::Quat& r = engine::QuatIdentity()) {
    vr->SetControllerPose(engine::Hand::Right, p, r);
  }
  void Trigger(bool down) { vr->SetIndexTrigger(engine::Hand::Right, down ? 1.f : 0.f); }
  void Button(engine::Hand hand, engine::VrButton b, bool down) { vr->SetButton(hand, b, down); }
  // Presses a button for one frame and releases it in the next.
  void Tap(engine::Hand hand, engine::VrButton b) {
    Button(hand, b, true);
    Frame();
    Button(hand, b, false);
    Frame();
  }
  // Steps until the tool is idle (the workers cut in real time meanwhile).
  bool WaitIdle(double seconds = 60.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (slicer->sliceInProgress || slicer->loadingCut()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Frame();
      std::this_thread::yield();
    }
    Frame();
    return true;
  }
  // Pulls the trigger at `p`, waits for the piece and releases the trigger.
  void SliceAt(const engine::Vec3& p) {
    Point(p);
    Trigger(true);
    Frame();
    EXPECT_TRUE(WaitIdle()) << "the slice never ended";
    Trigger(false);
    Frame();
  }
  // How often the tool played a clip of that name.
  int Plays(const std::string& clip) {
    auto* backend = dynamic_cast<engine::NullAudioBackend*>(&engine::AudioSystem::Of(world()).backend());
    int n = 0;
    if (backend)
      for (const auto& p : backend->plays) n += p.source == "HandheldSlicer" && p.clip == clip;
    return n;
  }
  size_t pieceCount() { return pieceManager().puzzleTree()->pieceInfos.size(); }
  PuzzlePiece* piece(size_t i) { return pieceManager().puzzleTree()->pieceInfos[i]->puzzlePiece.get(); }

  std::unique_ptr<HeadlessPuzzle> puzzle;
  engine::ScriptedVrBackend* vr = nullptr;
  std::shared_ptr<CutDB> cutDB;
  HandheldSlicer* slicer = nullptr;
  std::shared_ptr<engine::CapturingLogSink> log = std::make_shared<engine::CapturingLogSink>();
};

}  // namespace gildrave::testing
