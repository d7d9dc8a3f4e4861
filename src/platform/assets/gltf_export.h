#pragma once
// glTF 2.0 export of a node tree: names, local TRS, the meshes of MeshFilter / MeshRenderer
// nodes (and the shared mesh of skinned renderers, unskinned) with one primitive per sub-mesh,
// their materials (base colour factor and texture, the shader name in extras) and textures
// (PNG). A ".glb" path writes one binary file, anything else a ".gltf" with embedded buffers.
// The inverse of the importer's conversions is applied, so an exported tree imports back as it
// was. The file is replaced atomically; failures raise GltfError.
#include "platform/assets/gltf_import.h"

#include <filesystem>

namespace engine {

class Node;

struct GltfExportOptions {
  // Export only active nodes (inactive ones and what is below them are left out).
  bool activeOnly = false;
};

void ExportGltf(const Node& root, const std::filesystem::path& path, const GltfExportOptions& options = {});

}  // namespace engine
