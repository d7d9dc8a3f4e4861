#pragma once
// glTF 2.0 import (.gltf and .glb) into engine data and node trees.
//
// A file is read once into a GltfAsset: its meshes (one engine mesh per glTF mesh, each
// primitive a sub-mesh; positions, normals, texture channel 0, tangents, bone weights),
// materials (base colour factor and texture; the shader named by the material's extras
// {"shader": "..."}, the default shader otherwise), textures, animation clips and the node
// hierarchy of its scenes. Instantiate builds nodes from it as often as needed: names, local
// TRS, MeshFilter + MeshRenderer per mesh node, SkinnedMeshRenderer (bones, inverse bind
// matrices) for skinned nodes, and an Animator on the root when the file has animations.
//
// Frames: glTF is right-handed, the engine left-handed; x is mirrored on import (positions,
// rotations, matrices) and the triangle winding reversed, so models look as authored. Texture
// rows are stored bottom first and v is flipped to match.
//
// Bad input (missing file, invalid glTF, references out of range, unsupported required
// extensions) raises GltfError with one clear line; nothing is half-built.
#include "platform/assets/animation.h"
#include "platform/render_data/material.h"
#include "platform/render_data/mesh.h"

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

class Node;
class World;

class GltfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GltfAsset {
 public:
  struct NodeDesc {
    std::string name;
    Vec3 position{0.f};
    Quat rotation = QuatIdentity();
    Vec3 scale{1.f};
    int mesh = -1;
    int skin = -1;
    std::vector<int> children;
  };
  struct SkinDesc {
    std::vector<int> joints;  // node indices
    int skeleton = -1;
  };
  struct SceneDesc {
    std::string name;
    std::vector<int> roots;
  };
  struct AnimationDesc {
    std::string name;
    float duration = 0.f;
    struct Channel {
      int node = -1;
      AnimationChannel channel;  // target path filled in per instance
    };
    std::vector<Channel> channels;
  };

  // Reads a file; its name (the file name without extension) names the instances' root node.
  static std::shared_ptr<GltfAsset> Load(const std::filesystem::path& path);
  // Reads a file held in memory (binary .glb or JSON .gltf). It must be self-contained: external
  // buffer or image files are refused.
  static std::shared_ptr<GltfAsset> LoadFromMemory(const std::string& bytes, const std::string& name);

  std::string name;
  std::vector<MeshPtr> meshes;
  // The material of each mesh's sub-meshes, by mesh index.
  std::vector<std::vector<MaterialPtr>> meshMaterials;
  std::vector<MaterialPtr> materials;
  std::vector<TexturePtr> textures;
  std::vector<NodeDesc> nodes;
  std::vector<SkinDesc> skins;
  std::vector<SceneDesc> scenes;
  std::vector<AnimationDesc> animations;
  int defaultScene = 0;

  // Builds a scene's nodes (the default scene when -1) under a new node named `name` (the
  // asset's name when empty), itself under `parent` (a root of the active scene when null).
  // Meshes, materials and textures are shared by all instances.
  Node* Instantiate(World& world, Node* parent = nullptr, int scene = -1, const std::string& rootName = "") const;

  // The copies of meshes drawn by skinned nodes, with the skin's bind poses, by (mesh, skin).
  std::map<std::pair<int, int>, MeshPtr> skinnedMeshes;
};

// Load + Instantiate in one call.
Node* ImportGltf(World& world, const std::filesystem::path& path, Node* parent = nullptr);

}  // namespace engine
