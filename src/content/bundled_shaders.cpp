#include "content/bundled_shaders.h"

namespace gildrave {

BundledShaders& BundledShaders::Of(engine::World& world) {
  if (auto* s = world.GetSystem<BundledShaders>()) return *s;
  return world.AddSystem<BundledShaders>();
}

void BundledShaders::BindToBundle(const engine::Material& material, const std::string& bundleName) {
  auto& slot = bundleShaders_[{bundleName, material.shader}];
  if (!slot) slot = std::make_unique<engine::Shader>(engine::Shader{material.shader, {}});
  bindings_[&material] = slot.get();
}

void BundledShaders::Bind(const engine::Material& material, const engine::Shader* shader) {
  bindings_[&material] = shader;
}

const engine::Shader* BundledShaders::ShaderOf(const engine::Material& material,
                                               const engine::Shader* fallback) const {
  auto it = bindings_.find(&material);
  return it == bindings_.end() ? fallback : it->second;
}

int BundledShaders::IdOf(const engine::Shader* shader) {
  if (!shader) return 0;
  auto [it, fresh] = ids_.try_emplace(shader, static_cast<int>(ids_.size()) + 1);
  return it->second;
}

}  // namespace gildrave
