/*
 * Turns the text of a game script into checked lines and plays them against a running world.
 * Parsing settles quotes, command names, argument counts and patterns first, so that such mistakes
 * show before a game starts. The driver then takes the lines in order: the runner either settles a
 * line at once or hands back a step, which is asked once per frame until it is done or has failed.
 * Several quick lines can therefore pass within one frame. The driver's Begin must come before its
 * Frame, because it creates the runner and hooks up the log that the log commands search.
 */
#include "app/game_script.h"

#include "app/main_scene.h"
#include "app/run_game.h"
#include "app/script_patterns.h"
#include "game_loop/game_host.h"
#include "menus/menu_item.h"
#include "menus/menu_system.h"
#include "platform/desktop/desktop_platform.h"
#include "platform/engine/node.h"
#include "platform/gl/gl_render_backend.h"
#include "platform/log/log.h"
#include "platform/text/label.h"
#include "platform/render/components.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/vr_runtime.h"
#include "puzzle/piece_manager.h"
#include "puzzle_loader/puzzle_loader.h"
#include "tools/test_helpers.h"

#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <mutex>
#include <sstream>

namespace gildrave {

namespace {

using Clock = std::chrono::steady_clock;

// Commands with their argument counts (minimum, maximum; -1: any number).
const std::map<std::string, std::pair<int, int>>& Commands() {
  // The counts leave out the command word: "controller" needs a hand and at least one more word. A
  // command added here also needs a branch in ScriptRunner::Start, or it parses and then fails
  // when its turn comes.
  static const std::map<std::string, std::pair<int, int>> commands = {
      {"wait", {1, 1}},         {"wait-label", {1, 2}}, {"wait-log", {1, 2}},  {"wait-solved", {0, 1}},
      {"wait-menu", {0, 1}},    {"wait-loaded", {0, 1}},    {"grab", {1, 1}},       {"menu-button", {0, 0}}, {"controller", {2, -1}},
      {"auto-player", {0, 0}},  {"expect-label", {1, 1}}, {"expect-log", {1, 1}}, {"expect-no-label", {1, 1}},
      {"wait-text", {1, 2}},    {"expect-text", {1, 1}},  {"screenshot", {1, 1}},  {"key", {1, 2}},
      {"mouse", {2, 2}},        {"mouse-button", {2, 2}}, {"wheel", {1, 1}},
  };
  return commands;
}

// Returns false for a quote left open. A quote opens a quoted word just at the start of a word:
// ab"c d" gives the two words ab"c and d", while "a"b gives a and b.
bool SplitWords(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Without this, blanks at the end of a line would add an empty word and upset the argument
    // count: "wait 1 " would seem to have two arguments.
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        // Here c is already consumed and line[i] is the character after it. \" yields a quote, but
        // \d falls through to the last branch and keeps its backslash, so regular expressions need
        // no doubling.
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
          word += line[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          word += c;
        }
      }
      if (!closed) return false;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    }
    // An empty pair of quotes also arrives here and counts as an argument, an empty one.
    words.push_back(std::move(word));
  }
  return true;
}

