/*
 * Supplies meshes for tests: a bumpy sphere computed from a seed, and loaders that turn glTF and
 * PLY files into MeshData. For glTF, tinygltf parses the file and the node tree is then flattened,
 * with transforms baked into the vertices and each accepted primitive becoming a sub-mesh. PLY is
 * parsed here by hand, the header first, since the order of its elements and properties dictates
 * how the body is read. Both loaders compare indices with the vertex count before returning them,
 * because code such as SurfaceArea uses them without a check of its own.
 */
#include "test_meshes.h"

#include <tiny_gltf.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace gildrave::test_meshes {

using engine::Vec2;
using engine::Vec3;

namespace {

// The three products are weighted 0.5, 0.3 and 0.2, so the result stays within -1 and 1. The seed
// only shifts the phases, and by its remainder modulo 97, so seeds 3 and 100 give the same bumps.
float Noise(const Vec3& d, uint32_t seed) {
  float s = static_cast<float>(seed % 97) * 0.37f;
  return 0.5f * std::sin(7.f * d.x + 3.f * d.y + s) * std::cos(5.f * d.z - 2.f * d.x) +
         0.3f * std::sin(13.f * d.y + 11.f * d.z + 2.f * s) + 0.2f * std::cos(23.f * d.x - 19.f * d.z + s);
}

}  // namespace

