#pragma once
// glTF 2.0 export of a node tree: names, local TRS, the meshes of MeshFilter / MeshRenderer
// nodes (and the shared mesh of skinned renderers, unskinned) with one primitive per sub-mesh
// (positions, normals, tangents, both texture channels, vertex colours), their materials (every
// map and factor the importer reads, the shader name in extras) and textures (the bytes they were
// loaded from when the pixels are unchanged, else PNG). A ".glb" path writes one binary file, anything else a ".gltf" with embedded buffers.
// The inverse of the importer's conversions is applied, so an exported tree imports back as it
// was. The file is replaced atomically; failures raise GltfError.
#include "platform/assets/gltf_import.h"

#include <filesystem>
#include <map>
#include <string>

namespace engine {

class Node;

// Images written once for many exported files: each texture goes into `folder` as its own file
// the first time a file refers to it, and every file refers to it by a URI relative to itself.
struct SharedImageFolder {
  std::filesystem::path folder;
  std::map<const Texture*, std::filesystem::path> written;  // texture -> its file
};

struct GltfExportOptions {
  // Export only active nodes (inactive ones and what is below them are left out).
  bool activeOnly = false;
  // When set, images are written there once instead of into each file.
  SharedImageFolder* sharedImages = nullptr;
  // A ".glb" has its vertex attributes and triangle indices compressed with
  // EXT_meshopt_compression.
  bool meshopt = false;
  // A ".glb" has each primitive compressed with KHR_draco_mesh_compression (not with meshopt).
  bool draco = false;
};

void ExportGltf(const Node& root, const std::filesystem::path& path, const GltfExportOptions& options = {});

}  // namespace engine