// Every log line of the world, kept for expect-log and wait-log.
class ScriptLog : public engine::LogSink {
 public:
  void Write(engine::LogLevel, std::string_view text) override {
    // The lock keeps a line written from another thread from growing the vector while Search walks
    // it.
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
  }
  // Whether a line from `from` on matches; `from` moves past the lines looked at.
  bool Search(const TextPattern& pattern, size_t& from) {
    std::lock_guard lock(mutex_);
    // On a match `from` stays on the matching line; without one it ends at the line count. If 40
    // lines hold no match, the next call starts at index 40 and looks at new lines alone, which
    // keeps a wait over many frames cheap.
    for (; from < lines_.size(); ++from)
      if (pattern.Search(lines_[from])) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The whole text has to be a number: "1.5" uses 3 of 3 characters and passes, "1.5s" uses 3 of 4
// and fails. In the second case `out` has been overwritten all the same, so callers must not use
// it after false. Text that is no number, or is out of range, makes stof throw and leaves `out`
// alone.
bool ParseFloat(const std::string& s, float& out) {
  try {
    size_t used = 0;
    out = std::stof(s, &used);
    return used == s.size();
  } catch (const std::exception&) {
    return false;
  }
}

// Looks at menu items, whereas AnyShownText goes through every label component and so also finds
// text outside the menus.
bool AnyLabel(engine::World& world, const TextPattern& pattern) {
  for (MenuItem* item : TestHelpers::MenuItems(world))
    if (item->HasLabel() && pattern.Search(item->Label())) return true;
  return false;
}

// Any text the game draws (menu labels, the piece count, the completion display) matches.
bool AnyShownText(engine::World& world, const TextPattern& pattern) {
  // A label counts when its component is enabled and its node is active along with its parents, so
  // text under a hidden parent does not match.
  for (engine::Label* label : world.FindAll<engine::Label>())
    if (label->enabled() && label->node().activeInHierarchy() && pattern.Search(label->PlainText()))
      return true;
  return false;
}

// A key by its name: a letter, digit or punctuation mark as itself, or Escape, Space, Return,
// Tab, Backspace, Up, Down, Left, Right, Shift, Control, F1.
std::optional<engine::KeyCode> KeyNamed(const std::string& name) {
  static const std::map<std::string, engine::KeyCode> named = {
      {"escape", engine::keys::Escape}, {"esc", engine::keys::Escape},   {"space", engine::keys::Space},
      {"return", engine::keys::Return}, {"enter", engine::keys::Return}, {"tab", engine::keys::Tab},
      {"backspace", engine::keys::Backspace}, {"up", engine::keys::Up},  {"down", engine::keys::Down},
      {"left", engine::keys::Left},     {"right", engine::keys::Right},  {"shift", engine::keys::LeftShift},
      {"control", engine::keys::LeftControl}, {"f1", engine::keys::F1}};
  std::string lower;
  // tolower is undefined for negative values other than EOF, which a plain char can hold, hence
  // the cast to unsigned char.
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto it = named.find(lower); it != named.end()) return it->second;
  // A single character from '!' to '~' is its own key code in lower case, so "A" and "a" press the
  // same key. A space is left out and has to be named.
  if (lower.size() == 1 && lower[0] > ' ' && lower[0] < 127) return static_cast<engine::KeyCode>(lower[0]);
  return std::nullopt;
}

}  // namespace

// A line in progress: asked once per frame whether it is done (it may have failed), or needs
// another frame.
struct LineStep {
  enum Kind { Done, NextFrame, Failed } kind = Done;
  std::string error;
};
using PendingLine = std::function<LineStep()>;

static LineStep Done() { return {}; }
static LineStep NextFrame() { return {LineStep::NextFrame, ""}; }
static LineStep Failed(std::string error) { return {LineStep::Failed, std::move(error)}; }

// Runs the lines: Start begins one (and may finish it at once); lines that wait or press keep a
// pending step that each frame asks again.
class ScriptRunner {
 public:
  ScriptRunner(engine::World& world, const GameScriptOptions& options, std::shared_ptr<ScriptLog> log)
      : world_(world), options_(options), log_(std::move(log)) {}

