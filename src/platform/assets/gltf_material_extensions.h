#pragma once
// Material extensions between a glTF file and a Material. The renderer draws
// KHR_materials_emissive_strength and KHR_materials_unlit (read into material properties);
// every other material extension of the file is carried as it is (Material::extensions), so
// that an exported copy still has it. A carried extension's texture references are material
// textures named "<extension>/<member>" ("KHR_materials_clearcoat/clearcoatTexture"; members of
// nested objects joined by '/'), and the reference in the kept text has no "index": the exporter
// gives it the index the texture has in the new file.
#include "platform/render_data/material.h"

#include <functional>
#include <string>

namespace tinygltf {
class Value;
}

namespace engine {

// The file's extension `name` of a material, kept on `mat`; `textureOf` gives the texture of a
// glTF texture index (null for none). A reference to a texture that is not there is left out.
void CarryMaterialExtension(const std::string& name, const tinygltf::Value& extension, Material& mat,
                            const std::function<TexturePtr(int)>& textureOf);

// The carried extension `name` of `mat` as the exporter writes it: each texture reference gets
// the index `addTexture` returns (a reference whose texture cannot be written is left out).
// `used` is told the name of every extension the value uses inside it.
tinygltf::Value ExportedMaterialExtension(const std::string& name, const Material& mat,
                                          const std::function<int(const TexturePtr&)>& addTexture,
                                          const std::function<void(const std::string&)>& used);

}  // namespace engine
