// The GL renderer, drawn offscreen and read back. The checks are about what must be on screen
// (coverage, movement, blending, glyph ink), not pixel-exact images, which differ across drivers.
#include "app/puzzle_container.h"
#include "interaction/pull_beam.h"
#include "platform/assets/gltf_import.h"
#include "platform/desktop/desktop_platform.h"
#include "platform/gl/font_atlas.h"
#include "platform/gl/gl_render_backend.h"
#include "platform/gl/gl_resources.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/text/label.h"
#include "platform/textures/ktx2.h"
#include "platform/vr/camera_rig.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "slicing/cut_generator.h"
#include "store/db_util.h"
#include "support/program_command.h"
#include "support/temp_dir.h"
#include "support/quiet_world.h"
#include "support/test_models.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

using namespace engine;

constexpr int kW = 320, kH = 240;

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  Vec4 at(int x, int y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return Vec4(p[0], p[1], p[2], p[3]) / 255.f;
  }
};

// Pixels that differ by more than `tolerance` in some channel.
int Differing(const Image& a, const Image& b, float tolerance = 0.04f) {
  int n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      Vec4 d = glm::abs(a.at(x, y) - b.at(x, y));
      if (std::max({d.r, d.g, d.b}) > tolerance) ++n;
    }
  return n;
}

// The mean position of the pixels that differ.
Vec2 CentreOfDifference(const Image& a, const Image& b) {
  Vec2 sum(0.f);
  int n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      Vec4 d = glm::abs(a.at(x, y) - b.at(x, y));
      if (std::max({d.r, d.g, d.b}) > 0.04f) sum += Vec2(x, y), ++n;
    }
  return n ? sum / static_cast<float>(n) : Vec2(-1.f);
}

// A world drawn offscreen; tests skip when this machine cannot make a GL context (or has no GPU).
class GlWorld {
 public:
  explicit GlWorld(World& w, int width = kW, int height = kH) : world(w) {
    // An emulated processor has no GPU of its own: the GL tests run in the native build.
    if (const std::string emulator = gildrave::testing::EmulatorName(); !emulator.empty()) {
      error = "the tests run under " + emulator + ", which has no GPU";
      return;
    }
    // Mesa's software rasteriser: two threads, so that test programs side by side share the CPUs.
    setenv("LP_NUM_THREADS", "2", 0);
    DesktopOptions o;
    o.surface = DesktopOptions::Surface::Offscreen;
    o.width = width;
    o.height = height;
    o.audio = false;
    o.hands = false;
    o.controlsKey = false;
    platform = DesktopPlatform::Open(world, o, &error);
  }
  Image Frame() {
    world.Step(1.f / 90.f);
    return Image{platform->renderer().width(), platform->renderer().height(), platform->renderer().ReadPixels()};
  }
  gl::GlRenderBackend& renderer() { return platform->renderer(); }
  World& world;
  DesktopPlatform* platform = nullptr;
  std::string error;
};

#define SKIP_WITHOUT_GL(gl)                                                   \
  if (!(gl).platform) GTEST_SKIP() << "no OpenGL ES 3.0 context: " << (gl).error

WorldOptions Quiet() { return gildrave::testing::QuietWorldOptions(2); }