  // Begins one line: the first step of the line, or an error that ends it.
  PendingLine Start(const ScriptLine& line, std::string& error) {
    const auto& a = line.args;
    const std::string& c = line.command;
    // Settles a line on the spot: an empty text means it passed, anything else is the failure. The
    // step is null both ways, so the caller tells them apart by `error`.
    auto now = [&](std::string e) -> PendingLine {
      error = std::move(e);
      return nullptr;
    };
    try {
      if (c == "wait") return Wait(a[0], error);
      // The pattern is compiled once and moves into the condition, so a bad one throws before the
      // wait begins and the frames do not compile it again.
      if (c == "wait-label")
        return WaitFor([this, p = CompileScriptPattern(a[0])] { return AnyLabel(world_, p); }, a, 1,
                       "no label matched \"" + a[0] + "\"", error);
      if (c == "wait-log") {
        // Starting at 0 lets a line logged before this command satisfy it. The position is shared
        // through a pointer because the condition is a const lambda, yet has to resume each frame
        // where the last one stopped.
        auto from = std::make_shared<size_t>(0);
        return WaitFor([this, from, p = CompileScriptPattern(a[0])] { return log_->Search(p, *from); }, a, 1,
                       "no log line matched \"" + a[0] + "\"", error);
      }
      // solved_ stays set while the same piece manager is watched, so this passes at once if the
      // puzzle was completed before the line began.
      if (c == "wait-solved") return WaitFor([this] { return solved_; }, a, 0, "the puzzle was not solved", error);
      if (c == "wait-menu")
        return WaitFor([this] {
          MenuSystem* m = FindMenuSystem(world_);
          PuzzleLoader* l = FindPuzzleLoader(world_);
          // A visible menu is not enough: the loader must exist and be switched off, or the line
          // could pass while a puzzle is still in place.
          return m && m->menuVisible() && l && !l->enabled();
        }, a, 0, "the menu did not come back", error);
      if (c == "wait-loaded")
        return WaitFor([this] {
          PuzzleLoader* l = FindPuzzleLoader(world_);
          return l && l->enabled() && !l->busy();
        }, a, 0, "no puzzle or model finished loading", error);
      if (c == "grab") return now(TestHelpers::GrabItem(world_, a[0]) ? "" : "no menu item to grab matched \"" + a[0] + "\"");
      if (c == "menu-button") return MenuButton(error);
      if (c == "controller") {
        error = Controller(a);
        // One frame is stepped so that the game runs with the new controller state before the next
        // line looks at the result.
        return error.empty() ? Frames(1) : nullptr;
      }
      if (c == "auto-player") {
        TestHelpers::StartAutoPlayer(world_);
        return nullptr;
      }
      if (c == "expect-label") return now(AnyLabel(world_, CompileScriptPattern(a[0])) ? "" : "no label matched \"" + a[0] + "\"");
      if (c == "expect-no-label")
        return now(AnyLabel(world_, CompileScriptPattern(a[0])) ? "a label matched \"" + a[0] + "\"" : "");
      if (c == "expect-log") {
        size_t from = 0;
        return now(log_->Search(CompileScriptPattern(a[0]), from) ? "" : "no log line matched \"" + a[0] + "\"");
      }
      if (c == "wait-text")
        return WaitFor([this, p = CompileScriptPattern(a[0])] { return AnyShownText(world_, p); }, a, 1,
                       "no text on show matched \"" + a[0] + "\"", error);
      if (c == "expect-text")
        return now(AnyShownText(world_, CompileScriptPattern(a[0])) ? "" : "no text on show matched \"" + a[0] + "\"");
      if (c == "screenshot" || c == "key" || c == "mouse" || c == "mouse-button" || c == "wheel") return Window(c, a, error);
    } catch (const ScriptPatternError& e) {
      // Lines can reach the driver without ParseGameScript, so a bad pattern is turned into a
      // failed line here instead of an exception that leaves the frame loop.
      return now(e.what());
    }
    return now("unknown command " + c);
  }

  // The line in progress, asked again each frame (empty between lines).
  PendingLine pending;

  // Follows the piece manager of the running puzzle so that wait-solved can see the completion.
  void WatchCompletion() {
    PuzzleLoader* loader = FindPuzzleLoader(world_);
    PieceManager* pm = loader ? loader->pieceManager() : nullptr;
    // Runs every frame, so an unchanged manager must leave early; going on would clear solved_ and
    // lose the completion. With another manager, or none, the flag starts afresh, and an earlier
    // puzzle cannot satisfy wait-solved.
    if (pm == watched_.get()) return;
    watched_ = pm;
    solved_ = false;
    completed_ = pm ? pm->PuzzleCompleted.Subscribe([this](PieceManager*, float) { solved_ = true; })
                    : engine::Subscription{};
  }

 private:
  // Done after `n` frames have been stepped.
  static PendingLine Frames(int n) {
    // The count drops on each ask: Frames(2) answers NextFrame, NextFrame, Done. As the first ask
    // comes in the frame that started the line, exactly two frames are stepped.
    return [n]() mutable { return n-- > 0 ? NextFrame() : Done(); };
  }