MeshData NoiseSphere(int triangles, float diameter, uint32_t seed) {
  // A UV sphere with `segments` around and `rings` bands: 2 * segments * (rings - 1) triangles.
  int rings = std::max(3, static_cast<int>(std::sqrt(triangles / 2.0)));
  // Both values round down, so the count lands at or below the request unless a minimum applies.
  // For 1000 triangles, sqrt(500) gives 22 rings and 1000 / 42 gives 23 segments, hence 2 * 23 *
  // 21 = 966. The minimum of 3 for each means at least 12 triangles.
  int segments = std::max(3, triangles / (2 * (rings - 1)));
  MeshData m;
  const float radius = diameter * 0.5f;
  // Noise lies within -1 and 1, so the radius varies by at most 6 percent. The normals stored
  // below are those of the smooth sphere and ignore the bumps.
  auto position = [&](const Vec3& dir) { return dir * (radius * (1.f + 0.06f * Noise(dir, seed))); };
  // Poles, then rings of `segments + 1` vertices (the seam is duplicated for texture coordinates).
  m.vertices.push_back(position({0.f, 1.f, 0.f}));
  m.normals.push_back({0.f, 1.f, 0.f});
  m.uv.push_back({0.5f, 1.f});
  for (int r = 1; r < rings; ++r) {
    float theta = static_cast<float>(M_PI) * static_cast<float>(r) / static_cast<float>(rings);
    for (int s = 0; s <= segments; ++s) {
      // The seam's two copies (for texture coordinates) share one exact position.
      float phi = s == segments ? 0.f : 2.f * static_cast<float>(M_PI) * static_cast<float>(s) / static_cast<float>(segments);
      Vec3 dir(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
      m.vertices.push_back(position(dir));
      m.normals.push_back(dir);
      m.uv.push_back({static_cast<float>(s) / static_cast<float>(segments), 1.f - static_cast<float>(r) / static_cast<float>(rings)});
    }
  }
  const int south = static_cast<int>(m.vertices.size());
  m.vertices.push_back(position({0.f, -1.f, 0.f}));
  m.normals.push_back({0.f, -1.f, 0.f});
  m.uv.push_back({0.5f, 0.f});
  // Index 0 is the north pole and rings count from 1. With 4 segments, ringVertex(2, 3) is 1 + 1 *
  // 5 + 3 = 9.
  auto ringVertex = [&](int r, int s) { return 1 + (r - 1) * (segments + 1) + s; };
  std::vector<int32_t> tris;
  tris.reserve(static_cast<size_t>(6 * segments * (rings - 1)));
  // The two fans list s and s + 1 in opposite orders. That keeps the triangles at both poles, like
  // the bands between them, counter-clockwise when seen from outside.
  for (int s = 0; s < segments; ++s) tris.insert(tris.end(), {0, ringVertex(1, s + 1), ringVertex(1, s)});
  for (int r = 1; r + 1 < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      int a = ringVertex(r, s), b = ringVertex(r, s + 1), c = ringVertex(r + 1, s), d = ringVertex(r + 1, s + 1);
      tris.insert(tris.end(), {a, b, c, b, d, c});
    }
  for (int s = 0; s < segments; ++s) tris.insert(tris.end(), {south, ringVertex(rings - 1, s), ringVertex(rings - 1, s + 1)});
  m.subMeshes.push_back(std::move(tris));
  return m;
}

namespace {

// Copies float elements from a glTF buffer into out. T has to hold at least `components` floats,
// because each element is copied straight over one T. Whenever false is returned, out is left as
// it was, since the resize comes after the checks.
template <typename T>
bool ReadAccessor(const tinygltf::Model& model, int index, int components, std::vector<T>& out) {
  if (index < 0 || index >= static_cast<int>(model.accessors.size())) return false;
  const tinygltf::Accessor& acc = model.accessors[index];
  if (acc.bufferView < 0) return false;
  const tinygltf::BufferView& view = model.bufferViews[acc.bufferView];
  const tinygltf::Buffer& buffer = model.buffers[view.buffer];
  if (acc.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT) return false;
  // In glTF a stride of 0 means tightly packed elements, for example 12 bytes for three floats.
  const size_t stride = view.byteStride ? view.byteStride : sizeof(float) * components;
  const size_t base = view.byteOffset + acc.byteOffset;
  // The last element needs only its own bytes, not a whole stride: 10 positions at stride 32 take
  // 9 * 32 + 12 = 300 bytes from base. A count of 0 is tested first because count - 1 is unsigned
  // and would wrap.
  if (acc.count > 0 && base + stride * (acc.count - 1) + sizeof(float) * components > buffer.data.size()) return false;
  out.resize(acc.count);
  for (size_t i = 0; i < acc.count; ++i) std::memcpy(&out[i], buffer.data.data() + base + stride * i, sizeof(float) * components);
  return true;
}

bool ReadIndices(const tinygltf::Model& model, int index, std::vector<int32_t>& out) {
  const tinygltf::Accessor& acc = model.accessors[index];
  if (acc.bufferView < 0) return false;
  const tinygltf::BufferView& view = model.bufferViews[acc.bufferView];
  const tinygltf::Buffer& buffer = model.buffers[view.buffer];
  size_t size = acc.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE    ? 1
                : acc.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? 2
                : acc.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT   ? 4
                                                                              : 0;
  if (size == 0) return false;
  const size_t stride = view.byteStride ? view.byteStride : size;
  const size_t base = view.byteOffset + acc.byteOffset;
  if (acc.count > 0 && base + stride * (acc.count - 1) + size > buffer.data.size()) return false;
  out.resize(acc.count);
  for (size_t i = 0; i < acc.count; ++i) {
    // Indices of 1 or 2 bytes fill only the low bytes of v on a little-endian machine, so the
    // others have to be zero beforehand.
    uint32_t v = 0;
    std::memcpy(&v, buffer.data.data() + base + stride * i, size);
    // An index above the int32_t range turns negative here, and LoadGltf then skips the primitive
    // through its i >= 0 test.
    out[i] = static_cast<int32_t>(v);
  }
  return true;
}

// A full matrix takes precedence over separate translation, rotation and scale. glTF stores it by
// columns, as glm does, so the 16 numbers are copied in order.
engine::Mat4 NodeMatrix(const tinygltf::Node& n) {
  if (n.matrix.size() == 16) {
    engine::Mat4 m;
    for (int i = 0; i < 16; ++i) glm::value_ptr(m)[i] = static_cast<float>(n.matrix[i]);
    return m;
  }
  // The factors are multiplied as translation * rotation * scale, so a point is scaled first and
  // moved last. A part the node does not give is skipped and acts as the identity.
  engine::Mat4 m(1.f);
  if (n.translation.size() == 3) m = glm::translate(m, Vec3(n.translation[0], n.translation[1], n.translation[2]));
  if (n.rotation.size() == 4)
    m = m * glm::mat4_cast(engine::QuatFromXYZW(static_cast<float>(n.rotation[0]), static_cast<float>(n.rotation[1]),
                                                static_cast<float>(n.rotation[2]), static_cast<float>(n.rotation[3])));
  if (n.scale.size() == 3) m = glm::scale(m, Vec3(n.scale[0], n.scale[1], n.scale[2]));
  return m;
}

}  // namespace

std::optional<MeshData> LoadGltf(const std::filesystem::path& path) {
  tinygltf::Model model;
  tinygltf::TinyGLTF loader;
  std::string err, warn;
  bool ok = path.extension() == ".glb" ? loader.LoadBinaryFromFile(&model, &err, &warn, path.string())
                                       : loader.LoadASCIIFromFile(&model, &err, &warn, path.string());
  if (!ok) return std::nullopt;
  MeshData out;
  // Held in a std::function so that the lambda can call itself for the children, passing its own
  // world matrix on as their parent.
  std::function<void(int, const engine::Mat4&, int)> visit = [&](int nodeIndex, const engine::Mat4& parent, int depth) {
    // Bounds the recursion even if child links form a loop; nodes more than 64 levels down are
    // left out.
    if (depth > 64) return;
    const tinygltf::Node& node = model.nodes[nodeIndex];
    engine::Mat4 world = parent * NodeMatrix(node);
    // The inverse transpose keeps normals perpendicular under uneven scale. Scaling by (2, 1, 1)
    // turns the normal (1, 1, 0) into (0.5, 1, 0) before it is brought to unit length.
    glm::mat3 normalMatrix = glm::transpose(glm::inverse(glm::mat3(world)));
    if (node.mesh >= 0) {
      for (const tinygltf::Primitive& prim : model.meshes[node.mesh].primitives) {
        // A mode of -1 is one that was left unset, and glTF's default is triangles.
        if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != -1) continue;
        auto pos = prim.attributes.find("POSITION");
        if (pos == prim.attributes.end()) continue;
        std::vector<Vec3> p, n;
        std::vector<Vec2> t;
        if (!ReadAccessor(model, pos->second, 3, p)) continue;
        if (auto it = prim.attributes.find("NORMAL"); it != prim.attributes.end()) ReadAccessor(model, it->second, 3, n);
        if (auto it = prim.attributes.find("TEXCOORD_0"); it != prim.attributes.end()) ReadAccessor(model, it->second, 2, t);
        if (n.size() != p.size()) n.assign(p.size(), Vec3(0.f, 1.f, 0.f));
        if (t.size() != p.size()) t.assign(p.size(), Vec2(0.f));
        std::vector<int32_t> idx;
        if (prim.indices >= 0) {
          if (!ReadIndices(model, prim.indices, idx)) continue;
        } else {
          for (size_t i = 0; i < p.size(); ++i) idx.push_back(static_cast<int32_t>(i));
        }
        // Drops a trailing partial triangle, so 8 indices become 6.
        idx.resize(idx.size() / 3 * 3);
        bool valid = true;
        for (int32_t i : idx) valid = valid && i >= 0 && static_cast<size_t>(i) < p.size();
        if (!valid) continue;
        // Indices count from the primitive's own first vertex, so they are shifted by what out
        // held before this primitive. All the checks come earlier, so a skipped primitive leaves
        // nothing behind in out.
        const int32_t base = static_cast<int32_t>(out.vertices.size());
        for (size_t i = 0; i < p.size(); ++i) {
          out.vertices.push_back(Vec3(world * engine::Vec4(p[i], 1.f)));
          Vec3 nn = normalMatrix * n[i];
          float len = glm::length(nn);
          // A normal of length zero is kept as it is, since dividing by its length would produce
          // NaN.
          out.normals.push_back(len > 0.f ? nn / len : nn);
          out.uv.push_back(t[i]);
        }
        for (int32_t& i : idx) i += base;
        out.subMeshes.push_back(std::move(idx));
      }
    }
    for (int child : node.children) visit(child, world, depth + 1);
  };
  // Scene 0 is used when the file names no default scene.
  int sceneIndex = model.defaultScene >= 0 ? model.defaultScene : 0;
  if (sceneIndex < static_cast<int>(model.scenes.size())) {
    for (int root : model.scenes[sceneIndex].nodes) visit(root, engine::Mat4(1.f), 0);
  } else {
    for (size_t i = 0; i < model.nodes.size(); ++i) visit(static_cast<int>(i), engine::Mat4(1.f), 0);
  }
  if (out.vertices.empty()) return std::nullopt;
  return out;
}

