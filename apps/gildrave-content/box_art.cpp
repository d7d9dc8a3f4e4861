#include "box_art.h"

#include "media.h"

#include "platform/assets/gltf_import.h"
#include "platform/desktop/desktop_platform.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/gl/gl_render_backend.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/text/label.h"
#include "platform/textures/ktx2.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace gildrave::content_tool {

using engine::Node;
using engine::Vec3;
using engine::Vec4;

namespace {

// The camera looks along +z through a narrow field of view, so the models are drawn nearly
// without perspective; the picture spans y in [-1, 1] (and x in [-aspect, aspect]) on the plane
// at kDistance.
constexpr float kFieldOfView = 20.f;
const float kDistance = 1.f / std::tan(kFieldOfView * 0.5f * engine::kDeg2Rad);
constexpr int kSupersample = 2;
// The band that carries a cover's name and the strip of models above a label, as parts of the
// height. The name is the box's only text and is read from afar: its band is deep.
constexpr float kBand = 0.34f;
constexpr float kStrip = 0.19f;
// Models are turned to show three sides, as a box's picture does.
const engine::Quat kModelTurn = engine::Euler(18.f, -32.f, 0.f);

Vec3 Scaled(const std::array<float, 3>& c, float f) { return Vec3(c[0], c[1], c[2]) * f; }

engine::MeshPtr QuadMesh() {
  auto m = std::make_shared<engine::Mesh>("BoxArtQuad");
  m->SetVertices({{-0.5f, -0.5f, 0.f}, {0.5f, -0.5f, 0.f}, {-0.5f, 0.5f, 0.f}, {0.5f, 0.5f, 0.f}});
  m->SetNormals(std::vector<Vec3>(4, Vec3(0.f, 0.f, -1.f)));
  m->SetSubMeshCount(1);
  m->SetTriangles({0, 2, 1, 2, 3, 1}, 0);
  m->RecalculateBounds();
  return m;
}

// A flat card facing the camera: centre and size in picture units, `depth` behind the plane.
void AddCard(engine::World& w, Node* parent, const engine::MeshPtr& quad, float cx, float cy, float width, float height,
             const Vec4& colour, float depth) {
  Node* n = w.CreateNode("Card", parent);
  n->SetLocalPosition(Vec3(cx, cy, kDistance + depth));
  n->SetLocalScale(Vec3(width, height, 1.f));
  n->AddComponent<engine::MeshFilter>()->mesh = quad;
  auto material = std::make_shared<engine::Material>();
  material->SetColor(engine::Material::kColor, colour);
  material->SetFloat("_Roughness", 1.f);
  material->SetFloat("_Metallic", 0.f);
  n->AddComponent<engine::MeshRenderer>()->SetMaterial(material);
}

// Columns and rows of a grid of `n` cells in a `width` x `height` area with the largest cells.
std::pair<int, int> Grid(int n, float width, float height) {
  int bestColumns = n, bestRows = 1;
  float best = 0.f;
  for (int rows = 1; rows <= n; ++rows) {
    const int columns = (n + rows - 1) / rows;
    const float cell = std::min(width / columns, height / rows);
    if (cell > best) best = cell, bestColumns = columns, bestRows = rows;
  }
  return {bestColumns, bestRows};
}

std::vector<uint8_t> AverageDown(const std::vector<uint8_t>& big, int width, int height, int factor) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
  const int bigWidth = width * factor;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int dy = 0; dy < factor; ++dy)
          for (int dx = 0; dx < factor; ++dx)
            sum += big[((static_cast<size_t>(y) * factor + dy) * bigWidth + x * factor + dx) * 4 + c];
        out[(static_cast<size_t>(y) * width + x) * 4 + c] = static_cast<uint8_t>(sum / (factor * factor));
      }
  return out;
}

}  // namespace

BoxArtist::BoxArtist() {
  engine::WorldOptions options;
  options.console = false;
  options.workerThreads = 1;
  world_ = std::make_unique<engine::World>(options);
  engine::DesktopOptions desktop;
  desktop.surface = engine::DesktopOptions::Surface::Offscreen;
  desktop.width = desktop.height = 256 * kSupersample;
  desktop.audio = false;
  desktop.hands = false;
  desktop.controlsKey = false;
  std::string why;
  platform_ = engine::DesktopPlatform::Open(*world_, desktop, &why);
  if (!platform_) throw std::runtime_error("cannot draw the box textures offscreen: " + why);

  Node* camera = world_->CreateNode("BoxArtCamera");
  camera->tag = "MainCamera";
  auto* c = camera->AddComponent<engine::Camera>();
  c->fieldOfView = kFieldOfView;
  c->nearClip = 0.1f;
  c->farClip = 100.f;
  // Light from the upper left, over the viewer's shoulder.
  Node* light = world_->CreateNode("BoxArtLight");
  light->SetLocalRotation(engine::LookRotation(glm::normalize(Vec3(0.45f, -0.6f, 1.f))));
  light->AddComponent<engine::Light>()->shadows = false;
}

