// glTF import. Sections: reading accessors safely; meshes; materials and textures; nodes, skins
// and animations; loading; instantiating.
#include "platform/assets/gltf_import.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/log/log.h"
#include "platform/render/components.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>

namespace engine {

namespace {

// ---- reading accessors safely

class Reader {
 public:
  explicit Reader(const tinygltf::Model& m) : m_(m) {}

  // Elements of an accessor as floats, `components` per element (normalised integers become
  // [0, 1] or [-1, 1]).
  std::vector<float> Floats(int index, int components, const std::string& what) const {
    std::vector<float> out;
    Read(index, what, components, [&](const unsigned char* p, int type, bool normalized, size_t n) {
      for (size_t c = 0; c < n; ++c) out.push_back(Component(p, type, c, normalized));
    });
    ApplySparse(index, what, static_cast<size_t>(components), out);
    return out;
  }

  std::vector<uint32_t> Indices(int index, const std::string& what) const {
    std::vector<uint32_t> out;
    Read(index, what, 1, [&](const unsigned char* p, int type, bool, size_t) {
      switch (type) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: out.push_back(p[0]); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: { uint16_t v; std::memcpy(&v, p, 2); out.push_back(v); break; }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: { uint32_t v; std::memcpy(&v, p, 4); out.push_back(v); break; }
        default: throw GltfError(what + " has indices of a type that is not an unsigned integer");
      }
    });
    return out;
  }

  size_t Count(int index, const std::string& what) const { return Accessor(index, what).count; }

 private:
  const tinygltf::Accessor& Accessor(int index, const std::string& what) const {
    if (index < 0 || index >= static_cast<int>(m_.accessors.size()))
      throw GltfError(what + " refers to accessor " + std::to_string(index) + ", which does not exist");
    return m_.accessors[static_cast<size_t>(index)];
  }

  // Bytes [offset, offset + bytes) of a buffer view, checked.
  const unsigned char* View(int viewIndex, uint64_t offset, uint64_t bytes, const std::string& name) const {
    if (viewIndex < 0 || viewIndex >= static_cast<int>(m_.bufferViews.size()))
      throw GltfError(name + " refers to a buffer view that does not exist");
    const tinygltf::BufferView& bv = m_.bufferViews[static_cast<size_t>(viewIndex)];
    if (bv.buffer < 0 || bv.buffer >= static_cast<int>(m_.buffers.size()))
      throw GltfError(name + " refers to a buffer that does not exist");
    const std::vector<unsigned char>& data = m_.buffers[static_cast<size_t>(bv.buffer)].data;
    if (static_cast<uint64_t>(bv.byteOffset) + bv.byteLength > data.size() || offset + bytes > bv.byteLength)
      throw GltfError(name + " reads past the end of its data");
    return data.data() + bv.byteOffset + offset;
  }

