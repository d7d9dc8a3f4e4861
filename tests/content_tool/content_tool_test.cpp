// gildrave-content run on small source catalogues of its own: what it builds from models stored
// as .gltf with external files, that its cuts make the pieces they promise, and that a failed
// build leaves the previous root and nothing else.
#include "platform/assets/gltf_import.h"
#include "platform/engine/node.h"
#include "platform/os/files.h"
#include "platform/render/components.h"
#include "slice_tool.h"
#include "slicing/cut_data.h"
#include "store/db_util.h"
#include "support/program_command.h"
#include "support/temp_dir.h"
#include "support/quiet_world.h"
#include "support/test_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace gildrave {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

const fs::path kModels = gildrave::testing::kGltfModels;

int RunTool(const fs::path& source, const fs::path& out, std::string& err) {
  const fs::path errFile = out.parent_path() / "stderr.txt";
  const std::string command = testing::ProgramShellCommand(GILDRAVE_CONTENT_TOOL_BIN, "build --source '" + source.string() +
                                                           "' --out '" + out.string() + "'") +
                              " > /dev/null 2> '" + errFile.string() + "'";
  const int status = std::system(command.c_str());
  err = testing::ReadAll(errFile);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Catalogue(const std::string& modelSource, const std::string& cutModel) {
  return R"({"series": [{"id": "s", "name": "S"}], "environments": [],
    "models": [{"id": "box", "name": "Box", "seriesId": "s", "source": ")" + modelSource + R"(",
                "environmentName": "Studio"}],
    "cuts": [{"id": "box-5", "modelId": ")" + cutModel + R"(", "name": "Box", "pieces": 5, "seed": 1}],
    "campaigns": [{"id": "c", "cutIds": ["box-5"]}],
    "credits": [{"package": "assimp-testmodels", "licence": "BSD-3-clause", "models": ["box"]}]})";
}

// The model files in the other formats are converted by assimp on the way into the bundle: an
// OBJ with vertex colours keeps them, a Collada file its texture (a TGA, stored as PNG), and
// glTF 1.0 becomes glTF 2.0.
TEST(ContentTool, ModelFilesInOtherFormatsBecomeGltf2Bundles) {
  const std::pair<std::string, std::function<void(const engine::GltfAsset&)>> cases[] = {
      {"OBJ/cube_with_vertexcolors.obj",
       [](const engine::GltfAsset& a) {
         ASSERT_FALSE(a.meshes.empty());
         EXPECT_FALSE(a.meshes[0]->colors().empty()) << "the vertex colours";
       }},
      {"Collada/duck.dae", [](const engine::GltfAsset& a) { EXPECT_EQ(a.textures.size(), 1u); }},
      {"glTF/CesiumMilkTruck/CesiumMilkTruck.gltf", [](const engine::GltfAsset& a) { EXPECT_GE(a.meshes.size(), 2u); }},
  };
  for (const auto& [source, check] : cases) {
    if (!fs::exists(kModels.parent_path() / source)) GTEST_SKIP() << "assimp-testmodels is not installed";
    TempDir dir("content-tool");
    WriteFile(dir / "source/catalogue/catalogue.json", Catalogue("assimp:" + source, "box"));
    std::string err;
    ASSERT_EQ(RunTool(dir / "source", dir / "root", err), 0) << source << ": " << err;
    fs::path bundle;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "root/bundles")) bundle = entry.path();
    check(*engine::GltfAsset::Load(bundle));
  }
}

TEST(ContentTool, AModelFromAFileNeedsItsCredit) {
  TempDir dir("content-tool");
  std::string catalogue = Catalogue("assimp:glTF2/BoxTextured-glTF/BoxTextured.gltf", "box");
  catalogue.replace(catalogue.find("\"models\": [\"box\"]"), 17, "\"models\": []");
  WriteFile(dir / "source/catalogue/catalogue.json", catalogue);
  std::string err;
  EXPECT_EQ(RunTool(dir / "source", dir / "root", err), 1);
  EXPECT_NE(err.find("model box comes from a file but no credit names its package and licence"), std::string::npos) << err;
}

