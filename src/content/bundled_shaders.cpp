/*
 * Stores a shader binding on each material as a raw pointer and owns the per-bundle shader objects
 * those pointers refer to.
 */
#include "content/bundled_shaders.h"

namespace gildrave {

BundledShaders& BundledShaders::Of(engine::World& world) {
  if (auto* s = world.GetSystem<BundledShaders>()) return *s;
  return world.AddSystem<BundledShaders>();
}

void BundledShaders::BindToBundle(engine::Material& material, const std::string& bundleName) {
  auto& slot = bundleShaders_[{bundleName, material.shader}];
  // The map holds the shader through a unique_ptr, so its address stays fixed while the map grows
  // and boundShader pointers remain valid.
  if (!slot) slot = std::make_unique<engine::Shader>(engine::Shader{material.shader, {}});
  material.boundShader = slot.get();
}

void BundledShaders::Bind(engine::Material& material, const engine::Shader* shader) {
  material.boundShader = shader;
}

const engine::Shader* BundledShaders::ShaderOf(const engine::Material& material,
                                               const engine::Shader* fallback) const {
  return material.boundShader ? material.boundShader : fallback;
}

int BundledShaders::IdOf(const engine::Shader* shader) {
  if (!shader) return 0;
  // The size is read before the insertion, so the first shader gets 1 and the second 2; 0 stays
  // reserved for null.
  auto [it, fresh] = ids_.try_emplace(shader, static_cast<int>(ids_.size()) + 1);
  return it->second;
}

}  // namespace gildrave