  // Sparse accessors replace some elements: `count` (index, value) pairs, tightly packed.
  void ApplySparse(int index, const std::string& what, size_t components, std::vector<float>& out) const {
    const tinygltf::Accessor& a = Accessor(index, what);
    if (!a.sparse.isSparse || a.sparse.count <= 0) return;
    const std::string name = what + " (sparse accessor " + std::to_string(index) + ")";
    const auto n = static_cast<uint64_t>(a.sparse.count);
    const int idxType = a.sparse.indices.componentType;
    const int idxSize = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(idxType));
    const int compSize = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType));
    const int numComps = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
    if (idxSize <= 0 || compSize <= 0 || numComps <= 0 || a.sparse.indices.byteOffset < 0 || a.sparse.values.byteOffset < 0)
      throw GltfError(name + " is invalid");
    const uint64_t elem = static_cast<uint64_t>(compSize) * static_cast<uint64_t>(numComps);
    const unsigned char* idx = View(a.sparse.indices.bufferView, static_cast<uint64_t>(a.sparse.indices.byteOffset),
                                    n * static_cast<uint64_t>(idxSize), name);
    const unsigned char* val = View(a.sparse.values.bufferView, static_cast<uint64_t>(a.sparse.values.byteOffset), n * elem, name);
    for (uint64_t i = 0; i < n; ++i) {
      uint32_t target = 0;
      const unsigned char* p = idx + i * static_cast<uint64_t>(idxSize);
      if (idxSize == 1) target = p[0];
      else if (idxSize == 2) { uint16_t v; std::memcpy(&v, p, 2); target = v; }
      else std::memcpy(&target, p, 4);
      if (target >= a.count) throw GltfError(name + " replaces element " + std::to_string(target) + ", out of range");
      for (size_t c = 0; c < components; ++c)
        out[target * components + c] = Component(val + i * elem, a.componentType, c, a.normalized);
    }
  }

  static float Component(const unsigned char* p, int type, size_t c, bool normalized) {
    switch (type) {
      case TINYGLTF_COMPONENT_TYPE_FLOAT: { float v; std::memcpy(&v, p + c * 4, 4); return v; }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: { float v = p[c]; return normalized ? v / 255.f : v; }
      case TINYGLTF_COMPONENT_TYPE_BYTE: { float v = static_cast<int8_t>(p[c]); return normalized ? std::max(v / 127.f, -1.f) : v; }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: { uint16_t v; std::memcpy(&v, p + c * 2, 2); return normalized ? v / 65535.f : v; }
      case TINYGLTF_COMPONENT_TYPE_SHORT: { int16_t v; std::memcpy(&v, p + c * 2, 2); return normalized ? std::max(v / 32767.f, -1.f) : v; }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: { uint32_t v; std::memcpy(&v, p + c * 4, 4); return static_cast<float>(v); }
      default: return 0.f;
    }
  }

  template <typename F>
  void Read(int index, const std::string& what, int components, F&& element) const {
    const tinygltf::Accessor& a = Accessor(index, what);
    const std::string name = what + " (accessor " + std::to_string(index) + ")";
    const int compSize = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType));
    const int numComps = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
    if (compSize <= 0 || numComps <= 0) throw GltfError(name + " has an invalid type");
    if (numComps < components) throw GltfError(name + " has " + std::to_string(numComps) + " components, " + std::to_string(components) + " expected");
    if (a.count == 0) return;
    if (a.bufferView < 0) {
      // No data: all zeros, as the format says. Nothing backs the count, so bound it.
      if (a.count > (size_t{1} << 24)) throw GltfError(name + " has " + std::to_string(a.count) + " elements and no data");
      std::vector<unsigned char> zeros(static_cast<size_t>(compSize * numComps), 0);
      for (size_t i = 0; i < a.count; ++i) element(zeros.data(), a.componentType, a.normalized, static_cast<size_t>(components));
      return;
    }
    if (a.bufferView >= static_cast<int>(m_.bufferViews.size()))
      throw GltfError(name + " refers to buffer view " + std::to_string(a.bufferView) + ", which does not exist");
    const tinygltf::BufferView& bv = m_.bufferViews[static_cast<size_t>(a.bufferView)];
    if (bv.buffer < 0 || bv.buffer >= static_cast<int>(m_.buffers.size()))
      throw GltfError(name + " refers to a buffer that does not exist");
    const std::vector<unsigned char>& data = m_.buffers[static_cast<size_t>(bv.buffer)].data;
    const int stride = a.ByteStride(bv);
    const uint64_t elemSize = static_cast<uint64_t>(compSize) * static_cast<uint64_t>(numComps);
    if (stride <= 0) throw GltfError(name + " has an invalid byte stride");
    const uint64_t viewEnd = static_cast<uint64_t>(bv.byteOffset) + bv.byteLength;
    const uint64_t last = static_cast<uint64_t>(a.byteOffset) + static_cast<uint64_t>(stride) * (a.count - 1) + elemSize;
    if (viewEnd > data.size() || last > bv.byteLength)
      throw GltfError(name + " reads past the end of its data");
    const unsigned char* base = data.data() + bv.byteOffset + a.byteOffset;
    for (size_t i = 0; i < a.count; ++i)
      element(base + static_cast<uint64_t>(stride) * i, a.componentType, a.normalized, static_cast<size_t>(components));
  }

  const tinygltf::Model& m_;
};

// ---- frames: glTF is right-handed; the engine mirrors x.

Vec3 MirrorPoint(float x, float y, float z) { return Vec3(-x, y, z); }
Quat MirrorRotation(float x, float y, float z, float w) { return Normalized(QuatFromXYZW(x, -y, -z, w)); }
Mat4 MirrorMatrix(const Mat4& m) {
  Mat4 s(1.f);
  s[0][0] = -1.f;
  return s * m * s;
}

std::string NameOr(const std::string& name, const char* kind, size_t index) {
  return name.empty() ? std::string(kind) + "_" + std::to_string(index) : name;
}

// ---- meshes

std::vector<uint32_t> TriangleList(std::vector<uint32_t> idx, int mode) {
  if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
    std::vector<uint32_t> out;
    for (size_t i = 2; i < idx.size(); ++i) {
      if (i % 2 == 0)
        out.insert(out.end(), {idx[i - 2], idx[i - 1], idx[i]});
      else
        out.insert(out.end(), {idx[i - 1], idx[i - 2], idx[i]});
    }
    return out;
  }
  if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
    std::vector<uint32_t> out;
    for (size_t i = 2; i < idx.size(); ++i) out.insert(out.end(), {idx[0], idx[i - 1], idx[i]});
    return out;
  }
  idx.resize(idx.size() - idx.size() % 3);
  return idx;
}

struct MeshBuild {
  MeshPtr mesh;
  std::vector<MaterialPtr> materials;
};

