#include "app/headless_campaign.h"

#include "app/puzzle_container.h"
#include "content/bundle_utils.h"
#include "content/content_settings.h"
#include "content/coroutine_utils.h"
#include "content/cut_db.h"
#include "content/model_db.h"
#include "content/profile_db.h"
#include "platform/render/components.h"
#include "platform/web/web_client.h"
#include "puzzle/piece_manager.h"
#include "tools/solve_session.h"

#include <chrono>
#include <exception>
#include <thread>

namespace gildrave {

namespace {

class RoutineHost : public engine::Component {};

using Clock = std::chrono::steady_clock;

// Steps frames until `done` holds, bounded by the wall clock (downloads and workers run in real
// time while frames are virtual).
template <typename F>
void StepUntil(engine::World& world, F&& done, double seconds, const std::string& what) {
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > deadline) throw CampaignError("timed out " + what);
    world.Step(1.f / 90.f);
    std::this_thread::yield();
  }
}

// Runs a routine to its end and rethrows its failure.
void Run(engine::World& world, RoutineHost& host, engine::Routine routine, double seconds, const std::string& what) {
  bool finished = false;
  std::exception_ptr failure;
  CoroutineUtils::Done done = [&](std::exception_ptr e) {
    finished = true;
    failure = e;
  };
  engine::Routine wrapped = CoroutineUtils::RunThrowingIterator(std::move(routine), std::move(done));
  host.StartRoutine(std::move(wrapped));
  StepUntil(world, [&] { return finished; }, seconds, what);
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    throw CampaignError(what + " failed: " + e.what());
  }
}

constexpr const char* kPuzzleScene = "Puzzle";

}  // namespace

std::vector<PlayedPuzzle> PlayCampaignHeadless(engine::World& world, const HeadlessCampaignOptions& options,
                                               const std::function<void(const std::string&)>& progress) {
  if (!world.GetSystem<engine::WebClient>()) world.AddSystem<engine::WebClient>().pollWaitMilliseconds = 1;
  AddPuzzleServices(world);
  if (!world.scenes().IsRegistered(kPuzzleScene))
    world.scenes().Register(kPuzzleScene, [](engine::World&, engine::Scene&) {});
  ModelDB models(world);
  CutDB cuts(world);
  ProfileDB profile(world);
  // The catalogues' routines run on this host and use the objects above: the host goes before
  // they do, whichever way this function ends.
  auto* host = world.CreateNode("Game")->AddComponent<RoutineHost>();
  struct HostGuard {
    engine::World& world;
    engine::Node* node;
    ~HostGuard() {
      world.Destroy(node);
      world.Step(0.f);
    }
  } hostGuard{world, &host->node()};
  profile.Load();
  host->StartRoutine(models.Init());
  host->StartRoutine(cuts.Init());
  progress("Reading the catalogues from " + ContentSettings::Of(world).contentServerUrl);
  StepUntil(world, [&] { return models.Ready && cuts.Ready; }, options.stepTimeoutSeconds, "reading the catalogues");
  progress("Catalogues: " + std::to_string(models.modelInfos.size()) + " models in " +
           std::to_string(models.seriesInfos.size()) + " series, " + std::to_string(cuts.cutInfos.size()) + " cuts");

  std::vector<PlayedPuzzle> played;
  while (options.puzzles == 0 || static_cast<int>(played.size()) < options.puzzles) {
    std::optional<CutInfo> next = profile.GetNextCampaignPuzzle(cuts);
    if (!next) {
      progress("The campaign is complete");
      break;
    }
    PlayedPuzzle p;
    p.cutId = next->id;
    p.modelId = next->modelId;
    progress("Next campaign puzzle: " + next->name + " (" + next->id + ")");

    Run(world, *host, cuts.EnsureCutIsAvailable(next->id), options.stepTimeoutSeconds, "downloading cut " + next->id);
    const CutInfo& cut = cuts.Get(next->id);
    const ModelInfo& model = models.GetById(cut.modelId);
    models.StartDownload(model.id);
    StepUntil(world, [&] {
      float f = models.GetDownloadProgress(model.id);
      if (f < 0.f) throw CampaignError("downloading model " + model.id + " failed");
      return f >= 1.f;
    }, options.stepTimeoutSeconds, "downloading model " + model.id);

    engine::Scene& scene = world.scenes().Load(kPuzzleScene);
    world.scenes().SetActive(scene);
    engine::Node* modelNode = nullptr;
    for (const BundleInfo& b : models.GetBundleInfos(model.id)) {
      if (b.id != model.id) continue;
      BundleUtils::Done instantiate = [&world, &modelNode](AssetBundlePtr bundle) -> engine::Routine {
        modelNode = bundle->InstantiateTemplate(world);
        BundleUtils::ReplaceBundledShadersIfIncompatible(world, *modelNode);
        bundle->Unload();
        co_return;
      };
      Run(world, *host, BundleUtils::LoadBundle(world, b.id, b.bundleURL, std::move(instantiate)),
          options.stepTimeoutSeconds, "loading bundle " + b.id);
    }
    if (!modelNode) throw CampaignError("model " + model.id + " has no bundle of its own");

    PuzzleSettings settings;
    settings.maxEdgeLength = cut.maxEdgeLength > 0.f ? cut.maxEdgeLength
                             : model.maxEdgeLength > 0.f ? model.maxEdgeLength
                                                         : 0.1f;
    settings.cutDataPath = cut.cutDataPath;
    settings.pieceSpacing = cut.pieceSpacing;
    settings.piecesPerColumn = cut.piecesPerColumn;
    settings.saveFilePath = (std::filesystem::path("Gildrave") / "saves" / (cut.id + ".json")).string();
    profile.RecordPuzzleOpen(cut.id);
    auto started = Clock::now();
    PuzzleSession session = PuzzleSession::Start(world, *modelNode, settings);
    PieceManager& pm = *session.pieceManager;
    engine::Subscription completion = pm.PuzzleCompleted.Subscribe([&](PieceManager*, float t) {
      p.completed = true;
      p.timeTaken = t;
      profile.RecordPuzzleComplete(cut.id, t, 1);
    });
    StepUntil(world, [&] { return pm.Done(); }, options.stepTimeoutSeconds, "cutting " + cut.id);
    p.slicingMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    p.pieces = static_cast<int>(pm.puzzleTree()->pieceInfos.size());
    progress("Cut " + model.name + " into " + std::to_string(p.pieces) + " pieces in " +
             std::to_string(static_cast<int>(p.slicingMs)) + " ms; the auto player takes over");

    SolveOptions solve;
    solve.useDirectGrab = options.useDirectGrab;
    solve.movementPerFrame = ScaleForModel(glm::length(engine::RendererBounds(*modelNode, *modelNode).size())).movementPerFrame;
    solve.onSnap = [&](const std::string& line) { progress("  snap: " + line); };
    SolveReport report = SolveWithAutoPlayer(world, pm, solve);
    p.snaps = report.snaps;
    p.frames = report.frames;
    p.longestStepMs = report.longestMainThreadStepMs;
    progress(std::string(p.completed ? "Solved " : "Gave up on ") + cut.id + " after " +
             std::to_string(report.snaps) + " snaps, " + std::to_string(report.frames) + " frames");
    played.push_back(p);
    world.scenes().Unload(kPuzzleScene);
    world.Step(1.f / 90.f);
    if (!p.completed) break;
  }
  return played;
}

}  // namespace gildrave
