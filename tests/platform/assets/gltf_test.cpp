#include "platform/assets/animation.h"
#include "platform/assets/gltf_export.h"
#include "platform/assets/gltf_import.h"
#include "platform/assets/gltf_probe.h"

#include "platform/engine/world.h"
#include "platform/render/components.h"
#include "support/gltf_counts.h"
#include "support/quiet_world.h"
#include "support/test_models.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace engine {
namespace {

namespace fs = std::filesystem;
using gildrave::testing::CountGltf;
const fs::path kModels = gildrave::testing::kGltfModels;
const fs::path kEngine = gildrave::testing::kEngineModel;
const fs::path kBox = gildrave::testing::kBoxModel;
const fs::path kSkin = gildrave::testing::kSkinModel;

class GltfTest : public ::testing::Test {
 protected:
  static WorldOptions Options() { return gildrave::testing::QuietWorldOptions(1); }
  void SetUp() override {
    world.log().AddSink(log);
    tmp = fs::temp_directory_path() / ("gildrave-gltf-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(tmp);
  }
  void TearDown() override { fs::remove_all(tmp); }

  World world{Options()};
  std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();
  fs::path tmp;
  LogScope scope{world.log()};
};

int CountTriangles(Node& root) {
  int t = 0;
  for (auto* f : root.GetComponentsInChildren<MeshFilter>(true)) t += f->mesh->triangleCount();
  return t;
}

// Every triangle's face normal (engine winding) agrees with its vertex normals.
void ExpectWindingMatchesNormals(const Mesh& m) {
  int agree = 0, total = 0;
  for (int s = 0; s < m.subMeshCount(); ++s) {
    const auto& t = m.GetTriangles(s);
    for (size_t i = 0; i < t.size(); i += 3) {
      const Vec3 a = m.vertices()[t[i]], b = m.vertices()[t[i + 1]], c = m.vertices()[t[i + 2]];
      Vec3 face = glm::cross(b - a, c - a);
      if (glm::length(face) < 1e-12f) continue;
      Vec3 n = m.normals()[t[i]] + m.normals()[t[i + 1]] + m.normals()[t[i + 2]];
      ++total;
      if (glm::dot(face, n) > 0.f) ++agree;
    }
  }
  EXPECT_GT(agree, total * 95 / 100) << m.name;
}

TEST_F(GltfTest, ManyPartModel) {
  auto asset = GltfAsset::Load(kEngine);
  EXPECT_EQ(asset->name, "2CylinderEngine");
  Node* root = asset->Instantiate(world);
  EXPECT_EQ(root->name, "2CylinderEngine");
  // Many meshes (29 today), some drawn by several nodes.
  const auto file = CountGltf(kEngine);
  ASSERT_GT(file.meshNodes, file.meshes);
  EXPECT_EQ(asset->meshes.size(), file.meshes);
  int64_t unique = 0;
  for (auto& m : asset->meshes) unique += m->triangleCount();
  EXPECT_EQ(unique, file.triangles);
  auto filters = root->GetComponentsInChildren<MeshFilter>(true);
  EXPECT_EQ(filters.size(), file.meshNodes);
  EXPECT_EQ(CountTriangles(*root), file.drawnTriangles);
  for (auto* f : filters) {
    ASSERT_TRUE(f->mesh);
    EXPECT_EQ(f->mesh->normals().size(), f->mesh->vertices().size());
    auto* r = f->node().GetComponent<MeshRenderer>();
    ASSERT_TRUE(r);
    EXPECT_EQ(static_cast<int>(r->materials.size()), f->mesh->subMeshCount());
    EXPECT_EQ(r->materials.front()->shader, ShaderRegistry::kDefaultShader);
    ExpectWindingMatchesNormals(*f->mesh);
  }
  // Instances share the asset's meshes.
  Node* second = asset->Instantiate(world);
  EXPECT_EQ(second->GetComponentsInChildren<MeshFilter>(true).front()->mesh, filters.front()->mesh);
}

TEST_F(GltfTest, TexturedModel) {
  Node* root = ImportGltf(world, kBox);
  auto* f = root->GetComponentInChildren<MeshFilter>();
  ASSERT_TRUE(f);
  const Mesh& m = *f->mesh;
  const auto file = CountGltf(kBox);
  EXPECT_EQ(m.vertexCount(), file.vertices);
  EXPECT_EQ(m.triangleCount(), file.triangles);
  EXPECT_EQ(static_cast<int64_t>(m.uv(0).size()), file.vertices);
  ExpectWindingMatchesNormals(m);
  auto* r = f->node().GetComponent<MeshRenderer>();
  TexturePtr tex = r->material()->GetTexture(Material::kMainTex);
  ASSERT_TRUE(tex);
  EXPECT_GT(tex->width, 0);
  EXPECT_EQ(tex->pixels.size(), static_cast<size_t>(tex->width * tex->height * 4));
  EXPECT_NE(r->material()->GetVector(Material::kColor), Vec4(0.f));
}

TEST_F(GltfTest, SkinnedModelWithAnimation) {
  Node* root = ImportGltf(world, kSkin);
  // No normals in the file: computed, and said once.
  EXPECT_EQ(log->CountContaining("has no normals"), 1);
  auto* smr = root->GetComponentInChildren<SkinnedMeshRenderer>();
  ASSERT_TRUE(smr);
  const auto file = CountGltf(kSkin);
  ASSERT_EQ(smr->bones.size(), file.firstSkinJoints);
  EXPECT_EQ(smr->sharedMesh->bindposes().size(), file.firstSkinJoints);
  EXPECT_EQ(static_cast<int64_t>(smr->sharedMesh->boneWeights().size()), file.vertices);
  EXPECT_EQ(static_cast<int64_t>(smr->sharedMesh->normals().size()), file.vertices);
  EXPECT_EQ(smr->rootBone.get(), smr->bones[0].get());

  // At rest the file's skin moves the whole strip by its inverse bind matrices' offset of half a
  // unit along x (mirrored into the engine's frame).
  Mesh baked;
  smr->BakeMesh(baked);
  for (int i = 0; i < smr->sharedMesh->vertexCount(); ++i)
    EXPECT_NEAR(glm::distance(baked.vertices()[i] - smr->sharedMesh->vertices()[i], Vec3(0.5f, 0, 0)), 0.f, 1e-5f);

  auto* anim = root->GetComponent<Animator>();
  ASSERT_TRUE(anim);
  ASSERT_EQ(anim->clips.size(), 1u);
  EXPECT_NEAR(anim->clips[0]->duration, 5.5f, 1e-5f);
  world.StepFrames(1);
  EXPECT_TRUE(anim->isPlaying());
  Node* joint = smr->bones[1].get();
  anim->SetTime(1.5f);  // the key at 1.5 s is a quarter turn
  EXPECT_NEAR(Angle(joint->localRotation(), QuatIdentity()), 90.f, 0.5f);
  smr->BakeMesh(baked);
  // The upper vertices have swung away from their rest places.
  EXPECT_GT(glm::distance(baked.vertices()[9], smr->sharedMesh->vertices()[9]), 0.5f);

  // Move the joint's branch away and back (as a piece borrowing a part does): rebinding finds it.
  Node* branch = joint->parent();
  Node* holder = world.CreateNode("holder");
  branch->SetParent(holder);
  anim->SetTime(0.f);
  anim->Rebind();
  anim->SetTime(1.5f);
  EXPECT_NEAR(Angle(joint->localRotation(), QuatIdentity()), 0.f, 0.5f);  // out of reach, untouched
  branch->SetParent(root->GetChild(0));
  anim->Rebind();
  anim->SetTime(1.5f);
  EXPECT_NEAR(Angle(joint->localRotation(), QuatIdentity()), 90.f, 0.5f);
}

// Copies the Draco-compressed engine with its compression renamed as an extension the importer
// cannot read: the parser alone would fail at an accessor without data.
TEST_F(GltfTest, AnUnknownRequiredExtensionIsNamedBeforeTheParserFails) {
  const fs::path source = kModels / "draco/2CylinderEngine.gltf";
  if (!fs::exists(source)) GTEST_SKIP() << "assimp-testmodels is not installed";
  std::ifstream in(source);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 0; (at = text.find("KHR_draco_mesh_compression", at)) != std::string::npos; at += 30)
    text.replace(at, 26, "EXT_some_mesh_compression");
  fs::copy_file(kModels / "draco/2CylinderEngine.bin", tmp / "2CylinderEngine.bin");
  const std::pair<std::string, std::string> cases[] = {
      {text, "it requires the extension EXT_some_mesh_compression, which is not supported"},
      {std::string(R"({"asset": {"version": "2.0"}, "extensionsRequired": ["EXT_a", "KHR_mesh_quantization", "EXT_b"]})"),
       "it requires the extensions EXT_a, EXT_b, which are not supported"},
  };
  for (const auto& [json, message] : cases) {
    std::ofstream(tmp / "model.gltf") << json;
    try {
      GltfAsset::Load(tmp / "model.gltf");
      ADD_FAILURE() << message;
    } catch (const GltfError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot import " + (tmp / "model.gltf").string() + ": " + message);
    }
    try {
      GltfAsset::LoadFromMemory(json, "model");
      ADD_FAILURE() << message;
    } catch (const GltfError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot import model: " + message);
    }
  }
}

// Triangles and bounds of a model as the engine draws it.
// Triangles, surface area and bounds of a model as the engine draws it.
struct Drawn {
  int64_t triangles = 0;
  double area = 0.0;
  Bounds bounds;
};
Drawn DrawnOf(World& world, const fs::path& path) {
  Node* root = GltfAsset::Load(path)->Instantiate(world);
  Drawn d;
  for (const MeshFilter* f : root->GetComponentsInChildren<MeshFilter>(true)) {
    const Mat4 m = root->worldToLocal() * f->node().localToWorld();
    const Mesh& mesh = *f->mesh;
    d.triangles += mesh.triangleCount();
    for (int s = 0; s < mesh.subMeshCount(); ++s) {
      const auto& t = mesh.GetTriangles(s);
      for (size_t i = 0; i + 2 < t.size(); i += 3) {
        const Vec3 a = TransformPoint(m, mesh.vertices()[t[i]]), b = TransformPoint(m, mesh.vertices()[t[i + 1]]),
                   c = TransformPoint(m, mesh.vertices()[t[i + 2]]);
        d.area += 0.5 * glm::length(glm::cross(b - a, c - a));
      }
    }
  }
  d.bounds = RendererBounds(*root, *root);
  world.Destroy(root);
  return d;
}

// Models compressed by Debian's own tools (Draco by draco_transcoder, meshopt and quantized
// attributes by gltfpack), and the Draco engine of the test models, load as their sources do:
// every triangle, and the same bounds within the compression's quantisation.
TEST_F(GltfTest, CompressedModelsLoadAsTheirSources) {
  struct Case {
    std::string tool;
    fs::path source;
    std::string command;  // {in} and {out} replaced
    std::string extension;  // that the compressed file must use
  };
  const fs::path box = kBox, engine = kEngine;
  const std::vector<Case> cases = {
      {"draco_transcoder", box, "draco_transcoder -i {in} -o {out}", "KHR_draco_mesh_compression"},
      {"draco_transcoder", engine, "draco_transcoder -i {in} -o {out}", "KHR_draco_mesh_compression"},
      {"gltfpack", box, "gltfpack -c -i {in} -o {out}", "EXT_meshopt_compression"},
      {"gltfpack", engine, "gltfpack -cc -kn -km -i {in} -o {out}", "KHR_mesh_quantization"},
      {"gltfpack", engine, "gltfpack -noq -c -kn -km -i {in} -o {out}", "EXT_meshopt_compression"},
  };
  int ran = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (std::system(("command -v " + c.tool + " > /dev/null").c_str()) != 0) continue;
    const fs::path out = tmp / ("compressed-" + std::to_string(i) + ".glb");
    std::string command = c.command;
    command.replace(command.find("{in}"), 4, "'" + c.source.string() + "'");
    command.replace(command.find("{out}"), 5, "'" + out.string() + "'");
    ASSERT_EQ(std::system((command + " > /dev/null 2>&1").c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("\"" + c.extension + "\""), std::string::npos) << command;
    // The tools drop degenerate triangles (the engine has about a tenth of them): the surface
    // stays.
    const Drawn want = DrawnOf(world, c.source), got = DrawnOf(world, out);
    EXPECT_LE(got.triangles, want.triangles) << command;
    EXPECT_GE(got.triangles, want.triangles * 9 / 10) << command;
    EXPECT_NEAR(got.area, want.area, want.area * 5e-3) << command;
    const float size = glm::length(want.bounds.extents);
    EXPECT_NEAR(glm::distance(got.bounds.min(), want.bounds.min()), 0.f, size * 2e-3f) << command;
    EXPECT_NEAR(glm::distance(got.bounds.max(), want.bounds.max()), 0.f, size * 2e-3f) << command;
    ++ran;
  }
  const fs::path draco = kModels / "draco/2CylinderEngine.gltf";
  if (fs::exists(draco)) {
    const Drawn want = DrawnOf(world, engine), got = DrawnOf(world, draco);
    EXPECT_NEAR(got.area, want.area, want.area * 5e-3);
    EXPECT_NEAR(glm::distance(got.bounds.max(), want.bounds.max()), 0.f, glm::length(want.bounds.extents) * 2e-3f);
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "neither draco nor gltfpack nor assimp-testmodels is installed";
}

TEST_F(GltfTest, BadInputIsAClearError) {
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {kModels / "does-not-exist.glb", "does not exist"},
      {kModels / "IndexOutOfRange/IndexOutOfRange.gltf", "out of range"},
      {kModels / "IndexOutOfRange/AllIndicesOutOfRange.gltf", "out of range"},
      {kModels / "MissingBin/BoxTextured.gltf", ""},
      {kModels / "RecursiveNodes/RecursiveNodes.gltf", ""},
      // A field of the wrong JSON type is named, before the parser reads it as something else.
      {kModels / "wrongTypes/badArray.gltf", ": meshes[0].primitives is an object, not an array"},
      {kModels / "wrongTypes/badObject.gltf", ": materials[0].pbrMetallicRoughness is an array, not an object"},
      {kModels / "wrongTypes/badUint.gltf", ": materials[0].pbrMetallicRoughness.baseColorTexture.index is negative"},
      {kModels / "SchemaFailures/sceneWrongType.gltf", ": scene is a string, not an integer"},
  };
  for (const auto& [path, fragment] : cases) {
    try {
      GltfAsset::Load(path);
      ADD_FAILURE() << path << " loaded";
    } catch (const GltfError& e) {
      std::string what = e.what();
      EXPECT_EQ(what.rfind("Cannot import ", 0), 0u) << what;
      EXPECT_NE(what.find(fragment), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
  // What is no glTF 2.0 model is named for what it is.
  const fs::path v1 = kModels.parent_path() / "glTF";
  const std::vector<std::pair<fs::path, std::string>> notGltf2 = {
      {v1 / "BoxTextured-glTF-Binary/BoxTextured.glb", "glTF 1.0 is not supported"},
      {v1 / "BoxTextured-glTF/BoxTextured.gltf", "glTF 1.0 is not supported"},
      {v1 / "CesiumMilkTruck/CesiumMilkTruck.gltf", "glTF 1.0 is not supported"},
      {kModels.parent_path() / "OBJ/box.obj", "not a glTF file (neither binary glTF nor JSON)"},
  };
  for (const auto& [path, message] : notGltf2) {
    try {
      GltfAsset::Load(path);
      ADD_FAILURE() << path << " loaded";
    } catch (const GltfError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot import " + path.string() + ": " + message);
    }
  }
  EXPECT_EQ(WhyNotGltf2("{\"asset\": "), "not a glTF file (its text is not valid JSON)");
  EXPECT_EQ(WhyNotGltf2("{\"asset\": {\"version\": \"2.0\"}}"), "");
  EXPECT_EQ(WhyNotGltf2("{\"scenes\": []}"), "not a glTF 2.0 file (it has no \"asset\" object)");

  // Garbage bytes, and an in-memory file that reaches for an external buffer.
  EXPECT_THROW(GltfAsset::LoadFromMemory("glTF\x02\0\0\0garbage", "x"), GltfError);
  std::ifstream in(kModels / "BoxTextured-glTF/BoxTextured.gltf");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    GltfAsset::LoadFromMemory(text, "BoxTextured");
    ADD_FAILURE() << "an external buffer was read";
  } catch (const GltfError& e) {
    EXPECT_NE(std::string(e.what()).find("the model must be self-contained"), std::string::npos) << e.what();
  }
}

// Bundles hand the importer the bytes of a self-contained file.
TEST_F(GltfTest, SelfContainedFilesLoadFromMemory) {
  for (const fs::path& path : {kBox, kModels / "BoxTextured-glTF-Embedded/BoxTextured.gltf"}) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto asset = GltfAsset::LoadFromMemory(bytes, "Bundle");
    EXPECT_EQ(asset->name, "Bundle");
    ASSERT_EQ(asset->meshes.size(), 1u) << path;
    EXPECT_EQ(asset->meshes[0]->triangleCount(), CountGltf(path).triangles);
    ASSERT_EQ(asset->textures.size(), 1u) << path;
    EXPECT_EQ(asset->Instantiate(world)->name, "Bundle");
  }
}

// What the renderer draws from a glTF material and mesh: the metallic and roughness factors and
// maps, the normal map with its scale, and vertex colours (here the normals' accessor read again
// as COLOR_0, so the colours are the file's normal values).
TEST_F(GltfTest, MaterialMapsFactorsAndVertexColoursAreImported) {
  auto read = [] {
    std::ifstream in(kModels / "BoxTextured-glTF-Embedded/BoxTextured.gltf", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  std::string text = read();
  auto replace = [&](const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace("\"metallicFactor\": 0.0", "\"metallicFactor\": 0.25, \"roughnessFactor\": 0.75, "
                                       "\"metallicRoughnessTexture\": {\"index\": 0}");
  replace("\"name\": \"Texture\"", "\"name\": \"Texture\", \"normalTexture\": {\"index\": 0, \"scale\": 0.5}, "
                                   "\"occlusionTexture\": {\"index\": 0, \"texCoord\": 3}");
  replace("\"NORMAL\": 1,", "\"NORMAL\": 1, \"COLOR_0\": 1,");
  auto asset = GltfAsset::LoadFromMemory(text, "Maps");
  ASSERT_EQ(asset->materials.size(), 1u);
  const Material& m = *asset->materials[0];
  EXPECT_FLOAT_EQ(m.GetFloat("_Metallic", -1.f), 0.25f);
  EXPECT_FLOAT_EQ(m.GetFloat("_Roughness", -1.f), 0.75f);
  EXPECT_FLOAT_EQ(m.GetFloat("_BumpScale", -1.f), 0.5f);
  EXPECT_NE(m.GetTexture("_BumpMap"), nullptr);
  EXPECT_NE(m.GetTexture("_MetallicRoughnessMap"), nullptr);
  EXPECT_EQ(m.GetTexture("_BumpMap"), m.GetTexture(Material::kMainTex)) << "one image, one texture";
  // Meshes keep two texture channels: a map on a third reads the first, and the log says so.
  EXPECT_EQ(m.MapCoordinatesOf(MapProperties(Material::kOcclusionMap)).channel, 0);
  EXPECT_TRUE(log->Contains("reads texture channel 3, which is not kept"));
  const Mesh& mesh = *asset->meshes[0];
  EXPECT_TRUE(mesh.HasTangents()) << "a normal map's tangent space is computed where the file has none";
  ASSERT_EQ(mesh.colors().size(), static_cast<size_t>(mesh.vertexCount()));
  for (int i = 0; i < mesh.vertexCount(); ++i) {
    const Vec4& c = mesh.colors()[static_cast<size_t>(i)];
    const Vec3& n = mesh.normals()[static_cast<size_t>(i)];
    // Normals are mirrored into the engine's left-handed frame; colours are not.
    EXPECT_EQ(Vec3(c), Vec3(-n.x, n.y, n.z)) << i;
    EXPECT_EQ(c.a, 1.f) << "three components: opaque";
  }
  // Without these in the file the material keeps the glTF defaults and the mesh has no colours.
  auto plain = GltfAsset::LoadFromMemory(read(), "Plain");
  EXPECT_FLOAT_EQ(plain->materials[0]->GetFloat("_Roughness", -1.f), 1.f);
  EXPECT_EQ(plain->materials[0]->GetTexture("_BumpMap"), nullptr);
  EXPECT_TRUE(plain->meshes[0]->colors().empty());
  EXPECT_FALSE(plain->meshes[0]->HasTangents());
}

// Unlit is drawn (a material property); the other material extensions are carried through
// export as they were, their texture references pointing at the same images in the new file.
TEST_F(GltfTest, MaterialExtensionsAreDrawnOrCarriedThroughExport) {
  std::ifstream in(kModels / "BoxTextured-glTF-Embedded/BoxTextured.gltf", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string from = "\"name\": \"Texture\"";
  ASSERT_NE(text.find(from), std::string::npos);
  text.replace(text.find(from), from.size(), from + R"(, "extensions": {
      "KHR_materials_unlit": {},
      "KHR_materials_clearcoat": {"clearcoatFactor": 0.5,
        "clearcoatTexture": {"index": 0, "texCoord": 1, "extensions": {"KHR_texture_transform": {"scale": [2, 2]}}},
        "clearcoatNormalTexture": {"index": 7, "scale": 0.5}},
      "KHR_materials_sheen": {"sheenColorFactor": [1, 0.5, 0.25], "sheenRoughnessFactor": 0.25}})");
  auto asset = GltfAsset::LoadFromMemory(text, "Extensions");
  ASSERT_EQ(asset->materials.size(), 1u);
  const Material& m = *asset->materials[0];
  EXPECT_EQ(m.GetFloat(Material::kUnlit), 1.f);
  const auto kept = [](const Material& mat) {
    std::map<std::string, nlohmann::json> out;
    for (const auto& [name, json] : mat.extensions) out[name] = nlohmann::json::parse(json);
    return out;
  };
  const auto source = kept(m);
  ASSERT_EQ(source.size(), 2u) << "unlit is drawn, not carried";
  EXPECT_EQ(source.at("KHR_materials_sheen"), nlohmann::json::parse(R"({"sheenColorFactor": [1, 0.5, 0.25], "sheenRoughnessFactor": 0.25})"));
  const nlohmann::json& coat = source.at("KHR_materials_clearcoat");
  EXPECT_EQ(coat["clearcoatFactor"], 0.5);
  EXPECT_FALSE(coat.contains("clearcoatNormalTexture")) << "a reference to a texture the file does not have is left out";
  EXPECT_EQ(coat["clearcoatTexture"]["texCoord"], 1);
  EXPECT_EQ(m.GetTexture("KHR_materials_clearcoat/clearcoatTexture"), m.GetTexture(Material::kMainTex));

  Node* root = asset->Instantiate(world);
  for (const char* file : {"box.gltf", "box.glb"}) {
    SCOPED_TRACE(file);
    ExportGltf(*root, tmp / file);
    auto back = GltfAsset::Load(tmp / file);
    ASSERT_EQ(back->materials.size(), 1u);
    const Material& b = *back->materials[0];
    EXPECT_EQ(b.GetFloat(Material::kUnlit), 1.f);
    EXPECT_EQ(kept(b), source);
    EXPECT_EQ(b.GetTexture("KHR_materials_clearcoat/clearcoatTexture"), b.GetTexture(Material::kMainTex))
        << "the coat refers to the one image of the new file";
    EXPECT_EQ(back->textures.size(), 1u);
  }
  // The file names every extension it uses, those inside a carried one too.
  const auto written = nlohmann::json::parse(std::ifstream(tmp / "box.gltf"));
  std::set<std::string> used(written["extensionsUsed"].begin(), written["extensionsUsed"].end());
  EXPECT_EQ(used, (std::set<std::string>{"KHR_materials_unlit", "KHR_materials_clearcoat", "KHR_materials_sheen",
                                         "KHR_texture_transform"}));
  EXPECT_EQ(written["materials"][0]["extensions"]["KHR_materials_clearcoat"]["clearcoatTexture"]["index"],
            written["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["index"]);
}

std::string Base64(const std::string& bytes) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? k[v & 63] : '=';
  }
  return out;
}

// A triangle whose positions are all zeros but for a sparse substitution of vertex 1 and 2.
std::string SparseTriangle(uint16_t secondIndex) {
  std::string buf;
  auto put = [&](const void* p, size_t n) { buf.append(static_cast<const char*>(p), n); };
  const uint16_t idx[2] = {1, secondIndex};
  const float val[6] = {1, 0, 0, 0, 1, 0};
  put(idx, 4);
  put(val, 24);
  return R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],
    "meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
    "buffers":[{"uri":"data:application/octet-stream;base64,)" + Base64(buf) + R"(","byteLength":28}],
    "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":4},{"buffer":0,"byteOffset":4,"byteLength":24}],
    "accessors":[{"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0],
      "sparse":{"count":2,"indices":{"bufferView":0,"componentType":5123},"values":{"bufferView":1}}}]})";
}

