// End to end: real models cut as the game cuts them, pieces exported and loaded back, and the
// command line's outputs and exit statuses.
#include "slice_tool.h"

#include "platform/assets/gltf_import.h"
#include "platform/os/files.h"
#include "platform/render/components.h"
#include "slicing/slicer_volume_info.h"
#include "support/quiet_world.h"
#include "support/gltf_counts.h"
#include "support/test_models.h"

#include "support/program_command.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <regex>
#include <set>

namespace gildrave {
namespace {

namespace fs = std::filesystem;
const fs::path kModels = testing::kGltfModels;
const fs::path kEngine = testing::kEngineModel;
const fs::path kBox = testing::kBoxModel;
const fs::path kSkin = testing::kSkinModel;

// Gives each test its own world and scratch directory, and holds the round trip that the model
// tests share. SliceToolCli below builds on it for the scratch directory and runs the program as a
// separate process.
class SliceToolTest : public ::testing::Test {
 protected:
  // Static, so that the initializer of world can call it before the fixture is complete; the
  // real-model test calls it again for the separate world it makes for each model.
  static engine::WorldOptions Options() { return gildrave::testing::QuietWorldOptions(2); }
  void SetUp() override {
    // The process id keeps test processes that run at once out of each other's files, and the test
    // name separates the tests within one process.
    tmp = fs::temp_directory_path() / ("gildrave-slice-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(tmp);
  }
  void TearDown() override { fs::remove_all(tmp); }

  // Cuts, checks what every cut must satisfy, exports and loads every piece back.
  ModelCutResult CutAndCheck(const fs::path& model, int slicers) {
    // The probe instance just gives GenerateCut nodes to work on. It is destroyed and the world
    // stepped once, with no time passing, before the cutter is built from the asset. The fixed
    // last argument of GenerateCut makes repeated runs ask for the same cut.
    auto asset = engine::GltfAsset::Load(model);
    engine::Node* probe = asset->Instantiate(world);
    CutData cut = GenerateCut(*probe, slicers, 3);
    world.Destroy(probe);
    world.Step(0.f);
    ModelCutter cutter(world, *asset, cut.maxEdgeLength);
    ModelCutResult r = cutter.Cut(cut);
    EXPECT_GT(r.pieces.size(), 1u);
    // Cutting divides triangles and must neither lose nor add surface, so the piece areas have to
    // add up to the source area. The allowance scales with the model: a source area of 50 may be
    // off by 0.005.
    double area = 0.0;
    for (const auto& p : r.pieces) area += p.area;
    EXPECT_NEAR(area, r.sourceArea, r.sourceArea * 1e-4) << model;

    // Every slice is a child of the model node of its part, named after it, and the whole
    // model is complete with all the slices.
    PuzzleNodeSet all;
    for (const auto& piece : cutter.tree().pieceInfos) {
      EXPECT_EQ(piece->name.rfind("Piece_", 0), 0u);
      for (SlicePuzzleNode* s : piece->slices) {
        auto* m = dynamic_cast<ModelPuzzleNode*>(s->parent);
        // The failure does not end the loop by itself, and the checks below dereference m, so a
        // slice without a model node has to be passed over here.
        if (!m) {
          ADD_FAILURE() << s->name << " has no model node";
          continue;
        }
        // The node's name becomes part of a pattern, so its regex characters are escaped first: a
        // node called Part(1) gives Part\(1\)_slice[0-9]+, which Part(1)_slice12 matches.
        // Unescaped, the brackets would form a group and the right name would fail. regex_match
        // has to cover the whole string, so text after the number fails too.
        EXPECT_TRUE(std::regex_match(s->name, std::regex(std::regex_replace(m->name, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "_slice[0-9]+")))
            << s->name;
        EXPECT_EQ(m->modelObject->name, m->name);
        EXPECT_TRUE(s->sliceObject);
        all.insert(s);
      }
    }
    EXPECT_TRUE(cutter.tree().root->IsCompleteWith(all));

    cutter.ExportPieces(tmp);
    for (const auto& p : r.pieces) {
      auto back = engine::GltfAsset::Load(tmp / ("piece-" + std::to_string(p.index) + ".glb"));
      int64_t triangles = 0;
      // Triangles are counted per node, not per mesh, so a mesh that two nodes draw counts twice.
      // A negative index marks a node without a mesh; it must be skipped before the cast to size_t
      // turns it into a huge index.
      for (size_t n = 0; n < back->nodes.size(); ++n)
        if (back->nodes[n].mesh >= 0) triangles += back->meshes[static_cast<size_t>(back->nodes[n].mesh)]->triangleCount();
      EXPECT_EQ(triangles, p.triangles) << p.name;
      // One node per slice and one more: a piece of 4 slices must come back with 5 nodes.
      EXPECT_EQ(static_cast<int>(back->nodes.size()), p.slices + 1) << p.name;
    }
    return r;
  }

  // Declaration order matters: scope is built from the log of world, so world must be constructed
  // before it and destroyed after it.
  engine::World world{Options()};
  engine::LogScope scope{world.log()};
  fs::path tmp;
};

TEST_F(SliceToolTest, ManyPartModel) {
  ModelCutResult r = CutAndCheck(kEngine, 6);
  EXPECT_EQ(r.sourceTriangles, testing::CountGltf(kEngine).drawnTriangles);  // every mesh node's
  EXPECT_EQ(r.pieces.back().name, "Piece_Final");
}

// CutAndCheck leaves its exported pieces in tmp until TearDown, so the first can be loaded again
// here and examined. The ASSERT guards the access to materials[0].
TEST_F(SliceToolTest, TexturedModelKeepsItsTexture) {
  CutAndCheck(kBox, 3);
  auto piece = engine::GltfAsset::Load(tmp / "piece-0.glb");
  ASSERT_FALSE(piece->materials.empty());
  EXPECT_TRUE(piece->materials[0]->GetTexture(engine::Material::kMainTex));
  for (const auto& m : piece->meshes) EXPECT_FALSE(m->uv(0).empty());
}

TEST_F(SliceToolTest, SkinnedModel) {
  // A flat strip: no slice has a convex hull, so every slice gets a box collider.
  CutAndCheck(kSkin, 3);
}

// What a model's meshes and materials carry, summed over all of them.
struct Carried {
  std::set<std::string> attributes;  // "uv0", "uv1", "colors", "tangents"
  std::set<std::string> maps;        // material texture properties
  std::set<std::string> factors;     // material float and vector properties, maps' wrap modes
  std::set<std::string> extensions;  // carried material extensions, with their JSON
  // Held by address, so a texture that several materials share counts once. The real-model test
  // compares the size of this set with the number of image files written.
  std::set<const engine::Texture*> textures;
  // The exact extent of the vertices in the root's frame, skinned ones as their bones pose them.
  engine::Vec3 lo{1e30f}, hi{-1e30f};
  // lo starts far above and hi far below ordinary coordinates, so the first point replaces both.
  // Without a point the box stays inverted.
  void Add(const engine::Vec3& p) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
};

// Adds to the sets in c, so calling it for mesh after mesh yields their union. Numbers are stored
// as text, so a failed set comparison shows which value differs; to_string writes six decimals, so
// 0.5 becomes 0.500000 and smaller differences are not seen.
void AddCarried(const engine::Mesh& mesh, const std::vector<engine::MaterialPtr>& materials, Carried& c) {
  if (!mesh.uv(0).empty()) c.attributes.insert("uv0");
  if (!mesh.uv(1).empty()) c.attributes.insert("uv1");
  if (!mesh.colors().empty()) c.attributes.insert("colors");
  if (mesh.HasTangents()) c.attributes.insert("tangents");
  for (const auto& m : materials) {
    if (!m) continue;
    for (const auto& [name, t] : m->textures())
      if (t) {
        c.maps.insert(name);
        c.textures.insert(t.get());
        // The wrap modes are stored under the map's name, so a map that comes back with another
        // sampler setting fails the factor comparison although the map itself is there.
        c.factors.insert(name + " wraps " + std::to_string(static_cast<int>(t->wrapU)) + "," +
                         std::to_string(static_cast<int>(t->wrapV)));
      }
    for (const auto& [name, v] : m->floats()) c.factors.insert(name + "=" + std::to_string(v));
    for (const auto& [name, v] : m->vectors())
      c.factors.insert(name + "=" + std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z));
    // The JSON is compared as text, so it must come back character for character, not merely with
    // equal values.
    for (const auto& [name, json] : m->extensions) c.extensions.insert(name + "=" + json);
  }
}

// Plain and skinned meshes are placed differently: a plain mesh follows its own node, a skinned
// one its bones. Their vertices all end up in the root's frame, so the extent does not depend on
// where the instance stands in the world.
Carried CarriedBy(engine::Node& root) {
  Carried c;
  for (const auto* f : root.GetComponentsInChildren<engine::MeshFilter>(true))
    if (auto* r = f->node().GetComponent<engine::MeshRenderer>(); r && f->mesh) {
      AddCarried(*f->mesh, r->materials, c);
      const engine::Mat4 m = root.worldToLocal() * f->node().localToWorld();
      for (const auto& v : f->mesh->vertices()) c.Add(engine::TransformPoint(m, v));
    }
  for (const auto* r : root.GetComponentsInChildren<engine::SkinnedMeshRenderer>(true))
    if (const engine::Mesh* mesh = r->sharedMesh.get()) {
      AddCarried(*mesh, r->materials, c);
      // Linear blend skinning done by hand. Each bone takes the vertex through its bind pose into
      // the bone's frame, then to the world and into the root's frame, and the results are added
      // by weight: 0.75 and 0.25 put the vertex a quarter of the way from the first bone's result
      // to the second's. Entries without weight are skipped, so their bone index is not looked up.
      for (size_t i = 0; i < mesh->vertices().size(); ++i) {
        engine::Vec3 p(0.f);
        const auto& w = mesh->boneWeights()[i];
        for (int k = 0; k < 4; ++k)
          if (w.weight[k] > 0.f)
            p += w.weight[k] * engine::TransformPoint(root.worldToLocal() * r->bones[static_cast<size_t>(w.boneIndex[k])]->localToWorld() *
                                                          mesh->bindposes()[static_cast<size_t>(w.boneIndex[k])],
                                                      mesh->vertices()[i]);
        c.Add(p);
      }
    }
  return c;
}

// What the Khronos glTF validator (npm's gltf-validator, fetched by the build) finds in files:
// one line per error, or `skipped` and why it could not run.
struct Validation {
  std::string skipped;
  std::vector<std::string> errors;
};

// Passes all files to the validator script in one command and reads its output back from scratch.
// A validator that is absent or cannot run gives skipped, which the caller prints without failing;
// findings go into errors, which do fail the test.
Validation Validate(const std::vector<fs::path>& files, const fs::path& scratch) {
  const fs::path validator = GILDRAVE_GLTF_VALIDATOR_DIR;
  if (!fs::exists(validator / "index.js"))
    return {"the glTF validator is not installed (npm could not fetch gltf-validator: scripts/gltf-validator/fetch.sh)", {}};
  std::string cmd = "node '" + std::string(GILDRAVE_GLTF_VALIDATE_JS) + "' '" + validator.string() + "'";
  for (const fs::path& f : files) cmd += " '" + f.string() + "'";
  cmd += " > '" + (scratch / "validation.txt").string() + "' 2>&1";
  const int raw = std::system(cmd.c_str());
  // std::system returns a wait status, not the exit code. A shell ended by a signal has no exit
  // code and becomes -1, which counts below as unable to run.
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const std::string out = engine::os::ReadFile(scratch / "validation.txt").value_or("");
  // Status 0 and 1 both mean that the validator did its work. Others, such as 127 when the shell
  // cannot find node, are a reason to skip.
  if (status != 0 && status != 1) return {"the glTF validator could not run (" + std::to_string(status) + "): " + out, {}};
  Validation v;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The output holds one JSON report per line, with stderr mixed in. The false argument makes
    // other text come back as a discarded value instead of throwing, so stray messages are passed
    // over.
    const auto report = nlohmann::json::parse(line, nullptr, false);
    if (report.is_discarded()) continue;
    for (const auto& m : report.value("messages", nlohmann::json::array()))
      v.errors.push_back(report.value("file", "") + ": " + m.get<std::string>());
  }
  // A failing status must not get lost when no message could be read: the raw output then stands
  // as the one error.
  if (status == 1 && v.errors.empty()) v.errors.push_back("the validator failed: " + out);
  return v;
}

// Real models of Debian's assimp-testmodels through import, cut, export and import again: the
// pieces carry every vertex attribute, map, factor and material extension the model had, the
// images are written once beside the pieces, the pieces together span the model's bounds, and
// the Khronos validator finds no error in them (where it is installed).
TEST_F(SliceToolTest, RealModelsKeepWhatTheyHadThroughCutExportAndReimport) {
  const std::vector<fs::path> models = {
      kBox,
      kEngine,
      kSkin,
      kModels / "BoxTexcoords-glTF/boxTexcoords.gltf",          // two texture channels
      kModels / "ClearCoat-glTF/ClearCoatTest.gltf",             // normal, emissive, occlusion maps, clearcoat
      kModels / "textureTransform/TextureTransformTest.gltf",    // texture transforms, clamped samplers
      kModels / "glTF-Sample-Models/AnimatedMorphCube-glTF/AnimatedMorphCube.gltf",
      kModels / "BoxTextured-glTF-Embedded/BoxTextured.gltf",
  };
  bool saidWhyNotValidated = false;
  for (const fs::path& model : models) {
    // A missing model fails the test, but the loop goes on so that the remaining models are still
    // checked.
    if (!fs::exists(model)) {
      ADD_FAILURE() << model << " is missing (package assimp-testmodels)";
      continue;
    }
    SCOPED_TRACE(model.string());
    const fs::path dir = tmp / model.stem();
    engine::World w(Options());
    engine::LogScope logScope(w.log());
    auto asset = engine::GltfAsset::Load(model);
    engine::Node* root = asset->Instantiate(w);
    // Taken before the cutter gets root, so it describes the model as imported. Unlike
    // CutAndCheck, this test hands the cutter the instance itself rather than the asset.
    const Carried source = CarriedBy(*root);
    CutData cut = GenerateCut(*root, 4, 2);
    ModelCutter cutter(w, *root, cut.maxEdgeLength);
    const ModelCutResult r = cutter.Cut(cut);
    cutter.ExportPieces(dir);

    // A single piece may lack a map or attribute that belongs to another part of the model, so the
    // sets are merged over the pieces and the union is compared. An entry that the source did not
    // have fails as well.
    Carried pieces;
    engine::Vec3 lo(1e30f), hi(-1e30f);
    std::set<std::string> imageUris;
    std::vector<fs::path> files;
    for (const auto& p : r.pieces) {
      // These are the bounds the cutter reports, not the extent of the file loaded back; they are
      // held against the vertices that CarriedBy placed.
      lo = glm::min(lo, p.boundsMin);
      hi = glm::max(hi, p.boundsMax);
      const fs::path file = dir / ("piece-" + std::to_string(p.index) + ".glb");
      files.push_back(file);
      const std::string bytes = engine::os::ReadFile(file).value_or("");
      // A GLB holds its JSON as plain text, so image names are found by searching the bytes. The
      // marker is 7 characters long: with a marker at 100 followed by a.png, the name begins at
      // 107, the closing quote is at 112, and the difference gives its 5 characters.
      for (size_t at = 0; (at = bytes.find("\"uri\":\"", at)) != std::string::npos; ++at)
        imageUris.insert(bytes.substr(at + 7, bytes.find('"', at + 7) - at - 7));
      engine::Node* back = engine::GltfAsset::Load(file)->Instantiate(w);
      const Carried c = CarriedBy(*back);
      pieces.attributes.insert(c.attributes.begin(), c.attributes.end());
      pieces.maps.insert(c.maps.begin(), c.maps.end());
      pieces.factors.insert(c.factors.begin(), c.factors.end());
      pieces.extensions.insert(c.extensions.begin(), c.extensions.end());
    }
    EXPECT_EQ(pieces.attributes, source.attributes);
    EXPECT_EQ(pieces.maps, source.maps);
    EXPECT_EQ(pieces.factors, source.factors);
    EXPECT_EQ(pieces.extensions, source.extensions);
    // Every image once, beside the pieces, and nothing else written there.
    size_t imageFiles = 0;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() != ".glb") ++imageFiles;
    EXPECT_EQ(imageFiles, imageUris.size());
    EXPECT_EQ(imageFiles, source.textures.size());
    // The pieces span the model as it stands at rest (a skinned one in the pose its bones give
    // before any animation has moved them).
    const float tolerance = glm::distance(source.lo, source.hi) * 1e-4f;
    // The distance between corners covers the three axes at once. The tolerance follows the
    // model's diagonal: for a diagonal of 2 a corner may be off by 0.0002.
    EXPECT_NEAR(glm::distance(lo, source.lo), 0.f, tolerance);
    EXPECT_NEAR(glm::distance(hi, source.hi), 0.f, tolerance);
    const Validation validation = Validate(files, tmp);
    if (!validation.skipped.empty()) {
      if (!saidWhyNotValidated) std::cout << "Pieces not validated: " << validation.skipped << std::endl;
      saidWhyNotValidated = true;
    }
    for (const std::string& e : validation.errors) ADD_FAILURE() << e;
  }
}

// ---- the command line

struct CliRun {
  int status;
  std::string out, err;
};

class SliceToolCli : public SliceToolTest {
 protected:
  // Runs the program through the shell and waits for it. Both streams go to files of fixed names
  // that the next call overwrites, so their text is returned along with the status.
  CliRun Exec(const std::string& args) {
    const fs::path exe = GILDRAVE_SLICE_EXE;
    const std::string cmd = gildrave::testing::ProgramShellCommand(exe.string(), args) + " > " + (tmp / "out.txt").string() + " 2> " + (tmp / "err.txt").string();
    int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, engine::os::ReadFile(tmp / "out.txt").value_or(""),
            engine::os::ReadFile(tmp / "err.txt").value_or("")};
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(tmp / name) << text; }
};

