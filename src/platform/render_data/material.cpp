/*
 * Stores shaders by name and the property tables of materials, and works out how a map reads its
 * texture coordinates. Getters tell an absent property by a fallback, a null pointer or an empty
 * optional and never insert one. MapCoordinatesOf combines the optional properties named by a
 * MapProperties into one matrix.
 */
#include "platform/render_data/material.h"

#include <cmath>

namespace engine {

ShaderRegistry::ShaderRegistry() { Register(Shader{kDefaultShader, {}}); }

// Registering a name again replaces the shader in place, so pointers from Find stay valid and see
// the new content.
void ShaderRegistry::Register(Shader shader) {
  std::string key = shader.name;
  shaders_[key] = std::move(shader);
}

const Shader* ShaderRegistry::Find(const std::string& name) const {
  auto it = shaders_.find(name);
  return it == shaders_.end() ? nullptr : &it->second;
}

std::vector<std::string> ShaderRegistry::Names() const {
  std::vector<std::string> names;
  for (auto& [k, v] : shaders_) names.push_back(k);
  return names;
}

int32_t Material::PropertyToID(std::string_view prop) {
  // 32-bit FNV-1a.
  uint32_t h = 2166136261u;
  for (char c : prop) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return static_cast<int32_t>(h);
}

// Hashes each float name until one matches, so the cost grows with the number of float properties.
// An unknown handle adds nothing, since the name cannot be recovered from its hash.
bool Material::SetFloat(int32_t propertyId, float v) {
  for (auto& [name, value] : floats_)
    if (PropertyToID(name) == propertyId) {
      value = v;
      return true;
    }
  return false;
}

float Material::GetFloat(const std::string& p, float fallback) const {
  auto it = floats_.find(p);
  return it == floats_.end() ? fallback : it->second;
}

Vec4 Material::GetVector(const std::string& p, const Vec4& fallback) const {
  auto it = vectors_.find(p);
  return it == vectors_.end() ? fallback : it->second;
}

TexturePtr Material::GetTexture(const std::string& p) const {
  auto it = textures_.find(p);
  return it == textures_.end() ? nullptr : it->second;
}

std::optional<Mat4> Material::GetMatrix(const std::string& p) const {
  auto it = matrices_.find(p);
  if (it == matrices_.end()) return std::nullopt;
  return it->second;
}

// A texture property set to null still counts here, although GetTexture returns null for it just
// as for an absent one.
bool Material::HasProperty(const std::string& p) const {
  return floats_.count(p) || vectors_.count(p) || textures_.count(p) || matrices_.count(p);
}

// The suffixed names read `map`, not the moved-from argument, so `map` must stay the first member
// declared.
MapProperties::MapProperties(std::string mapName)
    : map(std::move(mapName)), texCoord(map + "_TexCoord"), st(map + "_ST"), rotation(map + "_Rotation") {}

MapCoordinates Material::MapCoordinatesOf(const MapProperties& map) const {
  MapCoordinates c;
  c.channel = GetFloat(map.texCoord, 0.f) >= 0.5f ? 1 : 0;
  const auto st = vectors_.find(map.st);
  const float rotation = GetFloat(map.rotation, 0.f);
  if (st == vectors_.end() && rotation == 0.f) return c;
  const Vec4 t = st == vectors_.end() ? Vec4(1.f, 1.f, 0.f, 0.f) : st->second;
  // glm matrices are built column by column.
  const float cs = std::cos(rotation), sn = std::sin(rotation);
  const glm::mat3 scale(t.x, 0.f, 0.f, 0.f, t.y, 0.f, 0.f, 0.f, 1.f);
  const glm::mat3 rotate(cs, -sn, 0.f, sn, cs, 0.f, 0.f, 0.f, 1.f);
  const glm::mat3 offset(1.f, 0.f, 0.f, 0.f, 1.f, 0.f, t.z, t.w, 1.f);
  // The file's frame has v down: v -> 1 - v on the way in and out.
  const glm::mat3 flip(1.f, 0.f, 0.f, 0.f, -1.f, 0.f, 0.f, 1.f, 1.f);
  // Read from right to left. With scale y 0.5 and no offset or rotation, v = 0 becomes 1, then
  // 0.5, then 0.5, while v = 1 stays 1: the upper half of the texture is shown.
  c.transform = flip * offset * rotate * scale * flip;
  return c;
}

}  // namespace engine
