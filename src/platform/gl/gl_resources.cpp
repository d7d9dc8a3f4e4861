/*
 * Keeps GL copies of engine meshes and textures, made on first request and uploaded again when the
 * source's version differs from the one recorded. Mesh and Texture look up or make an entry and
 * hand back GL objects that the cache still owns, so callers must not delete them. Entries refer
 * to their sources weakly, so the cache keeps no engine object alive, and Collect deletes the GL
 * objects of expired ones. The GL context must be current for these calls, the destructor
 * included.
 */
#include "platform/gl/gl_resources.h"

#include "platform/gl/gl_shaders.h"

#include <cstring>

namespace engine::gl {

namespace {

// The filters are set because GL's default minifying filter reads mipmaps; with level 0 alone the
// texture would be incomplete.
GLuint SolidTexture(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  const uint8_t texel[4] = {r, g, b, a};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return id;
}

GLenum Wrap(WrapMode mode) {
  switch (mode) {
    case WrapMode::Clamp: return GL_CLAMP_TO_EDGE;
    case WrapMode::Mirror: return GL_MIRRORED_REPEAT;
    case WrapMode::Repeat: break;
  }
  return GL_REPEAT;
}

// Clears the names after deletion, so a second call does nothing.
void Release(GpuMesh& m) {
  if (m.vao) glDeleteVertexArrays(1, &m.vao);
  if (m.vbo) glDeleteBuffers(1, &m.vbo);
  if (m.ibo) glDeleteBuffers(1, &m.ibo);
  m.vao = m.vbo = m.ibo = 0;
}

}  // namespace

// The position count decides how many vertices are added; shorter attribute arrays are filled with
// defaults. Existing contents stay: with 100 vertices in `out`, a mesh of 24 fills 100 to 123, and
// its indices then need 100 added.
void AppendGpuVertices(const engine::Mesh& mesh, std::vector<GpuVertex>& out) {
  const auto& pos = mesh.vertices();
  const auto& nrm = mesh.normals();
  const auto& uv0 = mesh.uv(0);
  const auto& uv1 = mesh.uv(1);
  const auto& col = mesh.colors();
  const auto& tan = mesh.tangents();
  const auto& rows = mesh.matrixRows();
  const size_t first = out.size();
  out.resize(first + pos.size());
  for (size_t i = 0; i < pos.size(); ++i) {
    GpuVertex& v = out[first + i];
    Vec3 n = i < nrm.size() ? nrm[i] : Vec3(0.f, 1.f, 0.f);
    Vec2 a = i < uv0.size() ? uv0[i] : Vec2(0.f);
    Vec2 b = i < uv1.size() ? uv1[i] : Vec2(0.f);
    Vec4 c = i < col.size() ? col[i] : Vec4(1.f);
    Vec4 t = i < tan.size() ? tan[i] : Vec4(1.f, 0.f, 0.f, 1.f);
    std::memcpy(v.position, &pos[i], sizeof v.position);
    std::memcpy(v.normal, &n, sizeof v.normal);
    std::memcpy(v.uv0, &a, sizeof v.uv0);
    std::memcpy(v.uv1, &b, sizeof v.uv1);
    std::memcpy(v.color, &c, sizeof v.color);
    std::memcpy(v.tangent, &t, sizeof v.tangent);
    // -1 marks a vertex without a matrix row, since 0 is a usable row.
    v.matrixRow = i < rows.size() ? static_cast<float>(rows[i]) : -1.f;
  }
}

// Records into the bound vertex array, reading from the buffer bound to GL_ARRAY_BUFFER, so both
// must be bound before the call.
void SetGpuVertexLayout() {
  auto attrib = [](GLuint slot, int count, size_t offset) {
    glEnableVertexAttribArray(slot);
    glVertexAttribPointer(slot, count, GL_FLOAT, GL_FALSE, sizeof(GpuVertex), reinterpret_cast<const void*>(offset));
  };
  attrib(kPosition, 3, offsetof(GpuVertex, position));
  attrib(kNormal, 3, offsetof(GpuVertex, normal));
  attrib(kUv0, 2, offsetof(GpuVertex, uv0));
  attrib(kUv1, 2, offsetof(GpuVertex, uv1));
  attrib(kColor, 4, offsetof(GpuVertex, color));
  attrib(kTangent, 4, offsetof(GpuVertex, tangent));
  attrib(kMatrixRow, 1, offsetof(GpuVertex, matrixRow));
}

ResourceCache::ResourceCache() {
  white_ = SolidTexture(255, 255, 255, 255);
  // Under the usual decoding, 2 * c / 255 - 1, this is about (0.004, 0.004, 1), a normal that
  // leaves the surface practically unbent.
  flatNormal_ = SolidTexture(128, 128, 255, 255);
}

ResourceCache::~ResourceCache() {
  for (auto& [id, m] : meshes_) Release(m);
  for (auto& [k, t] : textures_) glDeleteTextures(1, &t.id);
  glDeleteTextures(1, &white_);
  glDeleteTextures(1, &flatNormal_);
}

GpuMesh& ResourceCache::Mesh(const MeshPtr& mesh) {
  GpuMesh& gpu = meshes_[mesh->id()];
  // A new entry has no vertex array yet, which forces the first upload whatever the mesh's version
  // is.
  if (gpu.vao == 0 || gpu.version != mesh->version()) {
    gpu.owner = mesh;
    Upload(gpu, *mesh);
  }
  return gpu;
}

void ResourceCache::Upload(GpuMesh& gpu, const engine::Mesh& mesh) {
  ++meshUploads_;
  if (gpu.vao == 0) {
    glGenVertexArrays(1, &gpu.vao);
    glGenBuffers(1, &gpu.vbo);
    glGenBuffers(1, &gpu.ibo);
  }
  gpu.version = mesh.version();
  std::vector<GpuVertex> vertices;
  AppendGpuVertices(mesh, vertices);
  gpu.subMeshOffsets.clear();
  const bool wide = mesh.indexFormat() == IndexFormat::UInt32;
  gpu.indexType = wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
  std::vector<uint32_t> wideIndices;
  std::vector<uint16_t> narrowIndices;
  for (int s = 0; s < mesh.subMeshCount(); ++s) {
    // Offsets count indices, not bytes: submeshes of 36 and 12 indices give 0 and 36, and the
    // second starts at byte 72 with 16-bit indices or 144 with 32-bit ones.
    gpu.subMeshOffsets.push_back(static_cast<int>(wide ? wideIndices.size() : narrowIndices.size()));
    for (int i : mesh.GetTriangles(s)) {
      if (wide)
        wideIndices.push_back(static_cast<uint32_t>(i));
      else
        narrowIndices.push_back(static_cast<uint16_t>(i));
    }
  }
  // The vertex array is bound first because it stores the element buffer binding; it is unbound at
  // the end so that later bindings cannot change it.
  glBindVertexArray(gpu.vao);
  glBindBuffer(GL_ARRAY_BUFFER, gpu.vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(GpuVertex)), vertices.data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.ibo);
  if (wide)
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(wideIndices.size() * 4), wideIndices.data(),
                 GL_STATIC_DRAW);
  else
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(narrowIndices.size() * 2), narrowIndices.data(),
                 GL_STATIC_DRAW);
  SetGpuVertexLayout();
  glBindVertexArray(0);
}