// The generated cut arrives on stdout and has to parse as it is, so other messages belong on
// stderr, where the summary of the cutting run is looked for.
TEST_F(SliceToolCli, GeneratesCutsAndCutsModels) {
  CliRun gen = Exec("--generate-cut 4 --model " + kBox.string());
  ASSERT_EQ(gen.status, 0) << gen.err;
  CutData cut;
  ASSERT_TRUE(FromJsonText(gen.out, cut));
  EXPECT_EQ(cut.slicers.size(), 4u);
  for (const auto& s : cut.slicers) EXPECT_FALSE(s.volumes.empty());
  Write("cut.json", gen.out);

  CliRun run = Exec(kBox.string() + " " + (tmp / "cut.json").string() + " --out " + (tmp / "pieces").string());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("pieces in"), std::string::npos);
  auto json = engine::os::ReadFile(tmp / "pieces" / "pieces.json");
  ASSERT_TRUE(json);
  for (const char* key : {"\"model\"", "\"cut\"", "\"pieces\"", "\"index\"", "\"name\"", "\"slices\"", "\"vertices\"",
                          "\"triangles\"", "\"area\"", "\"boundsMin\"", "\"boundsMax\"", "\"sourceTriangles\"",
                          "\"sourceArea\"", "\"slicingMs\"", "\"longestMainThreadStepMs\""})
    EXPECT_NE(json->find(key), std::string::npos) << key;
  EXPECT_TRUE(fs::exists(tmp / "pieces" / "piece-0.glb"));
  const size_t pieces = nlohmann::json::parse(*json)["pieces"].size();
  EXPECT_EQ(static_cast<size_t>(cut.pieceCount), pieces) << "the generated cut records the pieces it makes";
}

