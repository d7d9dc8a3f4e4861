// Every client cuts the same model with the same cut and must get the same pieces under the same
// indices, for the room's synchronisers name pieces by index: whatever order the worker threads
// finish their cuts in (one worker, or many racing), index k is the same piece everywhere.
#include "app/puzzle_container.h"
#include "platform/render/components.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_core/sliceable_proxy.h"
#include "slicing/cut_generator.h"
#include "store/db_util.h"
#include "support/temp_dir.h"
#include "support/test_models.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace gildrave::testing {
namespace {

// What makes a piece that piece: its name, the parts it holds slices of, their triangles and
// where it was cut out.
struct PieceFacts {
  std::string name;
  std::vector<std::pair<std::string, int>> slices;  // (part, triangles), sorted
  engine::Vec3 originalPosition{0.f};
};

std::vector<PieceFacts> Cut(const std::filesystem::path& cut, unsigned workers, const std::filesystem::path& data) {
  HeadlessPuzzle::Options o;
  o.model = kEngineModel;
  o.cutDataPath = cut.string();
  o.workerThreads = workers;
  o.dataFolder = data;
  o.seed = workers;  // layouts differ: indices must not
  HeadlessPuzzle p(o);
  EXPECT_TRUE(p.StepUntilDone());
  std::vector<PieceFacts> out;
  for (auto& info : p.pieceManager().puzzleTree()->pieceInfos) {
    PieceFacts f;
    f.name = info->name;
    for (SlicePuzzleNode* s : info->slices)
      f.slices.emplace_back(s->parent ? s->parent->name : "", s->sliceMesh ? s->sliceMesh->triangleCount() : 0);
    std::sort(f.slices.begin(), f.slices.end());
    if (PuzzlePiece* piece = info->puzzlePiece.get()) f.originalPosition = piece->originalPosition();
    EXPECT_EQ(info->index, static_cast<int>(out.size()));
    out.push_back(std::move(f));
  }
  return out;
}

TEST(PieceIndices, TheSameCutGivesTheSamePiecesUnderTheSameIndicesWhateverTheWorkers) {
  if (!std::filesystem::exists(kEngineModel)) GTEST_SKIP() << "assimp-testmodels is not installed";
  TempDir dir("piece-indices");
  engine::Bounds bounds;
  {
    HeadlessPuzzle::Options probe;
    probe.model = kEngineModel;
    probe.dataFolder = dir.path();
    probe.workerThreads = 1;
    HeadlessPuzzle p(probe);
    bounds = engine::RendererBounds(p.model(), p.model());
  }
  const auto cut = dir.path() / "cut.json";
  DBUtil::Write(GenerateCut(bounds, 10, 21, "indices"), cut);

  const std::vector<PieceFacts> one = Cut(cut, 1, dir.path());
  ASSERT_EQ(one.size(), 11u);
  for (unsigned workers : {8u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const std::vector<PieceFacts> many = Cut(cut, workers, dir.path());
    ASSERT_EQ(many.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i) {
      SCOPED_TRACE("piece " + std::to_string(i));
      EXPECT_EQ(many[i].name, one[i].name);
      EXPECT_EQ(many[i].slices, one[i].slices);
      EXPECT_LT(glm::distance(many[i].originalPosition, one[i].originalPosition), 1e-5f);
    }
  }
}

}  // namespace
}  // namespace gildrave::testing
