#pragma once
// SlicerTemplateDB: the slicer templates that the handheld slicer offers, in display order. They
// come from the text resources under "SlicerTemplates" that ship with the game and from the
// player's own "*.json" files in "Gildrave"/"slicer-templates"; a player's file replaces a
// built-in template with the same id. The store writes "custom-slicer.json.example" into that
// folder to show players how to write one (it never reads that name itself).
#include "platform/engine/world.h"
#include "slicing/slicer_template_info.h"
#include "slicing/slicer_template_source.h"

#include <filesystem>
#include <vector>

namespace gildrave {

class SlicerTemplateDB : public SlicerTemplateSource {
 public:
  static constexpr const char* kResourceFolder = "SlicerTemplates";
  static constexpr const char* kExampleFileName = "custom-slicer.json.example";

  explicit SlicerTemplateDB(engine::World& world) : world_(world) {}

  // The templates on offer, sorted by sortOrder (equal orders keep their first-seen order).
  std::vector<SlicerTemplateInfo> slicerTemplateInfos;

  // Rebuilds slicerTemplateInfos: writes the example when it is missing, then built-in templates
  // followed by the folder's, one per id (the last of each id wins), sorted by sortOrder.
  void Refresh() override;
  const std::vector<SlicerTemplateInfo>& templates() const override { return slicerTemplateInfos; }

  // "Gildrave"/"slicer-templates" in the persistent data folder.
  std::filesystem::path slicerTemplatesFolder() const;

  // ---- internal steps
  // Writes the example template unless a file of that name exists (edited or not).
  void CreateExample() const;
  // Every built-in template in resource-name order; a resource that does not parse is logged and
  // left out.
  std::vector<SlicerTemplateInfo> LoadFromResources() const;
  // Every "*.json" file of the folder in name order; an unreadable file gives a template with no
  // id and no volumes (sorted last, cuts nothing). A missing folder gives none.
  std::vector<SlicerTemplateInfo> Load() const;
  // The template the example file holds.
  static SlicerTemplateInfo ExampleTemplate();

 private:
  engine::World& world_;
};

}  // namespace gildrave