BoxArtist::~BoxArtist() = default;

std::string BoxArtist::Draw(const BoxPicture& picture) {
  if (picture.width <= 0 || picture.height <= 0) throw std::invalid_argument("a box picture needs a size");
  engine::gl::GlRenderBackend& renderer = platform_->renderer();
  const int bigWidth = picture.width * kSupersample, bigHeight = picture.height * kSupersample;
  if (renderer.width() != bigWidth || renderer.height() != bigHeight) renderer.Resize(bigWidth, bigHeight);
  engine::World& w = *world_;
  const float aspect = static_cast<float>(picture.width) / static_cast<float>(picture.height);

  // The background is the renderer's sky in the picture's colour: light above, darker below.
  const auto colour = BoxColour(picture.colourKey);
  auto& settings = w.RequireSystem<engine::RenderSystem>().settings;
  const float middle = picture.layout == BoxPicture::Layout::Labelled ? 0.2f : 0.55f;
  settings.skyZenith = Scaled(colour, middle * 1.25f);
  settings.skyHorizon = Scaled(colour, middle);
  settings.groundColor = Scaled(colour, middle * 0.6f);

  Node* root = w.CreateNode("BoxPicture");
  const engine::MeshPtr quad = QuadMesh();
  // A cover's name, light on a dark band across the top.
  const bool labelled = picture.layout == BoxPicture::Layout::Labelled;
  const float band = 2.f * kBand;
  if (!labelled) {
    // (A card behind the plane looks smaller: it is made wider than the picture.)
    AddCard(w, root, quad, 0.f, 1.f - band / 2.f, 2.4f * aspect, band, Vec4(Scaled(colour, 0.12f), 1.f), 0.2f);
    Node* nameNode = w.CreateNode("Name", root);
    nameNode->SetLocalPosition(Vec3(0.f, 1.f - band / 2.f, kDistance - 0.05f));
    auto* name = nameNode->AddComponent<engine::Label>();
    name->text = picture.name;
    name->richText = false;
    name->fontSize = band * 0.7f;
    name->layoutWidth = 2.f * aspect * 0.94f;
    name->maxHeight = band * 0.92f;
    name->color = Vec4(1.f, 0.98f, 0.92f, 1.f);
  }

  // The models, each turned the same way and fitted into a cell of a grid.
  const float top = labelled ? 1.f : 1.f - band, bottom = labelled ? 1.f - 2.f * kStrip : -1.f;
  const int n = static_cast<int>(picture.models.size());
  if (n > 0) {
    const float areaWidth = 2.f * aspect * 0.96f, areaHeight = top - bottom;
    const auto [columns, rows] = Grid(n, areaWidth, areaHeight);
    const float cellWidth = areaWidth / columns, cellHeight = areaHeight / rows;
    for (int i = 0; i < n; ++i) {
      auto& asset = assets_[picture.models[i]];
      if (!asset) asset = engine::GltfAsset::Load(picture.models[i]);
      Node* model = asset->Instantiate(w, root);
      model->SetLocalRotation(kModelTurn);
      const engine::Bounds b = engine::RendererBounds(*model, *root);
      const float longest = std::max(b.size().x / cellWidth, b.size().y / cellHeight);
      if (!(longest > 0.f) || !std::isfinite(longest)) continue;
      const float scale = 0.86f / longest;
      // The last row is centred when it is not full.
      const int row = i / columns, column = i % columns;
      const int inRow = row == rows - 1 ? n - row * columns : columns;
      const float x = (static_cast<float>(column) - (inRow - 1) * 0.5f) * cellWidth;
      const float y = top - (static_cast<float>(row) + 0.5f) * cellHeight;
      model->SetLocalScale(Vec3(scale));
      model->SetLocalPosition(Vec3(x, y, kDistance) - b.center * scale);
    }
  }

  w.Step(1.f / 90.f);
  engine::Ktx2Image image;
  image.width = picture.width;
  image.height = picture.height;
  image.srgb = true;
  image.rgba = AverageDown(renderer.ReadPixels(), picture.width, picture.height, kSupersample);
  w.Destroy(root);
  for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  image.keyValues["GildraveBox"] = picture.name;
  return engine::WriteKtx2(image, {true, 9, picture.opaque});
}

}  // namespace gildrave::content_tool