MeshPtr Quad(float size) {
  auto m = std::make_shared<Mesh>("quad");
  float h = size / 2;
  m->SetVertices({{-h, -h, 0}, {h, -h, 0}, {-h, h, 0}, {h, h, 0}});
  m->SetNormals({{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}});
  m->SetUVs(0, {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  m->SetSubMeshCount(1);
  m->SetTriangles({0, 2, 1, 2, 3, 1}, 0);
  return m;
}

MaterialPtr Colour(const Vec4& c, int queue = 2000) {
  auto m = std::make_shared<Material>();
  m->SetColor(Material::kColor, c);
  m->renderQueue = queue;
  return m;
}

Node* Camera0(World& w) {
  Node* cam = w.CreateNode("MainCamera");
  cam->tag = "MainCamera";
  cam->AddComponent<Camera>()->fieldOfView = 60.f;
  return cam;
}

Node* Show(World& w, const std::string& name, MeshPtr mesh, MaterialPtr mat, const Vec3& at) {
  Node* n = w.CreateNode(name);
  n->SetPosition(at);
  n->AddComponent<MeshFilter>()->mesh = std::move(mesh);
  n->AddComponent<MeshRenderer>()->SetMaterial(std::move(mat));
  return n;
}

// ------------------------------------------------------------------------------ the puzzle

// The engine model cut into pieces and laid out, with a camera far enough off to see them all.
struct LaidOutEngine {
  gildrave::testing::TempDir dir;
  std::unique_ptr<gildrave::HeadlessPuzzle> puzzle;
  std::unique_ptr<GlWorld> gl;
  Node* camera = nullptr;
  std::string skip;  // why the test cannot run here
  LaidOutEngine() {
    gildrave::HeadlessPuzzle::Options o;
    o.model = gildrave::testing::kEngineModel;
    if (!std::filesystem::exists(o.model)) {
      skip = "assimp-testmodels is not installed";
      return;
    }
    o.maxEdgeLength = 40.f;
    o.dataFolder = dir.path();
    o.workerThreads = 2;
    {
      gildrave::HeadlessPuzzle::Options probe = o;
      gildrave::HeadlessPuzzle p(probe);
      gildrave::DBUtil::Write(gildrave::GenerateCut(RendererBounds(p.model(), p.model()), 8, 5, "gl"),
                              dir.path() / "cut.json");
    }
    o.cutDataPath = (dir.path() / "cut.json").string();
    puzzle = std::make_unique<gildrave::HeadlessPuzzle>(o);
    gl = std::make_unique<GlWorld>(puzzle->world());
    if (!gl->platform) {
      skip = "no OpenGL ES 3.0 context: " + gl->error;
      return;
    }
    if (!puzzle->StepUntilDone()) {
      skip = "the puzzle did not finish loading";
      return;
    }
    // The model is about 750 units across and is not scaled down here.
    Bounds b = RendererBounds(puzzle->pieceContainer(), puzzle->pieceContainer());
    camera = CameraRig::MainCameraNode(puzzle->world());
    const float diagonal = glm::length(b.size());
    camera->GetComponent<Camera>()->farClip = diagonal * 10.f;
    camera->SetPosition(b.center + Vec3(0.f, 0.2f, -0.55f) * diagonal);
    camera->SetRotation(LookRotation(glm::normalize(b.center - camera->position())));
  }
  // The piece nearest the middle of the view.
  gildrave::PuzzlePiece* Nearest() const {
    gildrave::PuzzlePiece* nearest = nullptr;
    float best = 1e9f;
    for (auto& r : puzzle->pieceManager().puzzleTree()->pieceInfos) {
      Vec3 to = glm::normalize(r->puzzlePiece->node().position() - camera->position());
      float off = 1.f - glm::dot(to, camera->forward());
      if (off < best) best = off, nearest = r->puzzlePiece.get();
    }
    return nearest;
  }
};

TEST(GlPuzzle, LaidOutEnginePiecesCoverTheViewAndDifferFromTheSkyAndHighlightChangesThem) {
  LaidOutEngine engine;
  if (!engine.skip.empty()) GTEST_SKIP() << engine.skip;
  gildrave::HeadlessPuzzle& p = *engine.puzzle;
  GlWorld& gl = *engine.gl;
  auto& records = p.pieceManager().puzzleTree()->pieceInfos;
  ASSERT_GE(records.size(), 4u);
  Image withPieces = gl.Frame();
  EXPECT_GT(gl.renderer().lastStats().drawCalls, static_cast<int>(records.size()) / 2);
  p.pieceContainer().SetActive(false);
  Image sky = gl.Frame();
  if (const char* dump = std::getenv("GILDRAVE_GL_TEST_DUMP")) {
    gl::WritePngFile(std::string(dump) + "/pieces.png", withPieces.width, withPieces.height, withPieces.rgba);
    gl::WritePngFile(std::string(dump) + "/sky.png", sky.width, sky.height, sky.rgba);
  }
  p.pieceContainer().SetActive(true);
  const float share = static_cast<float>(Differing(withPieces, sky)) / (kW * kH);
  EXPECT_GT(share, 0.03f) << "the pieces fill a visible part of the view";
  EXPECT_LT(share, 0.95f) << "and the sky shows around them";

  // The piece nearest the middle of the view, highlighted, changes its pixels.
  gildrave::PuzzlePiece* nearest = engine.Nearest();
  Image before = gl.Frame();
  nearest->SetHighlighted(true);
  Image highlighted = gl.Frame();
  EXPECT_GT(Differing(before, highlighted), 30);
  nearest->SetHighlighted(false);
  EXPECT_LT(Differing(before, gl.Frame()), 5) << "clearing the highlight restores the piece";
}

// Frames enough for a set of surfaces that has stayed the same to be drawn as a batch.
constexpr int kBatchSettleFrames = 40;

// The picture drawn with batches and then with every surface alone, and the batched frame's stats.
struct BatchedAndAlone {
  Image batched, alone;
  gl::FrameStats batchedStats;
};
BatchedAndAlone DrawBatchedAndAlone(GlWorld& gl) {
  BatchedAndAlone out;
  gl.renderer().SetBatching(true);
  gl.world.StepFrames(kBatchSettleFrames);
  out.batched = gl.Frame();
  out.batchedStats = gl.renderer().lastStats();
  gl.renderer().SetBatching(false);
  out.alone = gl.Frame();
  gl.renderer().SetBatching(true);
  return out;
}

TEST(GlPuzzle, EnginePiecesAreDrawnInBatchesThatLookAsTheyDoDrawnAlone) {
  LaidOutEngine engine;
  if (!engine.skip.empty()) GTEST_SKIP() << engine.skip;
  GlWorld& gl = *engine.gl;
  const int pieces = static_cast<int>(engine.puzzle->pieceManager().puzzleTree()->pieceInfos.size());
  BatchedAndAlone laidOut = DrawBatchedAndAlone(gl);
  const gl::FrameStats alone = gl.renderer().lastStats();
  EXPECT_GT(laidOut.batchedStats.batchDrawCalls, 0);
  EXPECT_GE(alone.drawCalls, pieces) << "alone, each piece is a call (or more: one per material)";
  EXPECT_LT(laidOut.batchedStats.drawCalls, alone.drawCalls / 2) << "the pieces that share a material share calls";
  if (const char* dump = std::getenv("GILDRAVE_GL_TEST_DUMP")) {
    gl::WritePngFile(std::string(dump) + "/batched.png", kW, kH, laidOut.batched.rgba);
    gl::WritePngFile(std::string(dump) + "/alone.png", kW, kH, laidOut.alone.rgba);
  }
  // The same picture, but where the engine's own parts lie on each other: there the one drawn
  // last shows, and the batches keep each renderer's sub-meshes in their order, not every part's
  // (GlRender.BatchedSurfacesFollow... checks a scene without such ties to the pixel).
  const int ties = kW * kH / 2000;
  EXPECT_LE(Differing(laidOut.batched, laidOut.alone, 0.f), ties);

  // A highlighted piece that moves, and one hidden: the batch follows, pixel for pixel.
  gildrave::PuzzlePiece* nearest = engine.Nearest();
  nearest->SetHighlighted(true);
  nearest->node().Translate(Vec3(0.f, 40.f, 0.f));
  BatchedAndAlone moved = DrawBatchedAndAlone(gl);
  EXPECT_GT(Differing(laidOut.batched, moved.batched), 30) << "the highlight and the move show";
  EXPECT_LE(Differing(moved.batched, moved.alone, 0.f), ties);
  nearest->SetHighlighted(false);
  for (auto* r : nearest->node().GetComponentsInChildren<MeshRenderer>()) r->visible = false;
  BatchedAndAlone hidden = DrawBatchedAndAlone(gl);
  EXPECT_GT(Differing(moved.batched, hidden.batched), 30) << "the hidden piece is gone";
  EXPECT_LE(Differing(hidden.batched, hidden.alone, 0.f), ties);
}

// ------------------------------------------------------------------------------ synthetic scenes

TEST(GlRender, SkinnedVerticesFollowTheirPieceMatrixNotTheirNode) {
  World w(Quiet());
  GlWorld gl(w);
  SKIP_WITHOUT_GL(gl);
  Camera0(w);
  auto mat = Colour(Vec4(0.9f, 0.2f, 0.1f, 1.f));
  mat->EnableKeyword("GILDRAVE_PIECE_SKINNING");
  mat->SetFloat("_Gildrave_Piece_Skinning", 1.f);
  // The node stands far off to the side: only the matrix of piece 3 places the vertices.
  MeshPtr quad = Quad(0.5f);
  quad->SetMatrixRows({3, 3, 3, 3});
  Show(w, "Skinned", quad, mat, Vec3(50.f, 0.f, 0.f));
  auto& render = w.RequireSystem<RenderSystem>();
  std::vector<Mat4> matrices(200, Mat4(1.f));
  auto place = [&](float x) {
    matrices[3] = TRS(Vec3(x, 0.f, 3.f), QuatIdentity(), Vec3(1.f));
    render.SetGlobalMatrixArray("_GildravePieceMatrices", matrices);
  };
  place(100.f);
  Image empty = gl.Frame();
  place(-0.6f);
  Vec2 left = CentreOfDifference(empty, gl.Frame());
  place(0.6f);
  Vec2 right = CentreOfDifference(empty, gl.Frame());
  ASSERT_GE(left.x, 0.f) << "the skinned quad is drawn where its matrix puts it";
  ASSERT_GE(right.x, 0.f);
  EXPECT_GT(right.x - left.x, kW * 0.2f) << "moving the matrix moves the piece on screen";
  EXPECT_NEAR(left.y, right.y, 2.f);
}

TEST(GlRender, EachGltfMaterialInputChangesTheLitSurface) {
  // One lit quad facing the camera, drawn plain and then with one material input changed.
  auto solid = [](uint8_t r, uint8_t g, uint8_t b) {
    auto t = std::make_shared<Texture>();
    t->width = t->height = 2;
    for (int i = 0; i < 4; ++i) t->pixels.insert(t->pixels.end(), {r, g, b, 255});
    return t;
  };
  struct Case {
    const char* what;
    std::function<void(Material&, Mesh&)> change;
    std::function<bool(const Vec4& plain, const Vec4& changed)> holds;
  } cases[] = {
      {"vertex colours multiply the base colour",
       [](Material&, Mesh& m) { m.SetColors(std::vector<Vec4>(4, Vec4(1.f, 0.1f, 0.1f, 1.f))); },
       [](const Vec4& a, const Vec4& b) { return b.g < a.g * 0.6f && b.r > a.g * 0.6f; }},
      {"a normal map turns the surface towards the light above",
       [&](Material& mat, Mesh&) { mat.SetTexture("_BumpMap", solid(128, 250, 140)); },
       [](const Vec4& a, const Vec4& b) { return glm::length(Vec3(a - b)) > 0.05f; }},
      {"a metal takes its colour from the base colour, not from diffuse light",
       [](Material& mat, Mesh&) { mat.SetFloat("_Metallic", 1.f); },
       [](const Vec4& a, const Vec4& b) { return glm::length(Vec3(a - b)) > 0.05f; }},
      {"the metallic-roughness map scales the factors",
       [&](Material& mat, Mesh&) {
         mat.SetFloat("_Metallic", 1.f);
         mat.SetTexture("_MetallicRoughnessMap", solid(0, 255, 0));  // metallic 0 in blue
       },
       [](const Vec4& a, const Vec4& b) { return glm::length(Vec3(a - b)) < 0.03f; }},
      {"emission adds its colour times its map, whatever the light",
       [&](Material& mat, Mesh&) {
         mat.SetColor(Material::kEmissionColor, Vec4(0.f, 1.f, 0.f, 1.f));
         mat.SetTexture(Material::kEmissionMap, solid(255, 255, 255));
       },
       [](const Vec4& a, const Vec4& b) { return b.g > a.g + 0.1f && std::abs(b.r - a.r) < 0.03f; }},
      {"an emission colour without a map glows alone",
       [&](Material& mat, Mesh&) { mat.SetColor(Material::kEmissionColor, Vec4(0.f, 0.f, 1.f, 1.f)); },
       [](const Vec4& a, const Vec4& b) { return b.b > a.b + 0.1f; }},
      {"an occlusion map darkens the ambient light by its strength",
       [&](Material& mat, Mesh&) {
         mat.SetTexture(Material::kOcclusionMap, solid(0, 255, 255));  // occluded in red
         mat.SetFloat(Material::kOcclusionStrength, 1.f);
       },
       [](const Vec4& a, const Vec4& b) { return b.r < a.r - 0.01f; }},
      {"unlit shows the base colour as it is, whatever the light",
       [](Material& mat, Mesh&) { mat.SetFloat(Material::kUnlit, 1.f); },
       [](const Vec4& a, const Vec4& b) {
         const float encoded = std::pow(0.8f, 1.f / 2.2f);
         return std::abs(b.r - encoded) < 0.02f && std::abs(b.g - encoded) < 0.02f && glm::length(Vec3(a - b)) > 0.02f;
       }},
      {"the base colour texture is read in sRGB and multiplies the factor",
       [&](Material& mat, Mesh&) { mat.SetTexture(Material::kMainTex, solid(0, 0, 255)); },
       [](const Vec4& a, const Vec4& b) { return b.r < a.r * 0.3f && b.b > 0.1f; }},
  };
  auto draw = [](const std::function<void(Material&, Mesh&)>& change) {
    World w(Quiet());
    GlWorld gl(w);
    if (!gl.platform) return Vec4(-1.f);
    Camera0(w);
    MeshPtr mesh = Quad(1.f);
    mesh->RecalculateTangents();
    auto mat = Colour(Vec4(0.8f, 0.8f, 0.8f, 1.f));
    if (change) change(*mat, *mesh);
    Show(w, "Surface", mesh, mat, Vec3(0.f, 0.f, 2.f));
    return gl.Frame().at(kW / 2, kH / 2);
  };
  const Vec4 plain = draw(nullptr);
  if (plain.r < 0.f) GTEST_SKIP() << "no OpenGL ES 3.0 context";
  for (const Case& c : cases) EXPECT_TRUE(c.holds(plain, draw(c.change))) << c.what;
}

// A quad whose maps show four colours, one per quarter (bottom left red, bottom right green, top
// left blue, top right yellow), read back at the middle of each quarter on the screen: each map
// reads the channel it names through its own transform.
TEST(GlRender, EachMapReadsItsOwnTextureChannelThroughItsTransform) {
  auto quarters = [] {
    auto t = std::make_shared<Texture>();
    t->width = t->height = 16;
    for (int y = 0; y < 16; ++y)  // bottom row first
      for (int x = 0; x < 16; ++x) {
        const bool right = x >= 8, top = y >= 8;
        const uint8_t r = top == right ? 255 : 0, g = right ? 255 : 0, b = top && !right ? 255 : 0;
        t->pixels.insert(t->pixels.end(), {r, g, b, 255});
      }
    return t;
  };
  struct Case {
    const char* what;
    const char* map;  // the map that shows the quarters
    std::function<void(Material&, const std::string& map)> set;
    const char* seen;  // bottom left, bottom right, top left, top right
    bool skinned = false;  // placed by a row of the piece matrix table, far from its node
  } cases[] = {
      {"the base colour map as it is", Material::kMainTex, nullptr, "RGBY"},
      {"channel 1 (mirrored left to right)", Material::kMainTex,
       [](Material& m, const std::string& map) { m.SetFloat(map + "_TexCoord", 1.f); }, "GRYB"},
      {"an offset along u", Material::kMainTex,
       [](Material& m, const std::string& map) { m.SetVector(map + "_ST", Vec4(1.f, 1.f, 0.5f, 0.f)); }, "GRYB"},
      {"an offset along v (the file's v runs down)", Material::kMainTex,
       [](Material& m, const std::string& map) { m.SetVector(map + "_ST", Vec4(1.f, 1.f, 0.f, 0.5f)); }, "BYRG"},
      {"a scale that shows the left half only", Material::kMainTex,
       [](Material& m, const std::string& map) { m.SetVector(map + "_ST", Vec4(0.5f, 1.f, 0.f, 0.f)); }, "RRBB"},
      {"half a turn", Material::kMainTex,
       [](Material& m, const std::string& map) { m.SetFloat(map + "_Rotation", 3.14159265f); }, "YBGR"},
      {"channel 1 through an offset that undoes its mirror", Material::kMainTex,
       [](Material& m, const std::string& map) {
         m.SetFloat(map + "_TexCoord", 1.f);
         m.SetVector(map + "_ST", Vec4(1.f, 1.f, 0.5f, 0.f));
       },
       "RGBY"},
      {"the emission map from channel 1 while the base colour map reads channel 0", Material::kEmissionMap,
       [](Material& m, const std::string& map) { m.SetFloat(map + "_TexCoord", 1.f); }, "GRYB"},
      {"a skinned piece reads channel 1 too", Material::kMainTex,
       [](Material& m, const std::string& map) { m.SetFloat(map + "_TexCoord", 1.f); }, "GRYB", true},
  };
  auto draw = [&](const Case& c) -> std::string {
    World w(Quiet());
    GlWorld gl(w);
    if (!gl.platform) return "";
    Camera0(w);
    MeshPtr mesh = Quad(1.f);
    mesh->SetUVs(1, {{1, 0}, {0, 0}, {1, 1}, {0, 1}});
    auto mat = std::make_shared<Material>();
    if (c.map == std::string(Material::kMainTex)) {
      mat->SetColor(Material::kColor, Vec4(1.f));
      mat->SetFloat(Material::kUnlit, 1.f);
    } else {  // a black surface that only glows
      mat->SetColor(Material::kColor, Vec4(0.f, 0.f, 0.f, 1.f));
      mat->SetColor(Material::kEmissionColor, Vec4(1.f));
      mat->SetTexture(Material::kMainTex, quarters());
    }
    mat->SetTexture(c.map, quarters());
    if (c.set) c.set(*mat, c.map);
    Vec3 at(0.f, 0.f, 2.f);
    if (c.skinned) {
      mat->EnableKeyword("GILDRAVE_PIECE_SKINNING");
      mat->SetFloat("_Gildrave_Piece_Skinning", 1.f);
      mesh->SetMatrixRows({5, 5, 5, 5});
      std::vector<Mat4> matrices(200, Mat4(1.f));
      matrices[5] = TRS(at, QuatIdentity(), Vec3(1.f));
      w.RequireSystem<RenderSystem>().SetGlobalMatrixArray("_GildravePieceMatrices", matrices);
      at = Vec3(50.f, 0.f, 0.f);
    }
    Show(w, "Quarters", mesh, mat, at);
    const Image image = gl.Frame();
    std::string seen;
    for (auto [dx, dy] : {std::pair{-20, 20}, {20, 20}, {-20, -20}, {20, -20}}) {  // rows top first
      const Vec4 p = image.at(kW / 2 + dx, kH / 2 + dy);
      const bool r = p.r > 0.5f, g = p.g > 0.5f, b = p.b > 0.5f;
      seen += r && g && !b ? 'Y' : r && !g && !b ? 'R' : g && !r && !b ? 'G' : b && !r && !g ? 'B' : '?';
    }
    return seen;
  };
  if (draw(cases[0]).empty()) GTEST_SKIP() << "no OpenGL ES 3.0 context";
  for (const Case& c : cases) EXPECT_EQ(draw(c), c.seen) << c.what;
}

// The sample model of texture transforms: quads whose texture coordinates only show the right
// picture when the offset, rotation and scale of each map are applied, with markers where the
// arrow of a rotated or scaled texture must point (green), where it points when the transform is
// ignored (yellow) and where it points when the rotation turns the wrong way (red).
TEST(GlRender, TheTextureTransformSampleModelShowsItsCorrectPictures) {
  const std::filesystem::path model = gildrave::testing::kGltfModels / "textureTransform/TextureTransformTest.gltf";
  if (!std::filesystem::exists(model)) GTEST_SKIP() << model << " is missing (package assimp-testmodels)";
  constexpr int kWidth = 640, kHeight = 480;
  World w(Quiet());
  GlWorld gl(w, kWidth, kHeight);
  SKIP_WITHOUT_GL(gl);
  Node* cam = Camera0(w);
  // The file's front (+z) faces the camera.
  cam->SetPose(Vec3(0.f, 0.f, 3.2f), Euler(Vec3(0.f, 180.f, 0.f)));
  Node* root = GltfAsset::Load(model)->Instantiate(w);
  const Image image = gl.Frame();
  const Mat4 viewProj = RenderView::Of(*cam->GetComponent<Camera>(), ViewTarget::Screen, {kWidth, kHeight}).ViewProjection();
  auto pixelOf = [&](const Vec3& p) {
    const Vec4 c = viewProj * Vec4(p, 1.f);
    return Vec2((c.x / c.w + 1.f) * 0.5f * kWidth, (1.f - c.y / c.w) * 0.5f * kHeight);
  };
  const float pixelsPerUnit = glm::distance(pixelOf(Vec3(0.f)), pixelOf(Vec3(1.f, 0.f, 0.f)));
  auto centreOf = [&](const char* name) {
    Node* n = root->FindDeep(name);
    EXPECT_NE(n, nullptr) << name;
    return n ? pixelOf(n->position()) : Vec2(0.f);
  };

  // The offsets: each quad of the top row shows the part of the picture its offset moves to, in
  // place of the yellow part its coordinates alone show. Colours are read near a quad's top left
  // corner on the screen, away from the tick.
  auto channels = [](const Vec4& c) {
    const float top = std::max({c.r, c.g, c.b});
    return std::string(c.r > top * 0.6f ? "r" : "") + (c.g > top * 0.6f ? "g" : "") + (c.b > top * 0.6f ? "b" : "");
  };
  for (auto [name, expected] : {std::pair{"Offset U", "g"}, {"Offset V", "b"}, {"Offset UV", "gb"}}) {
    const Vec2 at = centreOf(name) - Vec2(0.35f * pixelsPerUnit);
    EXPECT_EQ(channels(image.at(static_cast<int>(at.x), static_cast<int>(at.y))), expected) << name;
  }
  // Rotation and scale: the arrow's tip touches the green marker of its quad and no other.
  auto darkAround = [&](const char* name, float markerSize) {
    const Vec2 c = centreOf(name);
    const int reach = static_cast<int>((markerSize * 0.5f + 0.12f) * pixelsPerUnit);
    int dark = 0;
    for (int y = static_cast<int>(c.y) - reach; y <= static_cast<int>(c.y) + reach; ++y)
      for (int x = static_cast<int>(c.x) - reach; x <= static_cast<int>(c.x) + reach; ++x) {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
        const Vec4 p = image.at(x, y);
        if (std::max({p.r, p.g, p.b}) < 0.2f) ++dark;
      }
    return dark;
  };
  EXPECT_GT(darkAround("Rotation - Correct", 0.15f), 3) << "the rotated arrow points at its green marker";
  EXPECT_EQ(darkAround("Rotation - Not Supported", 0.15f), 0) << "the arrow is turned";
  EXPECT_EQ(darkAround("Rotation - Error", 0.15f), 0) << "the arrow is turned the right way";
  EXPECT_GT(darkAround("Scale - Correct", 0.1f), 3) << "the scaled arrow points at its green marker";
  EXPECT_EQ(darkAround("Scale - Not Supported", 0.15f), 0) << "the arrow is scaled, and clamped at its edge";
  EXPECT_GT(darkAround("All - Correct", 0.1f), 3) << "offset, rotation and scale together";
  if (const char* dump = std::getenv("GILDRAVE_DUMP_PNG")) gl::WritePngFile(dump, image.width, image.height, image.rgba);
}

TEST(GlRender, ThePieceAboveCastsItsShadowOnTheFloorBelow) {
  double brightness[2] = {0, 0};
  for (int shadows = 0; shadows < 2; ++shadows) {
    World w(Quiet());
    GlWorld gl(w);
    SKIP_WITHOUT_GL(gl);
    Node* cam = Camera0(w);
    cam->SetPose(Vec3(0.f, 2.f, 0.f), Euler(45.f, 0.f, 0.f));
    Node* sun = w.CreateNode("Sun");
    sun->SetRotation(Euler(90.f, 0.f, 0.f));  // straight down
    sun->AddComponent<Light>()->shadows = shadows == 1;
    // Quads face -z: turned by -90 degrees about x they face up.
    Show(w, "Floor", Quad(6.f), Colour(Vec4(0.9f, 0.9f, 0.9f, 1.f)), Vec3(0.f, 0.f, 2.f))->SetRotation(Euler(-90.f, 0.f, 0.f));
    Show(w, "Piece", Quad(0.8f), Colour(Vec4(0.9f, 0.2f, 0.2f, 1.f)), Vec3(0.f, 1.f, 2.f))->SetRotation(Euler(-90.f, 0.f, 0.f));
    Image img = gl.Frame();
    if (const char* dump = std::getenv("GILDRAVE_GL_TEST_DUMP"))
      gl::WritePngFile(std::string(dump) + "/shadow" + std::to_string(shadows) + ".png", img.width, img.height, img.rgba);
    if (shadows) {
      EXPECT_GT(gl.renderer().lastStats().shadowDrawCalls, 0);
    }
    // The floor straight below the piece (the middle of the view).
    for (int y = kH / 2 - 8; y < kH / 2 + 8; ++y)
      for (int x = kW / 2 - 8; x < kW / 2 + 8; ++x) brightness[shadows] += glm::dot(Vec3(img.at(x, y)), Vec3(1.f / 3.f));
  }
  EXPECT_LT(brightness[1], brightness[0] * 0.8) << "the shadow darkens the floor below the piece";
}

// A masked material (alpha mode MASK) whose picture is clear on its left half: that half is not
// drawn, nor does it cast a shadow.
TEST(GlRender, AMaskedSurfaceIsCutOutWhereItsAlphaIsBelowTheCutoffAndSoIsItsShadow) {
  auto halfClear = [] {
    auto t = std::make_shared<Texture>();
    t->width = t->height = 16;
    t->hasAlpha = true;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) t->pixels.insert(t->pixels.end(), {230, 50, 50, static_cast<uint8_t>(x < 8 ? 0 : 255)});
    return t;
  };
  auto masked = [&](bool mask) {
    auto m = Colour(Vec4(1.f));
    m->SetTexture(Material::kMainTex, halfClear());
    if (mask) m->SetFloat(Material::kAlphaCutoff, 0.5f);
    return m;
  };
  // Seen from the front, against the sky.
  Vec4 seen[2][2];  // [masked][left, right]
  for (int mask = 0; mask < 2; ++mask) {
    World w(Quiet());
    GlWorld gl(w);
    SKIP_WITHOUT_GL(gl);
    Camera0(w);
    Show(w, "Masked", Quad(1.f), masked(mask == 1), Vec3(0.f, 0.f, 2.f));
    const Image img = gl.Frame();
    seen[mask][0] = img.at(kW / 2 - 25, kH / 2);
    seen[mask][1] = img.at(kW / 2 + 25, kH / 2);
  }
  EXPECT_GT(glm::length(Vec3(seen[0][0] - seen[1][0])), 0.1f) << "the clear half shows what is behind it";
  EXPECT_LT(glm::length(Vec3(seen[0][1] - seen[1][1])), 0.02f) << "the opaque half is drawn as without a mask";
  // Seen from above with the sun straight down: the floor below the clear half is lit.
  World w(Quiet());
  GlWorld gl(w);
  Node* cam = Camera0(w);
  cam->SetPose(Vec3(0.f, 2.f, 0.f), Euler(45.f, 0.f, 0.f));
  w.CreateNode("Sun")->SetRotation(Euler(90.f, 0.f, 0.f));
  w.FindNode("Sun")->AddComponent<Light>();
  Show(w, "Floor", Quad(6.f), Colour(Vec4(0.9f, 0.9f, 0.9f, 1.f)), Vec3(0.f, 0.f, 2.f))->SetRotation(Euler(-90.f, 0.f, 0.f));
  Show(w, "Masked", Quad(0.8f), masked(true), Vec3(0.f, 1.f, 2.f))->SetRotation(Euler(-90.f, 0.f, 0.f));
  const Image img = gl.Frame();
  auto brightness = [&](int x0) {
    double sum = 0.0;
    for (int y = kH / 2 - 4; y < kH / 2 + 4; ++y)
      for (int x = x0 - 4; x < x0 + 4; ++x) sum += glm::dot(Vec3(img.at(x, y)), Vec3(1.f / 3.f));
    return sum;
  };
  EXPECT_GT(brightness(kW / 2 - 15), brightness(kW / 2 + 15) * 1.25) << "only the opaque half casts a shadow";
}

TEST(GlRender, WhatTheCameraCannotSeeIsNotDrawn) {
  World w(Quiet());
  GlWorld gl(w);
  SKIP_WITHOUT_GL(gl);
  Camera0(w);
  auto mat = Colour(Vec4(0.5f, 0.5f, 0.5f, 1.f));
  Show(w, "Ahead", Quad(1.f), mat, Vec3(0.f, 0.f, 3.f));
  Show(w, "Behind", Quad(1.f), mat, Vec3(0.f, 0.f, -3.f));
  Show(w, "FarLeft", Quad(1.f), Colour(Vec4(0.5f, 0.5f, 0.5f, 0.5f), 3000), Vec3(-40.f, 0.f, 3.f));
  gl.Frame();
  EXPECT_EQ(gl.renderer().lastStats().drawCalls, 2) << "the sky and the quad ahead";
}

TEST(GlRender, BatchedSurfacesFollowMovesHidingLayersAndMaterialChangesPixelForPixel) {
  World w(Quiet());
  GlWorld gl(w);
  SKIP_WITHOUT_GL(gl);
  Node* cam = Camera0(w);
  cam->SetPose(Vec3(0.f, 2.f, -1.f), Euler(35.f, 0.f, 0.f));
  cam->GetComponent<Camera>()->cullingMask = ~LayerMask(9);
  Node* sun = w.CreateNode("Sun");
  sun->SetRotation(Euler(60.f, 30.f, 0.f));
  sun->AddComponent<Light>();
  Show(w, "Floor", Quad(8.f), Colour(Vec4(0.3f, 0.5f, 0.8f, 1.f)), Vec3(0.f, 0.f, 3.f))
      ->SetRotation(Euler(-90.f, 0.f, 0.f));
  // Tilted tiles of one material over the floor (casting shadows on it and on each other), two
  // far out of view, one on a layer the camera does not draw.
  auto shared = Colour(Vec4(0.9f, 0.6f, 0.3f, 1.f));
  std::vector<Node*> tiles;
  for (int i = 0; i < 24; ++i) {
    Vec3 at(-1.5f + 0.6f * static_cast<float>(i % 6), 0.3f + 0.05f * static_cast<float>(i % 3),
            2.f + 0.6f * static_cast<float>(i / 6));
    if (i == 5 || i == 17) at.x += 40.f;
    Node* n = Show(w, "Tile" + std::to_string(i), Quad(0.5f), shared, at);
    n->SetRotation(Euler(-60.f + 7.f * static_cast<float>(i), 15.f * static_cast<float>(i), 0.f));
    if (i == 9) n->layer = 9;
    tiles.push_back(n);
  }
  // Tiles of two sub-meshes on each other: the later one shows, batched or not (the red one over
  // the shared material, which lies over the green one).
  auto layered = [&](const std::string& name, MaterialPtr under, MaterialPtr over, const Vec3& at) {
    MeshPtr mesh = Quad(0.4f);
    mesh->SetSubMeshCount(2);
    mesh->SetTriangles({0, 2, 1, 2, 3, 1}, 0);
    mesh->SetTriangles({0, 2, 1, 2, 3, 1}, 1);
    Node* n = Show(w, name, mesh, under, at);
    n->GetComponent<MeshRenderer>()->materials.push_back(std::move(over));
    n->SetRotation(Euler(-70.f, 0.f, 0.f));
  };
  auto red = Colour(Vec4(0.9f, 0.1f, 0.1f, 1.f)), green = Colour(Vec4(0.1f, 0.9f, 0.1f, 1.f));
  layered("SharedUnderRed", shared, red, Vec3(-1.2f, 0.6f, 1.8f));
  layered("GreenUnderShared", green, shared, Vec3(0.f, 0.6f, 1.8f));
  layered("SharedUnderRed2", shared, red, Vec3(1.2f, 0.6f, 1.8f));
  layered("GreenUnderShared2", green, shared, Vec3(0.6f, 0.7f, 1.9f));
  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"as laid out", [] {}},
      {"a tile moved", [&] { tiles[3]->Translate(Vec3(0.2f, 0.3f, 0.f)); }},
      {"a tile hidden", [&] { tiles[12]->GetComponent<MeshRenderer>()->visible = false; }},
      {"a tile on a shown layer", [&] { tiles[9]->layer = 0; }},
      {"a tile with a material of its own",
       [&] { tiles[20]->GetComponent<MeshRenderer>()->SetMaterial(Colour(Vec4(0.2f, 0.9f, 0.2f, 1.f))); }},
      {"a tile destroyed", [&] { w.Destroy(tiles[7]); }},
  };
  Image previous;
  for (const Step& step : steps) {
    step.change();
    BatchedAndAlone drawn = DrawBatchedAndAlone(gl);
    EXPECT_EQ(Differing(drawn.batched, drawn.alone, 0.f), 0) << step.what;
    EXPECT_GT(drawn.batchedStats.batchDrawCalls, 0) << step.what;
    EXPECT_LE(drawn.batchedStats.drawCalls, 9) << step.what << ": the sky, the floor and a few runs of each material";
    if (!previous.rgba.empty()) {
      EXPECT_GT(Differing(previous, drawn.batched), 0) << step.what << " shows";
    }
    previous = drawn.batched;
  }
}

