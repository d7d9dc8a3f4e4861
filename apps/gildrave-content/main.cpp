// gildrave-content build --out DIR [--source DIR] [--app-assets DIR]
//
// Builds the sample content root from the definitions in content/catalogue/catalogue.json:
//   modeldb.json, cutdb.json            catalogues (URLs written with the server's placeholder)
//   bundles/<id>/<hash>.glb             model and environment bundles (a new content, a new URL)
//   cuts/<cut id>/<hash>.json           official cut files made by the cut generator
//   assets/{series,model,puzzle}-box-textures/<id>.ktx2, assets/sounds/{snap,slice}.wav
// With --app-assets it also writes the application's built-in box textures, three per series:
//   {series,model,puzzle}-box-textures/{series,model,puzzle}-box_<series id>.ktx2
// The root is built beside DIR and moved into place at the end, so a failed build leaves the
// previous root whole.
#include "slicing/cut_generator.h"
#include "assimp_model.h"
#include "box_art.h"
#include "media.h"
#include "procedural_models.h"
#include "slice_tool.h"

#include "content/cut_db.h"
#include "store/db_util.h"
#include "content/model_info.h"
#include "platform/assets/gltf_import.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/os/command_line.h"
#include "platform/os/files.h"
#include "platform/os/ids.h"
#include "platform/render/components.h"

#include <stb_image.h>
#include <stb_image_write.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace gildrave::content_tool {
namespace {

constexpr const char* kBase = "{{CONTENT_BASE_URL}}";
constexpr int kSeedAttempts = 50;
constexpr float kDefaultModelSize = 0.6f;  // metres, the longest side of a model file's bundle

struct SeriesSource : VersionableInfo {
  std::string id, name;
  void Fields(FieldVisitor& v) {
    VersionableInfo::Fields(v);
    v.Field("id", id);
    v.Field("name", name);
  }
};

struct EnvironmentSource : VersionableInfo {
  std::string id, name, source;
  void Fields(FieldVisitor& v) {
    VersionableInfo::Fields(v);
    v.Field("id", id);
    v.Field("name", name);
    v.Field("source", source);
  }
};

struct ModelSource : VersionableInfo {
  std::string id, name, seriesId, author, source, environmentName, environmentId;
  float maxEdgeLength = 0;
  // The length in metres of the model's longest side in its bundle. A model file is scaled to it
  // (0.6 m when none is given); a procedural model is built in metres and keeps its own size
  // unless one is given.
  float size = 0;
  void Fields(FieldVisitor& v) {
    VersionableInfo::Fields(v);
    v.Field("id", id);
    v.Field("name", name);
    v.Field("seriesId", seriesId);
    v.Field("author", author);
    v.Field("source", source);
    v.Field("environmentName", environmentName);
    v.Field("environmentId", environmentId);
    v.Field("maxEdgeLength", maxEdgeLength);
    v.Field("size", size);
  }
};

struct CutSource : VersionableInfo {
  std::string id, modelId, name, author;
  int32_t pieces = 4, seed = 1, timeToSolve = 0, piecesPerColumn = 3;
  float maxEdgeLength = 0, pieceSpacing = 0.5f;
  void Fields(FieldVisitor& v) {
    VersionableInfo::Fields(v);
    v.Field("id", id);
    v.Field("modelId", modelId);
    v.Field("name", name);
    v.Field("author", author);
    v.Field("pieces", pieces);
    v.Field("seed", seed);
    v.Field("timeToSolve", timeToSolve);
    v.Field("maxEdgeLength", maxEdgeLength);
    v.Field("pieceSpacing", pieceSpacing);
    v.Field("piecesPerColumn", piecesPerColumn);
  }
};

// Where the models that are not the project's own come from, under which licence.
struct CreditSource {
  std::string package, licence, copyright;
  std::vector<std::string> models;
  void Fields(FieldVisitor& v) {
    v.Field("package", package);
    v.Field("licence", licence);
    v.Field("copyright", copyright);
    v.Field("models", models);
  }
};

struct ContentDefinition {
  std::vector<CreditSource> credits;
  std::vector<SeriesSource> series;
  std::vector<EnvironmentSource> environments;
  std::vector<ModelSource> models;
  std::vector<CutSource> cuts;
  std::vector<CampaignInfo> campaigns;
  void Fields(FieldVisitor& v) {
    v.Field("series", series);
    v.Field("environments", environments);
    v.Field("models", models);
    v.Field("cuts", cuts);
    v.Field("campaigns", campaigns);
    v.Field("credits", credits);
  }
};

void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Appends bytes to the one buffer of a bundle as a new buffer view (4-byte aligned, as views of
// vertex data must be) and returns the view's index.
int AppendView(tinygltf::Model& model, const std::vector<unsigned char>& bytes) {
  std::vector<unsigned char>& data = model.buffers[0].data;
  data.resize((data.size() + 3) & ~size_t{3}, 0);
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = data.size();
  view.byteLength = bytes.size();
  data.insert(data.end(), bytes.begin(), bytes.end());
  model.bufferViews.push_back(view);
  return static_cast<int>(model.bufferViews.size()) - 1;
}

std::vector<unsigned char> DecodeBase64(std::string_view text) {
  std::vector<unsigned char> out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26
          : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : c == '/' ? 63 : -1;
    if (v < 0) continue;  // padding
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<unsigned char>(bits >> count));
    }
  }
  return out;
}