TEST_F(GltfTest, SparseAccessors) {
  auto asset = GltfAsset::LoadFromMemory(SparseTriangle(2), "sparse");
  const auto& v = asset->meshes.at(0)->vertices();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], Vec3(0, 0, 0));
  EXPECT_EQ(v[1], Vec3(-1, 0, 0));  // mirrored x
  EXPECT_EQ(v[2], Vec3(0, 1, 0));
  EXPECT_THROW(GltfAsset::LoadFromMemory(SparseTriangle(7), "sparse"), GltfError);
}

// A triangle: 3 positions (bytes 0-35), 3 float joints (36-83, the first of them 1e30) and 3
// weights (84-131) in one buffer; view 0 covers the positions, view 1 the joints, view 2 the
// weights. Only the positions are used until a case adds more.
nlohmann::json TriangleDoc() {
  std::string buf;
  auto put = [&](std::initializer_list<float> v) { for (float f : v) buf.append(reinterpret_cast<const char*>(&f), 4); };
  put({0, 0, 0, 1, 0, 0, 0, 1, 0});
  put({1e30f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  put({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
  return nlohmann::json::parse(R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],
    "meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
    "buffers":[{"uri":"data:application/octet-stream;base64,)" + Base64(buf) + R"(","byteLength":132}],
    "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":48},
                   {"buffer":0,"byteOffset":84,"byteLength":48}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},
                 {"bufferView":1,"componentType":5126,"count":3,"type":"VEC4"},
                 {"bufferView":2,"componentType":5126,"count":3,"type":"VEC4"}]})");
}