TEST(GlRender, SkinnedPiecesKeepTheirMatricesInAFrameWhoseBatchMoves) {
  World w(Quiet());
  GlWorld gl(w);
  SKIP_WITHOUT_GL(gl);
  Camera0(w);
  auto skinned = Colour(Vec4(0.9f, 0.2f, 0.1f, 1.f));
  skinned->EnableKeyword("GILDRAVE_PIECE_SKINNING");
  skinned->SetFloat("_Gildrave_Piece_Skinning", 1.f);
  MeshPtr quad = Quad(0.5f);
  quad->SetMatrixRows(std::vector<uint16_t>(4, 3));
  Show(w, "Skinned", quad, skinned, Vec3(50.f, 0.f, 0.f));
  std::vector<Mat4> matrices(200, Mat4(1.f));
  matrices[3] = TRS(Vec3(-0.6f, 0.f, 3.f), QuatIdentity(), Vec3(1.f));
  w.RequireSystem<RenderSystem>().SetGlobalMatrixArray("_GildravePieceMatrices", matrices);
  auto shared = Colour(Vec4(0.3f, 0.8f, 0.3f, 1.f));
  Node* mover = Show(w, "A", Quad(0.4f), shared, Vec3(0.6f, 0.3f, 3.f));
  Show(w, "B", Quad(0.4f), shared, Vec3(0.6f, -0.3f, 3.f));
  w.StepFrames(kBatchSettleFrames);
  mover->Translate(Vec3(0.f, 0.05f, 0.f));  // the batch writes its matrices in this frame
  Image batched = gl.Frame();
  EXPECT_GT(gl.renderer().lastStats().batchDrawCalls, 0);
  gl.renderer().SetBatching(false);
  EXPECT_EQ(Differing(batched, gl.Frame(), 0.f), 0);
}

