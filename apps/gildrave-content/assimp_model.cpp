#include "assimp_model.h"

#include "platform/os/files.h"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <stdexcept>

namespace gildrave::content_tool {

namespace fs = std::filesystem;

bool IsGltf2File(const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".glb") {
    // Binary glTF 1.0 has version 1 in its header.
    const auto bytes = engine::os::ReadFile(file);
    return !bytes || bytes->size() < 8 || (*bytes)[4] != 1;
  }
  if (ext != ".gltf") return false;
  // glTF 1.0 keeps its meshes in an object keyed by name, 2.0 in an array.
  const auto text = engine::os::ReadFile(file).value_or("");
  const size_t meshes = text.find("\"meshes\"");
  if (meshes == std::string::npos) return true;
  const size_t value = text.find_first_not_of(" \t\r\n:", meshes + 8);
  return value == std::string::npos || text[value] != '{';
}

void ConvertWithAssimp(const fs::path& source, const fs::path& gltf) {
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(source.string(), aiProcess_Triangulate | aiProcess_GenSmoothNormals |
                                                                aiProcess_JoinIdenticalVertices | aiProcess_SortByPType |
                                                                aiProcess_ValidateDataStructure);
  if (!scene || !scene->mRootNode)
    throw std::runtime_error("assimp cannot read " + source.string() + ": " + importer.GetErrorString());
  bool triangles = false;
  for (unsigned i = 0; i < scene->mNumMeshes; ++i)
    triangles = triangles || (scene->mMeshes[i]->mPrimitiveTypes & aiPrimitiveType_TRIANGLE);
  if (!triangles) throw std::runtime_error(source.string() + " has no triangle meshes");
  // A surface of no opacity at all is an exporter's inverted transparency (3ds Max writes
  // Collada's "transparency" 0 for an opaque material): drawn as it says, nothing would be seen.
  for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
    float opacity = 1.f;
    if (scene->mMaterials[i]->Get(AI_MATKEY_OPACITY, opacity) == aiReturn_SUCCESS && opacity <= 0.f) {
      opacity = 1.f;
      scene->mMaterials[i]->AddProperty(&opacity, 1, AI_MATKEY_OPACITY);
    }
  }
  Assimp::Exporter exporter;
  if (exporter.Export(scene, "gltf2", gltf.string()) != aiReturn_SUCCESS)
    throw std::runtime_error("assimp cannot convert " + source.string() + ": " + exporter.GetErrorString());
}

}  // namespace gildrave::content_tool
