// End to end: real models cut by the piece manager and solved by the auto player through the
// real hands (grip and direct grabs), and the gildrave-solve tool's output and exit status.
#include "tools/solve_session.h"

#include "app/puzzle_container.h"
#include "store/db_util.h"
#include "platform/render/components.h"
#include "interaction/gd_grabber.h"
#include "platform/os/ids.h"
#include "puzzle/piece_manager.h"
#include "puzzle_core/sliceable_proxy.h"
#include "support/test_models.h"

#include "support/program_command.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace gildrave {
namespace {

namespace fs = std::filesystem;

const fs::path kBox = testing::kBoxModel;
const fs::path kEngine = testing::kEngineModel;

class Solve : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("gildrave-solve-test-" + engine::os::NewGuid());
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  engine::Bounds RendererBoundsOf(const fs::path& model) {
    HeadlessPuzzle::Options probe;
    probe.model = model;
    probe.dataFolder = dir;
    probe.workerThreads = 1;
    HeadlessPuzzle p(probe);
    return engine::RendererBounds(p.model(), p.model());
  }

  // A generated cut of `slicers` slicers over the model's bounds, written to a file.
  fs::path Cut(const fs::path& model, int slicers, float* diagonal = nullptr) {
    HeadlessPuzzle::Options probe;
    probe.model = model;
    probe.dataFolder = dir;
    probe.workerThreads = 1;
    HeadlessPuzzle p(probe);
    const engine::Bounds b = engine::RendererBounds(p.model(), p.model());
    if (diagonal) *diagonal = glm::length(b.size());
    const fs::path file = dir / (model.stem().string() + "-" + std::to_string(slicers) + ".json");
    DBUtil::Write(GenerateCut(b, slicers, 7, "generated"), file);
    return file;
  }

  SolveReport Play(const fs::path& model, int slicers, bool directGrab) {
    float diagonal = 1.f;
    const fs::path cut = Cut(model, slicers, &diagonal);
    HeadlessPuzzle::Options o;
    o.model = model;
    o.cutDataPath = cut.string();
    o.dataFolder = dir;
    o.workerThreads = 2;
    o.seed = 5;
    HeadlessPuzzle puzzle(o);
    const ModelScale scale = ScaleForModel(diagonal);
    puzzle.proxy().maxEdgeLength = scale.maxEdgeLength;
    EXPECT_TRUE(puzzle.StepUntilDone());
    SolveOptions so;
    so.useDirectGrab = directGrab;
    so.movementPerFrame = scale.movementPerFrame;
    so.maxFrames = 20000;
    SolveReport r = SolveWithAutoPlayer(puzzle.world(), puzzle.pieceManager(), so);
    puzzle.world().StepFrames(30);
    EXPECT_EQ(puzzle.completions(), 1) << "the completion event fires once";
    return r;
  }

  fs::path dir;
};

struct Model {
  const char* name;
  fs::path file;
  int slicers;
};

class SolveModels : public Solve,
                    public ::testing::WithParamInterface<std::tuple<Model, bool>> {};

TEST_P(SolveModels, TheAutoPlayerCompletesThePuzzle) {
  const auto& [model, directGrab] = GetParam();
  if (!fs::exists(model.file)) GTEST_SKIP() << "assimp-testmodels is not installed";
  const SolveReport r = Play(model.file, model.slicers, directGrab);
  EXPECT_TRUE(r.playerFinished);
  EXPECT_GE(r.pieces, model.slicers / 2);
  EXPECT_EQ(r.snaps, r.pieces - 1);
  EXPECT_EQ(r.looseGroups, 1);
  EXPECT_EQ(r.completions, 1);
  EXPECT_TRUE(r.completed());
}

INSTANTIATE_TEST_SUITE_P(
    RealModels, SolveModels,
    ::testing::Combine(::testing::Values(Model{"Engine12", kEngine, 12}, Model{"Box6", kBox, 6}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "DirectGrab" : "Grip");
    });

// Runs the tool and returns its exit status, with its stdout.
int RunTool(const std::string& args, std::string& out, const std::string& prefix = "") {
  const fs::path tool = fs::path(GILDRAVE_TEST_BUILD_DIR) / "apps/gildrave-solve/gildrave-solve";
  const std::string command = prefix + gildrave::testing::ProgramShellCommand(tool.string(), args) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Solve, TheToolPrintsOneJsonObjectAndExitsZeroWhenSolved) {
  if (!fs::exists(kBox)) GTEST_SKIP() << "assimp-testmodels is not installed";
  const fs::path cut = Cut(kBox, 6);
  std::string out;
  ASSERT_EQ(RunTool("'" + kBox.string() + "' '" + cut.string() + "' --seed 3 --ordered", out), 0)
      << out;
  for (const char* key : {"{\"pieces\":", ",\"triangles\":", ",\"snaps\":", ",\"completed\":true,\"slicingMs\":",
                          ",\"frames\":", ",\"longestMainThreadStepMs\":", ",\"gameSeconds\":"})
    EXPECT_NE(out.find(key), std::string::npos) << key << " in " << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";

  // Too few frames to finish: printed all the same, not completed, status 1.
  out.clear();
  EXPECT_EQ(RunTool("'" + kBox.string() + "' '" + cut.string() + "' --max-frames 3", out), 1);
  EXPECT_NE(out.find("\"completed\":false"), std::string::npos) << out;

  out.clear();
  EXPECT_EQ(RunTool("'" + kBox.string() + "'", out), 2) << "usage";
  EXPECT_EQ(RunTool("'" + kBox.string() + "' '" + cut.string() + "' --seed x", out), 2);
  EXPECT_EQ(RunTool("'" + kBox.string() + "' '" + (dir / "none.json").string() + "'", out), 2);
  EXPECT_TRUE(out.empty());
}