TEST(GlRender, BoneSkinnedMeshesAreDrawnInTheirBonesPose) {
  World w(Quiet());
  GlWorld gl(w);
  SKIP_WITHOUT_GL(gl);
  Camera0(w);
  Image empty = gl.Frame();
  MeshPtr mesh = Quad(0.5f);
  BoneWeight weight;
  weight.weight[0] = 1.f;
  mesh->SetBoneWeights(std::vector<BoneWeight>(4, weight));
  mesh->SetBindposes({Mat4(1.f)});
  Node* root = w.CreateNode("Skinned");
  root->SetPosition(Vec3(0.f, 0.f, 3.f));
  Node* bone = w.CreateNode("Bone", root);
  auto* skinned = root->AddComponent<SkinnedMeshRenderer>();
  skinned->sharedMesh = mesh;
  skinned->materials = {Colour(Vec4(0.2f, 0.9f, 0.2f, 1.f))};
  skinned->bones = {bone};
  bone->SetLocalPosition(Vec3(-0.6f, 0.f, 0.f));
  Vec2 left = CentreOfDifference(empty, gl.Frame());
  bone->SetLocalPosition(Vec3(0.6f, 0.f, 0.f));
  Vec2 right = CentreOfDifference(empty, gl.Frame());
  ASSERT_GE(left.x, 0.f);
  EXPECT_GT(right.x - left.x, kW * 0.2f) << "the mesh follows its bone";
}