// A PNG header (the decoder reads no further for its size) of an image of w x h pixels.
std::string PngHeader(uint32_t w, uint32_t h) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((v >> shift) & 0xFF));
  png.append("\x08\x06\0\0\0", 5);
  png.append(4, '\0');  // CRC, not checked
  return png;
}

// A PNG chunk: length, type, data and a CRC (stb does not check it).
std::string PngChunk(const char* type, const std::string& data) {
  std::string chunk;
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<char>((data.size() >> shift) & 0xFF));
  return chunk + type + data + std::string(4, '\0');
}
// A 1 x 1 RGBA PNG with its image data in the given chunks (the zlib stream of one red pixel,
// split where the caller likes).
std::string OnePixelPng(const std::vector<std::string>& imageData) {
  std::string png = PngHeader(1, 1);
  for (const std::string& d : imageData) png += PngChunk("IDAT", d);
  return png + PngChunk("IEND", "");
}
const std::string kRedPixelZlib("\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x00\x05\x00\x01\xff", 13);

TEST_F(GltfTest, AnImageIsDecodedOnlyWhenItsPngChunksHold) {
  auto withImage = [](const std::string& png) {
    nlohmann::json doc = TriangleDoc();
    doc["images"] = {{{"uri", "data:image/png;base64," + Base64(png)}}};
    return doc.dump();
  };
  std::shared_ptr<GltfAsset> fine;
  ASSERT_NO_THROW(fine = GltfAsset::LoadFromMemory(withImage(OnePixelPng({kRedPixelZlib})), "pixel"));
  ASSERT_NO_THROW(GltfAsset::LoadFromMemory(withImage(OnePixelPng({kRedPixelZlib.substr(0, 5), kRedPixelZlib.substr(5)})), "split"))
      << "image data may come in several chunks";
  const std::string whole = OnePixelPng({kRedPixelZlib});
  struct Case {
    const char* what;
    std::string png;
    const char* error;
  } cases[] = {
      {"an empty first image data chunk", OnePixelPng({"", kRedPixelZlib}), "empty image data chunk"},
      {"a chunk longer than the file", whole.substr(0, 33 + 12 + 5), "cut off inside a chunk"},
      {"no end chunk", whole.substr(0, whole.size() - 12), "cut off before its end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      GltfAsset::LoadFromMemory(withImage(c.png), "pixel");
      ADD_FAILURE() << "loaded";
    } catch (const GltfError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("image 0 ") + "is a PNG"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

// Files that lie about their sizes so that a plain bounds check wraps around, or that hand
// tinygltf or the image codec bytes outside the file, are refused with a clear error.
TEST_F(GltfTest, SizesThatWrapOrPointOutsideTheFileAreRefused) {
  const uint64_t wrapsTwelve = (uint64_t{1} << 62) + 1;  // 12 * (count - 1) wraps to 0
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> edit;
    const char* error;
  } cases[] = {
      {"an accessor count whose last element wraps", [&](auto& d) { d["accessors"][0]["count"] = wrapsTwelve; }, "reads past the end"},
      {"a buffer view whose end wraps",
       [](auto& d) { d["bufferViews"][0]["byteOffset"] = ~uint64_t{0} - 7; d["bufferViews"][0]["byteLength"] = 44; },
       "reads past the end"},
      {"a sparse accessor over a buffer view whose end wraps",
       [](auto& d) {
         d["bufferViews"][1]["byteOffset"] = ~uint64_t{0} - 7;
         d["accessors"][0]["sparse"] = {{"count", 1}, {"indices", {{"bufferView", 1}, {"componentType", 5123}}},
                                        {"values", {{"bufferView", 0}}}};
       },
       "reads past the end"},
      {"a float joint index far out of range",
       [](auto& d) { d["meshes"][0]["primitives"][0]["attributes"].update({{"JOINTS_0", 1}, {"WEIGHTS_0", 2}}); },
       "joint index out of range"},
      {"an image whose buffer view runs past its buffer",
       [](auto& d) {
         d["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", uint64_t{1} << 40}, {"byteLength", 100}});
         d["images"] = {{{"bufferView", 3}, {"mimeType", "image/png"}}};
       },
       "past the end of its buffer"},
      {"an image too large to hold",
       [](auto& d) { d["images"] = {{{"uri", "data:image/png;base64," + Base64(PngHeader(12000, 12000))}}}; },
       "too large"},
  };
  ASSERT_NO_THROW(GltfAsset::LoadFromMemory(TriangleDoc().dump(), "triangle"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json doc = TriangleDoc();
    c.edit(doc);
    try {
      GltfAsset::LoadFromMemory(doc.dump(), "triangle");
      ADD_FAILURE() << "loaded";
    } catch (const GltfError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
  }
}

// Runs `f` on a thread with a call stack of `bytes`.
void OnSmallStack(size_t bytes, std::function<void()> f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t t;
  auto run = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, &f), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// A chain of nodes, each the only child of the one before, as deep as the file is long: loading,
// building, destroying and refusing it (when it closes into a cycle) take no call stack to speak
// of. The chain is 50 000 deep and the thread has 1 MiB of stack: a recursive walk needs more.
TEST_F(GltfTest, DeepNodeChainsNeedNoCallStack) {
  constexpr int kDepth = 50000;
  auto chain = [&](bool closed) {
    std::string nodes;
    for (int i = 0; i < kDepth; ++i) {
      const int child = i + 1 < kDepth ? i + 1 : (closed ? 0 : -1);
      nodes += i ? "," : "";
      nodes += child >= 0 ? "{\"children\":[" + std::to_string(child) + "]}" : "{}";
    }
    return R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[)" + std::string(closed ? "1" : "0") + R"(]}],"nodes":[)" + nodes + "]}";
  };
  OnSmallStack(size_t{1} << 20, [&] {
    World w(Options());
    Node* root = GltfAsset::LoadFromMemory(chain(false), "chain")->Instantiate(w);
    int depth = 0;
    for (Node* n = root; n->childCount() == 1; n = n->GetChild(0)) ++depth;
    EXPECT_EQ(depth, kDepth);
    w.Destroy(root);
    w.Step(0.01f);
    EXPECT_EQ(w.FindNode("Node_0"), nullptr);
    // A second copy goes with the world.
    GltfAsset::LoadFromMemory(chain(false), "chain")->Instantiate(w);
    try {
      GltfAsset::LoadFromMemory(chain(true), "cycle");
      ADD_FAILURE() << "a cycle loaded";
    } catch (const GltfError& e) {
      EXPECT_NE(std::string(e.what()).find("cycle"), std::string::npos) << e.what();
    }
  });
}

