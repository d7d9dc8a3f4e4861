/*
 * Drives an automatic run through the campaign and turns its outcome into a process exit code. The
 * driver is called once per frame and moves through three phases: waiting for the main menu,
 * waiting for the campaign box, then playing. When the menu appears it puts a reporter component
 * into the world, which from then on observes the menus and the puzzle loader in its own update.
 * The reporter writes straight into the driver's result through a pointer, and the driver polls
 * its finished flag to know when to stop. Begin has to come first because it sets the deadline
 * that Frame checks, and End removes the reporter before it reads the result.
 */
#include "tools/auto_play_driver.h"

#include "game_loop/game_host.h"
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
#include <cstdio>

namespace gildrave {

namespace {

using Clock = std::chrono::steady_clock;

// Flattens a label for one progress line: markup is stripped, then each newline becomes a bar, so
// "A\nB" prints as A|B.
std::string OneLine(const std::string& label) {
  std::string plain = engine::StripRichText(label);
  for (char& c : plain)
    if (c == '\n') c = '|';
  return plain;
}

MenuSystem* FindMenus(engine::World& world) { return world.FindFirst<MenuSystem>(true); }

}  // namespace

// Watches the game frame by frame and keeps the record of what was played.
class AutoPlayReporter : public engine::Component {
 public:
  AutoPlayOptions options;
  std::function<void(const std::string&)> progress;
  // Borrowed from the driver, which must stay in place for as long as this component exists.
  AutoPlayResult* result = nullptr;
  GameHost* host = nullptr;
  bool finished = false;

  void Update() override {
    MenuSystem* menus = FindMenus(world());
    PuzzleLoader* loader = world().FindFirst<PuzzleLoader>(true);
    if (!menus || !loader) return Fail("the main scene has no menus or no puzzle loader");
    // Repeated every frame because an AutoPlayer destroys itself when its puzzle is over, so a
    // later puzzle brings a new one whose flag is not yet set.
    if (options.useDirectGrab)
      for (AutoPlayer* player : world().FindAll<AutoPlayer>()) player->useDirectGrab = true;
    const bool playing = loader->enabled();
    if (!playing && menus->menuVisible()) WatchMenu();
    if (playing && !current_) BeginPuzzle(*loader);
    if (current_) FollowPuzzle(*loader);
    // Checked last, so progress made in this same frame has already moved the deadline.
    if (Clock::now() > deadline_) Fail("nothing happened for " + std::to_string(options.stepTimeoutSeconds) + " s");
  }

