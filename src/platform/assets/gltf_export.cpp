/*
 * Turns a node tree into a glTF model in memory and writes it out in one go. A depth-first walk
 * adds each node, and a node pulls in its mesh, the mesh its materials, and a material its
 * texture, each step returning an index into the model or -1 for nothing. Vertex, index and PNG
 * bytes gather in one shared byte array, which becomes the model's only buffer after the walk.
 * Positions, normals, tangents, rotations, winding and texture rows are converted on the way from
 * engine to glTF conventions.
 */
#include "platform/assets/gltf_export.h"

#include "platform/engine/node.h"
#include "platform/os/files.h"
#include "platform/render/components.h"

#include <stb_image_write.h>
#include <tiny_gltf.h>

#include <cstring>
#include <map>
#include <sstream>

namespace engine {

namespace {

// Serves one export: Run fills the model, and model() is ready only after that. The maps are keyed
// by address, which holds because the exported tree keeps its meshes, materials and textures alive
// meanwhile.
class Exporter {
 public:
  explicit Exporter(const GltfExportOptions& o) : options_(o) {
    model_.asset.version = "2.0";
    model_.asset.generator = "Gildrave";
    model_.buffers.emplace_back();
  }

  void Run(const Node& root) {
    tinygltf::Scene scene;
    scene.name = root.name;
    scene.nodes.push_back(AddNode(root));
    model_.scenes.push_back(scene);
    model_.defaultScene = 0;
    // Has to follow AddNode, which is still appending to bin_ until the whole tree is walked. A
    // tree without meshes leaves no bytes, and glTF does not allow an empty buffer, so the buffer
    // is dropped.
    model_.buffers[0].data = std::move(bin_);
    if (model_.buffers[0].data.empty()) model_.buffers.clear();
  }

  tinygltf::Model& model() { return model_; }

 private:
  // Pads to a multiple of 4 first, since glTF wants accessor data aligned to its component size:
  // after 10 bytes the next view starts at 12. The offset is taken after padding and before the
  // insert.
  int AddView(const void* data, size_t bytes, int target) {
    while (bin_.size() % 4) bin_.push_back(0);
    tinygltf::BufferView v;
    v.buffer = 0;
    v.byteOffset = bin_.size();
    v.byteLength = bytes;
    v.target = target;
    const auto* p = static_cast<const unsigned char*>(data);
    bin_.insert(bin_.end(), p, p + bytes);
    model_.bufferViews.push_back(v);
    return static_cast<int>(model_.bufferViews.size() - 1);
  }

  int AddAccessor(const void* data, size_t count, int componentType, int type, size_t elemBytes, int target,
                  std::vector<double> min = {}, std::vector<double> max = {}) {
    tinygltf::Accessor a;
    a.bufferView = AddView(data, count * elemBytes, target);
    a.componentType = componentType;
    a.count = count;
    a.type = type;
    a.minValues = std::move(min);
    a.maxValues = std::move(max);
    model_.accessors.push_back(a);
    return static_cast<int>(model_.accessors.size() - 1);
  }

  int AddTexture(const TexturePtr& tex) {
    // Textures without a full set of RGBA pixels in memory give -1, and the material is then
    // written without a texture.
    if (!tex || tex->width <= 0 || tex->height <= 0 ||
        tex->pixels.size() < static_cast<size_t>(tex->width) * static_cast<size_t>(tex->height) * 4)
      return -1;
    if (auto it = textures_.find(tex.get()); it != textures_.end()) return it->second;
    // Rows go back to top first.
    const size_t w = static_cast<size_t>(tex->width), h = static_cast<size_t>(tex->height);
    std::vector<unsigned char> rows(w * h * 4);
    for (size_t y = 0; y < h; ++y) std::memcpy(&rows[y * w * 4], &tex->pixels[(h - 1 - y) * w * 4], w * 4);
    std::vector<unsigned char> png;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
          auto* out = static_cast<std::vector<unsigned char>*>(ctx);
          const auto* p = static_cast<const unsigned char*>(data);
          out->insert(out->end(), p, p + size);
        },
        &png, tex->width, tex->height, 4, rows.data(), tex->width * 4);
    if (png.empty()) throw GltfError("texture " + tex->name + " could not be encoded as PNG");
    tinygltf::Image img;
    img.name = tex->name;
    img.mimeType = "image/png";
    img.bufferView = AddView(png.data(), png.size(), 0);
    model_.images.push_back(img);
    tinygltf::Texture t;
    t.source = static_cast<int>(model_.images.size() - 1);
    model_.textures.push_back(t);
    int index = static_cast<int>(model_.textures.size() - 1);
    textures_[tex.get()] = index;
    return index;
  }

