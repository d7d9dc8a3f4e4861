// gildrave-solve: cuts a model with a cut file headless, lets the auto player solve the puzzle
// through the real hands and prints one JSON object with what happened on stdout (progress on
// stderr, one line per snap). Exit status 0 only when the puzzle was completed.
//
//   gildrave-solve MODEL.glb CUT.json [--seed N] [--max-frames N] [--direct-grab] [--ordered]
//
// Models come in their own units; the auto player's hand speed and the cut faces' edge length
// follow the model's size (ScaleForModel).
#include "app/puzzle_container.h"
#include "platform/os/ids.h"
#include "puzzle/piece_manager.h"
#include "platform/render/components.h"
#include "puzzle_core/sliceable_proxy.h"
#include "tools/solve_session.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace gildrave;

namespace {

constexpr const char* kUsage =
    "usage: gildrave-solve MODEL.glb CUT.json [--seed N] [--max-frames N] [--direct-grab] "
    "[--ordered]\n";

std::optional<int64_t> ParseCount(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) return std::nullopt;
  return v;
}

struct Args {
  fs::path model;
  fs::path cut;
  uint64_t seed = 1;
  int64_t maxFrames = 2000000;
  bool directGrab = false;
  bool ordered = false;
};

std::optional<Args> Parse(int argc, char** argv) {
  Args a;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--direct-grab") {
      a.directGrab = true;
    } else if (arg == "--ordered") {
      a.ordered = true;
    } else if (arg == "--seed" || arg == "--max-frames") {
      if (i + 1 >= argc) return std::nullopt;
      auto v = ParseCount(argv[++i]);
      if (!v) return std::nullopt;
      if (arg == "--seed")
        a.seed = static_cast<uint64_t>(*v);
      else
        a.maxFrames = *v;
    } else if (!arg.empty() && arg[0] == '-') {
      return std::nullopt;
    } else if (positional == 0) {
      a.model = arg;
      ++positional;
    } else if (positional == 1) {
      a.cut = arg;
      ++positional;
    } else {
      return std::nullopt;
    }
  }
  if (positional != 2) return std::nullopt;
  return a;
}

int Run(const Args& args) {
  if (!fs::is_regular_file(args.cut)) {
    std::fprintf(stderr, "gildrave-solve: no cut file %s\n", args.cut.string().c_str());
    return 2;
  }
  // A fresh data folder: the solve leaves no saved game or profile behind.
  const fs::path data = fs::temp_directory_path() / ("gildrave-solve-" + engine::os::NewGuid());
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{data};

  HeadlessPuzzle::Options o;
  o.model = args.model;
  o.cutDataPath = args.cut.string();
  o.seed = args.seed;
  o.dataFolder = data;
  o.console = true;  // warnings and errors on stderr
  HeadlessPuzzle puzzle(o);

  // The cut faces and the hand's speed follow the model's size (its own units).
  const engine::Bounds bounds = engine::RendererBounds(puzzle.model(), puzzle.model());
  const ModelScale scale = ScaleForModel(glm::length(bounds.size()));
  puzzle.proxy().maxEdgeLength = scale.maxEdgeLength;

  const auto start = std::chrono::steady_clock::now();
  if (!puzzle.StepUntilDone(100000000, 600.0)) {
    if (puzzle.pieceManager().Failed())
      std::fprintf(stderr, "gildrave-solve: %s could not be cut (see the errors above)\n",
                   args.cut.string().c_str());
    else
      std::fprintf(stderr, "gildrave-solve: the pieces were never ready\n");
    return 1;
  }
  const double slicingMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  PieceManager& pm = puzzle.pieceManager();
  std::fprintf(stderr, "cut into %zu pieces in %.0f ms\n", pm.puzzleTree()->pieceInfos.size(),
               slicingMs);

  SolveOptions so;
  so.useDirectGrab = args.directGrab;
  so.randomPieceOrder = !args.ordered;
  so.movementPerFrame = scale.movementPerFrame;
  so.maxFrames = args.maxFrames;
  int snaps = 0;
  so.onSnap = [&](const std::string& what) {
    std::fprintf(stderr, "snap %d: %s\n", ++snaps, what.c_str());
  };
  const SolveReport r = SolveWithAutoPlayer(puzzle.world(), pm, so);

  std::printf("%s\n",
              fmt::format("{{\"pieces\":{},\"snaps\":{},\"completed\":{},\"slicingMs\":{:.1f},"
                          "\"frames\":{},\"longestMainThreadStepMs\":{:.3f},\"gameSeconds\":{:.3f}}}",
                          r.pieces, r.snaps, r.completed() ? "true" : "false", slicingMs, r.frames,
                          r.longestMainThreadStepMs, r.gameSeconds)
                  .c_str());
  std::fflush(stdout);
  return r.completed() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Args> args = Parse(argc, argv);
  if (!args) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    return Run(*args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gildrave-solve: %s\n", e.what());
    return 2;
  }
}