TEST_F(SliceToolCli, CompressedPiecesImportWithTheirTriangles) {
  CliRun gen = Exec("--generate-cut 5 --model " + kEngine.string());
  ASSERT_EQ(gen.status, 0) << gen.err;
  Write("cut.json", gen.out);
  const std::pair<std::string, std::string> kinds[] = {{"meshopt", "EXT_meshopt_compression"}, {"draco", "KHR_draco_mesh_compression"}};
  // The uncompressed run uses the same cut file, so its pieces can be matched by file name with
  // the compressed ones for the size comparison.
  CliRun plain = Exec(kEngine.string() + " " + (tmp / "cut.json").string() + " --out " + (tmp / "pieces").string());
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const auto& [flag, extension] : kinds) {
    const fs::path dir = tmp / ("pieces-" + flag);
    CliRun run = Exec(kEngine.string() + " " + (tmp / "cut.json").string() + " --out " + dir.string() + " --" + flag);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto json = nlohmann::json::parse(engine::os::ReadFile(dir / "pieces.json").value_or("{}"));
    uintmax_t plainBytes = 0, compressedBytes = 0;
    for (const auto& p : json["pieces"]) {
      const std::string name = "piece-" + std::to_string(p["index"].get<int>()) + ".glb";
      const fs::path file = dir / name;
      // An extension that a GLB uses is named in its JSON text, so finding the name shows that the
      // flag took effect; the triangle count then shows that the data can be decoded.
      EXPECT_NE(engine::os::ReadFile(file).value_or("").find(extension), std::string::npos) << name;
      auto back = engine::GltfAsset::Load(file);
      int64_t triangles = 0;
      for (const auto& n : back->nodes)
        if (n.mesh >= 0) triangles += back->meshes[static_cast<size_t>(n.mesh)]->triangleCount();
      // Draco leaves out degenerate triangles (the engine has about a tenth of them).
      const int64_t want = p["triangles"].get<int64_t>();
      // With 1000 reported triangles, 850 to 1000 are accepted after draco, while meshopt must
      // return exactly 1000.
      if (flag == "draco") {
        EXPECT_LE(triangles, want) << name;
        EXPECT_GE(triangles, want * 85 / 100) << name;
      } else {
        EXPECT_EQ(triangles, want) << flag << " " << name;
      }
      plainBytes += fs::file_size(tmp / "pieces" / name);
      compressedBytes += fs::file_size(file);
    }
    EXPECT_LT(compressedBytes, plainBytes / 2) << flag << ": the engine's pieces are geometry only";
  }
  // The two compressions exclude each other: asking for both is a usage error, not a silent choice
  // of one.
  CliRun both = Exec(kEngine.string() + " " + (tmp / "cut.json").string() + " --out " + (tmp / "x").string() + " --draco --meshopt");
  EXPECT_EQ(both.status, 2);
}

