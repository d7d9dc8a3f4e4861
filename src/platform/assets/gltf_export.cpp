/*
 * Writes a node hierarchy as a glTF file. The Exporter walks the nodes depth first; each node
 * pulls in its mesh, the mesh its materials and they their textures, while vertex, index and
 * embedded image bytes collect in one binary buffer. Objects used more than once are found again
 * in caches and keep one index. Positions, normals, tangents and rotations are mirrored on the x
 * axis on the way out. ExportGltf then serialises the finished model in memory, compresses it if
 * asked and replaces the target file in one step.
 */
#include "platform/assets/gltf_export.h"

#include "platform/assets/gltf_material_extensions.h"
#include "platform/assets/gltf_prepare.h"

#include "platform/engine/node.h"
#include "platform/os/files.h"
#include "platform/render/components.h"

#include <stb_image_write.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

namespace engine {

namespace {

namespace fs = std::filesystem;

// Builds one model for one export. The caches are keyed by object address, so the exported meshes,
// materials and textures must stay alive and unchanged until Run has returned.
class Exporter {
 public:
  Exporter(const GltfExportOptions& o, fs::path fileFolder) : options_(o), fileFolder_(std::move(fileFolder)) {
    model_.asset.version = "2.0";
    model_.asset.generator = "Gildrave";
    // Each buffer view refers to buffer 0, so it has to exist from the start; its bytes are moved
    // in at the end of Run.
    model_.buffers.emplace_back();
  }

  void Run(const Node& root) {
    tinygltf::Scene scene;
    scene.name = root.name;
    scene.nodes.push_back(AddNode(root));
    model_.scenes.push_back(scene);
    model_.defaultScene = 0;
    model_.buffers[0].data = std::move(bin_);
    // glTF does not allow a buffer of zero length, which a hierarchy without meshes would
    // otherwise leave behind.
    if (model_.buffers[0].data.empty()) model_.buffers.clear();
  }

  tinygltf::Model& model() { return model_; }

 private:
  // Appends bytes to the shared buffer and returns the index of their view. Zero padding first
  // brings the offset to a multiple of 4, as float and 32-bit index accessors need: after 10
  // bytes, two are added and the view starts at 12. A target of 0 is for data that is neither
  // vertices nor indices, such as images.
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

  // Describes count tightly packed elements of elemBytes each, so elemBytes must agree with
  // componentType and type (three floats are 12). The bounds may stay empty except for positions,
  // where glTF requires them.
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

  // The image's bytes and MIME type: as loaded when the pixels are unchanged, else PNG.
  static std::vector<unsigned char> EncodedImage(const Texture& tex, std::string& mime) {
    if (tex.EncodedIsCurrent()) {
      mime = tex.encodedMimeType;
      return *tex.encoded;
    }
    // Rows go back to top first.
    const size_t w = static_cast<size_t>(tex.width), h = static_cast<size_t>(tex.height);
    std::vector<unsigned char> rows(w * h * 4);
    // The source holds its bottom row first: with a height of 4, output row 0 is copied from
    // source row 3.
    for (size_t y = 0; y < h; ++y) std::memcpy(&rows[y * w * 4], &tex.pixels[(h - 1 - y) * w * 4], w * 4);
    std::vector<unsigned char> png;
    // The callback may deliver the file in several parts, so each one is appended. It captures
    // nothing, because the library takes a plain function pointer; the vector reaches it through
    // ctx.
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
          auto* out = static_cast<std::vector<unsigned char>*>(ctx);
          const auto* p = static_cast<const unsigned char*>(data);
          out->insert(out->end(), p, p + size);
        },
        &png, tex.width, tex.height, 4, rows.data(), tex.width * 4);
    if (png.empty()) throw GltfError("texture " + tex.name + " could not be encoded as PNG");
    mime = "image/png";
    return png;
  }

