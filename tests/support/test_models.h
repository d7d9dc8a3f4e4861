#pragma once
// The real models that tests read: those of the Debian package assimp-testmodels. The package is
// a build and test input, never committed; tests that need a model skip when it is missing.
#include <filesystem>
#include <string>

namespace gildrave::testing {

inline const std::filesystem::path kTestModels = "/usr/share/assimp/models";
inline const std::filesystem::path kGltfModels = kTestModels / "glTF2";

// 29 meshes drawn by 67 nodes: the many-part model.
inline const std::filesystem::path kEngineModel = kGltfModels / "2CylinderEngine-glTF-Binary/2CylinderEngine.glb";
// One textured box: the small model.
inline const std::filesystem::path kBoxModel = kGltfModels / "BoxTextured-glTF-Binary/BoxTextured.glb";
// A skinned, animated strip without normals.
inline const std::filesystem::path kSkinModel = kGltfModels / "simple_skin/simple_skin.gltf";

// A model of the package by its path below kTestModels ("PLY/Wuson.ply").
inline std::filesystem::path TestModel(const std::string& relative) { return kTestModels / relative; }

}  // namespace gildrave::testing
