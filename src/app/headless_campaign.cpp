#include "app/headless_campaign.h"

#include "app/main_scene.h"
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
#include "puzzle/puzzle_piece.h"
#include "puzzle_loader/puzzle_loader.h"
#include "tools/auto_player.h"
#include "tools/camera_pose_listener.h"
#include "tools/solve_session.h"

#include <chrono>
#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

namespace gildrave {

namespace {

using Clock = std::chrono::steady_clock;

// The campaign as a component of the main scene: its routine reads the catalogues, takes the
// next puzzle from the profile, downloads what it needs, hands the puzzle to the puzzle loader,
// waits for Done, lets the auto player solve it and asks the loader to unload it, as the menus
// do. The frame loop of PlayCampaignHeadless steps the world meanwhile.
class HeadlessCampaign : public engine::Component {
 public:
  HeadlessCampaignOptions options;
  std::function<void(const std::string&)> progress;
  ModelDB* models = nullptr;  // these two belong to PlayCampaignHeadless and outlive this
  CutDB* cuts = nullptr;
  std::shared_ptr<ProfileDB> profile;
  engine::Ref<PuzzleLoader> loader;
  HeadlessHands hands;

  std::vector<PlayedPuzzle> played;
  bool finished = false;
  std::string error;  // why the campaign stopped early
  // The frame loop reports each frame's main-thread time here.
  double longestStepMs = 0.0;

  void Start() override { StartRoutine(Play()); }

 private:
  engine::Routine Play();
  engine::Routine PlayPuzzle(CutInfo next);
  engine::Routine Solve(PlayedPuzzle& p);
  // Waits until `done` holds, bounded by the wall clock (downloads and workers run in real time
  // while frames are virtual).
  engine::Routine WaitUntil(std::function<bool()> done, std::string what);
};

engine::Routine HeadlessCampaign::WaitUntil(std::function<bool()> done, std::string what) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(options.stepTimeoutSeconds);
  engine::WaitUntil until{[&] { return done() || Clock::now() > deadline; }};
  co_await until;
  if (!done()) throw CampaignError("timed out " + what);
}

engine::Routine HeadlessCampaign::Play() {
  try {
    engine::Routine modelsInit = models->Init();
    engine::Routine cutsInit = cuts->Init();
    StartRoutine(std::move(modelsInit));
    StartRoutine(std::move(cutsInit));
    progress("Reading the catalogues from " + ContentSettings::Of(world()).contentServerUrl);
    engine::Routine ready = WaitUntil([this] { return models->Ready && cuts->Ready; }, "reading the catalogues");
    co_await std::move(ready);
    progress("Catalogues: " + std::to_string(models->modelInfos.size()) + " models in " +
             std::to_string(models->seriesInfos.size()) + " series, " + std::to_string(cuts->cutInfos.size()) +
             " cuts");
    while (options.puzzles == 0 || static_cast<int>(played.size()) < options.puzzles) {
      std::optional<CutInfo> next = profile->GetNextCampaignPuzzle(*cuts);
      if (!next) {
        progress("The campaign is complete");
        break;
      }
      engine::Routine puzzle = PlayPuzzle(*next);
      co_await std::move(puzzle);
      if (!played.back().completed) break;
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  finished = true;
}

engine::Routine HeadlessCampaign::PlayPuzzle(CutInfo next) {
  PlayedPuzzle& p = played.emplace_back();
  p.cutId = next.id;
  p.modelId = next.modelId;
  progress("Next campaign puzzle: " + next.name + " (" + next.id + ")");

  {
    engine::Routine download = cuts->EnsureCutIsAvailable(next.id);
    std::exception_ptr failure;
    CoroutineUtils::Done done = [&failure](std::exception_ptr e) { failure = e; };
    engine::Routine run = CoroutineUtils::RunThrowingIterator(std::move(download), std::move(done));
    co_await std::move(run);
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        throw CampaignError("downloading cut " + next.id + " failed: " + e.what());
      }
    }
  }
  const CutInfo cut = cuts->Get(next.id);
  const ModelInfo model = models->GetById(cut.modelId);
  models->StartDownload(model.id);
  {
    // A failed download reports a negative progress.
    engine::Routine download = WaitUntil([this, &model] {
      float f = models->GetDownloadProgress(model.id);
      return f < 0.f || f >= 1.f;
    }, "downloading model " + model.id);
    co_await std::move(download);
    if (models->GetDownloadProgress(model.id) < 0.f) throw CampaignError("downloading model " + model.id + " failed");
  }

  // The same hand-over as the menus': the records, alone, then enable.
  PuzzleLoader& l = *loader;
  l.SetModelInfo(model);
  l.SetCutInfo(cut);
  l.cuttingMode = false;
  l.multiplayerMode = MultiplayerMode::None;
  l.profileDB = profile;
  auto started = Clock::now();
  l.SetEnabled(true);
  {
    engine::Ref<PuzzleLoader> ref = loader;
    // Over when the pieces are ready, the load failed, or the cut could not be cut.
    engine::Routine load = WaitUntil([ref] {
      return !ref || ref->Done() || (!ref->busy() && !ref->loadError().empty()) ||
             (ref->pieceManager() && ref->pieceManager()->Failed());
    }, "cutting " + cut.id);
    co_await std::move(load);
  }
  if (!l.Done())
    throw CampaignError("loading " + cut.id + " failed: " +
                        (l.loadError().empty() ? std::string("the cut could not be cut") : l.loadError()));
  p.slicingMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  PieceManager& pm = *l.pieceManager();
  p.pieces = static_cast<int>(pm.puzzleTree()->pieceInfos.size());
  progress("Cut " + model.name + " into " + std::to_string(p.pieces) + " pieces in " +
           std::to_string(static_cast<int>(p.slicingMs)) + " ms; " +
           (options.personPlays ? "your turn" : "the auto player takes over"));

  {
    engine::Routine solve = Solve(p);
    co_await std::move(solve);
  }
  progress(std::string(p.completed ? "Solved " : "Gave up on ") + cut.id + " after " + std::to_string(p.snaps) +
           " snaps, " + std::to_string(p.frames) + " frames");

  l.RequestPuzzleUnload();
  engine::Ref<PuzzleLoader> ref = loader;
  engine::Routine unload = WaitUntil([ref] { return !ref || (!ref->enabled() && !ref->busy()); }, "unloading " + cut.id);
  co_await std::move(unload);
}

engine::Routine HeadlessCampaign::Solve(PlayedPuzzle& p) {
  PieceManager& pm = *loader->pieceManager();
  std::vector<engine::Subscription> subscriptions;
  for (auto& record : pm.puzzleTree()->pieceInfos)
    if (PuzzlePiece* piece = record->puzzlePiece.get())
      subscriptions.push_back(piece->Snapped.Subscribe([this, &p, &pm](PuzzlePiece* s) {
        ++p.snaps;
        std::string into = "?";
        if (const PieceInfo* info = s->pieceInfo(); info && info->parentIndex >= 0)
          if (PieceInfo* parent = pm.GetPieceInfoByIndex(info->parentIndex))
            if (PuzzlePiece* receiver = parent->puzzlePiece.get()) into = receiver->node().name;
        progress("  snap: " + s->node().name + " into " + into);
      }));
  subscriptions.push_back(pm.PuzzleCompleted.Subscribe([&p](PieceManager*, float t) {
    p.completed = true;
    p.timeTaken = t;
  }));

  if (options.puzzleReady)
    if (engine::Node* container = pm.PieceContainer.get()) options.puzzleReady(*container);
  if (options.personPlays) {
    const int64_t firstFrame = world().time().frameCount;
    engine::WaitUntil until{[&] { return p.completed; }};
    co_await until;
    p.frames = world().time().frameCount - firstFrame;
    co_return;
  }
  engine::Node* model = loader->model();
  const float diagonal = model ? glm::length(engine::RendererBounds(*model, *model).size()) : 1.f;
  AutoPlayer* player = StartAutoPlayer(hands, ScaleForModel(diagonal).movementPerFrame);
  player->useDirectGrab = options.useDirectGrab;
  engine::Ref<AutoPlayer> alive = player;
  const int64_t firstFrame = world().time().frameCount;
  longestStepMs = 0.0;
  constexpr int64_t kMaxFrames = 1000000;
  engine::WaitUntil until{[&] { return !alive || world().time().frameCount - firstFrame > kMaxFrames; }};
  co_await until;
  if (AutoPlayer* still = alive.get()) world().Destroy(still);
  p.frames = world().time().frameCount - firstFrame;
  p.longestStepMs = longestStepMs;
}

}  // namespace