  PendingLine Wait(const std::string& seconds, std::string& error) {
    float s = 0.f;
    if (!ParseFloat(seconds, s) || s < 0.f) {
      error = "wait takes a number of seconds";
      return nullptr;
    }
    // This is game time, unlike the limits in WaitFor. With frames of 1/90 s, "wait 0.5" lasts
    // about 45 frames, however fast the machine runs them.
    const double until = world_.time().time + s;
    return [this, until] { return world_.time().time < until ? NextFrame() : Done(); };
  }

  // `timeoutArg` is the index of the optional limit: 1 after a pattern, 0 for commands without
  // one. For wait-label "Next" 5 there are two arguments, 2 > 1, and args[1] gives 5 s; without it
  // the default from the options holds.
  PendingLine WaitFor(std::function<bool()> condition, const std::vector<std::string>& args, size_t timeoutArg,
                      const std::string& failure, std::string& error) {
    float timeout = static_cast<float>(options_.defaultTimeoutSeconds);
    if (args.size() > timeoutArg && (!ParseFloat(args[timeoutArg], timeout) || timeout < 0.f)) {
      error = "the time limit is a number of seconds";
      return nullptr;
    }
    // The limit runs on the wall clock, so it also ends a wait in a game whose own time stands
    // still. The cast is needed because the clock counts in its own ticks, not in fractions of a
    // second.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    return [condition = std::move(condition), deadline, timeout, failure] {
      // The condition comes before the deadline, so it is tested at least once even with a limit
      // of 0, and one that comes true in a late frame still passes.
      if (condition()) return Done();
      if (Clock::now() > deadline) {
        // A stream prints 5 as "5", where std::to_string would give "5.000000".
        std::ostringstream limit;
        limit << timeout;
        return Failed(failure + " within " + limit.str() + " s");
      }
      return NextFrame();
    };
  }

  PendingLine MenuButton(std::string& error) {
    auto& vr = engine::VrRuntime::Of(world_);
    engine::ScriptedVrBackend* scripted = vr.scripted();
    // With a connected scripted left controller the press goes through its button state, as a real
    // one would; otherwise the test helper stands in for the button.
    if (scripted && scripted->controller(engine::Hand::Left).connected) {
      // Pressed for two frames, then let go for one.
      scripted->SetButton(engine::Hand::Left, engine::VrButton::Start, true);
      // The button is already down when this is first asked. The asks with frames at 0 and 1 step
      // the game with it held, the ask at 2 lets go and steps once more, and the ask at 3 is done.
      return [this, frames = 0]() mutable {
        if (frames == 2) engine::VrRuntime::Of(world_).scripted()->SetButton(engine::Hand::Left, engine::VrButton::Start, false);
        return frames++ < 3 ? NextFrame() : Done();
      };
    }
    TestHelpers::MenuButton(world_);
    return Wait("0.2", error);
  }

  // The window's own input, as a person gives it, and its picture.
  PendingLine Window(const std::string& c, const std::vector<std::string>& a, std::string& error) {
    auto fail = [&](std::string e) -> PendingLine {
      error = std::move(e);
      return nullptr;
    };
    engine::DesktopPlatform* window = engine::DesktopPlatform::Of(world_);
    if (!window) return fail(c + " needs the window (there is none: the game runs headless)");
    if (c == "screenshot") {
      std::string why;
      // A null step with no error text counts as a line that passed, so the script goes on within
      // the same frame.
      return window->renderer().WritePng(a[0], &why) ? nullptr : fail("cannot write " + a[0] + ": " + why);
    }
    if (c == "key") {
      std::optional<engine::KeyCode> key = KeyNamed(a[0]);
      if (!key) return fail("unknown key " + a[0]);
      float hold = 0.f;
      if (a.size() > 1 && (!ParseFloat(a[1], hold) || hold < 0.f)) return fail("key takes a number of seconds");
      // Down for two frames and `hold` seconds, then up for one frame.
      window->SimulateKey(*key, true);
      // An `until` below zero means that the hold has not begun; it is set after the first two
      // frames, so the hold time comes on top of them. With a hold of 0 the asks give two frames
      // down, then the release and one frame, then Done.
      return [this, key = *key, hold, frames = 0, until = -1.0]() mutable {
        if (frames < 2) {
          ++frames;
          return NextFrame();
        }
        if (until < 0.0) until = world_.time().time + hold;
        if (world_.time().time < until) return NextFrame();
        if (frames == 2) {
          ++frames;
          // The window is looked up again since frames have passed since the press, and it may be
          // gone.
          if (engine::DesktopPlatform* w = engine::DesktopPlatform::Of(world_)) w->SimulateKey(key, false);
          return NextFrame();
        }
        return Done();
      };
    }
    if (c == "mouse") {
      float x = 0.f, y = 0.f;
      if (!ParseFloat(a[0], x) || !ParseFloat(a[1], y)) return fail("mouse takes X Y in pixels");
      window->SimulateMouseMove(static_cast<int>(x), static_cast<int>(y));
    } else if (c == "mouse-button") {
      static const std::map<std::string, engine::MouseButton> buttons = {
          {"left", engine::MouseButton::Left}, {"right", engine::MouseButton::Right}, {"middle", engine::MouseButton::Middle}};
      auto it = buttons.find(a[0]);
      // Press and release are separate lines, so a drag is written as a button down, one or more
      // mouse lines and a button up.
      if (it == buttons.end() || (a[1] != "down" && a[1] != "up")) return fail("mouse-button takes left|right|middle down|up");
      window->SimulateMouseButton(it->second, a[1] == "down");
    } else {
      float n = 0.f;
      if (!ParseFloat(a[0], n)) return fail("wheel takes a number of notches");
      // The cast cuts off fractions: 1.5 notches become 1, and 0.5 becomes 0.
      window->SimulateWheel(static_cast<int>(n));
    }
    return Frames(2);
  }

  // controller left|right [pose X Y Z [RX RY RZ]] [grip V] [trigger V] [buttons NAMES...|none]
  //                       [connected yes|no]
  std::string Controller(const std::vector<std::string>& a) {
    engine::ScriptedVrBackend* vr = engine::VrRuntime::Of(world_).scripted();
    if (!vr) return "the controllers are not scripted";
    engine::Hand hand;
    if (a[0] == "left")
      hand = engine::Hand::Left;
    else if (a[0] == "right")
      hand = engine::Hand::Right;
    else
      return "controller takes left or right";
    // This refers to the live state, and the settings take effect as they are read. If a later
    // word is wrong, the ones before it stay applied although the line fails.
    engine::ControllerState& c = vr->controller(hand);
    // The header has no increment because each setting consumes its own words; a branch that left
    // its values unread would have them taken for setting names.
    for (size_t i = 1; i < a.size();) {
      const std::string& key = a[i++];
      // Takes the next word as a number and moves past it even if it is none; the callers give up
      // on false, so the skipped word does not matter.
      auto number = [&](float& out) {
        return i < a.size() && ParseFloat(a[i++], out);
      };
      // Must be tested before the plain pose, which would reject "model" as a coordinate.
      if (key == "pose" && i < a.size() && a[i] == "model") {
        ++i;
        // The centre of the loaded model, in the rig's tracking space.
        PuzzleLoader* loader = FindPuzzleLoader(world_);
        engine::Node* model = loader ? loader->model() : nullptr;
        if (!model) return "no model is loaded";
        const engine::Bounds bounds = engine::RendererBounds(*model, *model);
        engine::Vec3 centre = model->TransformPoint(bounds.center);
        engine::Vec3 offset(0.f);
        float x = 0.f;
        // Peeks without consuming: a number means that an offset follows and all three parts are
        // required. In "pose model grip 1" the peek finds "grip", the offset stays zero and the
        // loop goes on with the grip.
        if (i < a.size() && ParseFloat(a[i], x))
          if (!number(offset.x) || !number(offset.y) || !number(offset.z)) return "pose model takes DX DY DZ";
        centre += offset;
        world_.log().Info("[GameScript] Model centre plus offset at {0} {1} {2}; half size {3} {4} {5}", centre.x,
                          centre.y, centre.z, bounds.extents.x, bounds.extents.y, bounds.extents.z);
        // Controller poses are relative to the rig, so the world position is brought into its
        // tracking space. With no rig it is used as it is.
        if (engine::CameraRig* rig = engine::CameraRig::Find(world_); rig && rig->trackingSpace)
          centre = rig->trackingSpace->InverseTransformPoint(centre);
        vr->SetControllerPose(hand, centre, engine::QuatIdentity());
      } else if (key == "pose") {
        engine::Vec3 p, r(0.f);
        if (!number(p.x) || !number(p.y) || !number(p.z)) return "pose takes X Y Z";
        float x = 0.f;
        // The rotation is optional in the same way: "pose 0 1 0.3 grip 1" leaves it at zero, while
        // a number in fourth place calls for all three angles.
        if (i < a.size() && ParseFloat(a[i], x)) {
          if (!number(r.x) || !number(r.y) || !number(r.z)) return "pose rotation takes RX RY RZ";
        }
        vr->SetControllerPose(hand, p, engine::Euler(r));
      } else if (key == "grip" || key == "trigger") {
        float v = 0.f;
        if (!number(v) || v < 0.f || v > 1.f) return key + " takes a value from 0 to 1";
        (key == "grip" ? c.handTrigger : c.indexTrigger) = v;
      } else if (key == "buttons") {
        // The list replaces the whole set, so a button that is not named again is released.
        // "buttons a start grip 1" sets One and Start, stops at "grip" and leaves that to the next
        // round; "buttons none" lets go of everything.
        c.buttons = 0;
        static const std::map<std::string, engine::VrButton> names = {
            {"one", engine::VrButton::One}, {"a", engine::VrButton::One}, {"x", engine::VrButton::One},
            {"two", engine::VrButton::Two}, {"b", engine::VrButton::Two}, {"y", engine::VrButton::Two},
            {"thumbstick", engine::VrButton::Thumbstick}, {"start", engine::VrButton::Start},
            {"menu", engine::VrButton::Start}};
        for (; i < a.size() && names.count(a[i]); ++i) c.buttons |= static_cast<uint32_t>(names.at(a[i]));
        if (i < a.size() && a[i] == "none") ++i;
      } else if (key == "connected") {
        // The bounds test has to come first, as "connected" may be the last word of the line.
        if (i >= a.size() || (a[i] != "yes" && a[i] != "no")) return "connected takes yes or no";
        c.connected = a[i++] == "yes";
      } else {
        return "unknown controller setting " + key;
      }
    }
    return "";
  }

  engine::World& world_;
  // Held by reference: the options must outlive the runner. ScriptDriver passes its own member,
  // declared before the runner and so destroyed after it.
  const GameScriptOptions& options_;
  std::shared_ptr<ScriptLog> log_;
  engine::Ref<PieceManager> watched_;
  engine::Subscription completed_;
  bool solved_ = false;
};