TEST(GlRender, TranslucentShapesBlendOverWhatIsBehindInDistanceOrder) {
  // A translucent blue volume in front of an opaque red piece shows both; two translucent
  // shapes blend the same whichever was added first, because they are drawn back to front.
  Image images[2];
  for (int order = 0; order < 2; ++order) {
    World w(Quiet());
    GlWorld gl(w);
    SKIP_WITHOUT_GL(gl);
    Camera0(w);
    Show(w, "Piece", Quad(2.f), Colour(Vec4(1.f, 0.f, 0.f, 1.f)), Vec3(0.f, 0.f, 4.f));
    auto nearShape = [&] { Show(w, "Near", Quad(0.6f), Colour(Vec4(0.f, 0.f, 1.f, 0.5f), 3000), Vec3(0.f, 0.f, 2.f)); };
    auto farShape = [&] { Show(w, "Far", Quad(0.6f), Colour(Vec4(0.f, 1.f, 0.f, 0.5f), 3000), Vec3(0.f, 0.f, 3.f)); };
    if (order == 0) nearShape(), farShape();
    else farShape(), nearShape();
    images[order] = gl.Frame();
  }
  const Image& img = images[0];
  Vec4 centre = img.at(kW / 2, kH / 2);
  EXPECT_GT(centre.r, 0.15f) << "the piece shows through";
  EXPECT_GT(centre.b, 0.15f) << "the near volume tints it";
  EXPECT_GT(centre.b, centre.g) << "the near volume is blended last";
  EXPECT_LT(Differing(images[0], images[1], 0.02f), 3);
  Vec4 outside = img.at(kW / 2 + 40, kH / 2);
  EXPECT_LT(outside.b, 0.15f) << "beside the volumes the piece is plain red";
}

