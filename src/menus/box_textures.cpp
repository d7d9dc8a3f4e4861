/*
 * Fills three maps of textures, keyed by series id, from KTX2 files. Awake settles the folder
 * before Start launches the routine that runs the passes. Worker tasks only read and decode; the
 * routine itself polls them once per frame and writes the maps. The loaded flag is set last and
 * says that the passes are over, not that each texture was found.
 */
#include "menus/box_textures.h"

#include "content/forced_astc_ktx_texture.h"
#include "content/model_db.h"
#include "platform/engine/world.h"
#include "platform/os/files.h"

namespace gildrave {

void BoxTextures::Awake() {
  // A folder set beforehand is kept.
  if (assetFolder.empty()) assetFolder = world().app().assetPath;
}

void BoxTextures::Start() { StartRoutine(LoadAll()); }

engine::Routine BoxTextures::LoadAll() {
  co_await engine::WaitUntil{[this] { return modelDB && modelDB->Ready; }};
  co_await Load("series", "series-box-textures", "series-box_", series_);
  co_await Load("model box", "model-box-textures", "model-box_", modelButtons_);
  co_await Load("puzzle box", "puzzle-box-textures", "puzzle-box_", puzzleBoxes_);
  loaded_ = true;
}

// Only the pointers and the map reference are kept across the waits, not what they refer to:
// callers pass string literals and member maps, which last long enough.
engine::Routine BoxTextures::Load(const char* kind, const char* folder, const char* prefix, TextureMap& into) {
  // The catalogue may change while a pass waits for its loads: the pass goes over a copy.
  const std::vector<SeriesInfo> series = modelDB->seriesInfos;
  for (const SeriesInfo& s : series) {
    // For the series pass and the id "abc" this gives "series-box-textures/series-box_abc.ktx2".
    const std::string path = std::string(folder) + "/" + prefix + s.id + ".ktx2";
    world().log().Info("[MenuSystem] Trying to load {0} texture for '{1}' from {2}", kind, s.id, path);
    std::filesystem::path file = assetFolder / path;
    // A series without its texture keeps the plain box: that is no error, only a file that is
    // there and cannot be read is.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
      world().log().Info("[MenuSystem] No {0} texture for '{1}': the plain box", kind, s.id);
      continue;
    }
    // Captures copies, so the worker touches neither the component nor the loop's variables.
    auto load = world().tasks().Submit([file, path]() -> engine::TexturePtr {
      std::optional<std::string> bytes = engine::os::ReadFile(file);
      if (!bytes) return nullptr;
      ForcedASTCKtxTexture reader;
      engine::TexturePtr texture = reader.Load(*bytes, path);
      return texture;
    });
    while (!load.IsDone()) co_await engine::NextFrame{};
    engine::TexturePtr texture;
    try {
      // An exception from the task ends up as a null texture, so one bad file is logged and the
      // pass goes on.
      texture = load.Get();
    } catch (const std::exception&) {
      texture = nullptr;
    }
    if (!texture) {
      world().log().Error("[MenuSystem] Failed to load texture from {0}", path);
      continue;
    }
    world().log().Info("[MenuSystem] Loaded texture: graphicsFormat={0}", texture->hasAlpha ? "RGBA8_SRGB" : "RGB8_SRGB");
    texture->filterMode = engine::FilterMode::Trilinear;
    texture->anisoLevel = 2;
    into[s.id] = std::move(texture);
  }
}

}  // namespace gildrave