// Every glTF file of the test models either loads or fails with GltfError.
TEST_F(GltfTest, NoTestModelCrashesTheImporter) {
  int loaded = 0, refused = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kModels)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".gltf" && ext != ".glb") continue;
    try {
      auto asset = GltfAsset::Load(entry.path());
      asset->Instantiate(world);
      ++loaded;
    } catch (const GltfError&) {
      ++refused;
    }
  }
  EXPECT_GT(loaded, 20);
  EXPECT_GT(refused, 3);
}

TEST_F(GltfTest, ExportedTreesImportBackTheSame) {
  Node* root = ImportGltf(world, kBox);
  auto* src = root->GetComponentInChildren<MeshRenderer>();
  src->material()->shader = "Gildrave/Piece";
  Node* extra = world.CreateNode("Extra", root);
  extra->SetLocalPosition(Vec3(1, 2, 3));
  extra->SetLocalRotation(Euler(10, 20, 30));
  extra->SetLocalScale(Vec3(2, 1, 1));
  for (const char* file : {"box.glb", "box.gltf"}) {
    ExportGltf(*root, tmp / file);
    Node* back = ImportGltf(world, tmp / file);
    // The exported root is the file's root node, below the import's own root.
    Node* top = back->GetChild(0);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->name, root->name);
    Node* e = top->Find("Extra");
    ASSERT_TRUE(e);
    EXPECT_NEAR(glm::distance(e->localPosition(), Vec3(1, 2, 3)), 0.f, 1e-5f);
    EXPECT_NEAR(Angle(e->localRotation(), Euler(10, 20, 30)), 0.f, 0.01f);
    auto* f0 = src->node().GetComponent<MeshFilter>();
    auto* f1 = back->GetComponentInChildren<MeshFilter>();
    ASSERT_TRUE(f1);
    ASSERT_EQ(f1->mesh->vertexCount(), f0->mesh->vertexCount());
    EXPECT_EQ(f1->mesh->GetTriangles(0), f0->mesh->GetTriangles(0));
    for (int i = 0; i < f0->mesh->vertexCount(); ++i) {
      EXPECT_NEAR(glm::distance(f1->mesh->vertices()[i], f0->mesh->vertices()[i]), 0.f, 1e-6f);
      EXPECT_NEAR(glm::distance(f1->mesh->uv(0)[i], f0->mesh->uv(0)[i]), 0.f, 1e-6f);
    }
    auto* r1 = f1->node().GetComponent<MeshRenderer>();
    EXPECT_EQ(r1->material()->shader, "Gildrave/Piece");
    EXPECT_EQ(r1->material()->GetVector(Material::kColor), src->material()->GetVector(Material::kColor));
    TexturePtr t0 = src->material()->GetTexture(Material::kMainTex), t1 = r1->material()->GetTexture(Material::kMainTex);
    ASSERT_TRUE(t1);
    EXPECT_EQ(t1->width, t0->width);
    EXPECT_EQ(t1->pixels, t0->pixels);
  }
  // Exporting where no file can be written is an error, not a crash.
  EXPECT_THROW(ExportGltf(*root, tmp / "missing-folder" / "x.glb"), GltfError);
}

}  // namespace
}  // namespace engine
