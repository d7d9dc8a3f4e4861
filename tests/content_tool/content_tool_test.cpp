// gildrave-content run on small source catalogues of its own: what it builds from models stored
// as .gltf with external files, that its cuts make the pieces they promise, and that a failed
// build leaves the previous root and nothing else.
#include "platform/assets/gltf_import.h"
#include "platform/gl/gl_render_backend.h"
#include "platform/textures/ktx2.h"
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

// The tool's exit status, its error output in `err`. Box textures are plain unless `extra` asks
// otherwise: only the box art's own test draws them.
int RunTool(const fs::path& source, const fs::path& out, std::string& err, const std::string& extra = "--plain-boxes") {
  const fs::path errFile = out.parent_path() / "stderr.txt";
  const std::string command = testing::ProgramShellCommand(GILDRAVE_CONTENT_TOOL_BIN, "build --source '" + source.string() +
                                                           "' --out '" + out.string() + "' " + extra) +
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
      // Its materials say "transparency 0", as 3ds Max writes an opaque surface: they are opaque.
      {"Collada/teapots.DAE",
       [](const engine::GltfAsset& a) {
         ASSERT_EQ(a.materials.size(), 3u);
         for (const auto& m : a.materials) {
           EXPECT_EQ(m->GetVector(engine::Material::kColor, engine::Vec4(1.f)).a, 1.f) << m->name;
           EXPECT_LT(m->renderQueue, 3000) << m->name << " is drawn blended";
         }
       }},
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

// The box textures are drawn from the models: a series' cover has its name in light type on a
// dark band across the top (tesseract reads it there) and its models below, on a background of the
// series' colour; the pictures under the game's labels keep their middle plain.
TEST(ContentTool, BoxTexturesShowTheModelsAndTheSeriesName) {
  if (!fs::exists(kModels / "BoxTextured-glTF/BoxTextured.gltf")) GTEST_SKIP() << "assimp-testmodels is not installed";
  if (const std::string emulator = testing::EmulatorName(); !emulator.empty())
    GTEST_SKIP() << "the tests run under " << emulator << ", which has no GPU";
  TempDir dir("content-tool");
  std::string catalogue = Catalogue("assimp:glTF2/BoxTextured-glTF/BoxTextured.gltf", "box");
  catalogue.replace(catalogue.find("\"name\": \"S\""), 11, "\"name\": \"Gadgets\"");
  WriteFile(dir / "source/catalogue/catalogue.json", catalogue);
  std::string err;
  const int status = RunTool(dir / "source", dir / "root", err, "--app-assets '" + (dir / "app").string() + "'");
  if (status != 0 && err.find("cannot draw the box textures offscreen") != std::string::npos)
    GTEST_SKIP() << "no offscreen OpenGL ES here: " << err;
  ASSERT_EQ(status, 0) << err;

  auto read = [&](const fs::path& file) { return engine::ReadKtx2(testing::ReadAll(file)); };
  const engine::Ktx2Image cover = read(dir / "app/series-box-textures/series-box_s.ktx2");
  ASSERT_EQ(cover.width, 256);
  ASSERT_EQ(cover.height, 256);
  auto at = [](const engine::Ktx2Image& image, int x, int y) {
    const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
    return engine::Vec3(p[0], p[1], p[2]) / 255.f;
  };
  auto differing = [&](const engine::Ktx2Image& image, int fromRow, int toRow, const engine::Vec3& from) {
    int n = 0;
    for (int y = fromRow; y < toRow; ++y)
      for (int x = 0; x < image.width; ++x) n += glm::length(at(image, x, y) - from) > 0.15f;
    return n;
  };
  // The band: dark, with light letters on it.
  const engine::Vec3 band = at(cover, 2, 4);
  EXPECT_LT(std::max({band.r, band.g, band.b}), 0.6f);
  int light = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 256; ++x) light += glm::length(at(cover, x, y)) > 1.4f;
  EXPECT_GT(light, 300) << "the name's letters";
  // Below it the model (the textured box) covers a good part of the picture.
  const int modelPixels = differing(cover, 90, 256, at(cover, 2, 250));
  EXPECT_GT(modelPixels, 256 * 166 / 8) << "the model";
  if (std::system("command -v tesseract > /dev/null 2>&1") == 0) {
    ASSERT_TRUE(engine::gl::WritePngFile((dir / "cover.png").string(), cover.width, cover.height, cover.rgba));
    const fs::path text = dir / "cover";  // tesseract adds ".txt"
    ASSERT_EQ(std::system(("tesseract '" + (dir / "cover.png").string() + "' '" + text.string() + "' > /dev/null 2>&1").c_str()), 0);
    const std::string found = testing::ReadAll(dir / "cover.txt");
    EXPECT_NE(found.find("Gadgets"), std::string::npos) << "tesseract read: " << found;
  }

  // Under a label: the model in a strip along the top, the rest of each row one colour.
  for (const char* labelled : {"model-box-textures/model-box_s.ktx2", "puzzle-box-textures/puzzle-box_s.ktx2"}) {
    const engine::Ktx2Image image = read(dir / "app" / labelled);
    EXPECT_GT(differing(image, 0, image.height / 5, at(image, 1, image.height / 10)), 200) << labelled;
    for (int y = image.height / 4; y < image.height; y += 8)
      ASSERT_EQ(differing(image, y, y + 1, at(image, 0, y)), 0) << labelled << ", row " << y;
  }
  // The served ones: one per series, model and cut.
  for (const char* served : {"series-box-textures/s.ktx2", "model-box-textures/box.ktx2", "puzzle-box-textures/box-5.ktx2"}) {
    const engine::Ktx2Image image = read(dir / "root/assets" / served);
    EXPECT_GT(differing(image, 0, image.height, at(image, 1, image.height - 2)), image.width * image.height / 8) << served;
  }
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