// An image as glTF stores it: PNG and JPEG as they are, anything else stb reads (TGA, BMP, ...)
// decoded and written as PNG.
std::vector<unsigned char> AsGltfImage(std::vector<unsigned char> bytes, std::string& mime, const std::string& what) {
  const bool png = bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0;
  const bool jpeg = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
  if (png || jpeg) {
    mime = png ? "image/png" : "image/jpeg";
    return bytes;
  }
  int w = 0, h = 0, comps = 0;
  unsigned char* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comps, 4);
  Require(pixels != nullptr, "the image " + what + " cannot be read");
  std::vector<unsigned char> out;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        auto* o = static_cast<std::vector<unsigned char>*>(ctx);
        o->insert(o->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
      },
      &out, w, h, 4, pixels, w * 4);
  stbi_image_free(pixels);
  Require(!out.empty(), "the image " + what + " cannot be written as PNG");
  mime = "image/png";
  return out;
}

fs::path FileInside(const fs::path& folder, const std::string& name, const std::string& id);

// A .gltf file with its external buffers and images, packed into one binary bundle: all buffers
// become the one binary chunk, and every image keeps its encoded bytes in a view of it. Images
// are named relative to `imageFolder` (the .gltf's own folder when empty) and never read from
// outside `root` (the folder of the model sources; the image folder when empty).
void PackAsGlb(const fs::path& gltf, const fs::path& glb, fs::path imageFolder = {}, fs::path root = {}) {
  if (imageFolder.empty()) imageFolder = gltf.parent_path();
  if (root.empty()) root = imageFolder;
  tinygltf::TinyGLTF loader;
  tinygltf::Model model;
  std::string error, warning;
  Require(loader.LoadASCIIFromFile(&model, &error, &warning, gltf.string()),
          "cannot read " + gltf.string() + ": " + error);
  if (model.buffers.empty()) model.buffers.emplace_back();
  for (size_t b = 1; b < model.buffers.size(); ++b) {
    const size_t offset = (model.buffers[0].data.size() + 3) & ~size_t{3};
    model.buffers[0].data.resize(offset, 0);
    model.buffers[0].data.insert(model.buffers[0].data.end(), model.buffers[b].data.begin(),
                                 model.buffers[b].data.end());
    for (tinygltf::BufferView& view : model.bufferViews)
      if (view.buffer == static_cast<int>(b)) {
        view.buffer = 0;
        view.byteOffset += offset;
      }
  }
  model.buffers.resize(1);
  model.buffers[0].uri.clear();
  for (tinygltf::Image& image : model.images) {
    if (image.bufferView >= 0 || image.uri.empty()) continue;
    std::vector<unsigned char> bytes;
    std::string mime = image.mimeType;
    if (image.uri.rfind("data:", 0) == 0) {
      const size_t comma = image.uri.find(',');
      Require(comma != std::string::npos, "bad data URI of an image in " + gltf.string());
      if (mime.empty()) mime = image.uri.substr(5, image.uri.find(';') - 5);
      bytes = DecodeBase64(std::string_view(image.uri).substr(comma + 1));
    } else {
      // Some exporters write Windows separators into the names of image files.
      std::string uri = image.uri;
      for (char& c : uri)
        if (c == '\\') c = '/';
      const std::string below = fs::weakly_canonical(imageFolder / uri).lexically_relative(fs::weakly_canonical(root)).string();
      auto file = engine::os::ReadFile(FileInside(root, below.empty() ? uri : below, gltf.filename().string()));
      Require(file.has_value(), "cannot read the image " + image.uri + " of " + gltf.string());
      bytes.assign(file->begin(), file->end());
    }
    bytes = AsGltfImage(std::move(bytes), mime, image.uri);
    image.bufferView = AppendView(model, bytes);
    image.mimeType = mime;
    image.uri.clear();
    image.image.clear();
  }
  model.buffers[0].data.resize((model.buffers[0].data.size() + 3) & ~size_t{3}, 0);
  Require(loader.WriteGltfSceneToFile(&model, glb.string(), /*embedImages=*/true,
                                      /*embedBuffers=*/true, /*prettyPrint=*/false,
                                      /*writeBinary=*/true),
          "cannot write " + glb.string());
}