TEST(GlRender, LabelGlyphsFallInsideTheirRectangleAndBoldIsHeavier) {
  float ink[2] = {0.f, 0.f};
  for (int bold = 0; bold < 2; ++bold) {
    World w(Quiet());
    GlWorld gl(w);
    SKIP_WITHOUT_GL(gl);
    Camera0(w);
    Image empty = gl.Frame();
    Node* n = w.CreateNode("Label");
    n->SetPosition(Vec3(0.f, 0.f, 2.f));
    auto* label = n->AddComponent<Label>();
    label->fontSize = 0.2f;
    label->color = Vec4(1.f);
    label->text = bold ? "<b>Gildrave</b>" : "Gildrave";
    Image shown = gl.Frame();
    // The label's rectangle on screen: the text block is centred on the node, one line high; at
    // 2 m with a 60 degree view the screen is 2 * 2 * tan(30) = 2.31 m high.
    const float pxPerMetre = kH / (2.f * 2.f * std::tan(glm::radians(30.f)));
    const float halfH = 0.1f * pxPerMetre + 2.f;
    int inside = 0, outside = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        Vec4 d = glm::abs(shown.at(x, y) - empty.at(x, y));
        float v = std::max({d.r, d.g, d.b});
        if (v < 0.1f) continue;
        (std::abs(y - kH / 2.f) <= halfH ? inside : outside) += 1;
        ink[bold] += v;
      }
    EXPECT_GT(inside, 100) << "glyph pixels inside the label's rectangle";
    EXPECT_EQ(outside, 0) << "and none outside it";
  }
  EXPECT_GT(ink[1], ink[0] * 1.15f) << "bold markup puts more ink on screen";
}