namespace {

struct PlyProperty {
  // For a list property, countType is the type of the leading length and type is that of the
  // items; otherwise countType stays empty.
  std::string name, type, countType;
  bool list = false;
};
struct PlyElement {
  std::string name;
  size_t count = 0;
  std::vector<PlyProperty> props;
};

// Returns 0 for an unknown type name, which ReadBinary treats as a failed read.
size_t TypeSize(const std::string& t) {
  if (t == "char" || t == "uchar" || t == "int8" || t == "uint8") return 1;
  if (t == "short" || t == "ushort" || t == "int16" || t == "uint16") return 2;
  if (t == "int" || t == "uint" || t == "float" || t == "int32" || t == "uint32" || t == "float32") return 4;
  if (t == "double" || t == "float64") return 8;
  return 0;
}

// Takes one value from the bytes at p and moves p past it. An unknown type or too few bytes clears
// ok, returns 0 and leaves p in place; ok is never set back to true, so one failure sticks. The
// bytes are used in the order they lie, which fits little-endian files on a little-endian machine.
// A double holds each of the 32-bit integer types exactly.
double ReadBinary(const char*& p, const char* end, const std::string& t, bool& ok) {
  size_t n = TypeSize(t);
  if (n == 0 || p + n > end) {
    ok = false;
    return 0;
  }
  double v = 0;
  if (t == "char" || t == "int8") v = *reinterpret_cast<const int8_t*>(p);
  else if (t == "uchar" || t == "uint8") v = *reinterpret_cast<const uint8_t*>(p);
  else if (t == "short" || t == "int16") { int16_t x; std::memcpy(&x, p, 2); v = x; }
  else if (t == "ushort" || t == "uint16") { uint16_t x; std::memcpy(&x, p, 2); v = x; }
  else if (t == "int" || t == "int32") { int32_t x; std::memcpy(&x, p, 4); v = x; }
  else if (t == "uint" || t == "uint32") { uint32_t x; std::memcpy(&x, p, 4); v = x; }
  else if (t == "float" || t == "float32") { float x; std::memcpy(&x, p, 4); v = x; }
  else { double x; std::memcpy(&x, p, 8); v = x; }
  p += n;
  return v;
}

}  // namespace