// The file a source names below its folder; a name that leads out of the folder (an absolute
// path, "..", a link that points elsewhere) is refused.
fs::path FileInside(const fs::path& folder, const std::string& name, const std::string& id) {
  const fs::path base = fs::weakly_canonical(folder);
  const fs::path file = fs::weakly_canonical(base / name);
  const fs::path rel = file.lexically_relative(base);
  Require(!name.empty() && fs::path(name).is_relative() && !rel.empty() && *rel.begin() != "..",
          "the source '" + name + "' of " + id + " is not inside " + folder.string());
  return file;
}

// The bundle file for a model or environment source, written to `path`.
void MakeBundle(const std::string& id, const std::string& source, const fs::path& path) {
  if (source.rfind("procedural:", 0) == 0) {
    BuildProcedural(source.substr(11), id, path);
  } else if (source.rfind("assimp:", 0) == 0) {
    const fs::path file = FileInside(GILDRAVE_ASSIMP_MODELS_DIR, source.substr(7), id);
    Require(fs::is_regular_file(file), "model file " + file.string() + " is missing (package assimp-testmodels)");
    if (!IsGltf2File(file)) {
      // Converted by assimp first; its images stay where the source has them.
      const fs::path converted = path.parent_path() / (id + "-converted") / "model.gltf";
      fs::create_directories(converted.parent_path());
      ConvertWithAssimp(file, converted);
      PackAsGlb(converted, path, file.parent_path(), GILDRAVE_ASSIMP_MODELS_DIR);
      fs::remove_all(converted.parent_path());
    } else if (file.extension() == ".glb") {
      fs::copy_file(file, path, fs::copy_options::overwrite_existing);
    } else {
      PackAsGlb(file, path, file.parent_path(), GILDRAVE_ASSIMP_MODELS_DIR);
    }
  } else {
    throw std::runtime_error("unknown source '" + source + "' of " + id);
  }
  // Every bundle must import: a broken one fails the build, not the game.
  engine::GltfAsset::Load(path);
}

// Moves a built file to <folder>/<id>/<hash of its content>.<ext> and returns its path below
// the root.
std::string Publish(const fs::path& root, const fs::path& built, const std::string& folder, const std::string& id) {
  auto bytes = engine::os::ReadFile(built);
  Require(bytes.has_value(), "cannot read " + built.string());
  std::string name = engine::os::Xxh3_128Hex(*bytes).substr(0, 16) + built.extension().string();
  fs::path rel = fs::path(folder) / id / name;
  fs::create_directories((root / rel).parent_path());
  fs::rename(built, root / rel);
  return rel.generic_string();
}

// The bounds of a bundle's meshes in its root's frame.
engine::Bounds BundleBounds(const fs::path& bundle) {
  engine::WorldOptions options;
  options.console = false;
  options.workerThreads = 1;
  engine::World world(options);
  auto asset = engine::GltfAsset::Load(bundle);
  engine::Node* root = asset->Instantiate(world);
  Require(!root->GetComponentsInChildren<engine::MeshRenderer>(true).empty(), "bundle " + bundle.string() + " has no meshes");
  return engine::RendererBounds(*root, *root);
}