  // Returns the texture's index in the model, or -1 when there is no texture or it holds fewer
  // than 4 bytes per pixel (a 64 by 64 texture needs 16384). Callers take -1 as having no map.
  int AddTexture(const TexturePtr& tex) {
    if (!tex || tex->width <= 0 || tex->height <= 0 ||
        tex->pixels.size() < static_cast<size_t>(tex->width) * static_cast<size_t>(tex->height) * 4)
      return -1;
    if (auto it = textures_.find(tex.get()); it != textures_.end()) return it->second;
    tinygltf::Image img;
    img.name = tex->name;
    if (SharedImageFolder* shared = options_.sharedImages) {
      // The table of written images belongs to the options, not to this exporter, so exports given
      // the same table write a texture once and all point to that file.
      auto it = shared->written.find(tex.get());
      if (it == shared->written.end()) {
        std::vector<unsigned char> bytes = EncodedImage(*tex, img.mimeType);
        // The table's size numbers the file: image-0, then image-1. The names stay distinct only
        // while no entry is removed from the table.
        const fs::path file = shared->folder / ("image-" + std::to_string(shared->written.size()) +
                                                (img.mimeType == "image/jpeg" ? ".jpg" : ".png"));
        os::CreateDirectories(shared->folder);
        os::AtomicReplace(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        // Recorded only after the write has succeeded; an exception above leaves no entry for a
        // file that is not there.
        it = shared->written.emplace(tex.get(), file).first;
      }
      // The reference is relative to the exported file's folder and uses forward slashes: from
      // out/puzzle to out/images it reads ../images/image-0.png.
      img.uri = fs::absolute(it->second).lexically_relative(fs::absolute(fileFolder_)).generic_string();
    } else {
      std::vector<unsigned char> bytes = EncodedImage(*tex, img.mimeType);
      img.bufferView = AddView(bytes.data(), bytes.size(), 0);
    }
    model_.images.push_back(img);
    tinygltf::Texture t;
    t.source = static_cast<int>(model_.images.size() - 1);
    t.sampler = AddSampler(*tex);
    model_.textures.push_back(t);
    int index = static_cast<int>(model_.textures.size() - 1);
    textures_[tex.get()] = index;
    return index;
  }

  // The sampler of a texture that does not repeat (-1 for one that does: glTF's default).
  int AddSampler(const Texture& tex) {
    if (tex.wrapU == WrapMode::Repeat && tex.wrapV == WrapMode::Repeat) return -1;
    auto wrap = [](WrapMode mode) {
      if (mode == WrapMode::Clamp) return TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
      if (mode == WrapMode::Mirror) return TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT;
      return TINYGLTF_TEXTURE_WRAP_REPEAT;
    };
    // Keyed by the converted modes, so textures that wrap alike share one sampler.
    const std::pair key{wrap(tex.wrapU), wrap(tex.wrapV)};
    if (auto it = samplers_.find(key); it != samplers_.end()) return it->second;
    tinygltf::Sampler sampler;
    sampler.wrapS = key.first;
    sampler.wrapT = key.second;
    model_.samplers.push_back(sampler);
    return samplers_[key] = static_cast<int>(model_.samplers.size() - 1);
  }

  // A material's map as a texture reference (texture, channel, KHR_texture_transform); false
  // when the material has none.
  template <typename TextureInfo>
  bool AddMap(const Material& mat, const std::string& prop, TextureInfo& info) {
    // A template because tinygltf has separate types for normal and occlusion references, which
    // share these fields with the plain one.
    const int t = AddTexture(mat.GetTexture(prop));
    if (t < 0) return false;
    const MapProperties map(prop);
    info.index = t;
    info.texCoord = static_cast<int>(mat.GetFloat(map.texCoord, 0.f));
    if (mat.HasProperty(map.st) || mat.HasFloat(map.rotation)) {
      // The vector packs the scale in x, y and the offset in z, w: (2, 2, 0.5, 0) gives scale [2,
      // 2] and offset [0.5, 0]. When only a rotation is set, the fallback is scale 1 and offset 0.
      const Vec4 st = mat.GetVector(map.st, Vec4(1.f, 1.f, 0.f, 0.f));
      tinygltf::Value::Object transform;
      transform["offset"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(double(st.z)), tinygltf::Value(double(st.w))});
      transform["scale"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(double(st.x)), tinygltf::Value(double(st.y))});
      if (mat.HasFloat(map.rotation)) transform["rotation"] = tinygltf::Value(double(mat.GetFloat(map.rotation)));
      info.extensions["KHR_texture_transform"] = tinygltf::Value(transform);
      UseExtension("KHR_texture_transform");
    }
    return true;
  }

  // glTF wants each extension that a file uses named once at the top level, however many materials
  // use it.
  void UseExtension(const std::string& name) {
    if (std::find(model_.extensionsUsed.begin(), model_.extensionsUsed.end(), name) == model_.extensionsUsed.end())
      model_.extensionsUsed.push_back(name);
  }

  // Returns the material's index, or -1 for null, which leaves a primitive without a material.
  // Textures are added on the way, before the material itself, so that it can hold their indexes.
  int AddMaterial(const MaterialPtr& mat) {
    if (!mat) return -1;
    if (auto it = materials_.find(mat.get()); it != materials_.end()) return it->second;
    tinygltf::Material gm;
    gm.name = mat->name;
    Vec4 c = mat->GetVector(Material::kColor, Vec4(1.f));
    auto& pbr = gm.pbrMetallicRoughness;
    pbr.baseColorFactor = {c.r, c.g, c.b, c.a};
    // A material without the factors (not from a file) gets those the renderer draws it with.
    pbr.metallicFactor = mat->GetFloat(Material::kMetallic, 0.f);
    pbr.roughnessFactor = mat->GetFloat(Material::kRoughness, 0.6f);
    AddMap(*mat, Material::kMainTex, pbr.baseColorTexture);
    AddMap(*mat, Material::kMetallicRoughnessMap, pbr.metallicRoughnessTexture);
    if (AddMap(*mat, Material::kNormalMap, gm.normalTexture)) gm.normalTexture.scale = mat->GetFloat(Material::kNormalScale, 1.f);
    if (AddMap(*mat, Material::kOcclusionMap, gm.occlusionTexture))
      gm.occlusionTexture.strength = mat->GetFloat(Material::kOcclusionStrength, 1.f);
    AddMap(*mat, Material::kEmissionMap, gm.emissiveTexture);
    if (mat->HasProperty(Material::kEmissionColor)) {
      const Vec3 e = Vec3(mat->GetVector(Material::kEmissionColor));
      // glTF keeps emissive factors within 0..1, so brighter colours are divided by their largest
      // component and the rest goes into the strength extension: (4, 2, 0) becomes (1, 0.5, 0)
      // with strength 4. The floor of 1 leaves dimmer colours as they are and avoids dividing by
      // zero for black.
      const float strength = std::max({e.r, e.g, e.b, 1.f});
      gm.emissiveFactor = {e.r / strength, e.g / strength, e.b / strength};
      if (strength > 1.f) {
        tinygltf::Value::Object ext;
        ext["emissiveStrength"] = tinygltf::Value(double(strength));
        gm.extensions["KHR_materials_emissive_strength"] = tinygltf::Value(ext);
        UseExtension("KHR_materials_emissive_strength");
      }
    }
    if (mat->GetFloat(Material::kUnlit, 0.f) > 0.5f) {
      gm.extensions["KHR_materials_unlit"] = tinygltf::Value(tinygltf::Value::Object{});
      UseExtension("KHR_materials_unlit");
    }
    for (const auto& [name, text] : mat->extensions) {
      if (gm.extensions.count(name)) continue;  // written from the material's own properties
      // The callbacks lead back into this exporter, so textures named by an extension share the
      // cache and the indexes of the ordinary maps.
      gm.extensions[name] = ExportedMaterialExtension(
          name, *mat, [&](const TexturePtr& t) { return AddTexture(t); }, [&](const std::string& e) { UseExtension(e); });
      UseExtension(name);
    }
    // Blending wins over a cutoff when a material has both; with neither, the mode stays at glTF's
    // default, opaque.
    if (mat->renderQueue >= 3000) gm.alphaMode = "BLEND";
    else if (mat->HasFloat(Material::kAlphaCutoff)) {
      gm.alphaMode = "MASK";
      gm.alphaCutoff = mat->GetFloat(Material::kAlphaCutoff);
    }
    gm.doubleSided = mat->GetFloat(Material::kDoubleSided, 0.f) != 0.f;
    // glTF has no field for a shader name, so one that differs from the default travels in the
    // extras.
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

  // Returns the mesh's index, or -1 when there is nothing to draw. glTF ties materials to the
  // primitives of a mesh, so the cache key includes the material list: the same mesh with other
  // materials becomes a second glTF mesh.
  int AddMesh(const MeshPtr& mesh, const std::vector<MaterialPtr>& mats) {
    if (!mesh || mesh->vertexCount() == 0) return -1;
    auto key = std::make_pair(mesh.get(), mats);
    if (auto it = meshes_.find(key); it != meshes_.end()) return it->second;
    const size_t n = static_cast<size_t>(mesh->vertexCount());
    std::vector<float> pos(n * 3);
    // Both start outside the range of float, so the first vertex replaces them.
    std::vector<double> lo(3, 1e300), hi(3, -1e300);
    for (size_t i = 0; i < n; ++i) {
      const Vec3& v = mesh->vertices()[i];
      // The bounds are taken from the mirrored value, since they must describe the stored data: an
      // x of 2 counts as -2.
      const float p[3] = {-v.x, v.y, v.z};
      for (int k = 0; k < 3; ++k) {
        pos[i * 3 + static_cast<size_t>(k)] = p[k];
        lo[static_cast<size_t>(k)] = std::min(lo[static_cast<size_t>(k)], static_cast<double>(p[k]));
        hi[static_cast<size_t>(k)] = std::max(hi[static_cast<size_t>(k)], static_cast<double>(p[k]));
      }
    }
    std::map<std::string, int> attributes;
    attributes["POSITION"] = AddAccessor(pos.data(), n, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 12,
                                         TINYGLTF_TARGET_ARRAY_BUFFER, lo, hi);
    // Here and below, an optional attribute is written only when it has one entry per vertex,
    // because all attributes of a primitive must have the same count.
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
    for (int channel = 0; channel < 2; ++channel) {
      if (mesh->uv(channel).size() != n) continue;
      std::vector<float> uv(n * 2);
      for (size_t i = 0; i < n; ++i) {
        uv[i * 2] = mesh->uv(channel)[i].x;
        // glTF measures v from the top of the image, so v is turned round: 0.25 becomes 0.75. This
        // goes with the row order that EncodedImage writes.
        uv[i * 2 + 1] = 1.f - mesh->uv(channel)[i].y;
      }
      attributes["TEXCOORD_" + std::to_string(channel)] =
          AddAccessor(uv.data(), n, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, 8, TINYGLTF_TARGET_ARRAY_BUFFER);
    }
    if (mesh->colors().size() == n)
      attributes["COLOR_0"] = AddAccessor(mesh->colors().data(), n, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, 16,
                                          TINYGLTF_TARGET_ARRAY_BUFFER);
    if (mesh->tangents().size() == n && mesh->normals().size() == n) {
      std::vector<float> t(n * 4);
      for (size_t i = 0; i < n; ++i) {
        const Vec4& v = mesh->tangents()[i];
        t[i * 4] = -v.x;
        t[i * 4 + 1] = v.y;
        t[i * 4 + 2] = v.z;
        // Mirroring reverses the cross product of normal and tangent, so the sign in w flips too;
        // otherwise the bitangent would point the wrong way.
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
      for (size_t i = 0; i + 2 < tris.size(); i += 3) {
        // Mirroring one axis also turns the triangles inside out. Swapping the last two corners, 0
        // 1 2 to 0 2 1, keeps their front sides in front.
        idx[i] = static_cast<uint32_t>(tris[i]);
        idx[i + 1] = static_cast<uint32_t>(tris[i + 2]);
        idx[i + 2] = static_cast<uint32_t>(tris[i + 1]);
      }
      tinygltf::Primitive p;
      // The submeshes share one set of vertex accessors and differ only in their indices and
      // material.
      p.attributes = attributes;
      p.mode = TINYGLTF_MODE_TRIANGLES;
      p.indices = AddAccessor(idx.data(), idx.size(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR, 4,
                              TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
      // Submeshes beyond the end of the material list take its last entry: with three submeshes
      // and two materials, the third uses material 1.
      if (!mats.empty()) p.material = AddMaterial(mats[std::min(static_cast<size_t>(s), mats.size() - 1)]);
      gm.primitives.push_back(p);
    }
    if (gm.primitives.empty()) return -1;
    model_.meshes.push_back(gm);
    int index = static_cast<int>(model_.meshes.size() - 1);
    meshes_[key] = index;
    return index;
  }

  // Adds the node and everything below it, and returns its index. Transforms equal to glTF's
  // defaults are left out.
  int AddNode(const Node& n) {
    tinygltf::Node gn;
    gn.name = n.name;
    const Vec3 p = n.localPosition();
    const Quat r = n.localRotation();
    const Vec3 s = n.localScale();
    if (p != Vec3(0.f)) gn.translation = {-p.x, p.y, p.z};
    // Mirroring x negates the y and z parts of a quaternion. The test uses the absolute value of w
    // because q and -q are the same rotation; turns of less than about 0.05 degrees count as none.
    if (std::abs(r.w) < 1.f - 1e-7f) gn.rotation = {r.x, -r.y, -r.z, r.w};
    if (s != Vec3(1.f)) gn.scale = {s.x, s.y, s.z};
    // A MeshFilter takes precedence over a skinned renderer. Skinned meshes go out as plain ones,
    // with neither joints nor weights.
    if (auto* filter = n.GetComponent<MeshFilter>()) {
      auto* renderer = n.GetComponent<MeshRenderer>();
      gn.mesh = AddMesh(filter->mesh, renderer ? renderer->materials : std::vector<MaterialPtr>{});
    } else if (auto* smr = n.GetComponent<SkinnedMeshRenderer>()) {
      gn.mesh = AddMesh(smr->sharedMesh, smr->materials);
    }
    // The node takes its place before its children do. The recursion grows the node list and may
    // move it in memory, so the children are stored through the index and not through a reference.
    const int index = static_cast<int>(model_.nodes.size());
    model_.nodes.push_back(gn);
    std::vector<int> children;
    for (Node* c : n.children()) {
      // Leaving out an inactive child leaves out its whole subtree. The root is not tested, so it
      // is exported even when inactive.
      if (options_.activeOnly && !c->activeSelf()) continue;
      children.push_back(AddNode(*c));
    }
    model_.nodes[static_cast<size_t>(index)].children = std::move(children);
    return index;
  }

  // Held by reference: the caller's options must outlive the exporter.
  const GltfExportOptions& options_;
  const fs::path fileFolder_;  // where the exported file goes (shared images are named from it)
  tinygltf::Model model_;
  std::vector<unsigned char> bin_;
  std::map<const Texture*, int> textures_;
  std::map<const Material*, int> materials_;
  std::map<std::pair<int, int>, int> samplers_;  // by wrap modes
  // Materials are compared by pointer, so two lists match only when they hold the same material
  // objects in the same order.
  std::map<std::pair<const Mesh*, std::vector<MaterialPtr>>, int> meshes_;
};

}  // namespace

void ExportGltf(const Node& root, const std::filesystem::path& path, const GltfExportOptions& options) {
  Exporter ex(options, path.parent_path());
  ex.Run(root);
  const std::string ext = path.extension().string();
  // The extension alone chooses the format. Only these two spellings give a binary file; any other
  // gives indented JSON.
  const bool binary = ext == ".glb" || ext == ".GLB";
  std::ostringstream out;
  tinygltf::TinyGLTF writer;
  if (!writer.WriteGltfSceneToStream(&ex.model(), out, !binary, binary))
    throw GltfError("Cannot export " + path.string() + ": the glTF writer failed");
  std::string bytes = out.str();
  // Compression applies to binary output only, and Draco wins when both options are set.
  if ((options.meshopt || options.draco) && binary) {
    try {
      bytes = options.draco ? CompressWithDraco(bytes) : CompressWithMeshopt(bytes);
    } catch (const std::exception& e) {
      throw GltfError("Cannot export " + path.string() + ": " + e.what());
    }
  }
  try {
    // The target path is first touched here, so a failure in building, writing or compressing the
    // model leaves an existing file as it was.
    os::AtomicReplace(path, bytes);
  } catch (const std::exception& e) {
    throw GltfError("Cannot export " + path.string() + ": " + e.what());
  }
}

}  // namespace engine