TEST_F(SliceToolCli, AGeneratedCutRecordsThePiecesItReallyMakes) {
  // Twelve slicers over the engine's sparse bounds: some seeds miss with a slicer, and the count
  // written is what the cut makes, never simply slicers + 1.
  CliRun gen = Exec("--generate-cut 12 --model " + kEngine.string() + " --seed 1");
  ASSERT_EQ(gen.status, 0) << gen.err;
  CutData cut;
  ASSERT_TRUE(FromJsonText(gen.out, cut));
  Write("cut.json", gen.out);
  CliRun run = Exec(kEngine.string() + " " + (tmp / "cut.json").string() + " --out " + (tmp / "pieces").string());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto json = engine::os::ReadFile(tmp / "pieces" / "pieces.json");
  ASSERT_TRUE(json);
  EXPECT_EQ(static_cast<size_t>(cut.pieceCount), nlohmann::json::parse(*json)["pieces"].size());
}

TEST_F(SliceToolCli, BadArgumentsAndBadInput) {
  SlicerVolumeInfo cone;
  cone.type = "cone";
  CutData badType;
  badType.slicers.push_back({"S", {cone}, {}, {}, -1});
  Write("cone.json", ToJsonText(badType));
  Write("broken.json", "{\"slicers\": [");
  Write("notglb.glb", "this is not a model");
  const std::string out = " --out " + (tmp / "o").string();
  const std::string box = kBox.string();
  const std::string noMeshes = (kModels / "TestNoRootNode/SceneWithoutNodes.gltf").string();
  const std::string pointsOnly =
      (kModels / "glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_00.gltf").string();
  // Each case gives the arguments, the expected exit status and part of the message. Status 2
  // stands for a command line that is wrong in itself, 1 for one that is well formed but whose
  // work fails. The missing model paired with cone.json also pins the order of work: the cut's
  // error must win, so the cut is checked before the model.
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"", 2, "expected MODEL.glb"},
      {box + " " + (tmp / "cone.json").string(), 2, "--out"},
      {"--bogus", 2, "unknown flag --bogus"},
      {box + " " + (tmp / "cone.json").string() + " --out=" + (tmp / "o").string(), 1, "Unknown volume type cone"},
      {box + " x.json --out", 2, "--out needs"},
      {box + " " + (tmp / "cone.json").string() + out + " --max-edge-length -1", 2, "positive"},
      {"--generate-cut many --model " + box, 2, "number"},
      {(tmp / "missing.glb").string() + " " + (tmp / "cone.json").string() + out, 1, "Unknown volume type cone"},
      {box + " " + (tmp / "cone.json").string() + out, 1, "Unknown volume type cone"},
      {box + " " + (tmp / "broken.json").string() + out, 1, "invalid cut file"},
      {box + " " + (tmp / "none.json").string() + out, 1, "cannot read the cut file"},
      {(tmp / "notglb.glb").string() + " " + (tmp / "ok.json").string() + out, 1, "Cannot import"},
      {(tmp / "missing.glb").string() + " " + (tmp / "ok.json").string() + out, 1, "does not exist"},
      // Nothing to cut is an error, not an empty success.
      {noMeshes + " " + (tmp / "ok.json").string() + out, 1, "has no triangle meshes to cut"},
      {pointsOnly + " " + (tmp / "ok.json").string() + out, 1, "has no triangle meshes to cut"},
      {"--generate-cut 2 --model " + noMeshes, 1, "has no triangle meshes to cut"},
  };
  // An empty but valid cut, so the cases that name it must fail because of their model. The list
  // above holds just the path; the file has to exist before the loop runs. none.json, by contrast,
  // is not written at all.
  Write("ok.json", ToJsonText(CutData{}));
  for (const auto& [args, status, fragment] : cases) {
    CliRun r = Exec(args);
    EXPECT_EQ(r.status, status) << args << "\n" << r.err;
    EXPECT_NE(r.err.find(fragment), std::string::npos) << args << "\n" << r.err;
    if (status == 1) {
      // The error is one line, and the last one (warnings of the importer may come before it).
      const size_t lastLine = r.err.rfind('\n', r.err.size() - 2);
      // The text ends in a newline, so the search for the previous one starts just before it.
      // After a 7-character warning and its newline, the search finds position 7 and last begins
      // at 8; with the error alone nothing is found and last begins at 0.
      const std::string last = r.err.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
      EXPECT_EQ(last.rfind("gildrave-slice: ", 0), 0u) << r.err;
      EXPECT_NE(last.find(fragment), std::string::npos) << r.err;
    }
  }
  // Help that was asked for is a success and goes to stdout, whereas the usage errors above go to
  // stderr with status 2.
  CliRun help = Exec("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: gildrave-slice"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace gildrave