// Scales a bundle so that the longest side of its meshes' bounds is `size` metres: the roots of
// every scene go under one new node whose uniform scale is the factor, which the node's extras
// record as {"gildraveScale": factor}. Returns the factor.
float ScaleBundle(const fs::path& bundle, float size) {
  const engine::Bounds b = BundleBounds(bundle);
  const auto extent = b.extents * 2.f;
  const float longest = std::max({extent.x, extent.y, extent.z});
  Require(longest > 0.f && std::isfinite(longest), "bundle " + bundle.string() + " has empty or unbounded meshes");
  const float factor = size / longest;
  tinygltf::TinyGLTF loader;
  // Images are carried as they are, never decoded.
  loader.SetImageLoader([](tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
                           void*) { return true; },
                        nullptr);
  tinygltf::Model model;
  std::string error, warning;
  Require(loader.LoadBinaryFromFile(&model, &error, &warning, bundle.string()), "cannot read " + bundle.string() + ": " + error);
  for (tinygltf::Scene& scene : model.scenes) {
    tinygltf::Node scaled;
    scaled.name = "scale";
    scaled.scale = {factor, factor, factor};
    scaled.children = scene.nodes;
    tinygltf::Value::Object extras;
    extras["gildraveScale"] = tinygltf::Value(static_cast<double>(factor));
    scaled.extras = tinygltf::Value(extras);
    model.nodes.push_back(scaled);
    scene.nodes = {static_cast<int>(model.nodes.size()) - 1};
  }
  if (!model.buffers.empty()) model.buffers[0].data.resize((model.buffers[0].data.size() + 3) & ~size_t{3}, 0);
  Require(loader.WriteGltfSceneToFile(&model, bundle.string(), /*embedImages=*/true, /*embedBuffers=*/true,
                                      /*prettyPrint=*/false, /*writeBinary=*/true),
          "cannot write " + bundle.string());
  return factor;
}

void Write(const fs::path& path, std::string_view text) {
  engine::os::CreateDirectories(path.parent_path());
  engine::os::AtomicReplace(path, text);
}

// The box textures: one per series, model and cut served with the content, and the three per
// series that the application has built in. Drawn from the models by the game's renderer, or
// plain colours with `plain` (a build that runs under an emulator, which has no GPU).
void BuildBoxTextures(const ContentDefinition& def, const std::map<std::string, fs::path>& modelBundles,
                      const fs::path& staging, const fs::path& appAssets, bool plain) {
  std::unique_ptr<BoxArtist> artist;
  if (!plain) artist = std::make_unique<BoxArtist>();
  using Layout = BoxPicture::Layout;
  auto draw = [&](const std::string& key, const std::string& name, std::vector<fs::path> models, Layout layout,
                  int width, bool opaque) {
    if (!artist) return BoxTexture(key, opaque);
    return artist->Draw({name, std::move(models), key, layout, width, 256, opaque});
  };
  std::map<std::string, std::vector<fs::path>> seriesModels;  // series id -> its models' bundles
  std::set<std::string> seen;
  for (const ModelSource& m : def.models)
    if (seen.insert(m.id).second) seriesModels[m.seriesId].push_back(modelBundles.at(m.id));
  for (const SeriesSource& s : def.series) {
    Require(engine::os::IsPlainFileName(s.id), "series id '" + s.id + "' is not a plain name");
    const std::vector<fs::path>& models = seriesModels[s.id];
    const std::string cover = draw("series:" + s.id, s.name, models, Layout::Cover, 256, true);
    Write(staging / "assets/series-box-textures" / (s.id + ".ktx2"), cover);
    if (appAssets.empty()) continue;
    // The model buttons and puzzle boxes of the series carry labels of their own.
    Write(appAssets / "series-box-textures" / ("series-box_" + s.id + ".ktx2"), cover);
    Write(appAssets / "model-box-textures" / ("model-box_" + s.id + ".ktx2"),
          draw("model:" + s.id, s.name, models, Layout::Labelled, 256, true));
    // A puzzle box's face is 3 wide and 4 high.
    Write(appAssets / "puzzle-box-textures" / ("puzzle-box_" + s.id + ".ktx2"),
          draw("puzzle:" + s.id, s.name, models, Layout::Labelled, 192, false));
  }
  seen.clear();
  for (const ModelSource& m : def.models)
    if (seen.insert(m.id).second)
      Write(staging / "assets/model-box-textures" / (m.id + ".ktx2"),
            draw("model:" + m.id, m.name, {modelBundles.at(m.id)}, Layout::Cover, 256, true));
  seen.clear();
  for (const CutSource& c : def.cuts)
    if (seen.insert(c.id).second)
      Write(staging / "assets/puzzle-box-textures" / (c.id + ".ktx2"),
            draw("puzzle:" + c.id, c.name, {modelBundles.at(c.modelId)}, Layout::Cover, 192, false));
}