  int AddMaterial(const MaterialPtr& mat) {
    if (!mat) return -1;
    if (auto it = materials_.find(mat.get()); it != materials_.end()) return it->second;
    tinygltf::Material gm;
    gm.name = mat->name;
    Vec4 c = mat->GetVector(Material::kColor, Vec4(1.f));
    gm.pbrMetallicRoughness.baseColorFactor = {c.r, c.g, c.b, c.a};
    // Written out because glTF's default metallic factor is 1, which would show the surface as
    // metal.
    gm.pbrMetallicRoughness.metallicFactor = 0.0;
    gm.pbrMetallicRoughness.roughnessFactor = 1.0;
    int t = AddTexture(mat->GetTexture(Material::kMainTex));
    if (t >= 0) gm.pbrMetallicRoughness.baseColorTexture.index = t;
    // The importer maps BLEND back to render queue 3000.
    if (mat->renderQueue >= 3000) gm.alphaMode = "BLEND";
    if (mat->shader != ShaderRegistry::kDefaultShader) {
      tinygltf::Value::Object extras;
      extras["shader"] = tinygltf::Value(mat->shader);
      gm.extras = tinygltf::Value(extras);
    }
    model_.materials.push_back(gm);
    int index = static_cast<int>(model_.materials.size() - 1);
    materials_[mat.get()] = index;
    return index;
  }