MeshBuild BuildMesh(const tinygltf::Model& m, size_t meshIndex, const Reader& r,
                    const std::vector<MaterialPtr>& materials, const MaterialPtr& fallback,
                    const std::string& file) {
  const tinygltf::Mesh& gm = m.meshes[meshIndex];
  const std::string meshName = NameOr(gm.name, "Mesh", meshIndex);
  const std::string ctx = "mesh " + meshName;
  std::vector<Vec3> pos, nrm;
  std::vector<Vec2> uv;
  std::vector<Vec4> tan;
  std::vector<Vec4> col;
  bool anyColor = false;
  std::vector<BoneWeight> weights;
  std::vector<std::vector<int>> subMeshes;
  std::vector<MaterialPtr> subMaterials;
  bool anyUv = false, allTangents = true, anyWeights = false, computedNormals = false;

  struct Prim {
    size_t first, count;
    bool hasUv, hasTangents, hasWeights;
  };
  std::vector<Prim> prims;
  for (size_t pi = 0; pi < gm.primitives.size(); ++pi) {
    const tinygltf::Primitive& p = gm.primitives[pi];
    const std::string pctx = ctx + " primitive " + std::to_string(pi);
    const int mode = p.mode < 0 ? TINYGLTF_MODE_TRIANGLES : p.mode;
    if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP && mode != TINYGLTF_MODE_TRIANGLE_FAN) {
      LogWarning("[GltfImport] {0} in {1} draws points or lines; it is skipped", pctx, file);
      continue;
    }
    auto attr = [&](const char* key) {
      auto it = p.attributes.find(key);
      return it == p.attributes.end() ? -1 : it->second;
    };
    const int posAcc = attr("POSITION");
    if (posAcc < 0) throw GltfError(pctx + " has no positions");
    std::vector<float> P = r.Floats(posAcc, 3, pctx + " positions");
    const size_t n = P.size() / 3;
    const size_t first = pos.size();
    for (size_t i = 0; i < n; ++i) {
      Vec3 v = MirrorPoint(P[i * 3], P[i * 3 + 1], P[i * 3 + 2]);
      if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
        throw GltfError(pctx + " has a position that is not a finite number");
      pos.push_back(v);
    }
    auto sameCount = [&](const std::vector<float>& a, int comps, const char* what) {
      if (a.size() != n * static_cast<size_t>(comps))
        throw GltfError(pctx + " has " + std::to_string(a.size() / static_cast<size_t>(comps)) + " " + what + " for " + std::to_string(n) + " positions");
    };

    std::vector<uint32_t> idx;
    if (p.indices >= 0) {
      idx = r.Indices(p.indices, pctx + " indices");
    } else {
      idx.resize(n);
      for (size_t i = 0; i < n; ++i) idx[i] = static_cast<uint32_t>(i);
    }
    for (uint32_t i : idx)
      if (i >= n) throw GltfError(pctx + " has the index " + std::to_string(i) + ", out of range for its " + std::to_string(n) + " vertices");
    idx = TriangleList(std::move(idx), mode);
    std::vector<int> tris;
    tris.reserve(idx.size());
    for (size_t i = 0; i + 2 < idx.size(); i += 3) {
      // The mirror turns the winding around; swapping two corners turns it back.
      tris.push_back(static_cast<int>(first + idx[i]));
      tris.push_back(static_cast<int>(first + idx[i + 2]));
      tris.push_back(static_cast<int>(first + idx[i + 1]));
    }

    if (int a = attr("NORMAL"); a >= 0) {
      std::vector<float> N = r.Floats(a, 3, pctx + " normals");
      sameCount(N, 3, "normals");
      for (size_t i = 0; i < n; ++i) nrm.push_back(MirrorPoint(N[i * 3], N[i * 3 + 1], N[i * 3 + 2]));
    } else {
      Mesh tmp;
      std::vector<Vec3> local(pos.begin() + static_cast<long>(first), pos.end());
      tmp.SetVertices(std::move(local));
      tmp.SetIndexFormat(IndexFormat::UInt32);
      tmp.SetSubMeshCount(1);
      std::vector<int> localTris(tris);
      for (int& t : localTris) t -= static_cast<int>(first);
      tmp.SetTriangles(std::move(localTris), 0);
      tmp.RecalculateNormals();
      nrm.insert(nrm.end(), tmp.normals().begin(), tmp.normals().end());
      computedNormals = true;
    }
    Prim info{first, n, false, false, false};
    if (int a = attr("TEXCOORD_0"); a >= 0) {
      std::vector<float> T = r.Floats(a, 2, pctx + " texture coordinates");
      sameCount(T, 2, "texture coordinates");
      uv.resize(first, Vec2(0.f));
      for (size_t i = 0; i < n; ++i) uv.emplace_back(T[i * 2], 1.f - T[i * 2 + 1]);
      info.hasUv = anyUv = true;
    }
    if (int a = attr("TANGENT"); a >= 0) {
      std::vector<float> T = r.Floats(a, 4, pctx + " tangents");
      sameCount(T, 4, "tangents");
      tan.resize(first, Vec4(0.f));
      for (size_t i = 0; i < n; ++i) tan.emplace_back(-T[i * 4], T[i * 4 + 1], T[i * 4 + 2], -T[i * 4 + 3]);
      info.hasTangents = true;
    } else {
      allTangents = false;
    }
    if (int a = attr("COLOR_0"); a >= 0) {
      const int comps = m.accessors[static_cast<size_t>(a)].type == TINYGLTF_TYPE_VEC3 ? 3 : 4;
      std::vector<float> C = r.Floats(a, comps, pctx + " colours");
      sameCount(C, comps, "colours");
      col.resize(first, Vec4(1.f));
      for (size_t i = 0; i < n; ++i)
        col.emplace_back(C[i * comps], C[i * comps + 1], C[i * comps + 2], comps == 4 ? C[i * comps + 3] : 1.f);
      anyColor = true;
    }
    if (int j = attr("JOINTS_0"), w = attr("WEIGHTS_0"); j >= 0 && w >= 0) {
      std::vector<float> J = r.Floats(j, 4, pctx + " joints");
      std::vector<float> W = r.Floats(w, 4, pctx + " weights");
      sameCount(J, 4, "joints");
      sameCount(W, 4, "weights");
      weights.resize(first);
      for (size_t i = 0; i < n; ++i) {
        BoneWeight bw;
        float total = 0.f;
        for (int k = 0; k < 4; ++k) {
          bw.boneIndex[k] = static_cast<int>(J[i * 4 + static_cast<size_t>(k)]);
          bw.weight[k] = std::max(0.f, W[i * 4 + static_cast<size_t>(k)]);
          total += bw.weight[k];
        }
        if (total > 0.f)
          for (float& x : bw.weight) x /= total;
        weights.push_back(bw);
      }
      info.hasWeights = anyWeights = true;
    }
    prims.push_back(info);
    subMeshes.push_back(std::move(tris));
    if (p.material >= static_cast<int>(materials.size()))
      throw GltfError(pctx + " refers to material " + std::to_string(p.material) + ", which does not exist");
    subMaterials.push_back(p.material >= 0 ? materials[static_cast<size_t>(p.material)] : fallback);
  }
  if (computedNormals) LogInfo("[GltfImport] Mesh {0} in {1} has no normals; smooth normals were computed", meshName, file);

  auto mesh = std::make_shared<Mesh>(meshName);
  const size_t count = pos.size();
  if (count >= 65535) mesh->SetIndexFormat(IndexFormat::UInt32);
  mesh->SetVertices(std::move(pos));
  mesh->SetNormals(std::move(nrm));
  if (anyUv) {
    uv.resize(count, Vec2(0.f));
    mesh->SetUVs(0, std::move(uv));
  }
  if (anyColor) {
    col.resize(count, Vec4(1.f));
    mesh->SetColors(std::move(col));
  }
  if (anyWeights) {
    weights.resize(count);
    mesh->SetBoneWeights(std::move(weights));
  }
  mesh->SetSubMeshCount(static_cast<int>(subMeshes.size()));
  for (size_t i = 0; i < subMeshes.size(); ++i) mesh->SetTriangles(std::move(subMeshes[i]), static_cast<int>(i));
  if (!prims.empty() && allTangents) {
    mesh->SetTangents(std::move(tan));
  } else if (std::any_of(prims.begin(), prims.end(), [](const Prim& p) { return p.hasTangents; })) {
    mesh->RecalculateTangents();
  }
  return {mesh, subMaterials};
}