 private:
  void Fail(const std::string& why) {
    // The first reason wins; a later failure, such as the timeout, cannot overwrite it.
    if (finished) return;
    result->error = why;
    finished = true;
  }
  void Progressed() {
    deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.stepTimeoutSeconds));
  }

  void WatchMenu() {
    auto boxes = world().FindAll<CampaignPuzzleBox>(true);
    if (boxes.empty()) return;
    CampaignPuzzleBox* box = boxes.front();
    // The counter rises just in frames where the box is active without a cut, and the test passes
    // on the fourth of them (0, 1 and 2 fail, 3 passes). This keeps a box that is briefly empty
    // from ending the run.
    if (!box->cutInfo && box->isActiveAndEnabled() && framesOnMenu_++ > 2) {
      progress("Menu: the campaign box is empty, the campaign is complete");
      result->campaignComplete = true;
      finished = true;
      return;
    }
    // An unchanged label is not progress, so a menu that stays on the same puzzle still runs into
    // the timeout.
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
    // done_ latches the first frame in which the loader is done, so the handlers below are
    // subscribed once per puzzle.
    if (!done_ && loader.Done()) {
      done_ = true;
      PieceManager& pm = *loader.pieceManager();
      current_->slicingMs = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
      current_->pieces = static_cast<int>(pm.puzzleTree()->pieceInfos.size());
      progress("  cut into " + std::to_string(current_->pieces) + " pieces in " +
               std::to_string(static_cast<int>(current_->slicingMs)) + " ms; the auto player solves it");
      // The handlers write through this pointer into current_, so it must not be reset or replaced
      // while they are subscribed; EndPuzzle clears the subscriptions first.
      PlayedPuzzle* p = &*current_;
      for (auto& record : pm.puzzleTree()->pieceInfos)
        if (PuzzlePiece* piece = record->puzzlePiece.get())
          subscriptions_.push_back(piece->Snapped.Subscribe([p](PuzzlePiece*) { ++p->snaps; }));
      subscriptions_.push_back(pm.PuzzleCompleted.Subscribe([this, p](PieceManager*, float t) {
        p->completed = true;
        p->timeTaken = t;
        progress("  solved in " + std::to_string(static_cast<int>(t)) + " s of play");
      }));
      if (host)
        if (engine::Node* container = pm.PieceContainer.get()) host->PuzzleReady(*container);
      Progressed();
    }
    if (!done_ && !loader.busy() && !loader.loadError().empty()) {
      progress("  the load failed: " + loader.loadError());
      // Ending the puzzle before failing puts it into the played list as not completed, so it
      // still shows up in the final table.
      EndPuzzle();
      return Fail("loading " + loader.cutId + " failed: " + loader.loadError());
    }
    // A loader that is still enabled means the puzzle is on; its being disabled again is what
    // marks the return to the menu.
    if (loader.enabled()) return;
    progress(std::string("  back in the menu; ") + current_->cutId + (current_->completed ? " solved" : " NOT solved") +
             " with " + std::to_string(current_->snaps) + " snaps");
    EndPuzzle();
    // EndPuzzle has emptied current_, so the outcome is read from the copy it appended.
    if (!result->played.back().completed) return Fail(result->played.back().cutId + " was left unsolved");
    // With a limit of 2 the run finishes after the second solved puzzle; with 0 this never applies
    // and WatchMenu ends the run when the box is empty.
    if (options.puzzles > 0 && static_cast<int>(result->played.size()) >= options.puzzles) finished = true;
  }

  void EndPuzzle() {
    subscriptions_.clear();
    current_->frames = world().time().frameCount - firstFrame_;
    result->played.push_back(*current_);
    current_.reset();
    Progressed();
  }

  std::optional<PlayedPuzzle> current_;
  std::vector<engine::Subscription> subscriptions_;
  std::string lastLabel_;
  Clock::time_point started_;
  // A generous placeholder until Arm sets the real limit from the options.
  Clock::time_point deadline_ = Clock::now() + std::chrono::hours(1);
  int64_t firstFrame_ = 0;
  int framesOnMenu_ = 0;
  bool done_ = false;

 public:
  // Call it after options has been assigned, since the deadline is computed from the timeout
  // stored there.
  void Arm() { Progressed(); }
};

AutoPlayDriver::AutoPlayDriver(const AutoPlayOptions& options, Print progress, Print report, Print complain)
    : options_(options), progress_(std::move(progress)), report_(std::move(report)), complain_(std::move(complain)) {
  if (!report_) report_ = [](const std::string&) {};
  if (!complain_) complain_ = [](const std::string&) {};
}

AutoPlayDriver::~AutoPlayDriver() = default;

void AutoPlayDriver::Begin(engine::World& world, GameHost& host) {
  host_ = &host;
  progress_("Starting the game with the content server at " + ContentSettings::Of(world).contentServerUrl);
  launched_ = Clock::now();
  menuDeadline_ = launched_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.stepTimeoutSeconds));
}

// Has a side effect on success: it creates the reporter. Frame leaves the ToMenu phase right after
// a true result, so this happens once per run.
bool AutoPlayDriver::MenuShown(engine::World& world) {
  MenuSystem* menus = FindMenus(world);
  if (!menus || !menus->started() || !menus->menuVisible()) return false;
  result_.launchToMenuMs = std::chrono::duration<double, std::milli>(Clock::now() - launched_).count();
  std::string series;
  for (const SeriesInfo& s : menus->modelDB->seriesInfos) series += std::string(series.empty() ? "" : ", ") + s.name;
  progress_("Main menu shown after " + std::to_string(static_cast<int>(result_.launchToMenuMs)) + " ms: series " +
            series);
  engine::Node* node = world.CreateNode("AutoPlayReporter");
  // The reporter has to survive scene changes, as it follows the run across puzzles.
  world.scenes().DontDestroyOnLoad(*node);
  auto* reporter = node->AddComponent<AutoPlayReporter>();
  reporter->options = options_;
  reporter->progress = progress_;
  reporter->result = &result_;
  reporter->host = host_;
  reporter->Arm();
  reporterNode_ = node;
  return true;
}

