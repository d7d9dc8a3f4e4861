#include "puzzle_loader/puzzle_loader.h"

#include "content/bundle_utils.h"
#include "content/coroutine_utils.h"
#include "content/profile_db.h"
#include "cut_editor/handheld_slicer.h"
#include "multiplayer/multiplayer_piece_manager.h"
#include "platform/audio/audio_source.h"
#include "platform/engine/node.h"
#include "platform/engine/scene.h"
#include "platform/engine/world.h"
#include "platform/net/realtime_avatar.h"
#include "platform/net/room_client.h"
#include "platform/net/realtime_view.h"
#include "platform/os/files.h"
#include "puzzle/piece_manager.h"
#include "puzzle_core/sliceable_proxy.h"

#include <optional>
#include <stdexcept>
#include <system_error>

namespace gildrave {

namespace fs = std::filesystem;
using engine::Node;


// ------------------------------------------------------------------------------ callers

void PuzzleLoader::SetModelInfo(const ModelInfo& modelInfo) {
  // A catalogue record without an edge length holds 0, which would refine every cut face to the
  // cutter's depth limit: such a model keeps the default.
  maxEdgeLength = modelInfo.maxEdgeLength > 0.f ? modelInfo.maxEdgeLength : kDefaultMaxEdgeLength;
  environmentName = modelInfo.environmentName;
  environmentId = modelInfo.environmentId;
  environmentBundleURL = modelInfo.environmentBundleURL;
  modelId = modelInfo.id;
  modelResourcePath = modelInfo.resourcePath;
  modelBundleURL = modelInfo.GetModelBundleURL(world().app().platform);
}

void PuzzleLoader::SetCutInfo(const CutInfo* cutInfo) {
  if (!cutInfo) {
    cutId.clear();
    cutDataPath.clear();
    return;
  }
  cutId = cutInfo->id;
  cutDataPath = cutInfo->cutDataPath;
  if (cutInfo->maxEdgeLength > 0.f) {
    world().log().Info("[PuzzleLoader] Overriding maxEdgeLength with cut value: {0}", cutInfo->maxEdgeLength);
    maxEdgeLength = cutInfo->maxEdgeLength;
  }
  pieceSpacing = cutInfo->pieceSpacing;
  piecesPerColumn = cutInfo->piecesPerColumn;
}

bool PuzzleLoader::Done() const {
  PieceManager* pm = pieceManager_.get();
  return pm && pm->Done();
}

std::string PuzzleLoader::loadError() const {
  if (!loadError_.empty()) return loadError_;
  if (PieceManager* pm = pieceManager_.get(); pm && pm->Failed())
    return "the cut " + pm->cutDataPath + " could not be read or cut";
  return {};
}

void PuzzleLoader::OnEnable() {
  ++generation_;
  StartRoutine(LoadInTheDark());
}

void PuzzleLoader::RequestPuzzleUnload() {
  if (busy_) return;
  busy_ = true;
  StartRoutine(UnloadInTheDark());
}

// ------------------------------------------------------------------------------ saved games

fs::path PuzzleLoader::saveDir() const { return world().app().persistentDataPath / "Gildrave" / "saves"; }

fs::path PuzzleLoader::GetSaveFilePath() {
  // The id comes from a catalogue: only a plain file name may name a file, so that no id can make
  // the game write or delete anything outside the saves folder.
  if (!engine::os::IsPlainFileName(cutId) || !engine::os::IsPlainFileName(cutId + ".json")) {
    world().log().Error("[PuzzleLoader] Cut id '{0}' is not a plain file name; the puzzle is not saved", cutId);
    return {};
  }
  const fs::path path = saveDir() / (cutId + ".json");
  // Earlier versions named the save after the cut file.
  const std::string legacyName = fs::path(cutDataPath).filename().string();
  if (!engine::os::IsPlainFileName(legacyName)) return path;
  const fs::path legacy = saveDir() / legacyName;
  std::error_code ec;
  if (legacy != path && fs::is_regular_file(legacy, ec) && !fs::exists(path, ec)) {
    world().log().Info("[PuzzleLoader] Moving legacy save {0} to {1}", legacy.string(), path.string());
    fs::rename(legacy, path, ec);
    if (ec) world().log().Error("[PuzzleLoader] Could not move {0}: {1}", legacy.string(), ec.message());
  }
  return path;
}

// ------------------------------------------------------------------------------ loading

engine::Routine PuzzleLoader::LoadInTheDark() {
  busy_ = true;
  loadError_.clear();
  engine::Routine load = cuttingMode ? LoadModelForCutting() : LoadPuzzle();
  // Failures are recorded for callers before RunWithCameraDisabled logs them and fades back in.
  engine::Routine recorded = [](PuzzleLoader* self, engine::Routine inner) -> engine::Routine {
    try {
      co_await std::move(inner);
    } catch (const std::exception& e) {
      self->loadError_ = e.what();
      throw;
    }
  }(this, std::move(load));
  engine::Routine dark = CoroutineUtils::RunWithCameraDisabled(world(), std::move(recorded));
  co_await std::move(dark);
  busy_ = false;
}

engine::Routine PuzzleLoader::SetupEnvironment() {
  if (Node* base = baseEnvironment.get()) base->SetActive(false);
  engine::World& w = world();
  if (!environmentId.empty()) {
    w.log().Info("Loading environment {0} from {1}", environmentId, environmentBundleURL);
    BundleUtils::Done then = [this](AssetBundlePtr bundle) { return LoadEnvironmentFromBundle(std::move(bundle)); };
    engine::Routine load = BundleUtils::LoadBundle(w, environmentId, environmentBundleURL, std::move(then));
    co_await std::move(load);
  } else if (!environmentName.empty()) {
    engine::Scene& scene = w.scenes().Load(environmentName);
    co_await engine::NextFrame{};
    w.scenes().SetActive(scene);
  }
  // Without a parent the container lands in the active scene: the environment's, when there is one.
  Node* container = w.Instantiate(PuzzleContainerTemplate);
  container_ = container;
  sliceableProxy_ = container->GetComponentInChildren<SliceableProxy>(true);
  pieceManager_ = container->GetComponentInChildren<PieceManager>(true);
  handheldSlicer_ = container->GetComponentInChildren<HandheldSlicer>(true);
}

engine::Routine PuzzleLoader::LoadEnvironmentFromBundle(std::shared_ptr<AssetBundle> bundle) {
  engine::World& w = world();
  if (!bundle->RegisterScene(w, environmentId))
    throw std::runtime_error("Environment bundle " + environmentId + " holds no scene");
  engine::Scene* loaded = nullptr;
  {
    engine::ProfileScope marker(w.profiler(), "PuzzleLoader.LoadEnvironment");
    loaded = &w.scenes().Load(environmentId);
  }
  co_await engine::NextFrame{};
  engine::ProfileScope marker(w.profiler(), "PuzzleLoader.ActivateEnvironment");
  engine::Scene& scene = *loaded;
  bundle->Unload();
  FixAudioMixerOnAudioSources();
  w.scenes().SetActive(scene);
  BundleUtils::ReplaceBundledShadersIfIncompatible(w, scene);
}

void PuzzleLoader::FixAudioMixerOnAudioSources() {
  if (!audioMixer) return;
  engine::World& w = world();
  for (engine::AudioSource* source : w.FindAll<engine::AudioSource>(true)) {
    std::shared_ptr<engine::AudioMixerGroup> group = source->outputAudioMixerGroup;
    if (!group) continue;
    std::shared_ptr<engine::AudioMixer> owner = group->mixer();
    if (owner == audioMixer) continue;
    w.log().Info("[PuzzleLoader] Fixing AudioSource {0}: {1}", source->node().name, group->name());
    auto matches = audioMixer->FindMatchingGroups(group->name());
    if (matches.empty()) {
      w.log().Warning("[PuzzleLoader] Could not find matching mixer group for {0}", group->name());
      continue;
    }
    source->outputAudioMixerGroup = matches.front();
  }
}

engine::Routine PuzzleLoader::LoadModel() {
  engine::World& w = world();
  if (!modelBundleURL.empty()) {
    w.log().Info("Loading model from {0}", modelBundleURL);
    BundleUtils::Done then = [this](AssetBundlePtr bundle) { return InstantiateModelFromBundle(std::move(bundle)); };
    engine::Routine load = BundleUtils::LoadBundle(w, modelId, modelBundleURL, std::move(then));
    co_await std::move(load);
  } else if (!modelResourcePath.empty()) {
    std::shared_ptr<engine::TemplateRequest> request = w.LoadTemplateAsync(modelResourcePath);
    engine::WaitUntil loaded = engine::WaitFor(request);
    co_await loaded;
    if (!request->found) throw std::runtime_error("No model template " + modelResourcePath);
    model_ = w.Instantiate(modelResourcePath, &node());
  } else if (!modelObject.empty()) {
    model_ = w.Instantiate(modelObject, &node());
  } else {
    throw std::runtime_error("One of modelResourcePath, modelBundleURL and modelObject must be non-null");
  }
}

engine::Routine PuzzleLoader::InstantiateModelFromBundle(std::shared_ptr<AssetBundle> bundle) {
  // The bundle's template is read when the bundle is loaded; taking it is ready the next frame.
  co_await engine::NextFrame{};
  engine::World& w = world();
  engine::ProfileScope marker(w.profiler(), "PuzzleLoader.InstantiateModel");
  Node* instance = bundle->InstantiateTemplate(w, &node());
  model_ = instance;
  BundleUtils::ReplaceBundledShadersIfIncompatible(w, *instance);
  bundle->Unload();
}

void PuzzleLoader::SetupProxy() {
  SliceableProxy* proxy = sliceableProxy_.get();
  if (!proxy) throw std::runtime_error("Puzzle container " + PuzzleContainerTemplate + " has no SliceableProxy");
  if (!pieceManager_) throw std::runtime_error("Puzzle container " + PuzzleContainerTemplate + " has no PieceManager");
  proxy->OriginalObject = model_;
  proxy->maxEdgeLength = maxEdgeLength;
  proxy->SetEnabled(true);
}

engine::Routine PuzzleLoader::LoadPuzzle() {
  {
    engine::Routine environment = SetupEnvironment();
    co_await std::move(environment);
    engine::Routine model = LoadModel();
    co_await std::move(model);
  }
  // The model is cut 100 metres below the origin, out of sight, while the pieces are laid out
  // around the piece container; the cut's volumes are given in the piece manager's frame, which
  // now coincides with the model root's position.
  const engine::Vec3 below(0.f, -100.f, 0.f);
  model_->SetPosition(below);
  if (pieceManager_) pieceManager_->node().SetPosition(below);
  SetupProxy();

  PieceManager& pm = *pieceManager_;
  pm.cutDataPath = cutDataPath;
  pm.pieceSpacing = pieceSpacing;
  pm.piecesPerColumn = piecesPerColumn;
  pm.randomizeInitialRotation = randomizeInitialRotation;
  pm.randomRotationAboutVerticalOnly = randomRotationAboutVerticalOnly;
  pm.snapAngleDegrees = snapAngleDegrees;
  pm.layoutView = layoutView;
  pm.backgroundSlicing = true;
  if (multiplayerMode == MultiplayerMode::Guest) {
    // A guest's pieces take their poses and snaps from the room; it neither records the puzzle
    // nor saves it.
    pm.enableEndAnimation = false;
    pm.layoutPieces = false;
    pm.createSnappablePieces = false;
  } else {
    pm.enableEndAnimation = true;
    if (profileDB) profileDB->RecordPuzzleOpen(cutId);
    completed_ = pm.PuzzleCompleted.Subscribe([this](PieceManager* sender, float t) { OnPuzzleCompleted(sender, t); });
    if (enableGameSaving) pm.saveFilePath = GetSaveFilePath().string();
  }
  if (multiplayerMode != MultiplayerMode::None) PlaceAtSpawnPoint();
  pm.SetEnabled(true);
  if (MultiplayerPieceManager* mpm = multiplayerPieceManager.get()) {
    mpm->pieceManager = &pm;
    mpm->multiplayerMode = multiplayerMode;
    // Enabled in every mode: as host it shares the pieces, as guest it lets the room's
    // synchronisers find them; a new puzzle starts it afresh.
    mpm->SetEnabled(false);
    mpm->SetEnabled(true);
  }

  engine::Ref<SliceableProxy> proxy = sliceableProxy_;
  engine::WaitUntil until{[proxy] { return !proxy || proxy->ready; }};
  co_await until;
  if (!proxy) throw std::runtime_error("The puzzle was unloaded while it was being prepared");
}

void PuzzleLoader::PlaceAtSpawnPoint() {
  engine::World& w = world();
  // This client's number in the room: the networking component beside the multiplayer piece
  // manager, else the world's room client.
  int n = -1;
  engine::Realtime* realtime = nullptr;
  if (MultiplayerPieceManager* mpm = multiplayerPieceManager.get())
    realtime = mpm->_realtime ? mpm->_realtime.get() : mpm->node().GetComponent<engine::Realtime>();
  if (realtime)
    n = realtime->clientID();
  else if (auto* room = w.GetSystem<engine::RoomClient>())
    n = room->clientID();
  Node* rig = cameraRig.get();
  if (spawnPoints.empty() || !rig || n < 0) {
    w.log().Warning("[PuzzleLoader] No spawn point for client {0} ({1} spawn points)", n, spawnPoints.size());
    return;
  }
  Node* spawn = spawnPoints[static_cast<size_t>(n) % spawnPoints.size()].get();
  if (!spawn) return;
  rig->SetPosition(spawn->position());
  rig->SetRotation(spawn->rotation());
}

void PuzzleLoader::OnPuzzleCompleted(PieceManager* pieces, float timeTaken) {
  int numberOfPlayers = 1;
  if (multiplayerMode != MultiplayerMode::None) {
    // The avatar manager beside the multiplayer piece manager knows the players of the room.
    engine::RealtimeAvatarManager* avatars = nullptr;
    if (MultiplayerPieceManager* mpm = multiplayerPieceManager.get())
      avatars = mpm->node().GetComponent<engine::RealtimeAvatarManager>();
    if (!avatars) avatars = world().FindFirst<engine::RealtimeAvatarManager>();
    if (avatars) numberOfPlayers = static_cast<int>(avatars->avatars().size());
  }
  // A profile that cannot be written (a full disk) keeps the completion in the saved game.
  if (profileDB && !profileDB->RecordPuzzleComplete(cutId, timeTaken, numberOfPlayers) && pieces)
    pieces->KeepSavedGameAfterCompletion();
}

engine::Routine PuzzleLoader::LoadModelForCutting() {
  {
    engine::Routine environment = SetupEnvironment();
    co_await std::move(environment);
    engine::Routine model = LoadModel();
    co_await std::move(model);
  }
  Node& m = *model_;
  // In front of the player at the editor's working height, along the model's own axes.
  m.SetPosition(m.position() + m.rotation() * engine::Vec3(0.f, 0.5f, -0.5f));
  SetupProxy();
  PieceManager& pm = *pieceManager_;
  pm.node().SetPosition(m.position());
  pm.layoutPieces = false;
  pm.enableSkinning = false;
  pm.backgroundSlicing = true;
  pm.createSnappablePieces = false;
  pm.SetEnabled(true);

  engine::Ref<SliceableProxy> proxy = sliceableProxy_;
  engine::WaitUntil until{[proxy] { return !proxy || proxy->ready; }};
  co_await until;
  if (!proxy) throw std::runtime_error("The model was unloaded while it was being prepared");
  if (HandheldSlicer* slicer = handheldSlicer_.get()) {
    slicer->modelId = modelId;
    slicer->cutDataPath = cutDataPath;  // the cut to continue, if any
    slicer->SetEnabled(true);
  }
}

// ------------------------------------------------------------------------------ unloading

engine::Routine PuzzleLoader::UnloadInTheDark() {
  const uint64_t generation = generation_;
  engine::Routine unload = UnloadPuzzle();
  engine::Routine dark = CoroutineUtils::RunWithCameraDisabled(world(), std::move(unload));
  co_await std::move(dark);
  // A failed unload still ends idle, so that the next load can start; a caller that enabled the
  // loader again as soon as the unload was done has started that next load already.
  if (generation != generation_) co_return;
  busy_ = false;
  SetEnabled(false);
}

engine::Routine PuzzleLoader::UnloadPuzzle() {
  std::optional<engine::ProfileScope> marker(std::in_place, world().profiler(), "PuzzleLoader.Unload");
  if (MultiplayerPieceManager* mpm = multiplayerPieceManager.get()) {
    mpm->SetEnabled(false);
    mpm->pieceManager.reset();
  }
  completed_.Reset();
  // A model that never reached the proxy's stash is still under this node, in the main scene,
  // where no scene unload would take it: it goes here.
  engine::World& w = world();
  if (Node* m = model_.get(); m && m->parent() == &node()) w.Destroy(m);
  // The container lands in the active scene: without an environment of its own that is the main
  // scene, which no unload takes, so it goes here (with the piece manager, the pieces and the
  // slicer of the cutting mode).
  const std::string& scene = !environmentId.empty() ? environmentId : environmentName;
  engine::Scene* environment = scene.empty() ? nullptr : w.scenes().Find(scene);
  if (Node* c = container_.get(); c && c->scene() != environment) w.Destroy(c);
  model_.reset();
  pieceManager_.reset();
  sliceableProxy_.reset();
  handheldSlicer_.reset();
  container_.reset();
  if (Node* base = baseEnvironment.get()) base->SetActive(true);
  const bool unloading = environment && w.scenes().Unload(scene);
  marker.reset();
  if (unloading) co_await engine::NextFrame{};
  busy_ = false;
  SetEnabled(false);
}

}  // namespace gildrave