// ---- materials and textures

TexturePtr BuildTexture(const tinygltf::Image& img, size_t index) {
  if (img.image.empty() || img.width <= 0 || img.height <= 0 || img.component <= 0) return nullptr;
  const int bytesPer = img.bits == 16 ? 2 : 1;
  const size_t w = static_cast<size_t>(img.width), h = static_cast<size_t>(img.height);
  const size_t comps = static_cast<size_t>(img.component);
  if (img.image.size() < w * h * comps * static_cast<size_t>(bytesPer)) return nullptr;
  auto tex = std::make_shared<Texture>();
  tex->name = img.name.empty() ? (img.uri.empty() || img.uri.rfind("data:", 0) == 0 ? "Image_" + std::to_string(index) : img.uri) : img.name;
  tex->width = img.width;
  tex->height = img.height;
  tex->pixels.resize(w * h * 4);
  for (size_t y = 0; y < h; ++y) {
    const size_t srcRow = h - 1 - y;  // bottom row first
    for (size_t x = 0; x < w; ++x) {
      const unsigned char* s = img.image.data() + ((srcRow * w + x) * comps) * static_cast<size_t>(bytesPer);
      unsigned char px[4] = {0, 0, 0, 255};
      for (size_t c = 0; c < comps && c < 4; ++c) px[c] = bytesPer == 2 ? s[c * 2 + 1] : s[c];  // high byte
      if (comps == 1) px[1] = px[2] = px[0];
      if (comps == 2) {
        px[3] = px[1];
        px[1] = px[2] = px[0];
      }
      std::memcpy(&tex->pixels[(y * w + x) * 4], px, 4);
      if (px[3] != 255) tex->hasAlpha = true;
    }
  }
  return tex;
}

}  // namespace