// A cache hit may return without binding anything, while an upload leaves the texture bound to the
// active unit, so callers must bind the result themselves.
GLuint ResourceCache::Texture(const TexturePtr& texture, bool srgb) {
  // Pixels take four bytes each, so a 2 by 2 image needs at least 16; anything unusable yields
  // white, which leaves a factor multiplied by it unchanged.
  if (!texture || texture->width <= 0 || texture->height <= 0 ||
      texture->pixels.size() < static_cast<size_t>(texture->width) * texture->height * 4)
    return white_;
  GpuTexture& gpu = textures_[TextureKey{texture.get(), srgb}];
  // The key holds a raw address, which a new texture can reuse after the old one is freed;
  // comparing the owner tells them apart even when version and size match.
  if (gpu.id != 0 && gpu.version == texture->version && gpu.owner.lock() == texture && gpu.width == texture->width &&
      gpu.height == texture->height) {
    // Wrap modes are compared apart from the version, so changing them costs no pixel upload.
    if (gpu.wrapU != texture->wrapU || gpu.wrapV != texture->wrapV) {
      glBindTexture(GL_TEXTURE_2D, gpu.id);
      SetWrap(gpu, *texture);
    }
    return gpu.id;
  }
  if (gpu.id == 0) glGenTextures(1, &gpu.id);
  gpu.owner = texture;
  gpu.version = texture->version;
  gpu.width = texture->width;
  gpu.height = texture->height;
  glBindTexture(GL_TEXTURE_2D, gpu.id);
  glTexImage2D(GL_TEXTURE_2D, 0, srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, texture->width, texture->height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, texture->pixels.data());
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  SetWrap(gpu, *texture);
  return gpu.id;
}

// Acts on the texture currently bound, which must be the one `gpu` describes.
void ResourceCache::SetWrap(GpuTexture& gpu, const engine::Texture& texture) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(Wrap(texture.wrapU)));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(Wrap(texture.wrapV)));
  gpu.wrapU = texture.wrapU;
  gpu.wrapV = texture.wrapV;
}

void ResourceCache::Collect() {
  for (auto it = meshes_.begin(); it != meshes_.end();) {
    // Erasing returns the next iterator, so the loop advances only when an entry is kept.
    if (it->second.owner.expired()) {
      Release(it->second);
      it = meshes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = textures_.begin(); it != textures_.end();) {
    if (it->second.owner.expired()) {
      glDeleteTextures(1, &it->second.id);
      it = textures_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace engine::gl
