#pragma once
// Which shader object each material of loaded content is bound to. Materials name their shader;
// a material that came inside a bundle is bound to that bundle's own shader object of the name
// (bundles built for other platforms carry shaders this platform cannot run), and the shader
// repair of BundleUtils binds it to the application's shader of the same name. Materials that
// are not bound use the application's shader. The binding is kept on the material itself, so it
// goes with the material; this system owns the bundles' shader objects for the world's life (one
// per bundle and shader name) and numbers shader objects in the order they are first seen.
#include "platform/engine/world.h"
#include "platform/render_data/material.h"

#include <map>
#include <memory>
#include <vector>

namespace gildrave {

class BundledShaders : public engine::WorldSystem {
 public:
  static constexpr engine::SystemOrder kSystemOrder = engine::SystemOrder::kContent;
  static BundledShaders& Of(engine::World& world);

  // Binds `material` to a shader object of the bundle `bundleName` carrying its shader's name
  // (one object per bundle and name).
  void BindToBundle(engine::Material& material, const std::string& bundleName);
  void Bind(engine::Material& material, const engine::Shader* shader);
  // The shader object the material is bound to; `fallback` when it is not bound.
  const engine::Shader* ShaderOf(const engine::Material& material, const engine::Shader* fallback) const;
  // The identity number of a shader object (0 for none).
  int IdOf(const engine::Shader* shader);

 private:
  std::map<std::pair<std::string, std::string>, std::unique_ptr<engine::Shader>> bundleShaders_;
  std::map<const engine::Shader*, int> ids_;
};

}  // namespace gildrave
