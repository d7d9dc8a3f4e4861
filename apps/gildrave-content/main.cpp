// gildrave-content build --out DIR [--source DIR]
//
// Builds the sample content root from the definitions in content/catalogue/catalogue.json:
//   modeldb.json, cutdb.json            catalogues (URLs written with the server's placeholder)
//   bundles/<id>/<hash>.glb             model and environment bundles (a new content, a new URL)
//   cuts/<cut id>/<hash>.json           official cut files made by the cut generator
//   assets/{series,model,puzzle}-box-textures/<id>.ktx2, assets/sounds/{snap,slice}.wav
// The root is built beside DIR and moved into place at the end, so a failed build leaves the
// previous root whole.
#include "slicing/cut_generator.h"
#include "media.h"
#include "procedural_models.h"

#include "content/cut_db.h"
#include "store/db_util.h"
#include "content/model_info.h"
#include "platform/assets/gltf_import.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/os/files.h"
#include "platform/os/ids.h"
#include "platform/render/components.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace gildrave::content_tool {
namespace {

constexpr const char* kBase = "{{CONTENT_BASE_URL}}";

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

struct ContentDefinition {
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
  }
};

void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// The bundle file for a model or environment source, written to `path`.
void MakeBundle(const std::string& id, const std::string& source, const fs::path& path) {
  if (source.rfind("procedural:", 0) == 0) {
    BuildProcedural(source.substr(11), id, path);
  } else if (source.rfind("assimp:", 0) == 0) {
    fs::path file = fs::path(GILDRAVE_ASSIMP_MODELS_DIR) / source.substr(7);
    Require(fs::is_regular_file(file), "model file " + file.string() + " is missing (package assimp-testmodels)");
    fs::copy_file(file, path, fs::copy_options::overwrite_existing);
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

void Write(const fs::path& path, std::string_view text) {
  engine::os::CreateDirectories(path.parent_path());
  engine::os::AtomicReplace(path, text);
}

void Build(const fs::path& source, const fs::path& out) {
  ContentDefinition def;
  auto text = engine::os::ReadFile(source / "catalogue" / "catalogue.json");
  Require(text.has_value(), "cannot read " + (source / "catalogue" / "catalogue.json").string());
  Require(FromJsonText(*text, def), "catalogue.json holds no definition");

  fs::path staging = out;
  staging += ".building";
  fs::remove_all(staging);
  fs::create_directories(staging / "work");

  ModelDBJson modelDb;
  modelDb.updateURL = std::string(kBase) + "/modeldb.json";
  for (const SeriesSource& s : def.series) {
    SeriesInfo info;
    static_cast<VersionableInfo&>(info) = s;
    info.id = s.id;
    info.name = s.name;
    modelDb.seriesInfos.push_back(info);
    Write(staging / "assets/series-box-textures" / (s.id + ".ktx2"), BoxTexture("series:" + s.id, true));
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
  for (const ModelSource& m : def.models) {
    Require(engine::os::IsPlainFileName(m.id), "model id '" + m.id + "' is not a plain name");
    std::string key = m.id + "\n" + m.source;
    if (!bundleUrls.count(key)) {
      fs::path built = staging / "work" / (m.id + ".glb");
      MakeBundle(m.id, m.source, built);
      bounds[m.id] = BundleBounds(built);
      bundleUrls[key] = std::string(kBase) + "/" + Publish(staging, built, "bundles", m.id);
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
    Write(staging / "assets/model-box-textures" / (m.id + ".ktx2"), BoxTexture("model:" + m.id, true));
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
    data.slicers = GenerateCut(bounds[c.modelId], c.pieces - 1, static_cast<uint64_t>(c.seed)).slicers;
    data.pieceCount = c.pieces;
    fs::path built = staging / "work" / (c.id + ".json");
    Write(built, ToJsonText(data, true));
    data.cutDataUrl = std::string(kBase) + "/" + Publish(staging, built, "cuts", c.id);
    cutDb.cutInfos.push_back(static_cast<const CutInfo&>(data));
    cutIds.insert(c.id);
    Write(staging / "assets/puzzle-box-textures" / (c.id + ".ktx2"), BoxTexture("puzzle:" + c.id, false));
  }
  for (const CampaignInfo& campaign : def.campaigns) {
    for (const std::string& id : campaign.cutIds)
      Require(cutIds.count(id) > 0, "campaign " + campaign.id + " names unknown cut " + id);
    cutDb.campaignInfos.push_back(campaign);
  }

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
  fs::remove_all(old);
  std::printf("gildrave-content: built %zu models, %zu environments, %zu cuts in %s\n", modelDb.modelInfos.size(),
              modelDb.environmentInfos.size(), cutDb.cutInfos.size(), out.string().c_str());
}

}  // namespace
}  // namespace gildrave::content_tool

int main(int argc, char** argv) {
  const char* usage = "usage: gildrave-content build --out DIR [--source DIR]\n";
  std::string out, source = GILDRAVE_CONTENT_SOURCE_DIR;
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::fputs(usage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (std::string(argv[1]) != "build") {
    std::fprintf(stderr, "gildrave-content: unknown command '%s'\n%s", argv[1], usage);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--out" || a == "--source") && i + 1 < argc) {
      (a == "--out" ? out : source) = argv[++i];
    } else {
      std::fprintf(stderr, "gildrave-content: unknown argument '%s'\n%s", a.c_str(), usage);
      return 2;
    }
  }
  if (out.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }
  try {
    gildrave::content_tool::Build(source, out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gildrave-content: %s\n", e.what());
    return 1;
  }
  return 0;
}