std::optional<MeshData> LoadPly(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t headerEnd = data.find("end_header");
  // Searching backwards from position 0 can match only at the very start, so this tests whether
  // the data begins with "ply".
  if (data.rfind("ply", 0) != 0 || headerEnd == std::string::npos) return std::nullopt;
  size_t bodyStart = data.find('\n', headerEnd);
  if (bodyStart == std::string::npos) return std::nullopt;
  // Steps over the newline, so that a binary body starts at its exact first byte.
  ++bodyStart;
  std::istringstream header(data.substr(0, headerEnd));
  std::string line, format;
  std::vector<PlyElement> elements;
  while (std::getline(header, line)) {
    std::istringstream ls(line);
    std::string word;
    ls >> word;
    if (word == "format") ls >> format;
    else if (word == "element") {
      PlyElement e;
      ls >> e.name >> e.count;
      elements.push_back(e);
    } else if (word == "property" && !elements.empty()) {
      PlyProperty p;
      std::string t;
      ls >> t;
      if (t == "list") {
        p.list = true;
        ls >> p.countType >> p.type >> p.name;
      } else {
        p.type = t;
        ls >> p.name;
      }
      // A property line belongs to the element declared most recently, and the order is kept
      // because body values carry no names.
      elements.back().props.push_back(p);
    }
  }
  const bool ascii = format == "ascii";
  if (!ascii && format != "binary_little_endian") return std::nullopt;

  MeshData m;
  std::vector<int32_t> tris;
  // Only an ASCII body goes through this stream; for binary data it stays empty and the pointers
  // below are used.
  std::istringstream text(ascii ? data.substr(bodyStart) : std::string());
  const char* p = data.data() + bodyStart;
  const char* end = data.data() + data.size();
  bool ok = true;
  // Hides the body format from the loops below. ASCII values are split at white space and the type
  // is ignored, while binary values need it for their width. Either way a failure clears ok, which
  // ends the loops and makes the whole load fail.
  auto value = [&](const std::string& type) -> double {
    if (ascii) {
      double v = 0;
      if (!(text >> v)) ok = false;
      return v;
    }
    return ReadBinary(p, end, type, ok);
  };
  bool hasNormals = false, hasUv = false;
  for (const PlyElement& e : elements) {
    for (size_t i = 0; i < e.count && ok; ++i) {
      Vec3 pos(0.f), nor(0.f);
      Vec2 uv(0.f);
      std::vector<int32_t> poly;
      for (const PlyProperty& prop : e.props) {
        if (prop.list) {
          // The length comes first and then that many items, and both have to be consumed even
          // when the element is not a face.
          size_t n = static_cast<size_t>(value(prop.countType));
          for (size_t k = 0; k < n && ok; ++k) poly.push_back(static_cast<int32_t>(value(prop.type)));
          continue;
        }
        // A property whose name is not matched below is still read, because skipping it would
        // shift all the values that follow.
        float v = static_cast<float>(value(prop.type));
        if (prop.name == "x") pos.x = v;
        else if (prop.name == "y") pos.y = v;
        else if (prop.name == "z") pos.z = v;
        else if (prop.name == "nx") { nor.x = v; hasNormals = true; }
        else if (prop.name == "ny") nor.y = v;
        else if (prop.name == "nz") nor.z = v;
        else if (prop.name == "s" || prop.name == "u" || prop.name == "texture_u") { uv.x = v; hasUv = true; }
        else if (prop.name == "t" || prop.name == "v" || prop.name == "texture_v") uv.y = v;
      }
      if (e.name == "vertex") {
        m.vertices.push_back(pos);
        m.normals.push_back(nor);
        m.uv.push_back(uv);
      } else if (e.name == "face") {
        // Splits a polygon into a fan around its first corner: 0, 1, 2, 3 becomes (0, 1, 2) and
        // (0, 2, 3). Fewer than three corners give no triangle.
        for (size_t k = 2; k < poly.size(); ++k) tris.insert(tris.end(), {poly[0], poly[k - 1], poly[k]});
      }
    }
  }
  if (!ok || m.vertices.empty()) return std::nullopt;
  // Checked after the whole body is read, since faces may come before the vertices they refer to.
  for (int32_t i : tris)
    if (i < 0 || static_cast<size_t>(i) >= m.vertices.size()) return std::nullopt;
  // Zeros were stored for each vertex whether or not the file had normals or texture coordinates.
  // Arrays that were never really filled are emptied, so callers can tell that the data is absent.
  if (!hasNormals) m.normals.clear();
  if (!hasUv) m.uv.clear();
  m.subMeshes.push_back(std::move(tris));
  return m;
}

std::filesystem::path AssimpModel(const std::string& relative) {
  return std::filesystem::path("/usr/share/assimp/models") / relative;
}

// Adds half the length of each triangle's cross product, so winding does not matter and degenerate
// triangles add nothing. Positions are widened to double before subtracting, which keeps rounding
// small over many triangles.
double SurfaceArea(const MeshData& mesh) {
  double area = 0;
  for (const auto& tris : mesh.subMeshes)
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      glm::dvec3 a(mesh.vertices[tris[i]]), b(mesh.vertices[tris[i + 1]]), c(mesh.vertices[tris[i + 2]]);
      area += 0.5 * glm::length(glm::cross(b - a, c - a));
    }
  return area;
}

}  // namespace gildrave::test_meshes
