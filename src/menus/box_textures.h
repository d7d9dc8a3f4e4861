#pragma once
// BoxTextures: the box textures of the menus, loaded once at start-up from the built-in asset
// folder: once the model catalogue is ready, three passes one after the other (series boxes,
// model buttons, puzzle boxes), one texture per series each, read on the workers. A series
// without its texture keeps the plain box (logged). The menu system enters the main menu once
// they are loaded.
#include "content/model_info.h"
#include "platform/engine/component.h"
#include "platform/engine/routine.h"
#include "platform/render_data/material.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace gildrave {

class ModelDB;

// Textures by series id.
using TextureMap = std::map<std::string, engine::TexturePtr>;

class BoxTextures : public engine::Component {
 public:
  // ---- scene values
  std::shared_ptr<ModelDB> modelDB;
  // The built-in read-only asset folder (default: the app's asset folder).
  std::filesystem::path assetFolder;

  const TextureMap& series() const { return series_; }
  const TextureMap& modelButtons() const { return modelButtons_; }
  const TextureMap& puzzleBoxes() const { return puzzleBoxes_; }
  bool loaded() const { return loaded_; }

  void Awake() override;
  void Start() override;

 private:
  engine::Routine LoadAll();
  engine::Routine Load(const char* kind, const char* folder, const char* prefix, TextureMap& into);

  TextureMap series_, modelButtons_, puzzleBoxes_;
  bool loaded_ = false;
};

}  // namespace gildrave
