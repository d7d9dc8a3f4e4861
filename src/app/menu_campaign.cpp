/*
 * Starts the game's scene, steps the world frame by frame and returns a record of the campaign
 * puzzles played. PlayCampaignThroughMenus waits for the main menu, adds a reporter component and
 * then only steps until that reporter sets finished or keepRunning declines. The reporter polls
 * the menu system and the puzzle loader in each Update and treats the loader's enabled flag as "a
 * puzzle is in play". Each puzzle passes through BeginPuzzle, FollowPuzzle and EndPuzzle, which
 * appends it to the caller's result. A wall-clock deadline, renewed at each sign of progress, ends
 * a run that hangs.
 */
#include "app/menu_campaign.h"

#include "app/game_scene.h"
#include "content/content_settings.h"
#include "content/model_db.h"
#include "menus/box_components.h"
#include "menus/menu_system.h"
#include "platform/engine/node.h"
#include "platform/text/rich_text.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_core/puzzle_tree.h"
#include "puzzle_loader/puzzle_loader.h"
#include "tools/auto_player.h"
#include "tools/test_helpers.h"

#include <chrono>
#include <thread>

namespace gildrave {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps a label on one progress line: markup is stripped, then each newline becomes a bar, so
// "Fox\n12" is reported as "Fox|12".
std::string OneLine(const std::string& label) {
  std::string plain = engine::StripRichText(label);
  for (char& c : plain)
    if (c == '\n') c = '|';
  return plain;
}

// Watches the game frame by frame and keeps the record of what was played.
class CampaignReporter : public engine::Component {
 public:
  CampaignOptions options;
  std::function<void(const std::string&)> progress;
  MenuCampaignResult* result = nullptr;
  bool finished = false;

  void Update() override {
    MenuSystem* menus = FindMenuSystem(world());
    PuzzleLoader* loader = FindPuzzleLoader(world());
    if (!menus || !loader) return Fail("the main scene has no menus or no puzzle loader");
    // Repeated every frame so that auto players created after the start get the setting too.
    if (options.useDirectGrab)
      for (AutoPlayer* player : world().FindAll<AutoPlayer>()) player->useDirectGrab = true;
    const bool playing = loader->enabled();
    if (!playing && menus->menuVisible) WatchMenu();
    // current_ is empty between puzzles, so this fires once per puzzle; FollowPuzzle then runs in
    // the same frame.
    if (playing && !current_) BeginPuzzle(*loader);
    if (current_) FollowPuzzle(*loader);
    // A person may take as long as they like, so the deadline binds only the auto player.
    if (!options.personPlays && Clock::now() > deadline_) Fail("nothing happened for " + std::to_string(options.stepTimeoutSeconds) + " s");
  }

 private:
  // The first outcome wins: once finished is set, a later failure neither overwrites the error nor
  // adds one to a completed run.
  void Fail(const std::string& why) {
    if (finished) return;
    result->error = why;
    finished = true;
  }
  // Restarts the full timeout from now. Nothing calls this between the end of cutting and the
  // return to the menu, so the solve has to fit into one interval as well.
  void Progressed() {
    deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.stepTimeoutSeconds));
  }

  void WatchMenu() {
    auto boxes = world().FindAll<CampaignPuzzleBox>(true);
    if (boxes.empty()) return;
    CampaignPuzzleBox* box = boxes.front();
    // An active box without a cut must be seen in four frames (the counter reads 0, 1, 2, then 3)
    // before the campaign counts as complete, which gives the box time to be filled. BeginPuzzle
    // resets the counter.
    if (!box->cutInfo && box->isActiveAndEnabled() && framesOnMenu_++ > 2) {
      progress("Menu: the campaign box is empty, the campaign is complete");
      result->campaignComplete = true;
      finished = true;
      return;
    }
    // Only a changed label is reported and renews the deadline; a box that keeps showing the same
    // text lets the timeout run on.
    if (!box->HasLabel() || box->Label() == lastLabel_) return;
    lastLabel_ = box->Label();
    progress("Menu: campaign box shows \"" + OneLine(lastLabel_) + "\"");
    Progressed();
  }

  void BeginPuzzle(PuzzleLoader& loader) {
    framesOnMenu_ = 0;
    current_ = PlayedPuzzle{};
    current_->cutId = loader.cutId;
    current_->modelId = loader.modelId;
    started_ = Clock::now();
    firstFrame_ = world().time().frameCount;
    done_ = false;
    progress("Playing " + loader.cutId + " (model " + loader.modelId + ")");
    Progressed();
  }

  void FollowPuzzle(PuzzleLoader& loader) {
    if (!done_ && loader.Done()) {
      done_ = true;
      PieceManager& pm = *loader.pieceManager();
      current_->slicingMs = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
      current_->pieces = static_cast<int>(pm.puzzleTree()->pieceInfos.size());
      progress("  cut into " + std::to_string(current_->pieces) + " pieces in " +
               std::to_string(static_cast<int>(current_->slicingMs)) + " ms; the auto player solves it");
      // The callbacks below write through this pointer into current_, so they must not outlive its
      // value; EndPuzzle clears the subscriptions before it resets current_.
      PlayedPuzzle* p = &*current_;
      for (auto& record : pm.puzzleTree()->pieceInfos)
        if (PuzzlePiece* piece = record->puzzlePiece.get())
          subscriptions_.push_back(piece->Snapped.Subscribe([p](PuzzlePiece*) { ++p->snaps; }));
      subscriptions_.push_back(pm.PuzzleCompleted.Subscribe([this, p](PieceManager*, float t) {
        p->completed = true;
        p->timeTaken = t;
        progress("  solved in " + std::to_string(static_cast<int>(t)) + " s of play");
      }));
      if (options.puzzleReady)
        if (engine::Node* container = pm.PieceContainer.get()) options.puzzleReady(*container);
      Progressed();
    }
    // A failed load is still recorded, as a puzzle not completed. The message takes the id from
    // the loader because EndPuzzle has emptied current_.
    if (!done_ && !loader.busy() && !loader.loadError().empty()) {
      progress("  the load failed: " + loader.loadError());
      EndPuzzle();
      return Fail("loading " + loader.cutId + " failed: " + loader.loadError());
    }
    if (loader.enabled()) return;
    progress(std::string("  back in the menu; ") + current_->cutId + (current_->completed ? " solved" : " NOT solved") +
             " with " + std::to_string(current_->snaps) + " snaps");
    EndPuzzle();
    // The puzzle just ended is read back from the results, since current_ is already reset. An
    // unsolved one stops the whole run.
    if (!result->played.back().completed) return Fail(result->played.back().cutId + " was left unsolved");
    // With puzzles = 2 the run ends when the second record is stored; with 0 the count never ends
    // it, and the empty campaign box in WatchMenu does.
    if (options.puzzles > 0 && static_cast<int>(result->played.size()) >= options.puzzles) finished = true;
  }

  void EndPuzzle() {
    subscriptions_.clear();
    // Counted from BeginPuzzle, so the frames spent loading and cutting are included.
    current_->frames = world().time().frameCount - firstFrame_;
    result->played.push_back(*current_);
    current_.reset();
    Progressed();
  }

  std::optional<PlayedPuzzle> current_;
  std::vector<engine::Subscription> subscriptions_;
  std::string lastLabel_;
  Clock::time_point started_;
  // A generous placeholder until Arm sets the real limit, because the options are assigned only
  // after the component is constructed.
  Clock::time_point deadline_ = Clock::now() + std::chrono::hours(1);
  int64_t firstFrame_ = 0;
  int framesOnMenu_ = 0;
  bool done_ = false;

 public:
  void Arm() { Progressed(); }
};

}  // namespace