std::vector<PlayedPuzzle> PlayCampaignHeadless(engine::World& world, const HeadlessCampaignOptions& options,
                                               const std::function<void(const std::string&)>& progress) {
  if (!world.GetSystem<engine::WebClient>()) world.AddSystem<engine::WebClient>().pollWaitMilliseconds = 1;
  AddPuzzleServices(world);
  ModelDB models(world);
  CutDB cuts(world);
  auto profile = std::make_shared<ProfileDB>(world);
  profile->Load();

  // The main scene: the camera pose listener (a mixed-reality capture device may stream its camera
  // pose to any running game), the rig with both hands, the puzzle loader, and the campaign that
  // drives it.
  engine::Node* cameraPoses =
      options.cameraPosePort >= 0 ? &CameraPoseListener::Create(world, options.cameraPosePort).node() : nullptr;
  HeadlessHands hands = CreateHeadlessHands(world);
  PuzzleLoader* loader = CreatePuzzleLoader(world);
  auto* campaign = world.CreateNode("HeadlessCampaign")->AddComponent<HeadlessCampaign>();
  campaign->options = options;
  campaign->progress = progress;
  campaign->models = &models;
  campaign->cuts = &cuts;
  campaign->profile = profile;
  campaign->loader = loader;
  campaign->hands = hands;
  // The catalogues' routines run on the campaign and use the objects above: the main scene's
  // objects go before they do, whichever way this function ends.
  struct SceneGuard {
    engine::World& world;
    std::vector<engine::Ref<engine::Node>> nodes;
    ~SceneGuard() {
      for (auto& n : nodes)
        if (n) world.Destroy(n.get());
      world.Step(0.f);
    }
  } guard{world, {&campaign->node(), &loader->node(), hands.rig, cameraPoses}};

  // The app's frame loop.
  engine::Ref<HeadlessCampaign> running = campaign;
  while (running && !running->finished) {
    if (options.keepRunning && !options.keepRunning()) break;
    const auto before = Clock::now();
    world.Step(options.nextFrameDelta ? options.nextFrameDelta() : 1.f / 90.f);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
    if (running) running->longestStepMs = std::max(running->longestStepMs, ms);
    std::this_thread::yield();
  }
  if (!running) throw CampaignError("the campaign was destroyed");
  if (!campaign->error.empty()) throw CampaignError(campaign->error);
  return campaign->played;
}

}  // namespace gildrave