// Four players solve one puzzle in a room of the tool's own, each run from other seeds: players
// often join one pair at once (one each way) and hear of each other's joins in other orders.
// Every run counts each join once, each player saw every join once, and every world ends with
// the same parent table.
TEST_F(Solve, PlayersTogetherCountEachJoinOnceAndEndWithOneParentTable) {
  if (!fs::exists(kBox)) GTEST_SKIP() << "assimp-testmodels is not installed";
  const fs::path cut = Cut(kBox, 19);
  for (int seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string out;
    ASSERT_EQ(RunTool("'" + kBox.string() + "' '" + cut.string() + "' --players 4 --seed " + std::to_string(seed), out), 0)
        << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("\"pieces\":([0-9]+),\"snaps\":([0-9]+)"))) << out;
    const int joins = std::stoi(m[1]) - 1;
    EXPECT_EQ(std::stoi(m[2]), joins) << out;
    EXPECT_NE(out.find("\"completed\":true,\"sameParents\":true"), std::string::npos) << out;
    int players = 0;
    const std::regex player("\"player\":([0-9]),\"snaps\":([0-9]+),\"remoteSnaps\":([0-9]+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), player); it != std::sregex_iterator(); ++it, ++players)
      EXPECT_EQ(std::stoi((*it)[2]) + std::stoi((*it)[3]), joins) << "player " << (*it)[1];
    EXPECT_EQ(players, 4) << out;
  }
}

// A cut that cannot be read or cut ends the tool with an error instead of waiting for pieces that
// never come (the timeout only keeps a regression from hanging the suite).
TEST_F(Solve, AnUnreadableCutEndsTheToolWithAnError) {
  if (!fs::exists(kBox)) GTEST_SKIP() << "assimp-testmodels is not installed";
  const std::pair<const char*, const char*> cuts[] = {
      {"bad-json", "not json"},
      {"wrong-types", R"({"slicers": 5})"},
      {"empty", "{}"},
      {"unknown-volume", R"({"id":"c","slicers":[{"volumes":[{"type":"cone"}]}]})"},
  };
  for (const auto& [name, text] : cuts) {
    const fs::path cut = dir / (std::string(name) + ".json");
    std::ofstream(cut) << text;
    // Alone, and through the puzzle loader in a room.
    for (const char* players : {"", " --players 2"}) {
      std::string out;
      EXPECT_EQ(RunTool("'" + kBox.string() + "' '" + cut.string() + "'" + players, out, "timeout 60 "), 1)
          << name << players;
    }
  }
}

// gildrave-slice and gildrave-solve cut one model with one cut into the same pieces, with the
// cut's own edge limit and without one.
TEST_F(Solve, TheSolveToolCutsAsTheSliceToolDoes) {
  if (!fs::exists(kEngine)) GTEST_SKIP() << "assimp-testmodels is not installed";
  const fs::path slice = fs::path(GILDRAVE_TEST_BUILD_DIR) / "apps/gildrave-slice/gildrave-slice";
  // (The engine without an edge limit of its own would be cut to millions of triangles.)
  const std::pair<fs::path, bool> cases[] = {{kBox, false}, {kBox, true}, {testing::kSkinModel, false},
                                             {testing::kSkinModel, true}, {kEngine, true}};
  for (const auto& [model, cutsOwnEdge] : cases) {
    const fs::path cut = Cut(model, 8);
    CutData data = DBUtil::Read<CutData>(cut);
    // The generated edge limit: a twentieth of the model, as gildrave-slice generates it.
    data.maxEdgeLength = cutsOwnEdge ? glm::length(RendererBoundsOf(model).size()) / 20.f : 0.f;
    DBUtil::Write(data, cut);
    const std::string what = model.filename().string() + (cutsOwnEdge ? " with" : " without") + " its edge";

    const fs::path out = dir / "pieces";
    const std::string command = gildrave::testing::ProgramShellCommand(
                                    slice.string(), "'" + model.string() + "' '" + cut.string() + "' --out '" +
                                                        out.string() + "'") +
                                " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << what;
    const std::string pieces = testing::ReadAll(out / "pieces.json");
    size_t sliced = 0;
    int64_t triangles = 0;
    for (size_t at = 0; (at = pieces.find("\"index\":", at)) != std::string::npos; ++at) ++sliced;
    for (size_t at = 0; (at = pieces.find("\"triangles\": ", at)) != std::string::npos; ++at)
      triangles += std::strtoll(pieces.c_str() + at + 13, nullptr, 10);

    std::string json;
    EXPECT_EQ(RunTool("'" + model.string() + "' '" + cut.string() + "' --max-frames 0", json), 1) << what;
    EXPECT_NE(json.find("{\"pieces\":" + std::to_string(sliced) + ",\"triangles\":" +
                        std::to_string(triangles) + ","),
              std::string::npos)
        << what << ": " << sliced << " pieces of " << triangles << " triangles sliced, solve says " << json;
  }
}

}  // namespace
}  // namespace gildrave