// On failure `lines` keeps the lines read before the bad one, and on success `error` is left
// untouched, so callers must go by the return value.
bool ParseGameScript(const std::string& text, std::vector<ScriptLine>& lines, std::string& error) {
  lines.clear();
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    // In a file with Windows line ends the carriage return would otherwise stick to the last word
    // and spoil a number or a pattern.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::vector<std::string> words;
    if (!SplitWords(raw, words)) {
      error = "script line " + std::to_string(number) + ": a quote is not closed";
      return false;
    }
    // A first word written as "" is not skipped: its [0] is the terminating null, so it goes on to
    // the lookup and is reported as an unknown command.
    if (words.empty() || words[0][0] == '#') continue;
    auto it = Commands().find(words[0]);
    if (it == Commands().end()) {
      error = "script line " + std::to_string(number) + ": unknown command " + words[0];
      return false;
    }
    const int n = static_cast<int>(words.size()) - 1;
    // A negative maximum switches off the upper bound. "controller left" has n = 1, below its
    // minimum of 2, and is refused.
    if (n < it->second.first || (it->second.second >= 0 && n > it->second.second)) {
      error = "script line " + std::to_string(number) + ": wrong number of arguments for " + words[0];
      return false;
    }
    if (std::string problem = CheckScriptPattern(words[0], {words.begin() + 1, words.end()}); !problem.empty()) {
      error = "script line " + std::to_string(number) + ": " + problem;
      return false;
    }
    ScriptLine line;
    line.number = number;
    line.command = words[0];
    line.args.assign(words.begin() + 1, words.end());
    line.text = raw;
    lines.push_back(std::move(line));
  }
  return true;
}