float NextDelta(const CampaignOptions& options) {
  return options.nextFrameDelta ? options.nextFrameDelta() : 1.f / 90.f;
}
bool KeepRunning(const CampaignOptions& options) { return !options.keepRunning || options.keepRunning(); }

bool StartGameToMainMenu(engine::World& world, double seconds, const CampaignOptions& options) {
  AddGameServices(world);
  GameSceneOptions scene;
  scene.cameraPosePort = options.cameraPosePort;
  scene.cameraPoseAddress = options.cameraPoseAddress;
  RegisterGameScene(world, scene);
  world.scenes().Load(kMainScene);
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    MenuSystem* menus = FindMenuSystem(world);
    // Tested before the deadline, so a menu that appears in the last permitted step still counts
    // as shown.
    if (menus && menus->started() && menus->menuVisible) return true;
    if (Clock::now() > deadline || !KeepRunning(options)) return false;
    world.Step(NextDelta(options));
    std::this_thread::yield();
  }
}

MenuCampaignResult PlayCampaignThroughMenus(engine::World& world, const CampaignOptions& options,
                                            const std::function<void(const std::string&)>& progress) {
  MenuCampaignResult result;
  progress("Starting the game with the content server at " + ContentSettings::Of(world).contentServerUrl);
  const auto launched = Clock::now();
  if (!StartGameToMainMenu(world, options.stepTimeoutSeconds, options)) {
    // A stop requested through keepRunning is not an error, so the text stays empty. The callback
    // is asked once more here without a frame following.
    if (KeepRunning(options)) result.error = "the main menu was not shown";
    return result;
  }
  result.launchToMenuMs = std::chrono::duration<double, std::milli>(Clock::now() - launched).count();
  MenuSystem* menus = FindMenuSystem(world);
  std::string series;
  for (const SeriesInfo& s : menus->modelDB->seriesInfos) series += std::string(series.empty() ? "" : ", ") + s.name;
  progress("Main menu shown after " + std::to_string(static_cast<int>(result.launchToMenuMs)) + " ms: series " +
           series);

  engine::Node* node = world.CreateNode("CampaignReporter");
  // The loop below reads the reporter through a raw pointer, so a scene load must not destroy it.
  world.scenes().DontDestroyOnLoad(*node);
  auto* reporter = node->AddComponent<CampaignReporter>();
  reporter->options = options;
  reporter->progress = progress;
  reporter->result = &result;
  reporter->Arm();
  // The campaign box labels itself in its first frame; the loop selects it by its label.
  for (int i = 0; i < 600 && KeepRunning(options); ++i) {
    auto boxes = world.FindAll<CampaignPuzzleBox>();
    // At least one frame is stepped first, and a box without a cut also ends the wait, since it
    // may never get a label.
    if (!boxes.empty() && (boxes.front()->HasLabel() || !boxes.front()->cutInfo) && i > 0) break;
    world.Step(NextDelta(options));
  }
  if (!options.personPlays) TestHelpers::PlayCampaign(world);
  while (!reporter->finished && KeepRunning(options)) {
    world.Step(NextDelta(options));
    std::this_thread::yield();
  }
  // The loop and the reporter stop with their objects.
  if (engine::Node* helpers = world.FindNode(TestHelpers::kObjectName)) world.Destroy(helpers);
  // The reporter points at the local result, so it is destroyed before the function returns; the
  // last step advances no game time.
  world.Destroy(node);
  world.Step(0.f);
  return result;
}

}  // namespace gildrave
