/*
 * Builds the ordered template list by merging bundled text resources with JSON files from the
 * player's folder. Refresh drives the steps: it ensures the example exists, gathers both sources,
 * drops duplicate ids and sorts. The gathering order decides which duplicate survives, so
 * resources must come first.
 */
#include "cut_editor/slicer_template_db.h"

#include "content/content_settings.h"
#include "store/db_util.h"
#include "store/json_record.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace gildrave {

namespace fs = std::filesystem;

fs::path SlicerTemplateDB::slicerTemplatesFolder() const {
  return ContentSettings::DataFolder(world_) / "slicer-templates";
}

SlicerTemplateInfo SlicerTemplateDB::ExampleTemplate() {
  SlicerTemplateInfo t;
  t.id = "custom-slicer";
  t.sortOrder = 100;
  SlicerVolumeInfo sphere;
  sphere.type = "sphere";
  // With unit shapes, the sphere spans x from -0.1875 to 0.0625 and the box from 0.03125 to
  // 0.15625, so they overlap by 0.03125 and form one connected volume.
  sphere.position = {-0.0625f, 0.f, 0.f};
  sphere.scale = engine::Vec3(0.25f);
  SlicerVolumeInfo box;
  box.type = "box";
  box.position = {0.09375f, 0.f, 0.f};
  box.scale = engine::Vec3(0.125f);
  t.volumes = {sphere, box};
  return t;
}

void SlicerTemplateDB::CreateExample() const {
  fs::path path = slicerTemplatesFolder() / kExampleFileName;
  std::error_code ec;
  if (fs::exists(path, ec)) return;
  try {
    DBUtil::Write(ExampleTemplate(), path);
  } catch (const std::exception& e) {
    // Only an illustration for players: the store works without it.
    world_.log().Error("[SlicerTemplateDB] Could not write {0}: {1}", path.string(), e.what());
  }
}

std::vector<SlicerTemplateInfo> SlicerTemplateDB::LoadFromResources() const {
  std::vector<SlicerTemplateInfo> out;
  for (const engine::NamedText& text : world_.resources().LoadAllTexts(kResourceFolder)) {
    SlicerTemplateInfo t;
    try {
      if (!FromJsonText(text.text, t)) continue;
    } catch (const std::exception& e) {
      world_.log().Error("[SlicerTemplateDB] Built-in template {0} does not parse: {1}", text.name, e.what());
      continue;
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<SlicerTemplateInfo> SlicerTemplateDB::Load() const {
  const fs::path folder = slicerTemplatesFolder();
  world_.log().Info("Loading SlicerTemplateDB from {0}", folder.string());
  std::vector<SlicerTemplateInfo> out;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  std::vector<fs::path> files;
  // The error_code overloads keep a folder error from throwing here; it ends the loop, and the
  // files found so far are still read.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".json") files.push_back(it->path());
  // Name order, so that which of two files with one id wins does not depend on the file system.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) out.push_back(DBUtil::Read<SlicerTemplateInfo>(file));
  return out;
}

void SlicerTemplateDB::Refresh() {
  CreateExample();
  std::vector<SlicerTemplateInfo> all = LoadFromResources();
  // Appended after the built-ins, so that LastBy lets a player's file win.
  for (SlicerTemplateInfo& t : Load()) all.push_back(std::move(t));
  std::vector<SlicerTemplateInfo> kept =
      DBUtil::LastBy(all, [](const SlicerTemplateInfo& t) { return t.id; });
  std::stable_sort(kept.begin(), kept.end(), [](const SlicerTemplateInfo& a, const SlicerTemplateInfo& b) {
    return a.sortOrder < b.sortOrder;
  });
  // Replaced only once complete, so an exception earlier leaves the old list in place. References
  // to its former elements become invalid here.
  slicerTemplateInfos = std::move(kept);
}

}  // namespace gildrave
