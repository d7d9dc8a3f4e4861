#pragma once
// GPU copies of engine meshes and textures. A mesh is uploaded once per version (vertex arrays
// interleaved, every sub-mesh's triangles in one index buffer); a texture once per version and
// colour space. Each entry watches its engine object weakly: Collect() releases what belongs to
// objects that are gone, so a destroyed mesh or texture frees its GPU memory within a frame.
#include "platform/render_data/material.h"
#include "platform/render_data/mesh.h"

#include <epoxy/gl.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace engine::gl {

// The interleaved vertex of the GPU's vertex buffers: position, normal, uv0, uv1, colour, tangent,
// piece matrix row (-1: none).
struct GpuVertex {
  float position[3];
  float normal[3];
  float uv0[2];
  float uv1[2];
  float color[4];
  float tangent[4];
  float matrixRow;
};
// Appends the mesh's vertices (missing attributes take their defaults).
void AppendGpuVertices(const engine::Mesh& mesh, std::vector<GpuVertex>& out);
// Points the bound vertex array's attributes at the bound buffer of GpuVertex.
void SetGpuVertexLayout();

struct GpuMesh {
  GLuint vao = 0, vbo = 0, ibo = 0;
  GLenum indexType = GL_UNSIGNED_SHORT;
  uint64_t version = 0;
  std::vector<int> subMeshOffsets;  // first index of each sub-mesh in the index buffer
  std::weak_ptr<Mesh> owner;
};

struct GpuTexture {
  GLuint id = 0;
  uint64_t version = 0;
  int width = 0, height = 0;
  WrapMode wrapU = WrapMode::Repeat, wrapV = WrapMode::Repeat;
  std::weak_ptr<Texture> owner;
};

class ResourceCache {
 public:
  ResourceCache();
  ~ResourceCache();
  ResourceCache(const ResourceCache&) = delete;
  ResourceCache& operator=(const ResourceCache&) = delete;

  // The GPU mesh for the mesh's current version (uploaded now if needed).
  GpuMesh& Mesh(const MeshPtr& mesh);
  // The GPU texture (sRGB for colours, linear for normal and metallic maps); a white texel
  // without a texture.
  GLuint Texture(const TexturePtr& texture, bool srgb);
  GLuint White() const { return white_; }
  GLuint FlatNormal() const { return flatNormal_; }

  // Releases the entries of engine objects that no longer exist.
  void Collect();
  size_t meshCount() const { return meshes_.size(); }
  size_t textureCount() const { return textures_.size(); }
  // Uploads done so far (tests check that an unchanged mesh is not uploaded again).
  int64_t meshUploads() const { return meshUploads_; }

 private:
  void Upload(GpuMesh& gpu, const engine::Mesh& mesh);
  // Applies the texture's wrap modes to the bound GL texture.
  static void SetWrap(GpuTexture& gpu, const engine::Texture& texture);

  std::unordered_map<uint64_t, GpuMesh> meshes_;  // by mesh id
  struct TextureKey {
    const engine::Texture* texture;
    bool srgb;
    bool operator==(const TextureKey&) const = default;
  };
  struct TextureKeyHash {
    size_t operator()(const TextureKey& k) const {
      return std::hash<const void*>()(k.texture) ^ (k.srgb ? 0x9e3779b9u : 0u);
    }
  };
  std::unordered_map<TextureKey, GpuTexture, TextureKeyHash> textures_;
  GLuint white_ = 0, flatNormal_ = 0;
  int64_t meshUploads_ = 0;
};

}  // namespace engine::gl
