#include "app/puzzle_container.h"

#include "platform/assets/gltf_import.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/audio_system.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/rigidbody.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/text/label.h"
#include "platform/tween/tween.h"
#include "platform/vr/grabbable.h"
#include "platform/vr/vr_runtime.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle/sliceable_proxy.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <limits>
#include <random>

namespace gildrave {

using engine::Node;
using engine::Vec3;

void RegisterPuzzleTemplates(engine::World& world) {
  auto& templates = world.templates();
  if (!templates.Has(kPuzzlePieceTemplate))
    templates.Register(kPuzzlePieceTemplate, [](engine::World& w, Node* parent) {
      Node* n = w.CreateNode("Piece", parent);
      // Pieces float where they are put: a kinematic body that the hands move.
      auto* body = n->AddComponent<engine::Rigidbody>();
      body->SetIsKinematic(true);
      body->SetUseGravity(false);
      n->AddComponent<engine::Grabbable>();
      n->AddComponent<engine::AudioSource>()->spatialBlend = 1.f;
      auto* piece = n->AddComponent<PuzzlePiece>();
      piece->audioClips = {engine::AudioClip::Silent("snap", 0.15f)};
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
      Node* proxyNode = w.CreateNode("SliceableProxy", root);
      proxyNode->AddComponent<SliceableProxy>()->SetEnabled(false);
      Node* count = w.CreateNode("PieceCountDisplay", pieces);
      count->SetLocalPosition({0.f, 2.2f, -1.f});
      auto* label = count->AddComponent<engine::Label>();
      count->SetActive(false);
      Node* managerNode = w.CreateNode("PieceManager", root);
      auto* manager = managerNode->AddComponent<PieceManager>();
      manager->PieceContainer = pieces;
      manager->PieceTemplate = kPuzzlePieceTemplate;
      manager->pieceCountDisplay = label;
      manager->SetEnabled(false);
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
    camera->tag = "MainCamera";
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
  s.pieceManager->node().SetPosition({0.f, -100.f, 0.f});
  s.proxy->OriginalObject = &model;
  s.proxy->maxEdgeLength = settings.maxEdgeLength;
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
  pm.SetEnabled(true);
  return s;
}

HeadlessPuzzle::HeadlessPuzzle(Options options) : options_(std::move(options)) {
  engine::WorldOptions wo;
  wo.seed = options_.seed;
  wo.workerThreads = options_.workerThreads;
  wo.console = options_.console;
  wo.verboseConsole = options_.verbose;
  if (!options_.dataFolder.empty()) wo.app.persistentDataPath = options_.dataFolder;
  world_ = std::make_unique<engine::World>(std::move(wo));
  engine::World& w = *world_;
  AddPuzzleServices(w);
  Node* model = options_.buildModel ? options_.buildModel(w) : engine::ImportGltf(w, options_.model);
  session_ = PuzzleSession::Start(w, *model, options_);
  session_.pieceManager->PuzzleCompleted.Subscribe([this](PieceManager*, float t) {
    ++completions_;
    lastTimeTaken_ = t;
  });
}

HeadlessPuzzle::~HeadlessPuzzle() = default;

bool HeadlessPuzzle::StepUntilDone(int maxFrames, double maxSeconds) {
  // Frames are virtual and cost little; the workers cut in real time meanwhile, so the wait is
  // bounded by the wall clock as well as by frames.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(maxSeconds);
  for (int i = 0; i < maxFrames && !pieceManager().Done(); ++i) {
    world_->Step(1.f / 90.f);
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::yield();
  }
  return pieceManager().Done();
}

engine::Bounds ModelBounds(const Node& modelRoot, const Node& frame) {
  const float inf = std::numeric_limits<float>::infinity();
  Vec3 lo(inf), hi(-inf);
  engine::Mat4 toFrame = frame.worldToLocal();
  auto add = [&](const engine::Mesh* mesh, const Node& n) {
    if (!mesh || mesh->vertexCount() == 0) return;
    engine::Bounds b = mesh->bounds().Transformed(toFrame * n.localToWorld());
    lo = glm::min(lo, b.min());
    hi = glm::max(hi, b.max());
  };
  for (auto* f : modelRoot.GetComponentsInChildren<engine::MeshFilter>(true)) add(f->mesh.get(), f->node());
  for (auto* s : modelRoot.GetComponentsInChildren<engine::SkinnedMeshRenderer>(true))
    add(s->sharedMesh.get(), s->node());
  if (lo.x > hi.x) return engine::Bounds{};
  return engine::Bounds::FromMinMax(lo, hi);
}

CutData GenerateCut(const engine::Bounds& bounds, int slicers, uint64_t seed, const std::string& id) {
  CutData cut;
  cut.id = id;
  cut.name = "Generated " + std::to_string(slicers);
  cut.author = "gildrave";
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<float> unit(0.f, 1.f);
  const Vec3 size = glm::max(bounds.size(), Vec3(1e-3f));
  // Each slicer takes about 1/n of the volume: clusters sized by the cube root of that share.
  const float share = std::cbrt(size.x * size.y * size.z / static_cast<float>(std::max(1, slicers)));
  for (int i = 0; i < slicers; ++i) {
    SlicerInfo slicer;
    slicer.name = std::to_string(i);
    Vec3 center = bounds.min() + Vec3(unit(rng), unit(rng), unit(rng)) * size;
    int volumes = 1 + static_cast<int>(unit(rng) * 2.999f);
    for (int v = 0; v < volumes; ++v) {
      SlicerVolumeInfo vol;
      vol.type = unit(rng) < 0.5f ? "sphere" : "box";
      vol.position = center + (Vec3(unit(rng), unit(rng), unit(rng)) - 0.5f) * share * 0.6f;
      vol.rotation = engine::Euler(unit(rng) * 360.f, unit(rng) * 360.f, unit(rng) * 360.f);
      float s = share * (0.6f + 0.6f * unit(rng));
      vol.scale = vol.type == "sphere" ? Vec3(s) : Vec3(s, s * (0.6f + 0.8f * unit(rng)), s * (0.6f + 0.8f * unit(rng)));
      slicer.volumes.push_back(vol);
    }
    cut.slicers.push_back(std::move(slicer));
  }
  cut.pieceCount = slicers + 1;
  return cut;
}

}  // namespace gildrave