// ---- loading

namespace {

void Validate(const tinygltf::Model& m) {
  static const std::set<std::string> supported = {"KHR_materials_pbrSpecularGlossiness", "KHR_texture_transform",
                                                  "KHR_materials_unlit"};
  for (const std::string& ext : m.extensionsRequired)
    if (!supported.count(ext)) throw GltfError("it requires the extension " + ext + ", which is not supported");
  const int nodes = static_cast<int>(m.nodes.size());
  std::vector<int> parent(m.nodes.size(), -1);
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    const tinygltf::Node& n = m.nodes[i];
    if (n.mesh >= static_cast<int>(m.meshes.size())) throw GltfError("node " + std::to_string(i) + " refers to mesh " + std::to_string(n.mesh) + ", which does not exist");
    if (n.skin >= static_cast<int>(m.skins.size())) throw GltfError("node " + std::to_string(i) + " refers to skin " + std::to_string(n.skin) + ", which does not exist");
    for (int c : n.children) {
      if (c < 0 || c >= nodes) throw GltfError("node " + std::to_string(i) + " has the child " + std::to_string(c) + ", which does not exist");
      if (parent[static_cast<size_t>(c)] >= 0 || c == static_cast<int>(i))
        throw GltfError("node " + std::to_string(c) + " has more than one parent, or is its own child");
      parent[static_cast<size_t>(c)] = static_cast<int>(i);
    }
  }
  // With one parent each, a cycle is a chain of parents that comes back to where it started.
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    int steps = 0;
    for (int p = parent[i]; p >= 0; p = parent[static_cast<size_t>(p)])
      if (++steps > nodes) throw GltfError("its node hierarchy contains a cycle");
  }
  for (size_t s = 0; s < m.scenes.size(); ++s)
    for (int r : m.scenes[s].nodes)
      if (r < 0 || r >= nodes) throw GltfError("scene " + std::to_string(s) + " refers to node " + std::to_string(r) + ", which does not exist");
  for (size_t t = 0; t < m.textures.size(); ++t)
    if (m.textures[t].source >= static_cast<int>(m.images.size()))
      throw GltfError("texture " + std::to_string(t) + " refers to an image that does not exist");
  for (size_t k = 0; k < m.skins.size(); ++k)
    for (int j : m.skins[k].joints)
      if (j < 0 || j >= nodes) throw GltfError("skin " + std::to_string(k) + " refers to node " + std::to_string(j) + ", which does not exist");
}