// Returns true while the run should go on. The cases fall through, so a phase that completes hands
// over to the next within the same call.
bool AutoPlayDriver::Frame(engine::World& world) {
  switch (phase_) {
    case Phase::ToMenu:
      if (!MenuShown(world)) {
        if (Clock::now() <= menuDeadline_) return true;
        result_.error = "the main menu was not shown";
        return false;
      }
      phase_ = Phase::ToBoxLabel;
      [[fallthrough]];
    case Phase::ToBoxLabel: {
      // The campaign box labels itself in its first frame; the loop selects it by its label.
      auto boxes = world.FindAll<CampaignPuzzleBox>();
      // A box without a cut counts as labelled, so a finished campaign does not wait for a label
      // that will not come.
      const bool labelled = !boxes.empty() && (boxes.front()->HasLabel() || !boxes.front()->cutInfo);
      // Waits at least one frame, even if the label is already there, and at most 600; after that
      // the campaign loop is started regardless.
      if (boxFrames_ < 600 && !(boxFrames_ > 0 && labelled)) {
        ++boxFrames_;
        return true;
      }
      TestHelpers::PlayCampaign(world);
      phase_ = Phase::Playing;
      [[fallthrough]];
    }
    case Phase::Playing: {
      engine::Node* node = reporterNode_.get();
      // If the reporter's node is gone the run ends too, instead of waiting on a flag nobody sets.
      auto* reporter = node ? node->GetComponent<AutoPlayReporter>() : nullptr;
      return reporter && !reporter->finished;
    }
  }
  return false;
}

void AutoPlayDriver::StopPlaying(engine::World& world) {
  if (!reporterNode_) return;
  // The loop and the reporter stop with their objects.
  if (engine::Node* helpers = world.FindNode(TestHelpers::kObjectName)) world.Destroy(helpers);
  world.Destroy(reporterNode_.get());
  reporterNode_ = nullptr;
  world.Step(0.f);
}

// A host error returns 1 before anything is reported. Puzzles still in progress are not in the
// table, because a puzzle is appended when it ends.
int AutoPlayDriver::End(engine::World& world, const GameOutcome& outcome) {
  StopPlaying(world);
  if (!outcome.hostError.empty()) return 1;
  int solved = 0;
  char line[512];
  for (const PlayedPuzzle& p : result_.played) {
    solved += p.completed;
    // snprintf cuts a line that would exceed the buffer, so very long ids shorten the row rather
    // than overrun it.
    std::snprintf(line, sizeof line, "%-16s %-14s pieces=%-3d snaps=%-3d completed=%s playTime=%.1fs cut=%.0fms frames=%lld",
                  p.cutId.c_str(), p.modelId.c_str(), p.pieces, p.snaps, p.completed ? "yes" : "no", p.timeTaken,
                  p.slicingMs, p.frames);
    report_(line);
  }
  // A run that a frame limit or the window ended before any puzzle was over (a screenshot, say)
  // played none: a count of none solved would say otherwise.
  if (!result_.played.empty() || result_.campaignComplete)
    report_("gildrave: " + std::to_string(solved) + " of " + std::to_string(result_.played.size()) + " puzzles solved" +
            (result_.campaignComplete ? "; the campaign is complete" : ""));
  else if (outcome.hostClosed)
    report_("gildrave: the game ended before a puzzle was over");
  // Tested before the error, so a run ended by the host returns 0 even if the reporter had noted a
  // failure.
  if (outcome.hostClosed) {
    return 0;  // the frame limit or the closed window ended the game: what was played stands
  }
  if (!result_.error.empty()) {
    complain_("gildrave: " + result_.error);
    return 1;
  }
  // Nothing played is no success when the content server was out of reach with nothing stored;
  // a campaign with nothing left is finished, not failed.
  if (result_.played.empty() && result_.campaignComplete) return 0;
  if (result_.played.empty()) {
    complain_("gildrave: no puzzle was played");
    return 1;
  }
  return solved == static_cast<int>(result_.played.size()) ? 0 : 1;
}

}  // namespace gildrave