TEST(ContentTool, AGltfModelWithExternalFilesBecomesOneBundleAndItsCutMakesItsPieces) {
  if (!fs::exists(kModels / "BoxTextured-glTF/BoxTextured.gltf")) GTEST_SKIP() << "assimp-testmodels is not installed";
  TempDir dir("content-tool");
  WriteFile(dir / "source/catalogue/catalogue.json", Catalogue("assimp:glTF2/BoxTextured-glTF/BoxTextured.gltf", "box"));
  std::string err;
  ASSERT_EQ(RunTool(dir / "source", dir / "root", err), 0) << err;
  EXPECT_TRUE(err.empty()) << err;

  fs::path bundle;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "root/bundles")) bundle = entry.path();
  ASSERT_EQ(bundle.extension(), ".glb");
  auto asset = engine::GltfAsset::Load(bundle);
  EXPECT_EQ(asset->textures.size(), 1u) << "the external image is packed into the bundle";
  EXPECT_FALSE(asset->meshes.empty());

  fs::path cutFile;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "root/cuts")) cutFile = entry.path();
  const CutData cut = DBUtil::Read<CutData>(cutFile);
  EXPECT_EQ(cut.pieceCount, 5);
  engine::World world(gildrave::testing::QuietWorldOptions(0));
  ModelCutter cutter(world, *asset, 0.1f);
  EXPECT_EQ(cutter.Cut(cut).pieces.size(), 5u) << "the cut makes the pieces its record promises";

  // The one-metre box comes out at the default size, the longest side 0.6 m, under a node that
  // records the factor.
  engine::Node* root = asset->Instantiate(world);
  const engine::Bounds b = engine::RendererBounds(*root, *root);
  EXPECT_NEAR(2.f * std::max({b.extents.x, b.extents.y, b.extents.z}), 0.6f, 1e-4f);
  ASSERT_EQ(root->childCount(), 1);
  EXPECT_NEAR(root->GetChild(0)->localScale().x, 0.6f, 1e-5f);
}

TEST(ContentTool, AModelIsScaledToTheSizeItsEntryGives) {
  if (!fs::exists(kModels / "BoxTextured-glTF/BoxTextured.gltf")) GTEST_SKIP() << "assimp-testmodels is not installed";
  TempDir dir("content-tool");
  std::string catalogue = Catalogue("assimp:glTF2/BoxTextured-glTF/BoxTextured.gltf", "box");
  catalogue.replace(catalogue.find("\"environmentName\""), 0, "\"size\": 1.5, ");
  WriteFile(dir / "source/catalogue/catalogue.json", catalogue);
  std::string err;
  ASSERT_EQ(RunTool(dir / "source", dir / "root", err), 0) << err;
  fs::path bundle;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "root/bundles")) bundle = entry.path();
  engine::World world(gildrave::testing::QuietWorldOptions(0));
  engine::Node* root = engine::GltfAsset::Load(bundle)->Instantiate(world);
  const engine::Bounds b = engine::RendererBounds(*root, *root);
  EXPECT_NEAR(2.f * b.extents.x, 1.5f, 1e-4f);
}

TEST(ContentTool, AFailedBuildKeepsThePreviousRootAndLeavesNothingBehind) {
  TempDir dir("content-tool");
  WriteFile(dir / "root/modeldb.json", "previous");
  const std::pair<const char*, std::string> broken[] = {
      {"unknown model", Catalogue("procedural:crate", "nobody")},
      {"unknown source", Catalogue("nowhere:box", "box")},
      {"a source outside its folder", Catalogue("assimp:../../../../etc/hostname", "box")},
      {"an absolute source", Catalogue("assimp:/etc/hostname", "box")},
      {"not JSON", "{"},
  };
  for (const auto& [why, text] : broken) {
    WriteFile(dir / "source/catalogue/catalogue.json", text);
    std::string err;
    EXPECT_EQ(RunTool(dir / "source", dir / "root", err), 1) << why;
    EXPECT_NE(err.find("gildrave-content: "), std::string::npos) << why << ": " << err;
    EXPECT_EQ(testing::ReadAll(dir / "root/modeldb.json"), "previous") << why;
    EXPECT_FALSE(fs::exists(dir / "root.building")) << why;
  }
}

}  // namespace
}  // namespace gildrave