std::shared_ptr<GltfAsset> Convert(const tinygltf::Model& m, const std::string& name, const std::string& file) {
  Validate(m);
  auto asset = std::make_shared<GltfAsset>();
  asset->name = name;
  Reader r(m);

  // Textures by image.
  std::vector<TexturePtr> images(m.images.size());
  for (size_t i = 0; i < m.images.size(); ++i) {
    images[i] = BuildTexture(m.images[i], i);
    if (!images[i]) LogWarning("[GltfImport] Image {0} of {1} could not be read; it is left out", i, file);
    if (images[i]) asset->textures.push_back(images[i]);
  }
  auto textureOf = [&](int textureIndex) -> TexturePtr {
    if (textureIndex < 0 || textureIndex >= static_cast<int>(m.textures.size())) return nullptr;
    int src = m.textures[static_cast<size_t>(textureIndex)].source;
    return src >= 0 ? images[static_cast<size_t>(src)] : nullptr;
  };

  for (size_t i = 0; i < m.materials.size(); ++i) {
    const tinygltf::Material& gm = m.materials[i];
    auto mat = std::make_shared<Material>();
    mat->name = NameOr(gm.name, "Material", i);
    if (gm.extras.IsObject() && gm.extras.Has("shader") && gm.extras.Get("shader").IsString())
      mat->shader = gm.extras.Get("shader").Get<std::string>();
    const auto& f = gm.pbrMetallicRoughness.baseColorFactor;
    Vec4 color(1.f);
    for (size_t c = 0; c < 4 && c < f.size(); ++c) color[static_cast<int>(c)] = static_cast<float>(f[c]);
    mat->SetColor(Material::kColor, color);
    if (TexturePtr t = textureOf(gm.pbrMetallicRoughness.baseColorTexture.index)) mat->SetTexture(Material::kMainTex, t);
    mat->SetFloat("_Metallic", static_cast<float>(gm.pbrMetallicRoughness.metallicFactor));
    mat->SetFloat("_Roughness", static_cast<float>(gm.pbrMetallicRoughness.roughnessFactor));
    if (TexturePtr t = textureOf(gm.pbrMetallicRoughness.metallicRoughnessTexture.index))
      mat->SetTexture("_MetallicRoughnessMap", t);
    if (TexturePtr t = textureOf(gm.normalTexture.index)) {
      mat->SetTexture("_BumpMap", t);
      mat->SetFloat("_BumpScale", static_cast<float>(gm.normalTexture.scale));
    }
    if (gm.alphaMode == "BLEND") mat->renderQueue = 3000;
    asset->materials.push_back(mat);
  }
  auto fallback = std::make_shared<Material>();
  fallback->name = "Default";
  fallback->SetColor(Material::kColor, Vec4(1.f));

  for (size_t i = 0; i < m.meshes.size(); ++i) {
    MeshBuild b = BuildMesh(m, i, r, asset->materials, fallback, file);
    asset->meshes.push_back(b.mesh);
    asset->meshMaterials.push_back(std::move(b.materials));
  }

  for (size_t i = 0; i < m.nodes.size(); ++i) {
    const tinygltf::Node& gn = m.nodes[i];
    GltfAsset::NodeDesc d;
    d.name = NameOr(gn.name, "Node", i);
    if (gn.matrix.size() == 16) {
      Mat4 mm;
      for (int c = 0; c < 4; ++c)
        for (int rr = 0; rr < 4; ++rr) mm[c][rr] = static_cast<float>(gn.matrix[static_cast<size_t>(c * 4 + rr)]);
      Decompose(MirrorMatrix(mm), d.position, d.rotation, d.scale);
    } else {
      if (gn.translation.size() == 3)
        d.position = MirrorPoint(static_cast<float>(gn.translation[0]), static_cast<float>(gn.translation[1]), static_cast<float>(gn.translation[2]));
      if (gn.rotation.size() == 4)
        d.rotation = MirrorRotation(static_cast<float>(gn.rotation[0]), static_cast<float>(gn.rotation[1]),
                                    static_cast<float>(gn.rotation[2]), static_cast<float>(gn.rotation[3]));
      if (gn.scale.size() == 3) d.scale = Vec3(static_cast<float>(gn.scale[0]), static_cast<float>(gn.scale[1]), static_cast<float>(gn.scale[2]));
    }
    d.mesh = gn.mesh;
    d.skin = gn.mesh >= 0 ? gn.skin : -1;
    d.children = gn.children;
    asset->nodes.push_back(std::move(d));
  }

  for (size_t k = 0; k < m.skins.size(); ++k) {
    const tinygltf::Skin& gs = m.skins[k];
    GltfAsset::SkinDesc s;
    s.joints = gs.joints;
    s.skeleton = gs.skeleton;
    asset->skins.push_back(s);
  }
  // A skinned node draws a copy of its mesh that carries the skin's bind poses.
  std::map<std::pair<int, int>, MeshPtr> skinned;
  for (auto& d : asset->nodes) {
    if (d.skin < 0) continue;
    auto key = std::make_pair(d.mesh, d.skin);
    if (skinned.count(key)) continue;
    const tinygltf::Skin& gs = m.skins[static_cast<size_t>(d.skin)];
    const std::string ctx = "skin " + std::to_string(d.skin);
    std::vector<Mat4> bind(gs.joints.size(), Mat4(1.f));
    if (gs.inverseBindMatrices >= 0) {
      std::vector<float> M = r.Floats(gs.inverseBindMatrices, 16, ctx + " inverse bind matrices");
      if (M.size() / 16 < gs.joints.size()) throw GltfError(ctx + " has fewer inverse bind matrices than joints");
      for (size_t j = 0; j < gs.joints.size(); ++j) {
        Mat4 mm;
        for (int c = 0; c < 4; ++c)
          for (int rr = 0; rr < 4; ++rr) mm[c][rr] = M[j * 16 + static_cast<size_t>(c * 4 + rr)];
        bind[j] = MirrorMatrix(mm);
      }
    }
    const MeshPtr& src = asset->meshes[static_cast<size_t>(d.mesh)];
    for (const BoneWeight& bw : src->boneWeights())
      for (int k2 = 0; k2 < 4; ++k2)
        if (bw.weight[k2] > 0.f && (bw.boneIndex[k2] < 0 || bw.boneIndex[k2] >= static_cast<int>(gs.joints.size())))
          throw GltfError("mesh " + src->name + " refers to joint " + std::to_string(bw.boneIndex[k2]) + " of " + ctx + ", which does not exist");
    auto copy = std::make_shared<Mesh>(*src);
    copy->SetBindposes(std::move(bind));
    skinned[key] = copy;
  }
  asset->skinnedMeshes = std::move(skinned);

  if (m.scenes.empty()) {
    // No scene: every node without a parent is a root.
    std::vector<bool> isChild(m.nodes.size(), false);
    for (auto& n : m.nodes)
      for (int c : n.children) isChild[static_cast<size_t>(c)] = true;
    GltfAsset::SceneDesc s;
    s.name = name;
    for (size_t i = 0; i < m.nodes.size(); ++i)
      if (!isChild[i]) s.roots.push_back(static_cast<int>(i));
    asset->scenes.push_back(s);
    asset->defaultScene = 0;
  } else {
    for (size_t i = 0; i < m.scenes.size(); ++i) asset->scenes.push_back({NameOr(m.scenes[i].name, "Scene", i), m.scenes[i].nodes});
    asset->defaultScene = m.defaultScene >= 0 && m.defaultScene < static_cast<int>(m.scenes.size()) ? m.defaultScene : 0;
  }

  for (size_t a = 0; a < m.animations.size(); ++a) {
    const tinygltf::Animation& ga = m.animations[a];
    GltfAsset::AnimationDesc desc;
    desc.name = NameOr(ga.name, "Animation", a);
    const std::string ctx = "animation " + desc.name;
    for (const tinygltf::AnimationChannel& gc : ga.channels) {
      if (gc.target_path != "translation" && gc.target_path != "rotation" && gc.target_path != "scale") continue;
      if (gc.target_node < 0 || gc.target_node >= static_cast<int>(m.nodes.size()))
        throw GltfError(ctx + " animates node " + std::to_string(gc.target_node) + ", which does not exist");
      if (gc.sampler < 0 || gc.sampler >= static_cast<int>(ga.samplers.size()))
        throw GltfError(ctx + " refers to a sampler that does not exist");
      const tinygltf::AnimationSampler& gs = ga.samplers[static_cast<size_t>(gc.sampler)];
      AnimationChannel ch;
      ch.interpolation = gs.interpolation == "STEP"          ? AnimationInterpolation::Step
                         : gs.interpolation == "CUBICSPLINE" ? AnimationInterpolation::CubicSpline
                                                             : AnimationInterpolation::Linear;
      ch.times = r.Floats(gs.input, 1, ctx + " key times");
      const bool rot = gc.target_path == "rotation";
      ch.property = rot ? AnimationProperty::Rotation : gc.target_path == "scale" ? AnimationProperty::Scale : AnimationProperty::Translation;
      const int comps = rot ? 4 : 3;
      std::vector<float> V = r.Floats(gs.output, comps, ctx + " key values");
      const size_t perKey = ch.interpolation == AnimationInterpolation::CubicSpline ? 3 : 1;
      if (V.size() / static_cast<size_t>(comps) < ch.times.size() * perKey) throw GltfError(ctx + " has fewer key values than key times");
      if (!std::is_sorted(ch.times.begin(), ch.times.end())) throw GltfError(ctx + " has key times out of order");
      for (size_t i = 0; i < ch.times.size() * perKey; ++i) {
        const float* v = &V[i * static_cast<size_t>(comps)];
        if (ch.property == AnimationProperty::Rotation)
          ch.values.emplace_back(v[0], -v[1], -v[2], v[3]);
        else if (ch.property == AnimationProperty::Translation)
          ch.values.emplace_back(-v[0], v[1], v[2], 0.f);
        else
          ch.values.emplace_back(v[0], v[1], v[2], 0.f);
      }
      if (!ch.times.empty()) desc.duration = std::max(desc.duration, ch.times.back());
      desc.channels.push_back({gc.target_node, std::move(ch)});
    }
    asset->animations.push_back(std::move(desc));
  }
  return asset;
}

