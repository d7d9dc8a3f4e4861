#pragma once
// Model files in the formats Debian's assimp reads (OBJ, FBX, Collada, PLY, 3DS, glTF 1.0, ...),
// converted to glTF 2.0 for the bundles. Only the content build links assimp.
#include <filesystem>

namespace gildrave::content_tool {

// Whether the file is one the bundle takes as it is (glTF 2.0, .gltf or .glb) rather than one
// that assimp converts.
bool IsGltf2File(const std::filesystem::path& file);

// Converts `source` into `gltf` (a .gltf with its .bin beside it; the images keep their URIs,
// relative to the source's folder). Throws std::runtime_error naming the file on failure.
void ConvertWithAssimp(const std::filesystem::path& source, const std::filesystem::path& gltf);

}  // namespace gildrave::content_tool