TEST(GlRender, Ktx2TextureAndPullBeamAreDrawnAndGpuCopiesGoWithTheirObjects) {
  World w(Quiet());
  GlWorld gl(w);
  SKIP_WITHOUT_GL(gl);
  Camera0(w);
  Image empty = gl.Frame();
  // A box texture read from KTX2: green everywhere.
  Ktx2Image green;
  green.width = green.height = 4;
  for (int i = 0; i < 16; ++i) green.rgba.insert(green.rgba.end(), {0, 255, 0, 255});
  TexturePtr tex = KtxTexture().Load(WriteKtx2(green), "box");
  auto mat = Colour(Vec4(1.f));
  mat->SetTexture(Material::kMainTex, tex);
  Node* box = Show(w, "Box", Quad(1.f), mat, Vec3(0.f, 0.f, 3.f));
  Image textured = gl.Frame();
  Vec4 c = textured.at(kW / 2, kH / 2);
  EXPECT_GT(c.g, 0.3f);
  EXPECT_GT(c.g, 2.f * c.r);
  const int64_t uploads = gl.renderer().resources().meshUploads();
  gl.Frame();
  EXPECT_EQ(gl.renderer().resources().meshUploads(), uploads) << "an unchanged mesh is not uploaded again";
  const size_t meshes = gl.renderer().resources().meshCount();
  const size_t textures = gl.renderer().resources().textureCount();
  w.Destroy(box);
  mat.reset();
  tex.reset();
  gl.Frame();
  EXPECT_LT(gl.renderer().resources().meshCount(), meshes) << "the GPU mesh went with the engine mesh";
  EXPECT_LT(gl.renderer().resources().textureCount(), textures);

  // The pull beam: visible, it puts dots along the forward axis; never made visible, nothing.
  Node* beam = w.CreateNode("Beam");
  beam->SetPosition(Vec3(0.f, -0.2f, 0.5f));
  beam->AddComponent<MeshFilter>();
  auto beamMat = std::make_shared<Material>("Gildrave/PullBeam");
  beamMat->SetFloat("_Interval", 0.05f);
  beam->AddComponent<MeshRenderer>()->SetMaterial(beamMat);
  auto* pull = beam->AddComponent<gildrave::PullBeam>();
  pull->length = 3.f;
  gl.Frame();
  EXPECT_LT(Differing(empty, gl.Frame()), 3) << "a beam never made visible draws nothing";
  pull->visible = true;
  for (int i = 0; i < 40; ++i) w.Step(1.f / 90.f);
  EXPECT_GT(Differing(empty, gl.Frame()), 40);
}

}  // namespace