// Loads of files held in memory must not reach for other files.
bool RefuseRead(std::vector<unsigned char>*, std::string* err, const std::string& path, void*) {
  if (err) *err += "external file " + path + " refused: the model must be self-contained\n";
  return false;
}
bool RefuseExists(const std::string&, void*) { return false; }
std::string KeepPath(const std::string& p, void*) { return p; }
bool RefuseWrite(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }

std::string FirstLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  auto nl = text.find('\n');
  return nl == std::string::npos ? text : text.substr(0, nl);
}

}  // namespace

std::shared_ptr<GltfAsset> GltfAsset::Load(const std::filesystem::path& path) {
  const std::string file = path.filename().string();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw GltfError("Cannot import " + path.string() + ": the file does not exist");
  tinygltf::TinyGLTF loader;
  tinygltf::Model model;
  std::string err, warn;
  const std::string ext = path.extension().string();
  bool ok = false;
  try {
    ok = (ext == ".glb" || ext == ".GLB") ? loader.LoadBinaryFromFile(&model, &err, &warn, path.string())
                                          : loader.LoadASCIIFromFile(&model, &err, &warn, path.string());
  } catch (const std::exception& e) {
    err = e.what();
  }
  if (!ok) throw GltfError("Cannot import " + path.string() + ": " + (err.empty() ? "not a valid glTF file" : FirstLine(err)));
  try {
    return Convert(model, path.stem().string(), file);
  } catch (const GltfError& e) {
    throw GltfError("Cannot import " + path.string() + ": " + e.what());
  } catch (const std::exception& e) {
    throw GltfError("Cannot import " + path.string() + ": " + e.what());
  }
}

