// gildrave-solve: cuts a model with a cut file headless, lets the auto player solve the puzzle
// through the real hands and prints one JSON object with what happened on stdout (progress on
// stderr, one line per snap). Exit status 0 only when the puzzle was completed.
//
//   gildrave-solve MODEL.glb CUT.json [--seed N] [--max-frames N] [--max-edge-length L]
//                  [--direct-grab] [--ordered]
//
// The model is cut exactly as the game and gildrave-slice cut it (the cut's edge limit, else the
// default). Models come in their own units; the auto player's hand speed follows the model's
// size (ScaleForModel).
#include "app/puzzle_container.h"
#include "platform/os/command_line.h"
#include "platform/os/ids.h"
#include "puzzle/piece_manager.h"
#include "platform/render/components.h"
#include "puzzle_core/sliceable_proxy.h"
#include "slicing/cut_data.h"
#include "store/db_util.h"
#include "tools/solve_session.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fs = std::filesystem;
using namespace gildrave;

namespace {

struct Args {
  fs::path model;
  fs::path cut;
  uint64_t seed = 1;
  int64_t maxFrames = 2000000;
  bool directGrab = false;
  bool ordered = false;
  float maxEdgeLength = 0.f;  // 0: the cut's, else the default
};

// The arguments, or the exit status when the program ends here (help, bad arguments).
std::variant<Args, int> Parse(int argc, char** argv) {
  Args a;
  std::string seed, maxFrames, maxEdge;
  std::vector<std::string> files;
  engine::os::CommandLine cl("gildrave-solve", "MODEL.glb CUT.json [options]");
  cl.Option("--seed", seed, "N", "random seed of the layout and the auto player (default 1)")
      .Option("--max-frames", maxFrames, "N", "frames the auto player may take (default 2000000)")
      .Option("--max-edge-length", maxEdge, "L", "longest edge of the cut faces (default: the cut's, else 0.1)")
      .Switch("--direct-grab", a.directGrab, "grab by direct calls instead of the grip")
      .Switch("--ordered", a.ordered, "try the pieces in name order instead of at random")
      .Positionals(files, 2, 2);
  if (auto status = cl.Parse(argc, argv)) return *status;
  int64_t n = 0;
  if (!seed.empty()) {
    if (!engine::os::ParseInteger(seed, n, 0, INT64_MAX)) return cl.Fail("--seed takes a number of 0 or more");
    a.seed = static_cast<uint64_t>(n);
  }
  if (!maxFrames.empty()) {
    if (!engine::os::ParseInteger(maxFrames, n, 0, INT64_MAX)) return cl.Fail("--max-frames takes a number of 0 or more");
    a.maxFrames = n;
  }
  if (!maxEdge.empty()) {
    double edge = 0.0;
    if (!engine::os::ParseFinite(maxEdge, edge) || !(edge > 0.0) || edge > 1e30)
      return cl.Fail("--max-edge-length needs a positive length");
    a.maxEdgeLength = static_cast<float>(edge);
  }
  a.model = files[0];
  a.cut = files[1];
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

  // The hand's speed follows the model's size (its own units).
  const engine::Bounds bounds = engine::RendererBounds(puzzle.model(), puzzle.model());
  const ModelScale scale = ScaleForModel(glm::length(bounds.size()));
  // Cut as the game cuts: the cut's own edge limit, else the default (or the flag's, over both).
  const CutData cut = DBUtil::Read<CutData>(args.cut);
  puzzle.proxy().maxEdgeLength = args.maxEdgeLength > 0.f ? args.maxEdgeLength
                                                          : cut.EdgeLimitFor(kDefaultMaxEdgeLength);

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
  // The pieces' triangles, to compare a cut with gildrave-slice's (pieces.json).
  int64_t triangles = 0;
  for (const auto& piece : pm.puzzleTree()->pieceInfos)
    for (const SlicePuzzleNode* slice : piece->slices)
      if (slice->sliceMesh) triangles += slice->sliceMesh->triangleCount();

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
              fmt::format("{{\"pieces\":{},\"triangles\":{},\"snaps\":{},\"completed\":{},\"slicingMs\":{:.1f},"
                          "\"frames\":{},\"longestMainThreadStepMs\":{:.3f},\"gameSeconds\":{:.3f}}}",
                          r.pieces, triangles, r.snaps, r.completed() ? "true" : "false", slicingMs, r.frames,
                          r.longestMainThreadStepMs, r.gameSeconds)
                  .c_str());
  std::fflush(stdout);
  return r.completed() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::variant<Args, int> args = Parse(argc, argv);
  if (const int* status = std::get_if<int>(&args)) return *status;
  try {
    return Run(std::get<Args>(args));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gildrave-solve: %s\n", e.what());
    return 2;
  }
}