// The atlas lays text out on the CPU: no GL context is needed.
TEST(LabelLayout, LinesBreakBetweenWordsOnlyAndTheTextStaysInsideItsBox) {
  auto font = gl::FontAtlas::Default();
  ASSERT_TRUE(font->ok()) << font->error();
  struct Case {
    const char* text;
    float width, height;
    int lines;  // lines of the laid-out block, counted by distinct baselines
  };
  const Case cases[] = {
      {"[not connected]", 0.085f, 0.17f, 2},         // the long word shrinks the label, never breaks
      {"Crate in four", 0.085f, 0.11f, 2},           // wraps between words
      {"Two-Cylinder Engine", 0.085f, 0.11f, 3},     // and after a hyphen, which stays
      {"Antidisestablishment", 0.05f, 0.f, 1},       // one word wider than the box
      {"Shapes\n<size=30%>2 models</size>", 0.085f, 0.085f, 2},
      {"A\nB\nC\nD\nE\nF\nG\nH", 0.085f, 0.06f, 8},  // taller than the box: shrunk to its height
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    World w(Quiet());
    auto* label = w.CreateNode("L")->AddComponent<Label>();
    label->text = c.text;
    label->fontSize = 0.02f;
    label->layoutWidth = c.width;
    label->maxHeight = c.height;
    label->minimumRelativeSize = 0.7f;
    gl::TextLayout layout = font->LayOut(*label);
    EXPECT_LE(layout.widestWord, c.width * 1.0001f);
    for (const gl::TextQuad& q : layout.quads) {
      EXPECT_GE(q.min.x, -c.width / 2.f - 1e-4f);
      EXPECT_LE(q.max.x, c.width / 2.f + 1e-4f);
      if (c.height > 0.f) {
        EXPECT_GE(q.min.y, -c.height / 2.f - 0.002f);
        EXPECT_LE(q.max.y, c.height / 2.f + 0.002f);
      }
    }
    EXPECT_EQ(layout.lineCount, c.lines) << "a word is never split over two lines";
  }
  // Small print stays at 70 % of the label's size at least.
  World w(Quiet());
  auto* small = w.CreateNode("S")->AddComponent<Label>();
  small->text = "<size=30%>models</size>";
  small->fontSize = 0.02f;
  small->minimumRelativeSize = 0.7f;
  gl::TextLayout layout = font->LayOut(*small);
  EXPECT_GT(layout.max.y - layout.min.y, 0.02f * 0.69f);
}