  int AddMesh(const MeshPtr& mesh, const std::vector<MaterialPtr>& mats) {
    if (!mesh || mesh->vertexCount() == 0) return -1;
    // glTF stores the material inside the primitive, so one mesh drawn with two material lists
    // needs two glTF meshes; the same pair is reused.
    auto key = std::make_pair(mesh.get(), mats);
    if (auto it = meshes_.find(key); it != meshes_.end()) return it->second;
    const size_t n = static_cast<size_t>(mesh->vertexCount());
    std::vector<float> pos(n * 3);
    // glTF requires bounds for positions. They are taken after mirroring: x from 1 to 3 becomes -3
    // to -1.
    std::vector<double> lo(3, 1e300), hi(3, -1e300);
    for (size_t i = 0; i < n; ++i) {
      const Vec3& v = mesh->vertices()[i];
      const float p[3] = {-v.x, v.y, v.z};
      for (int k = 0; k < 3; ++k) {
        pos[i * 3 + static_cast<size_t>(k)] = p[k];
        lo[static_cast<size_t>(k)] = std::min(lo[static_cast<size_t>(k)], static_cast<double>(p[k]));
        hi[static_cast<size_t>(k)] = std::max(hi[static_cast<size_t>(k)], static_cast<double>(p[k]));
      }
    }
    // All primitives share these accessors; sub-meshes differ only in their indices and material.
    // A channel is written only when it has one entry per vertex.
    std::map<std::string, int> attributes;
    attributes["POSITION"] = AddAccessor(pos.data(), n, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 12,
                                         TINYGLTF_TARGET_ARRAY_BUFFER, lo, hi);
    if (mesh->normals().size() == n) {
      std::vector<float> nr(n * 3);
      for (size_t i = 0; i < n; ++i) {
        const Vec3& v = mesh->normals()[i];
        nr[i * 3] = -v.x;
        nr[i * 3 + 1] = v.y;
        nr[i * 3 + 2] = v.z;
      }
      attributes["NORMAL"] = AddAccessor(nr.data(), n, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 12, TINYGLTF_TARGET_ARRAY_BUFFER);
    }
    if (mesh->uv(0).size() == n) {
      std::vector<float> uv(n * 2);
      for (size_t i = 0; i < n; ++i) {
        uv[i * 2] = mesh->uv(0)[i].x;
        // glTF counts v from the top, so 0.25 becomes 0.75.
        uv[i * 2 + 1] = 1.f - mesh->uv(0)[i].y;
      }
      attributes["TEXCOORD_0"] = AddAccessor(uv.data(), n, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, 8, TINYGLTF_TARGET_ARRAY_BUFFER);
    }
    if (mesh->tangents().size() == n && mesh->normals().size() == n) {
      std::vector<float> t(n * 4);
      for (size_t i = 0; i < n; ++i) {
        const Vec4& v = mesh->tangents()[i];
        // Mirroring x also reverses the cross product of normal and tangent, so w changes sign to
        // keep the bitangent on its side.
        t[i * 4] = -v.x;
        t[i * 4 + 1] = v.y;
        t[i * 4 + 2] = v.z;
        t[i * 4 + 3] = -v.w;
      }
      attributes["TANGENT"] = AddAccessor(t.data(), n, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, 16, TINYGLTF_TARGET_ARRAY_BUFFER);
    }
    tinygltf::Mesh gm;
    gm.name = mesh->name;
    for (int s = 0; s < mesh->subMeshCount(); ++s) {
      const std::vector<int>& tris = mesh->GetTriangles(s);
      if (tris.empty()) continue;  // a primitive needs at least one triangle
      std::vector<uint32_t> idx(tris.size());
      // The mirror turns the winding around, and swapping the last two corners restores it: 0, 1,
      // 2 becomes 0, 2, 1.
      for (size_t i = 0; i + 2 < tris.size(); i += 3) {
        idx[i] = static_cast<uint32_t>(tris[i]);
        idx[i + 1] = static_cast<uint32_t>(tris[i + 2]);
        idx[i + 2] = static_cast<uint32_t>(tris[i + 1]);
      }
      tinygltf::Primitive p;
      p.attributes = attributes;
      p.mode = TINYGLTF_MODE_TRIANGLES;
      p.indices = AddAccessor(idx.data(), idx.size(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR, 4,
                              TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
      // Sub-meshes beyond the list use its last material: with two materials, sub-meshes 0 to 3
      // get 0, 1, 1, 1.
      if (!mats.empty()) p.material = AddMaterial(mats[std::min(static_cast<size_t>(s), mats.size() - 1)]);
      gm.primitives.push_back(p);
    }
    if (gm.primitives.empty()) return -1;
    model_.meshes.push_back(gm);
    int index = static_cast<int>(model_.meshes.size() - 1);
    meshes_[key] = index;
    return index;
  }

  int AddNode(const Node& n) {
    tinygltf::Node gn;
    gn.name = n.name;
    const Vec3 p = n.localPosition();
    const Quat r = n.localRotation();
    const Vec3 s = n.localScale();
    if (p != Vec3(0.f)) gn.translation = {-p.x, p.y, p.z};
    // Mirroring x keeps turns about x and reverses those about y and z. w near 1 or -1 means no
    // rotation, so glTF's default stands in.
    if (std::abs(r.w) < 1.f - 1e-7f) gn.rotation = {r.x, -r.y, -r.z, r.w};
    if (s != Vec3(1.f)) gn.scale = {s.x, s.y, s.z};
    if (auto* filter = n.GetComponent<MeshFilter>()) {
      auto* renderer = n.GetComponent<MeshRenderer>();
      gn.mesh = AddMesh(filter->mesh, renderer ? renderer->materials : std::vector<MaterialPtr>{});
    } else if (auto* smr = n.GetComponent<SkinnedMeshRenderer>()) {
      gn.mesh = AddMesh(smr->sharedMesh, smr->materials);
    }
    // The node takes its slot before its children are added. Recursion can reallocate the node
    // list, so the children are stored through the index afterwards, not through a reference.
    const int index = static_cast<int>(model_.nodes.size());
    model_.nodes.push_back(gn);
    std::vector<int> children;
    for (Node* c : n.children()) {
      // Tested for children only; the root is exported even when inactive.
      if (options_.activeOnly && !c->activeSelf()) continue;
      children.push_back(AddNode(*c));
    }
    model_.nodes[static_cast<size_t>(index)].children = std::move(children);
    return index;
  }

  const GltfExportOptions& options_;
  tinygltf::Model model_;
  std::vector<unsigned char> bin_;
  std::map<const Texture*, int> textures_;
  std::map<const Material*, int> materials_;
  std::map<std::pair<const Mesh*, std::vector<MaterialPtr>>, int> meshes_;
};

}  // namespace

void ExportGltf(const Node& root, const std::filesystem::path& path, const GltfExportOptions& options) {
  Exporter ex(options);
  ex.Run(root);
  const std::string ext = path.extension().string();
  const bool binary = ext == ".glb" || ext == ".GLB";
  // The output is built in memory first, so a writer failure is raised before the target file is
  // touched.
  std::ostringstream out;
  tinygltf::TinyGLTF writer;
  if (!writer.WriteGltfSceneToStream(&ex.model(), out, !binary, binary))
    throw GltfError("Cannot export " + path.string() + ": the glTF writer failed");
  try {
    os::AtomicReplace(path, out.str());
  } catch (const std::exception& e) {
    throw GltfError("Cannot export " + path.string() + ": " + e.what());
  }
}

}  // namespace engine