void Build(const fs::path& source, const fs::path& out, const fs::path& appAssets, bool plainBoxes) {
  ContentDefinition def;
  auto text = engine::os::ReadFile(source / "catalogue" / "catalogue.json");
  Require(text.has_value(), "cannot read " + (source / "catalogue" / "catalogue.json").string());
  Require(FromJsonText(*text, def), "catalogue.json holds no definition");

  fs::path staging = out;
  staging += ".building";
  fs::remove_all(staging);
  fs::create_directories(staging / "work");
  // A failed build leaves nothing of itself behind.
  struct StagingGuard {
    fs::path dir;
    bool keep = false;
    ~StagingGuard() {
      std::error_code ec;
      if (!keep) fs::remove_all(dir, ec);
    }
  } guard{staging};

  ModelDBJson modelDb;
  modelDb.updateURL = std::string(kBase) + "/modeldb.json";
  for (const SeriesSource& s : def.series) {
    SeriesInfo info;
    static_cast<VersionableInfo&>(info) = s;
    info.id = s.id;
    info.name = s.name;
    modelDb.seriesInfos.push_back(info);
  }
  for (const EnvironmentSource& e : def.environments) {
    Require(engine::os::IsPlainFileName(e.id), "environment id '" + e.id + "' is not a plain name");
    fs::path built = staging / "work" / (e.id + ".glb");
    MakeBundle(e.id, e.source, built);
    std::string url = std::string(kBase) + "/" + Publish(staging, built, "bundles", e.id);
    EnvironmentInfo info;
    static_cast<VersionableInfo&>(info) = e;
    info.id = e.id;
    info.name = e.name;
    info.androidURL = info.windowsURL = url;
    modelDb.environmentInfos.push_back(info);
  }
  // A model listed twice (two version windows) is built once per source.
  std::map<std::string, std::string> bundleUrls;   // id + source -> URL
  std::map<std::string, engine::Bounds> bounds;     // model id -> bounds (of its latest source)
  std::map<std::string, std::shared_ptr<engine::GltfAsset>> assets;  // model id -> its latest bundle, for cutting
  std::map<std::string, float> modelEdges;          // model id -> its maxEdgeLength
  std::map<std::string, fs::path> modelBundles;     // model id -> its latest bundle in the staging root
  std::set<std::string> credited;
  for (const CreditSource& c : def.credits) {
    Require(!c.package.empty() && !c.licence.empty(), "a credit names no package or licence");
    credited.insert(c.models.begin(), c.models.end());
  }
  for (const ModelSource& m : def.models) {
    Require(engine::os::IsPlainFileName(m.id), "model id '" + m.id + "' is not a plain name");
    Require(m.source.rfind("procedural:", 0) == 0 || credited.count(m.id) > 0,
            "model " + m.id + " comes from a file but no credit names its package and licence");
    std::string key = m.id + "\n" + m.source;
    if (!bundleUrls.count(key)) {
      fs::path built = staging / "work" / (m.id + ".glb");
      MakeBundle(m.id, m.source, built);
      const bool procedural = m.source.rfind("procedural:", 0) == 0;
      if (m.size > 0.f || !procedural) {
        const float size = m.size > 0.f ? m.size : kDefaultModelSize;
        const float factor = ScaleBundle(built, size);
        std::printf("gildrave-content: %s scaled by %g to %g m\n", m.id.c_str(), factor, size);
      }
      bounds[m.id] = BundleBounds(built);
      const std::string published = Publish(staging, built, "bundles", m.id);
      bundleUrls[key] = std::string(kBase) + "/" + published;
      assets[m.id] = engine::GltfAsset::Load(staging / published);
      modelBundles[m.id] = staging / published;
      modelEdges[m.id] = m.maxEdgeLength;
    }
    ModelInfo info;
    static_cast<VersionableInfo&>(info) = m;
    info.id = m.id;
    info.name = m.name;
    info.seriesId = m.seriesId;
    info.author = m.author;
    info.androidURL = info.windowsURL = bundleUrls[key];
    info.maxEdgeLength = m.maxEdgeLength;
    info.environmentName = m.environmentName;
    info.environmentId = m.environmentId;
    modelDb.modelInfos.push_back(info);
  }

  CutDBJson cutDb;
  std::set<std::string> cutIds;
  for (const CutSource& c : def.cuts) {
    Require(engine::os::IsPlainFileName(c.id), "cut id '" + c.id + "' is not a plain name");
    Require(bounds.count(c.modelId) > 0, "cut " + c.id + " names unknown model " + c.modelId);
    CutData data;
    static_cast<VersionableInfo&>(data) = c;
    data.id = c.id;
    data.modelId = c.modelId;
    data.name = c.name;
    data.author = c.author;
    data.timeToSolve = c.timeToSolve;
    data.maxEdgeLength = c.maxEdgeLength;
    data.pieceSpacing = c.pieceSpacing;
    data.piecesPerColumn = c.piecesPerColumn;
    Require(c.pieces >= 2, "cut " + c.id + " needs at least two pieces");
    uint32_t lastSeed = 0;
    const CutData found = GenerateFullCut(*assets[c.modelId], static_cast<uint32_t>(c.seed), kSeedAttempts,
                                          modelEdges[c.modelId] > 0.f ? modelEdges[c.modelId] : kDefaultMaxEdgeLength, [&](uint32_t seed) {
      lastSeed = seed;
      CutData d = data;
      d.slicers = GenerateCut(bounds[c.modelId], c.pieces - 1, seed).slicers;
      return d;
    });
    Require(found.pieceCount == c.pieces,
            "no cut of " + c.modelId + " into " + std::to_string(c.pieces) + " pieces was found for " + c.id);
    // Every seed that misses costs the build a cut: the catalogue can name the one that made it.
    if (lastSeed != static_cast<uint32_t>(c.seed))
      std::printf("gildrave-content: %s makes its %d pieces with seed %u, not its seed %d\n", c.id.c_str(), c.pieces,
                  lastSeed, c.seed);
    data = found;
    fs::path built = staging / "work" / (c.id + ".json");
    Write(built, ToJsonText(data, true));
    data.cutDataUrl = std::string(kBase) + "/" + Publish(staging, built, "cuts", c.id);
    cutDb.cutInfos.push_back(static_cast<const CutInfo&>(data));
    cutIds.insert(c.id);
  }
  for (const CampaignInfo& campaign : def.campaigns) {
    for (const std::string& id : campaign.cutIds)
      Require(cutIds.count(id) > 0, "campaign " + campaign.id + " names unknown cut " + id);
    cutDb.campaignInfos.push_back(campaign);
  }

  BuildBoxTextures(def, modelBundles, staging, appAssets, plainBoxes);
  Write(staging / "modeldb.json", ToJsonText(modelDb, true));
  Write(staging / "cutdb.json", ToJsonText(cutDb, true));
  Write(staging / "assets/sounds/snap.wav", SnapSound());
  Write(staging / "assets/sounds/slice.wav", SliceSound());
  fs::remove_all(staging / "work");

  fs::path old = out;
  old += ".old";
  fs::remove_all(old);
  if (fs::exists(out)) fs::rename(out, old);
  fs::rename(staging, out);
  guard.keep = true;
  fs::remove_all(old);
  // A model or cut listed in several version windows is one model or cut to a player.
  std::set<std::string> modelIds;
  for (const ModelInfo& m : modelDb.modelInfos) modelIds.insert(m.id);
  std::printf("gildrave-content: built %zu models (%zu catalogue entries), %zu environments, %zu cuts (%zu entries) in %s\n",
              modelIds.size(), modelDb.modelInfos.size(), modelDb.environmentInfos.size(), cutIds.size(),
              cutDb.cutInfos.size(), out.string().c_str());
}

}  // namespace
}  // namespace gildrave::content_tool

int main(int argc, char** argv) {
  std::string out, appAssets, source = GILDRAVE_CONTENT_SOURCE_DIR;
  bool plainBoxes = false;
  engine::os::CommandLine cl("gildrave-content", "build --out DIR [--source DIR] [--app-assets DIR] [--plain-boxes]");
  cl.Option("--out", out, "DIR", "where the content root goes (replaced whole at the end)")
      .Option("--source", source, "DIR", "the content sources (default: the project's content/)")
      .Option("--app-assets", appAssets, "DIR", "where the application's built-in box textures go")
      .Switch("--plain-boxes", plainBoxes, "box textures in plain colours, not drawn from the models (no GPU needed)");
  std::vector<std::string> command;
  cl.Positionals(command, 1, 1);
  if (auto status = cl.Parse(argc, argv)) return *status;
  if (command[0] != "build") return cl.Fail("unknown command '" + command[0] + "'");
  if (out.empty()) return cl.Fail("--out DIR is required");
  try {
    gildrave::content_tool::Build(source, out, appAssets, plainBoxes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gildrave-content: %s\n", e.what());
    return 1;
  }
  return 0;
}
