#include "app/puzzle_container.h"

#include "cut_editor/handheld_slicer.h"
#include "cut_editor/slicer_template_db.h"
#include "cut_editor/unit_shapes.h"
#include "platform/assets/gltf_import.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/game_sounds.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/rigidbody.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/text/label.h"
#include "platform/tween/tween.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/grabbable.h"
#include "platform/vr/vr_runtime.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_core/sliceable_proxy.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <thread>
#include <limits>
#include <random>

namespace gildrave {

using engine::Node;
using engine::Vec3;

namespace {

// Shows, once the puzzle is complete, that it is, with the piece count and the play time, in
// front of the player (where the finished model flies), until the puzzle is unloaded.
class CompletionDisplay : public engine::Component {
 public:
  engine::Ref<PieceManager> manager;
  engine::Ref<engine::Label> label;

  // Watches the piece manager rather than subscribing to it: who listens to its completion is
  // part of the loader's contract with the modes (a guest's puzzle has no listener).
  void LateUpdate() override {
    PieceManager* pm = manager.get();
    if (shown_ || !pm || !pm->Done() || !pm->puzzleTree() || !pm->puzzleTree()->IsComplete()) return;
    shown_ = true;
    Show(*pm, pm->timeTaken());
  }

 private:
  void Show(PieceManager& pm, float seconds) {
    engine::Label* text = label.get();
    engine::Node* camera = engine::CameraRig::MainCameraNode(world());
    if (!text || !camera) return;
    const int pieces = pm.puzzleTree() ? static_cast<int>(pm.puzzleTree()->pieceInfos.size()) : 0;
    const int total = static_cast<int>(std::lround(std::max(0.f, seconds)));
    char time[32];
    std::snprintf(time, sizeof time, "%d:%02d", total / 60, total % 60);
    text->SetText("<b>Puzzle complete</b>\n" + std::to_string(pieces) + " pieces in " + time +
                  "\n<size=60%>Esc: back to the menu</size>");
    // In the upper part of the view, facing the player.
    text->node().SetPose(camera->position() + camera->rotation() * engine::Vec3(0.f, 0.4f, 1.4f), camera->rotation());
    text->node().SetActive(true);
  }
  bool shown_ = false;
};

// The cutting mode's tool, disabled: the puzzle loader enables it for the cutting mode.
void AddHandheldSlicer(engine::World& w, Node& root, PieceManager& manager) {
  Node* n = w.CreateNode("HandheldSlicer", &root);
  n->AddComponent<engine::AudioSource>()->spatialBlend = 1.f;
  auto* slicer = n->AddComponent<HandheldSlicer>();
  slicer->slicerTemplateDB = std::make_shared<SlicerTemplateDB>(w);
  slicer->pieceManager = &manager;
  slicer->sphereMesh = MakeUnitSphereMesh();
  slicer->boxMesh = MakeUnitBoxMesh();
  slicer->slicerMaterial = MakeVolumeMaterial(engine::Vec4(0.3f, 0.6f, 1.f, 0.35f));
  slicer->slicingSounds = {engine::MakeSliceSound()};
  slicer->undoSounds = {engine::MakeUndoSound()};
  slicer->SetEnabled(false);
}

}  // namespace

void RegisterPuzzleTemplates(engine::World& world) {
  auto& templates = world.templates();
  if (!templates.Has(kPuzzlePieceTemplate))
    // The snap is synthesised once, for the first piece, and shared (a clip is never changed):
    // a puzzle creates all its pieces in one step.
    templates.Register(kPuzzlePieceTemplate, [snap = std::make_shared<engine::AudioClipPtr>()](engine::World& w, Node* parent) {
      Node* n = w.CreateNode("Piece", parent);
      // Pieces float where they are put: a kinematic body that the hands move.
      auto* body = n->AddComponent<engine::Rigidbody>();
      body->SetIsKinematic(true);
      body->SetUseGravity(false);
      n->AddComponent<engine::Grabbable>();
      n->AddComponent<engine::AudioSource>()->spatialBlend = 1.f;
      auto* piece = n->AddComponent<PuzzlePiece>();
      if (!*snap) *snap = engine::MakeSnapSound();
      piece->audioClips = {*snap};
      auto highlight = std::make_shared<engine::Material>("Gildrave/Highlight");
      highlight->name = "Highlight";
      highlight->SetColor(engine::Material::kColor, engine::Vec4(1.f, 0.9f, 0.3f, 0.4f));
      piece->HighlightMaterial = highlight;
      return n;
    });
  if (!templates.Has(kPuzzleContainerTemplate))
    templates.Register(kPuzzleContainerTemplate, [](engine::World& w, Node* parent) {
      Node* root = w.CreateNode("PuzzleContainer", parent);
      Node* pieces = w.CreateNode("PieceContainer", root);
      // The layout's columns stand on the container's -z side; the player looks along +z, so the
      // container is turned to put them in front of the player.
      pieces->SetLocalRotation(engine::Euler(0.f, 180.f, 0.f));
      Node* proxyNode = w.CreateNode("SliceableProxy", root);
      proxyNode->AddComponent<SliceableProxy>()->SetEnabled(false);
      Node* count = w.CreateNode("PieceCountDisplay", pieces);
      // Above the front column, in view with the pieces.
      count->SetLocalPosition({0.f, 1.5f, -1.3f});
      count->SetLocalRotation(engine::Euler(0.f, 180.f, 0.f));  // its face towards the player
      auto* label = count->AddComponent<engine::Label>();
      count->SetActive(false);
      Node* managerNode = w.CreateNode("PieceManager", root);
      auto* manager = managerNode->AddComponent<PieceManager>();
      manager->PieceContainer = pieces;
      manager->PieceTemplate = kPuzzlePieceTemplate;
      manager->pieceCountDisplay = label;
      manager->SetEnabled(false);
      Node* completion = w.CreateNode("CompletionDisplay", root);
      auto* completionLabel = completion->AddComponent<engine::Label>();
      completionLabel->fontSize = 0.09f;
      completionLabel->overlay = true;  // the finished model flies in front of the player
      completion->SetActive(false);
      auto* display = root->AddComponent<CompletionDisplay>();
      display->manager = manager;
      display->label = completionLabel;
      AddHandheldSlicer(w, *root, *manager);
      return root;
    });
}

void AddPuzzleServices(engine::World& w) {
  if (!w.GetSystem<engine::RenderSystem>()) w.AddSystem<engine::RenderSystem>();
  engine::PhysicsWorld::Of(w);
  engine::VrRuntime::Of(w);
  engine::TweenRunner::Of(w);
  engine::AudioSystem::Of(w);
  RegisterPuzzleTemplates(w);
  if (!w.FindFirst<engine::Camera>()) {
    Node* camera = w.CreateNode("MainCamera");
    camera->tag = engine::kMainCameraTag;
    camera->SetPosition({0.f, 1.6f, 0.f});
    camera->AddComponent<engine::Camera>();
  }
}

PuzzleSession PuzzleSession::Start(engine::World& w, Node& model, const PuzzleSettings& settings) {
  PuzzleSession s;
  s.model = &model;
  s.container = w.Instantiate(kPuzzleContainerTemplate);
  s.pieceContainer = s.container->Find("PieceContainer");
  s.pieceManager = s.container->GetComponentInChildren<PieceManager>(true);
  s.proxy = s.container->GetComponentInChildren<SliceableProxy>(true);

  // The model is cut 100 metres below the origin, out of sight; the cut's volumes are given in
  // the piece manager's frame, which coincides with the model root's position.
  model.SetPosition({0.f, -100.f, 0.f});
  // Only the manager's node moves down. The piece container is its sibling and stays at the origin
  // with the player.
  s.pieceManager->node().SetPosition({0.f, -100.f, 0.f});
  s.proxy->OriginalObject = &model;
  s.proxy->maxEdgeLength = settings.maxEdgeLength;
  // Enabled once its model and edge length are set, and ahead of the piece manager.
  s.proxy->SetEnabled(true);

  PieceManager& pm = *s.pieceManager;
  pm.cutDataPath = settings.cutDataPath;
  pm.saveFilePath = settings.saveFilePath;
  pm.pieceSpacing = settings.pieceSpacing;
  pm.piecesPerColumn = settings.piecesPerColumn;
  pm.randomizeInitialRotation = settings.randomizeInitialRotation;
  pm.backgroundSlicing = settings.backgroundSlicing;
  pm.enableSkinning = settings.enableSkinning;
  pm.enableEndAnimation = settings.enableEndAnimation;
  pm.layoutPieces = settings.layoutPieces;
  // Must stay below the assignments above: enabling is what lets the manager start, and it would
  // otherwise start with its defaults.
  pm.SetEnabled(true);
  return s;
}

HeadlessPuzzle::HeadlessPuzzle(Options options) : options_(std::move(options)) {
  engine::WorldOptions wo;
  wo.seed = options_.seed;
  wo.workerThreads = options_.workerThreads;
  wo.console = options_.console;
  wo.verboseConsole = options_.verbose;
  // An empty folder leaves the platform's default path in place.
  if (!options_.dataFolder.empty()) wo.app.persistentDataPath = options_.dataFolder;
  world_ = std::make_unique<engine::World>(std::move(wo));
  engine::World& w = *world_;
  AddPuzzleServices(w);
  // A buildModel function takes precedence, and the model path is then not read.
  Node* model = options_.buildModel ? options_.buildModel(w) : engine::ImportGltf(w, options_.model);
  session_ = PuzzleSession::Start(w, *model, options_);
  // Capturing this is sound because a HeadlessPuzzle can be neither copied nor moved: it holds a
  // unique_ptr and declares a destructor.
  completion_ = session_.pieceManager->PuzzleCompleted.Subscribe([this](PieceManager*, float t) {
    ++completions_;
    lastTimeTaken_ = t;
  });
}

// Members go in reverse order of declaration, so the subscription and the session are released
// before the world they refer to.
HeadlessPuzzle::~HeadlessPuzzle() = default;

bool HeadlessPuzzle::StepUntilDone(int maxFrames, double maxSeconds) {
  // Frames are virtual and cost little; the workers cut in real time meanwhile, so the wait is
  // bounded by the wall clock as well as by frames.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(maxSeconds);
  // A failed cut ends the loop at once instead of using up the time limit. With maxFrames at 0
  // nothing is stepped and the current state is returned.
  for (int i = 0; i < maxFrames && !pieceManager().Done() && !pieceManager().Failed(); ++i) {
    world_->Step(1.f / 90.f);
    // Checked after the step, so at least one frame runs even with a limit of 0 seconds.
    if (std::chrono::steady_clock::now() > deadline) break;
    // Offers the core to the cutting workers between frames.
    std::this_thread::yield();
  }
  // Asked again here, so a puzzle that finished in the very frame that passed the deadline still
  // counts as done.
  return pieceManager().Done();
}

}  // namespace gildrave