std::shared_ptr<GltfAsset> GltfAsset::LoadFromMemory(const std::string& bytes, const std::string& name) {
  tinygltf::TinyGLTF loader;
  tinygltf::FsCallbacks fs{&RefuseExists, &KeepPath, &RefuseRead, &RefuseWrite, nullptr};
  loader.SetFsCallbacks(fs);
  tinygltf::Model model;
  std::string err, warn;
  bool ok = false;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  try {
    if (bytes.size() >= 4 && bytes.compare(0, 4, "glTF") == 0)
      ok = loader.LoadBinaryFromMemory(&model, &err, &warn, data, static_cast<unsigned>(bytes.size()), "");
    else
      ok = loader.LoadASCIIFromString(&model, &err, &warn, bytes.data(), static_cast<unsigned>(bytes.size()), "");
  } catch (const std::exception& e) {
    err = e.what();
  }
  if (!ok) throw GltfError("Cannot import " + name + ": " + (err.empty() ? "not a valid glTF file" : FirstLine(err)));
  try {
    return Convert(model, name, name);
  } catch (const std::exception& e) {
    throw GltfError("Cannot import " + name + ": " + e.what());
  }
}

// ---- instantiating

Node* GltfAsset::Instantiate(World& world, Node* parent, int scene, const std::string& rootName) const {
  if (scene < 0) scene = defaultScene;
  Node* root = world.CreateNode(rootName.empty() ? name : rootName, parent);
  if (scene >= static_cast<int>(scenes.size())) return root;
  std::vector<Node*> made(nodes.size(), nullptr);
  std::function<void(int, Node*)> build = [&](int index, Node* under) {
    if (made[static_cast<size_t>(index)]) return;  // already built (a node listed twice)
    const NodeDesc& d = nodes[static_cast<size_t>(index)];
    Node* n = world.CreateNode(d.name, under);
    made[static_cast<size_t>(index)] = n;
    n->SetLocalPosition(d.position);
    n->SetLocalRotation(d.rotation);
    n->SetLocalScale(d.scale);
    if (d.mesh >= 0) {
      const auto& mats = meshMaterials[static_cast<size_t>(d.mesh)];
      if (d.skin >= 0) {
        auto* smr = n->AddComponent<SkinnedMeshRenderer>();
        smr->sharedMesh = skinnedMeshes.at({d.mesh, d.skin});
        smr->materials = mats;
      } else {
        n->AddComponent<MeshFilter>()->mesh = meshes[static_cast<size_t>(d.mesh)];
        n->AddComponent<MeshRenderer>()->materials = mats;
      }
    }
    for (int c : d.children) build(c, n);
  };
  for (int r : scenes[static_cast<size_t>(scene)].roots) build(r, root);

  // Bones, once every node exists.
  for (size_t i = 0; i < nodes.size(); ++i) {
    const NodeDesc& d = nodes[i];
    if (!made[i] || d.skin < 0) continue;
    auto* smr = made[i]->GetComponent<SkinnedMeshRenderer>();
    const SkinDesc& s = skins[static_cast<size_t>(d.skin)];
    for (int j : s.joints) smr->bones.emplace_back(made[static_cast<size_t>(j)]);
    int rootBone = s.skeleton >= 0 && s.skeleton < static_cast<int>(nodes.size()) ? s.skeleton : (s.joints.empty() ? -1 : s.joints.front());
    if (rootBone >= 0) smr->rootBone = made[static_cast<size_t>(rootBone)];
  }

  std::vector<AnimationClipPtr> clips;
  for (const AnimationDesc& a : animations) {
    auto clip = std::make_shared<AnimationClip>();
    clip->name = a.name;
    clip->duration = a.duration;
    for (const auto& ch : a.channels) {
      Node* target = made[static_cast<size_t>(ch.node)];
      if (!target) continue;
      AnimationChannel c = ch.channel;
      PathBelow(*root, *target, c.target);
      clip->channels.push_back(std::move(c));
    }
    clips.push_back(std::move(clip));
  }
  if (!clips.empty()) root->AddComponent<Animator>()->clips = std::move(clips);
  return root;
}

Node* ImportGltf(World& world, const std::filesystem::path& path, Node* parent) {
  return GltfAsset::Load(path)->Instantiate(world, parent);
}

}  // namespace engine