ScriptDriver::ScriptDriver(std::vector<ScriptLine> lines, const GameScriptOptions& options,
                           std::function<void(const std::string&)> progress)
    : lines_(std::move(lines)), options_(options), progress_(std::move(progress)) {}

ScriptDriver::~ScriptDriver() {
  // world_ is null until Begin has run, so a driver that was never started has nothing to remove.
  // After Begin the world must outlive the driver.
  if (world_ && log_) world_->log().RemoveSink(log_);
}

void ScriptDriver::Begin(engine::World& world, GameHost&) {
  world_ = &world;
  // The same object is kept under two types: the sink pointer is what the log is given and the
  // destructor removes, while the runner needs ScriptLog itself to search. Lines logged before
  // this point are not in it.
  auto log = std::make_shared<ScriptLog>();
  log_ = log;
  world.log().AddSink(log_);
  runner_ = std::make_unique<ScriptRunner>(world, options_, log);
}

// Returns true to ask for another frame and false when the script is over. The loop goes on
// through lines that finish at once and leaves when a step needs a frame.
bool ScriptDriver::Frame(engine::World&) {
  runner_->WatchCompletion();
  for (;;) {
    if (finished_) return false;
    if (!runner_->pending) {
      // A script without lines ends here on its first frame and counts as passed.
      if (next_ == lines_.size()) {
        result_.ok = true;
        finished_ = true;
        return false;
      }
      // next_ moves on before the line starts, so from here on the line in progress is
      // lines_[next_ - 1]; the failure below and End rely on this.
      const ScriptLine& line = lines_[next_++];
      progress_("script line " + std::to_string(line.number) + ": " + line.text);
      std::string error;
      runner_->pending = runner_->Start(line, error);
      // After the continue, a failure meets the finished_ test, a settled line gives way to the
      // next, and a new step gets its first ask in this same frame.
      if (!error.empty()) Fail(line, error);
      continue;
    }
    const LineStep step = runner_->pending();
    if (step.kind == LineStep::NextFrame) return true;
    runner_->pending = nullptr;
    if (step.kind == LineStep::Failed) Fail(lines_[next_ - 1], step.error);
  }
}

// Leaves result_.ok at false, its initial value; only reaching the end of the lines sets it.
void ScriptDriver::Fail(const ScriptLine& line, const std::string& error) {
  runner_->pending = nullptr;
  finished_ = true;
  result_.failedLine = line.number;
  result_.message = "script line " + std::to_string(line.number) + ": " + error + " (" + line.text + ")";
}

// If the host stops before the first line has begun, no line can be blamed: the message stays
// empty and failedLine 0, but the exit code is still 1.
int ScriptDriver::End(engine::World&, const GameOutcome&) {
  // A host that ended the game in the middle of a line stopped it.
  if (!finished_ && next_ > 0) Fail(lines_[next_ - 1], "stopped");
  return result_.ok ? 0 : 1;
}

ScriptResult RunGameScript(engine::World& world, const std::vector<ScriptLine>& lines, const GameScriptOptions& options,
                           const std::function<void(const std::string&)>& progress) {
  HeadlessHost host(world);
  // The driver takes copies of the lines and options. Being declared after the host, it is
  // destroyed first, and its log sink leaves the world before this function returns.
  ScriptDriver driver(lines, options, progress);
  RunGame(world, host, driver);
  return driver.result();
}

}  // namespace gildrave
