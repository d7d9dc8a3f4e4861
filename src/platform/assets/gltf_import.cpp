// glTF import. A file goes through these stages, each a function below:
//   LoadModel        tinygltf parses the file; images pass through CheckedImageLoader first
//   Validate         every reference between nodes, meshes, skins, scenes and textures exists,
//                    and the node hierarchy is a forest
//   Convert          ConvertTextures, ConvertMaterials, ConvertMeshes (BuildMesh: each primitive
//                    is read by ReadPrimitive, then AssembleMesh joins them), ConvertNodes,
//                    ConvertSkins, ConvertScenes, ConvertAnimations
//   Instantiate      builds nodes from the converted asset, as often as needed
// Everything that reads file data goes through Reader, which checks every range first.
#include "platform/assets/gltf_import.h"

#include "platform/assets/gltf_material_extensions.h"

#include "platform/assets/gltf_prepare.h"
#include "platform/assets/gltf_probe.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/log/log.h"
#include "platform/os/files.h"
#include "platform/render/components.h"

#include <stb_image.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace engine {

namespace {

// [offset, offset + length) lies inside `size` bytes, without overflow.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// ---- reading accessors safely

class Reader {
 public:
  // Keeps a reference, so the model must outlive the reader and its accessors, views and buffers
  // must not be changed while a read is running.
  explicit Reader(const tinygltf::Model& m) : m_(m) {}

  // Elements of an accessor as floats, `components` per element (normalised integers become
  // [0, 1] or [-1, 1]).
  std::vector<float> Floats(int index, int components, const std::string& what) const {
    // The result is one flat list: component c of element i sits at i * components + c. Three VEC3
    // elements give nine floats, and the y of the second is out[4].
    std::vector<float> out;
    Read(index, what, components, [&](const unsigned char* p, int type, bool normalized, size_t n) {
      // n is the number of components the caller asked for, not what the accessor has, so a VEC4
      // read with 3 components loses its fourth.
      for (size_t c = 0; c < n; ++c) out.push_back(Component(p, type, c, normalized));
    });
    // Must follow the dense read, because it overwrites elements already in out. An accessor
    // without a buffer view but with sparse data starts as zeros from Read and gets its real
    // values here.
    ApplySparse(index, what, static_cast<size_t>(components), out);
    return out;
  }

  // Widens the indices to 32 bits. Whether they fit the vertex count is not known here;
  // PrimitiveReader::Triangles checks that. The type is tested per element, so an empty accessor
  // gives an empty list whatever its type.
  std::vector<uint32_t> Indices(int index, const std::string& what) const {
    std::vector<uint32_t> out;
    Read(index, what, 1, [&](const unsigned char* p, int type, bool, size_t) {
      switch (type) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: out.push_back(p[0]); break;
        // memcpy rather than a cast pointer, because offsets and strides come from the file and
        // need not be aligned for the type.
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: { uint16_t v; std::memcpy(&v, p, 2); out.push_back(v); break; }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: { uint32_t v; std::memcpy(&v, p, 4); out.push_back(v); break; }
        default: throw GltfError(what + " has indices of a type that is not an unsigned integer");
      }
    });
    return out;
  }

  // Components per element of an accessor (3 for VEC3).
  int Components(int index, const std::string& what) const {
    // tinygltf answers -1 for a type it does not know, so a caller has to cope with a result that
    // is not a real component count.
    return tinygltf::GetNumComponentsInType(static_cast<uint32_t>(Accessor(index, what).type));
  }

 private:
  // Each lookup by index goes through here, so a negative or too large index becomes a GltfError
  // that names the user of the accessor.
  const tinygltf::Accessor& Accessor(int index, const std::string& what) const {
    if (index < 0 || index >= static_cast<int>(m_.accessors.size()))
      throw GltfError(what + " refers to accessor " + std::to_string(index) + ", which does not exist");
    return m_.accessors[static_cast<size_t>(index)];
  }

  // A buffer view and the bytes it covers, checked against its buffer.
  struct ViewBytes {
    // Both pointers lead into the model: view to the description, which Read needs for the stride,
    // and data to the first byte of the view inside its buffer.
    const tinygltf::BufferView* view;
    const unsigned char* data;
    uint64_t size;
  };
  ViewBytes View(int viewIndex, const std::string& name) const {
    if (viewIndex < 0 || viewIndex >= static_cast<int>(m_.bufferViews.size()))
      throw GltfError(name + " refers to buffer view " + std::to_string(viewIndex) + ", which does not exist");
    const tinygltf::BufferView& bv = m_.bufferViews[static_cast<size_t>(viewIndex)];
    if (bv.buffer < 0 || bv.buffer >= static_cast<int>(m_.buffers.size()))
      throw GltfError(name + " refers to a buffer that does not exist");
    const std::vector<unsigned char>& data = m_.buffers[static_cast<size_t>(bv.buffer)].data;
    // The view is tested against the bytes really loaded, not against the length the buffer
    // declares. Accessor ranges are then tested against the view, so the two tests together keep a
    // read inside the buffer.
    if (!Inside(bv.byteOffset, bv.byteLength, data.size())) throw GltfError(name + " reads past the end of its data");
    return {&bv, data.data() + bv.byteOffset, bv.byteLength};
  }

  // Bytes [offset, offset + bytes) of a buffer view, checked.
  const unsigned char* Range(int viewIndex, uint64_t offset, uint64_t bytes, const std::string& name) const {
    // offset counts from the start of the view, not of the buffer. A range that leaves the view is
    // refused even when the buffer goes on behind it, so one view's data cannot run into the next.
    ViewBytes v = View(viewIndex, name);
    if (!Inside(offset, bytes, v.size)) throw GltfError(name + " reads past the end of its data");
    return v.data + offset;
  }

  // Sparse accessors replace some elements: `count` (index, value) pairs, tightly packed.
  void ApplySparse(int index, const std::string& what, size_t components, std::vector<float>& out) const {
    const tinygltf::Accessor& a = Accessor(index, what);
    // Most callers have no sparse part; returning here also keeps a negative count from reaching
    // the unsigned cast below.
    if (!a.sparse.isSparse || a.sparse.count <= 0) return;
    const std::string name = what + " (sparse accessor " + std::to_string(index) + ")";
    const auto n = static_cast<uint64_t>(a.sparse.count);
    const int idxType = a.sparse.indices.componentType;
    const int idxSize = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(idxType));
    const int compSize = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType));
    const int numComps = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
    // The offsets are signed in tinygltf and the size helpers return -1 for unknown types. All of
    // them are tested before the casts to uint64_t, where a negative number would turn into a huge
    // one.
    if (idxSize <= 0 || compSize <= 0 || numComps <= 0 || a.sparse.indices.byteOffset < 0 || a.sparse.values.byteOffset < 0)
      throw GltfError(name + " is invalid");
    // The step between values is the accessor's whole element, not the part the caller wants. For
    // a float VEC4 read with 3 components it is 16 bytes, while three floats are copied from each.
    const uint64_t elem = static_cast<uint64_t>(compSize) * static_cast<uint64_t>(numComps);
    // n < 2^31 and elem <= 64: the products cannot wrap.
    const unsigned char* idx = Range(a.sparse.indices.bufferView, static_cast<uint64_t>(a.sparse.indices.byteOffset),
                                     n * static_cast<uint64_t>(idxSize), name);
    const unsigned char* val = Range(a.sparse.values.bufferView, static_cast<uint64_t>(a.sparse.values.byteOffset), n * elem, name);
    for (uint64_t i = 0; i < n; ++i) {
      uint32_t target = 0;
      const unsigned char* p = idx + i * static_cast<uint64_t>(idxSize);
      if (idxSize == 1) target = p[0];
      else if (idxSize == 2) { uint16_t v; std::memcpy(&v, p, 2); target = v; }
      else std::memcpy(&target, p, 4);
      // The second test guards the write itself. With 3 components, target 9 fills out[27] to
      // out[29], so out must hold at least (9 + 1) * 3 = 30 floats.
      if (target >= a.count || (target + 1) * components > out.size())
        throw GltfError(name + " replaces element " + std::to_string(target) + ", out of range");
      for (size_t c = 0; c < components; ++c)
        out[target * components + c] = Component(val + i * elem, a.componentType, c, a.normalized);
    }
  }

  // Reads component c of the element at p. Integers that are not normalised keep their value as a
  // float, which is how joint indices pass through Floats.
  static float Component(const unsigned char* p, int type, size_t c, bool normalized) {
    switch (type) {
      case TINYGLTF_COMPONENT_TYPE_FLOAT: { float v; std::memcpy(&v, p + c * 4, 4); return v; }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: { float v = p[c]; return normalized ? v / 255.f : v; }
      // A signed byte reaches -128, and -128 / 127 is about -1.008, so the result is clamped to
      // -1. Signed shorts below are treated the same way with 32767.
      case TINYGLTF_COMPONENT_TYPE_BYTE: { float v = static_cast<int8_t>(p[c]); return normalized ? std::max(v / 127.f, -1.f) : v; }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: { uint16_t v; std::memcpy(&v, p + c * 2, 2); return normalized ? v / 65535.f : v; }
      case TINYGLTF_COMPONENT_TYPE_SHORT: { int16_t v; std::memcpy(&v, p + c * 2, 2); return normalized ? std::max(v / 32767.f, -1.f) : v; }
      // A float holds whole numbers exactly up to 2^24, so larger values are rounded here.
      // Triangle indices go through Indices instead and stay exact.
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: { uint32_t v; std::memcpy(&v, p + c * 4, 4); return static_cast<float>(v); }
      default: return 0.f;
    }
  }

  // Calls element once per accessor element, in order, with a pointer to its first byte, the
  // component type, the normalised flag and the component count asked for. The checks come before
  // the first call, so a bad range fails without a partial result.
  template <typename F>
  void Read(int index, const std::string& what, int components, F&& element) const {
    const tinygltf::Accessor& a = Accessor(index, what);
    const std::string name = what + " (accessor " + std::to_string(index) + ")";
    const int compSize = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType));
    const int numComps = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
    if (compSize <= 0 || numComps <= 0) throw GltfError(name + " has an invalid type");
    // Fewer components than asked for would make the callback read beyond the element. More are
    // accepted, and the callback ignores the rest.
    if (numComps < components) throw GltfError(name + " has " + std::to_string(numComps) + " components, " + std::to_string(components) + " expected");
    // Must stay ahead of the range check: count is unsigned, so count - 1 would wrap to a huge
    // number for an empty accessor.
    if (a.count == 0) return;
    if (a.bufferView < 0) {
      // No data: all zeros, as the format says. Nothing backs the count, so bound it.
      if (a.count > (size_t{1} << 24)) throw GltfError(name + " has " + std::to_string(a.count) + " elements and no data");
      // One element of zeros is enough, since each call below is given the same pointer.
      std::vector<unsigned char> zeros(static_cast<size_t>(compSize * numComps), 0);
      for (size_t i = 0; i < a.count; ++i) element(zeros.data(), a.componentType, a.normalized, static_cast<size_t>(components));
      return;
    }
    const ViewBytes v = View(a.bufferView, name);
    // A view without a stride of its own is tightly packed, and tinygltf then returns the element
    // size. It returns a negative number when the stride does not suit the component type.
    const int stride = a.ByteStride(*v.view);
    const uint64_t elemSize = static_cast<uint64_t>(compSize) * static_cast<uint64_t>(numComps);
    // Also keeps the division below from dividing by zero. Example: a view of 100 bytes, offset 4,
    // elements of 12 bytes and stride 16 leave (100 - 4 - 12) / 16 = 5 further strides, so a count
    // of 6 passes and 7 is refused.
    if (stride <= 0) throw GltfError(name + " has an invalid byte stride");
    // The first element fits, and so many more strides as the count asks for; divided rather
    // than multiplied, so that no count can wrap the check around.
    if (!Inside(a.byteOffset, elemSize, v.size) ||
        (a.count - 1) > (v.size - a.byteOffset - elemSize) / static_cast<uint64_t>(stride))
      throw GltfError(name + " reads past the end of its data");
    const unsigned char* base = v.data + a.byteOffset;
    for (size_t i = 0; i < a.count; ++i)
      element(base + static_cast<uint64_t>(stride) * i, a.componentType, a.normalized, static_cast<size_t>(components));
  }

  const tinygltf::Model& m_;
};

// ---- frames: glTF is right-handed; the engine mirrors x.

Vec3 MirrorPoint(float x, float y, float z) { return Vec3(-x, y, z); }
// Mirroring x reverses turns about y and z and leaves turns about x as they are, hence the two
// signs. A quarter turn about y, (0, 0.707, 0, 0.707), becomes (0, -0.707, 0, 0.707). The result
// is normalised because the file's numbers may be slightly off unit length.
Quat MirrorRotation(float x, float y, float z, float w) { return Normalized(QuatFromXYZW(x, -y, -z, w)); }
// s is its own inverse, so mirrored matrices still multiply as the originals did: (sAs)(sBs) =
// s(AB)s. That is why node matrices and inverse bind matrices can be converted one by one. A
// translation of (5, 0, 0) becomes (-5, 0, 0).
Mat4 MirrorMatrix(const Mat4& m) {
  Mat4 s(1.f);
  s[0][0] = -1.f;
  return s * m * s;
}

// index is the position in the file's own list, so an unnamed fourth node becomes "Node_3". Names
// given by the file are kept as they are, duplicates included.
std::string NameOr(const std::string& name, const char* kind, size_t index) {
  return name.empty() ? std::string(kind) + "_" + std::to_string(index) : name;
}

// ---- meshes

std::vector<uint32_t> TriangleList(std::vector<uint32_t> idx, int mode) {
  // A strip alternates its winding, so the first two corners of every second triangle are swapped
  // to make them all face one way. Indices 0 1 2 3 give (0, 1, 2) and (2, 1, 3). Fewer than three
  // indices give no triangle.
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
  // Triangles of a fan share the first index: 0 1 2 3 gives (0, 1, 2) and (0, 2, 3). idx[0] is
  // read only inside the loop, so an empty list is fine.
  if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
    std::vector<uint32_t> out;
    for (size_t i = 2; i < idx.size(); ++i) out.insert(out.end(), {idx[0], idx[i - 1], idx[i]});
    return out;
  }
  // An incomplete last triangle is dropped: eight indices leave two triangles.
  idx.resize(idx.size() - idx.size() % 3);
  return idx;
}

// One primitive's vertices in engine frame; triangles index its own vertices (from 0).
struct PrimitiveData {
  // Both lists have one entry per vertex. The optional channels below are either empty or just as
  // long, which PrimitiveReader::Sized enforces and AssembleMesh relies on when it joins them.
  std::vector<Vec3> positions, normals;
  std::vector<Vec2> uvs;      // empty: none in the file
  std::vector<Vec2> uvs1;     // the second channel; empty: none in the file
  std::vector<Vec4> tangents;  // empty: none in the file
  std::vector<Vec4> colors;    // empty: none in the file
  std::vector<BoneWeight> weights;  // empty: not skinned
  std::vector<int> triangles;
  // Only for the log message in BuildMesh; the normals are used the same way whether read or
  // computed.
  bool computedNormals = false;
  // Not set by PrimitiveReader: BuildMesh fills it in after the read.
  MaterialPtr material;
};

// Reads one primitive's attributes; `ctx` names it in errors.
class PrimitiveReader {
 public:
  // Keeps references to the reader and the primitive, so it is meant for a short life, as the
  // temporary in BuildMesh.
  PrimitiveReader(const Reader& r, const tinygltf::Primitive& p, std::string ctx) : r_(r), p_(p), ctx_(std::move(ctx)) {}

  // The order matters. Positions sets count_, which the other attributes are measured against, and
  // the triangles must exist before normals can be computed from them.
  PrimitiveData Read(int mode) {
    PrimitiveData d;
    d.positions = Positions();
    d.triangles = Triangles(d.positions.size(), mode);
    if (int a = Attribute("NORMAL"); a >= 0) {
      d.normals = Vec3s(a, "normals", [](const float* v) { return MirrorPoint(v[0], v[1], v[2]); });
    } else {
      // Positions and triangles are already in the engine's frame and winding here, so the
      // computed normals need no mirroring, unlike those from the file.
      d.normals = SmoothNormals(d.positions, d.triangles);
      d.computedNormals = true;
    }
    if (int a = Attribute("TEXCOORD_0"); a >= 0) d.uvs = Uvs(a);
    if (int a = Attribute("TEXCOORD_1"); a >= 0) d.uvs1 = Uvs(a);
    if (int a = Attribute("TANGENT"); a >= 0) {
      std::vector<float> t = Sized(a, 4, "tangents");
      // The direction is mirrored like a point. The sign in w is turned because a mirror reverses
      // a cross product: with it, cross(normal, tangent) * w is the mirrored bitangent of the
      // file.
      for (size_t i = 0; i < count_; ++i) d.tangents.emplace_back(-t[i * 4], t[i * 4 + 1], t[i * 4 + 2], -t[i * 4 + 3]);
    }
    if (int a = Attribute("COLOR_0"); a >= 0) d.colors = Colors(a);
    // Joints without weights, or weights without joints, say nothing about skinning, so the
    // primitive then counts as not skinned.
    if (int j = Attribute("JOINTS_0"), w = Attribute("WEIGHTS_0"); j >= 0 && w >= 0) d.weights = BoneWeights(j, w);
    return d;
  }

 private:
  // Returns the accessor index, or -1 when the primitive lacks the attribute. Callers test for >=
  // 0, so a negative index in the file counts as missing too.
  int Attribute(const char* key) const {
    auto it = p_.attributes.find(key);
    return it == p_.attributes.end() ? -1 : it->second;
  }

  std::vector<Vec2> Uvs(int accessor) {
    std::vector<float> t = Sized(accessor, 2, "texture coordinates");
    std::vector<Vec2> uvs;
    uvs.reserve(count_);
    // glTF counts v from the top of the image, while BuildTexture stores the bottom row first. The
    // two flips belong together: v = 0.25 becomes 0.75 and still meets the same texel.
    for (size_t i = 0; i < count_; ++i) uvs.emplace_back(t[i * 2], 1.f - t[i * 2 + 1]);
    return uvs;
  }

  std::vector<Vec3> Positions() {
    const int a = Attribute("POSITION");
    if (a < 0) throw GltfError(ctx_ + " has no positions");
    std::vector<float> p = r_.Floats(a, 3, ctx_ + " positions");
    // The vertex count of the whole primitive, fixed here. Sized and the loops of the other
    // attributes depend on it, so nothing may read them before Positions has run.
    count_ = p.size() / 3;
    std::vector<Vec3> out;
    out.reserve(count_);
    for (size_t i = 0; i < count_; ++i) {
      Vec3 v = MirrorPoint(p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
      if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
        throw GltfError(ctx_ + " has a position that is not a finite number");
      out.push_back(v);
    }
    return out;
  }

  // Engine winding: the mirror turns the winding around; swapping two corners turns it back.
  std::vector<int> Triangles(size_t n, int mode) const {
    // Without an index accessor the vertices are used in file order, as if the indices were 0, 1,
    // 2 and so on; the mode is applied to either list in the same way.
    std::vector<uint32_t> idx;
    if (p_.indices >= 0) {
      idx = r_.Indices(p_.indices, ctx_ + " indices");
    } else {
      idx.resize(n);
      for (size_t i = 0; i < n; ++i) idx[i] = static_cast<uint32_t>(i);
    }
    // Checked before the list is expanded, so an index in an incomplete last triangle is refused
    // as well, though it would be dropped. With no vertices at all any index fails.
    for (uint32_t i : idx)
      if (i >= n) throw GltfError(ctx_ + " has the index " + std::to_string(i) + ", out of range for its " + std::to_string(n) + " vertices");
    idx = TriangleList(std::move(idx), mode);
    std::vector<int> tris;
    tris.reserve(idx.size());
    // (0, 1, 2) is stored as (0, 2, 1). The first corner stays where it is.
    for (size_t i = 0; i + 2 < idx.size(); i += 3)
      tris.insert(tris.end(), {static_cast<int>(idx[i]), static_cast<int>(idx[i + 2]), static_cast<int>(idx[i + 1])});
    return tris;
  }

  // Borrows the engine's own normal calculation through a throwaway mesh. The index format is
  // widened before the triangles are set, since a primitive may have more vertices than 16 bits
  // can number.
  static std::vector<Vec3> SmoothNormals(const std::vector<Vec3>& positions, const std::vector<int>& triangles) {
    Mesh tmp;
    tmp.SetVertices(positions);
    tmp.SetIndexFormat(IndexFormat::UInt32);
    tmp.SetSubMeshCount(1);
    tmp.SetTriangles(triangles, 0);
    tmp.RecalculateNormals();
    return tmp.normals();
  }

  // An attribute with one element per position.
  std::vector<float> Sized(int accessor, int comps, const char* what) const {
    std::vector<float> a = r_.Floats(accessor, comps, ctx_ + " " + what);
    // Attributes of a primitive run in parallel with its positions. A shorter one would be read
    // past its end by the loops that follow, and a longer one does not match the vertices, so both
    // are refused.
    if (a.size() != count_ * static_cast<size_t>(comps))
      throw GltfError(ctx_ + " has " + std::to_string(a.size() / static_cast<size_t>(comps)) + " " + what + " for " + std::to_string(count_) + " positions");
    return a;
  }

  // convert is given a pointer to three consecutive floats and returns the engine's vector. The
  // accessor has been measured against count_ by then, and with no vertices the loop does not
  // touch the empty list.
  template <typename F>
  std::vector<Vec3> Vec3s(int accessor, const char* what, F&& convert) const {
    std::vector<float> a = Sized(accessor, 3, what);
    std::vector<Vec3> out;
    out.reserve(count_);
    for (size_t i = 0; i < count_; ++i) out.push_back(convert(&a[i * 3]));
    return out;
  }

  // Vertex colours, RGB or RGBA (alpha 1 when RGB).
  std::vector<Vec4> Colors(int accessor) const {
    // Anything that is not a VEC3 is read as four components. A VEC2 therefore ends in the error
    // of Reader::Read that it has 2 components and 4 were expected.
    const size_t comps = r_.Components(accessor, ctx_ + " colours") == 3 ? 3 : 4;
    std::vector<float> c = Sized(accessor, static_cast<int>(comps), "colours");
    std::vector<Vec4> out;
    out.reserve(count_);
    for (size_t i = 0; i < count_; ++i)
      out.emplace_back(c[i * comps], c[i * comps + 1], c[i * comps + 2], comps == 4 ? c[i * comps + 3] : 1.f);
    return out;
  }

  // Joints are read as floats like any attribute; 16-bit integers are exact in a float, so the way
  // back to int loses nothing. The indices count in the skin's joint list, whose length
  // ConvertSkins checks later.
  std::vector<BoneWeight> BoneWeights(int joints, int weights) const {
    std::vector<float> j = Sized(joints, 4, "joints");
    std::vector<float> w = Sized(weights, 4, "weights");
    std::vector<BoneWeight> out;
    out.reserve(count_);
    for (size_t i = 0; i < count_; ++i) {
      BoneWeight bw;
      float total = 0.f;
      for (size_t k = 0; k < 4; ++k) {
        // Joint indices are unsigned bytes or shorts; anything else (a float far out of range
        // among them) is refused before it becomes an int.
        const float joint = j[i * 4 + k];
        // Written as a negated range test so that NaN, which fails every comparison, is refused
        // too. Casting a float outside the range of int would be undefined.
        if (!(joint >= 0.f && joint <= 65535.f)) throw GltfError(ctx_ + " has a joint index out of range");
        bw.boneIndex[k] = static_cast<int>(joint);
        // Negative weights become 0, and so does NaN, since std::max keeps its first argument when
        // the comparison fails. Infinity gets through and is caught by the next test.
        bw.weight[k] = std::max(0.f, w[i * 4 + k]);
        if (!std::isfinite(bw.weight[k])) throw GltfError(ctx_ + " has a joint weight that is not a finite number");
        total += bw.weight[k];
      }
      // Scales the weights to a sum of 1: 2, 1, 1, 0 become 0.5, 0.25, 0.25, 0. A vertex with no
      // weight keeps its zeros, as dividing by the total would give NaN.
      if (total > 0.f)
        for (float& x : bw.weight) x /= total;
      out.push_back(bw);
    }
    return out;
  }

  const Reader& r_;
  const tinygltf::Primitive& p_;
  const std::string ctx_;
  // Zero until Positions has run.
  size_t count_ = 0;
};

// Joins the primitives into one mesh, one sub-mesh each. A channel that some primitives lack is
// filled with zeros for them; tangents are kept when every primitive has them and recomputed when
// only some do.
MeshPtr AssembleMesh(const std::string& name, std::vector<PrimitiveData>& prims) {
  std::vector<Vec3> pos, nrm;
  std::vector<Vec2> uv, uv1;
  std::vector<Vec4> tan, col;
  std::vector<BoneWeight> weights;
  // These flags are worked out over all primitives first, because a channel of the joined mesh
  // covers either every vertex or none. One primitive with colours is enough to give the whole
  // mesh a colour channel.
  const bool anyColor = std::any_of(prims.begin(), prims.end(), [](const PrimitiveData& p) { return !p.colors.empty(); });
  const bool anyUv = std::any_of(prims.begin(), prims.end(), [](const PrimitiveData& p) { return !p.uvs.empty(); });
  const bool anyUv1 = std::any_of(prims.begin(), prims.end(), [](const PrimitiveData& p) { return !p.uvs1.empty(); });
  const bool anyWeights = std::any_of(prims.begin(), prims.end(), [](const PrimitiveData& p) { return !p.weights.empty(); });
  const bool anyTangents = std::any_of(prims.begin(), prims.end(), [](const PrimitiveData& p) { return !p.tangents.empty(); });
  const bool allTangents = !prims.empty() && std::all_of(prims.begin(), prims.end(), [](const PrimitiveData& p) { return !p.tangents.empty(); });
  auto mesh = std::make_shared<Mesh>(name);
  std::vector<std::vector<int>> subMeshes;
  for (PrimitiveData& p : prims) {
    // first is the number of vertices joined so far. With 24 vertices before it, this primitive's
    // index 0 becomes 24. It must be taken before its positions are appended.
    const size_t first = pos.size(), n = p.positions.size();
    for (int& t : p.triangles) t += static_cast<int>(first);
    // Moves the triangles out, so the primitives passed in are used up afterwards. Their materials
    // are left alone.
    subMeshes.push_back(std::move(p.triangles));
    pos.insert(pos.end(), p.positions.begin(), p.positions.end());
    nrm.insert(nrm.end(), p.normals.begin(), p.normals.end());
    // first + n is the length of pos after this primitive, so a missing channel is padded to stay
    // in step with the vertices. The cast to void gives both arms of the conditional the same
    // type, as resize returns nothing.
    if (anyUv) p.uvs.empty() ? uv.resize(first + n, Vec2(0.f)) : (void)uv.insert(uv.end(), p.uvs.begin(), p.uvs.end());
    if (anyUv1) p.uvs1.empty() ? uv1.resize(first + n, Vec2(0.f)) : (void)uv1.insert(uv1.end(), p.uvs1.begin(), p.uvs1.end());
    // Primitives without colours get ones here, opaque white, where the texture channels get
    // zeros.
    if (anyColor) p.colors.empty() ? col.resize(first + n, Vec4(1.f)) : (void)col.insert(col.end(), p.colors.begin(), p.colors.end());
    if (allTangents) tan.insert(tan.end(), p.tangents.begin(), p.tangents.end());
    // Vertices of a primitive that is not skinned get default-constructed weights, so the list
    // still has one entry per vertex.
    if (anyWeights) p.weights.empty() ? weights.resize(first + n) : (void)weights.insert(weights.end(), p.weights.begin(), p.weights.end());
  }
  // Chosen from the joined vertex count, since the rebased indices run over the whole mesh, and
  // set before the triangles are handed over.
  if (pos.size() >= 65535) mesh->SetIndexFormat(IndexFormat::UInt32);
  mesh->SetVertices(std::move(pos));
  mesh->SetNormals(std::move(nrm));
  if (anyUv) mesh->SetUVs(0, std::move(uv));
  if (anyUv1) mesh->SetUVs(1, std::move(uv1));
  if (anyColor) mesh->SetColors(std::move(col));
  if (anyWeights) mesh->SetBoneWeights(std::move(weights));
  mesh->SetSubMeshCount(static_cast<int>(subMeshes.size()));
  // Sub-mesh i comes from primitive i of prims. BuildMesh lists the materials in the same order,
  // which is what pairs them.
  for (size_t i = 0; i < subMeshes.size(); ++i) mesh->SetTriangles(std::move(subMeshes[i]), static_cast<int>(i));
  // Comes last, so that recomputing finds positions, normals, texture coordinates and triangles in
  // place. A mesh in which no primitive has tangents stays without them here; BuildMesh decides
  // whether its materials need them.
  if (allTangents)
    mesh->SetTangents(std::move(tan));
  else if (anyTangents)
    mesh->RecalculateTangents();
  return mesh;
}

// Whether a material has a map in tangent space: a normal map, or one of a carried extension
// (a clearcoat's normal map, an anisotropy map).
bool NeedsTangents(const MaterialPtr& m) {
  // A primitive may carry no usable material pointer, and a property may hold an empty texture;
  // neither asks for tangents.
  if (!m) return false;
  for (const auto& [prop, texture] : m->textures()) {
    if (!texture) continue;
    if (prop == Material::kNormalMap) return true;
    // Compares the end of the property name, so an extension's map is recognised without a list of
    // extensions: a name with a slash that ends in "clearcoatNormalTexture" does not match this
    // case-sensitive "NormalTexture" by accident but because the suffix is equal.
    if (prop.find('/') != std::string::npos && (prop.ends_with("NormalTexture") || prop.ends_with("anisotropyTexture")))
      return true;
  }
  return false;
}

// materials[i] belongs to sub-mesh i of the mesh, so the two must be changed together.
struct MeshBuild {
  MeshPtr mesh;
  std::vector<MaterialPtr> materials;
};

// Reads the primitives, gives each its material and joins them. A skipped primitive leaves neither
// a sub-mesh nor a material, so the lists stay paired. A mesh whose primitives are all skipped
// still yields an empty mesh, which keeps mesh indices equal to those of the file.
MeshBuild BuildMesh(const tinygltf::Model& m, size_t meshIndex, const Reader& r,
                    const std::vector<MaterialPtr>& materials, const MaterialPtr& fallback,
                    const std::string& file) {
  const tinygltf::Mesh& gm = m.meshes[meshIndex];
  const std::string meshName = NameOr(gm.name, "Mesh", meshIndex);
  std::vector<PrimitiveData> prims;
  for (size_t pi = 0; pi < gm.primitives.size(); ++pi) {
    const tinygltf::Primitive& p = gm.primitives[pi];
    const std::string ctx = "mesh " + meshName + " primitive " + std::to_string(pi);
    // tinygltf leaves -1 when the file names no mode, and the format's default is triangles.
    const int mode = p.mode < 0 ? TINYGLTF_MODE_TRIANGLES : p.mode;
    if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP && mode != TINYGLTF_MODE_TRIANGLE_FAN) {
      LogWarning("[GltfImport] {0} in {1} draws points or lines; it is skipped", ctx, file);
      continue;
    }
    PrimitiveData d = PrimitiveReader(r, p, ctx).Read(mode);
    // Only the upper bound is an error. A negative index means that the primitive names no
    // material, and it gets the shared fallback below.
    if (p.material >= static_cast<int>(materials.size()))
      throw GltfError(ctx + " refers to material " + std::to_string(p.material) + ", which does not exist");
    d.material = p.material >= 0 ? materials[static_cast<size_t>(p.material)] : fallback;
    prims.push_back(std::move(d));
  }
  if (std::any_of(prims.begin(), prims.end(), [](const PrimitiveData& p) { return p.computedNormals; }))
    LogInfo("[GltfImport] Mesh {0} in {1} has no normals; smooth normals were computed", meshName, file);
  MeshBuild b;
  for (const PrimitiveData& p : prims) b.materials.push_back(p.material);
  b.mesh = AssembleMesh(meshName, prims);
  // A normal map needs a tangent space: a file without tangents leaves them to the reader.
  if (!b.mesh->HasTangents() && !b.mesh->uv(0).empty() &&
      std::any_of(b.materials.begin(), b.materials.end(), NeedsTangents))
    b.mesh->RecalculateTangents();
  return b;
}

// ---- materials and textures

// Images are decoded by stb through tinygltf, after a check of our own: an image stored in a
// buffer view must lie inside its buffer (tinygltf hands the codec the view's bytes unchecked),
// and its size must be one we are willing to hold in memory.
constexpr uint64_t kMaxImagePixels = uint64_t{8192} * 8192;

// What the image loader sees: the model being parsed, and the encoded bytes of each image it
// decoded (by image index), kept for exporters.
struct ImageLoading {
  // Set by LoadModel before parsing starts. The model is still being filled when the loader is
  // called.
  const tinygltf::Model* model = nullptr;
  // An image gets an entry only after it was decoded, so a missing key means there are no source
  // bytes to keep.
  std::map<int, std::shared_ptr<const std::vector<uint8_t>>> encoded;
};

// A PNG walked chunk by chunk before stb sees it: stb copies a chunk of image data with memcpy
// into a buffer that an empty first chunk leaves null, and takes a chunk's length on trust. Empty
// when the chunks hold, else why not.
std::string PngChunkProblem(const unsigned char* bytes, size_t size) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Data without the PNG signature is none of this function's business and reports no problem; stb
  // judges it.
  if (size < sizeof kSignature || std::memcmp(bytes, kSignature, sizeof kSignature) != 0) return {};
  for (size_t at = sizeof kSignature;;) {
    // A chunk takes at least 12 bytes: 4 of length, 4 of type and 4 of checksum. at never exceeds
    // size, because the next test admits only chunks that end inside the data, so the subtraction
    // cannot wrap.
    if (size - at < 12) return "is a PNG cut off before its end";
    const uint32_t length = static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
                            static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    // length leaves out the 12 bytes of framing. Comparing it with what remains avoids a sum that
    // could overflow.
    if (length > size - at - 12) return "is a PNG cut off inside a chunk";
    const std::string_view type(reinterpret_cast<const char*>(bytes + at + 4), 4);
    if (type == "IDAT" && length == 0) return "is a PNG with an empty image data chunk";
    // The walk ends at the first IEND, and bytes behind it are ignored. A file that runs out
    // before it is reported as cut off by the first test of the loop.
    if (type == "IEND") return {};
    // Moves on by 12 bytes or more, so the loop ends. The usual first chunk has 13 bytes of data
    // and takes at from 8 to 33.
    at += 12 + size_t{length};
  }
}

// Called by tinygltf for an image while it parses; user is the ImageLoading of LoadModel. The
// tests run from cheap to costly and all come before the decoder: range, emptiness, header,
// dimensions, then the PNG chunks.
bool CheckedImageLoader(tinygltf::Image* image, const int index, std::string* err, std::string* warn, int reqWidth,
                        int reqHeight, const unsigned char* bytes, int size, void* user) {
  auto* loading = static_cast<ImageLoading*>(user);
  const tinygltf::Model* model = loading->model;
  // Writes the reason into tinygltf's error text and returns false, so that a refusal is a single
  // return statement. LoadModel shows the first line of that text.
  auto refuse = [&](const std::string& why) {
    if (err) *err += "image " + std::to_string(index) + " " + why + "\n";
    return false;
  };
  if (image->bufferView >= 0) {
    // tinygltf checked that the view and its buffer exist.
    const tinygltf::BufferView& bv = model->bufferViews[static_cast<size_t>(image->bufferView)];
    // The range must be tested before bytes is looked at, since for an image in a view that
    // pointer leads into this buffer. The limit of INT32_MAX is there because the size arrives as
    // an int.
    const std::vector<unsigned char>& data = model->buffers[static_cast<size_t>(bv.buffer)].data;
    if (!Inside(bv.byteOffset, bv.byteLength, data.size()) || bv.byteLength > static_cast<size_t>(INT32_MAX))
      return refuse("reads past the end of its buffer");
  }
  if (!bytes || size <= 0) return refuse("is empty");
  int w = 0, h = 0, comps = 0;
  // Reads the dimensions from the header without decoding the pixels, so an oversized image is
  // turned away before memory is taken for it.
  if (!stbi_info_from_memory(bytes, size, &w, &h, &comps)) return refuse("is not an image that can be read");
  // Limits the area, not the sides: 8192 x 8192 and 16384 x 4096 both just pass. The product is
  // formed in 64 bits so that it cannot overflow an int.
  if (w <= 0 || h <= 0 || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxImagePixels)
    return refuse("is too large (" + std::to_string(w) + " x " + std::to_string(h) + ")");
  if (std::string problem = PngChunkProblem(bytes, static_cast<size_t>(size)); !problem.empty()) return refuse(problem);
  // No options: channels are expanded to RGBA, as by default.
  if (!tinygltf::LoadImageData(image, index, err, warn, reqWidth, reqHeight, bytes, size, nullptr)) return false;
  // Copies the bytes, as the caller's pointer is good only for this call. Comes after decoding, so
  // images that failed leave nothing behind.
  loading->encoded[index] = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + size);
  return true;
}

// The MIME type of encoded image bytes that stb reads and glTF allows, or empty.
std::string ImageMimeType(const std::vector<uint8_t>& bytes) {
  // Goes by the leading bytes and not by what the file declares. For other formats the empty
  // answer makes ConvertTextures drop the encoded bytes.
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return "image/png";
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return "image/jpeg";
  return {};
}

// Turns a decoded image into RGBA with 8 bits per channel, bottom row first. Returns null when
// there are no pixels or fewer than the dimensions call for.
TexturePtr BuildTexture(const tinygltf::Image& img, size_t index) {
  if (img.image.empty() || img.width <= 0 || img.height <= 0 || img.component <= 0) return nullptr;
  const int bytesPer = img.bits == 16 ? 2 : 1;
  const size_t w = static_cast<size_t>(img.width), h = static_cast<size_t>(img.height);
  const size_t comps = static_cast<size_t>(img.component);
  if (img.image.size() < w * h * comps * static_cast<size_t>(bytesPer)) return nullptr;
  auto tex = std::make_shared<Texture>();
  // The image's own name comes first, then its URI, then a numbered name. A data URI is passed
  // over because it contains the whole encoded image.
  tex->name = img.name.empty() ? (img.uri.empty() || img.uri.rfind("data:", 0) == 0 ? "Image_" + std::to_string(index) : img.uri) : img.name;
  tex->width = img.width;
  tex->height = img.height;
  tex->pixels.resize(w * h * 4);
  for (size_t y = 0; y < h; ++y) {
    const size_t srcRow = h - 1 - y;  // bottom row first
    for (size_t x = 0; x < w; ++x) {
      const unsigned char* s = img.image.data() + ((srcRow * w + x) * comps) * static_cast<size_t>(bytesPer);
      // The starting values serve channels the image lacks: three-channel pixels keep the alpha of
      // 255.
      unsigned char px[4] = {0, 0, 0, 255};
      for (size_t c = 0; c < comps && c < 4; ++c) px[c] = bytesPer == 2 ? s[c * 2 + 1] : s[c];  // high byte
      if (comps == 1) px[1] = px[2] = px[0];
      // Grey with alpha arrives as two channels. Alpha must be moved from px[1] to px[3] before
      // px[1] is overwritten with grey: (90, 40) becomes (90, 90, 90, 40).
      if (comps == 2) {
        px[3] = px[1];
        px[1] = px[2] = px[0];
      }
      std::memcpy(&tex->pixels[(y * w + x) * 4], px, 4);
      // Goes by the pixels, so an image with an alpha channel that is opaque throughout does not
      // count as having alpha.
      if (px[3] != 255) tex->hasAlpha = true;
    }
  }
  return tex;
}

// ---- validating

// Each node has at most one parent; a cycle is then a chain of parents that comes back to where
// it started. Every node is walked up once (the walk stops at nodes already known to end in a
// root), so deep chains take linear time and no stack.
void CheckNodeForest(const tinygltf::Model& m) {
  const int nodes = static_cast<int>(m.nodes.size());
  // -1 marks a node without a parent, which is where a walk ends.
  std::vector<int> parent(m.nodes.size(), -1);
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    for (int c : m.nodes[i].children) {
      if (c < 0 || c >= nodes) throw GltfError("node " + std::to_string(i) + " has the child " + std::to_string(c) + ", which does not exist");
      // Also catches a child listed twice by the same node, as its parent is already set the
      // second time.
      if (parent[static_cast<size_t>(c)] >= 0 || c == static_cast<int>(i))
        throw GltfError("node " + std::to_string(c) + " has more than one parent, or is its own child");
      parent[static_cast<size_t>(c)] = static_cast<int>(i);
    }
  }
  enum : uint8_t { kUnseen, kOnWalk, kEndsInRoot };
  std::vector<uint8_t> state(m.nodes.size(), kUnseen);
  std::vector<int> walk;
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    walk.clear();
    int n = static_cast<int>(i);
    // Stops at a root, at a node settled by an earlier walk, or at a node of this very walk. The
    // last case is a cycle: if 1 and 2 are each other's child, the walk from 1 goes 1, 2 and meets
    // 1 again.
    while (n >= 0 && state[static_cast<size_t>(n)] == kUnseen) {
      state[static_cast<size_t>(n)] = kOnWalk;
      walk.push_back(n);
      n = parent[static_cast<size_t>(n)];
    }
    if (n >= 0 && state[static_cast<size_t>(n)] == kOnWalk) throw GltfError("its node hierarchy contains a cycle");
    // All nodes of the walk are settled at once, so none is walked twice. Without this a later
    // walk would meet leftover kOnWalk marks and report a cycle that is not there.
    for (int w : walk) state[static_cast<size_t>(w)] = kEndsInRoot;
  }
}

// Runs before any conversion, because the converters use these indices without testing them again.
// Negative mesh, skin and image references mean none and are left to the users. Accessors,
// materials and samplers are tested where they are read.
void Validate(const tinygltf::Model& m) {
  // Required extensions were checked before parsing (PrepareGltf).
  const int nodes = static_cast<int>(m.nodes.size());
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    const tinygltf::Node& n = m.nodes[i];
    if (n.mesh >= static_cast<int>(m.meshes.size())) throw GltfError("node " + std::to_string(i) + " refers to mesh " + std::to_string(n.mesh) + ", which does not exist");
    if (n.skin >= static_cast<int>(m.skins.size())) throw GltfError("node " + std::to_string(i) + " refers to skin " + std::to_string(n.skin) + ", which does not exist");
  }
  CheckNodeForest(m);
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

// ---- converting

// Textures by image index (null where an image could not be read).
std::vector<TexturePtr> ConvertTextures(const tinygltf::Model& m, const ImageLoading& loading, GltfAsset& asset,
                                        const std::string& file) {
  // Has one entry per image of the file, null included, so that file indices keep working.
  // asset.textures takes only the readable ones and may number them differently.
  std::vector<TexturePtr> images(m.images.size());
  for (size_t i = 0; i < m.images.size(); ++i) {
    images[i] = BuildTexture(m.images[i], i);
    if (auto it = loading.encoded.find(static_cast<int>(i)); images[i] && it != loading.encoded.end()) {
      images[i]->encodedMimeType = ImageMimeType(*it->second);
      if (!images[i]->encodedMimeType.empty()) {
        images[i]->encoded = it->second;
        // Remembers which state of the pixels the encoded bytes stand for. Once the texture's
        // version differs, the bytes no longer describe it.
        images[i]->encodedVersion = images[i]->version;
      }
    }
    if (!images[i]) LogWarning("[GltfImport] Image {0} of {1} could not be read; it is left out", i, file);
    if (images[i]) asset.textures.push_back(images[i]);
  }
  // An image's wrap modes are those of the first texture that shows it through a sampler.
  auto wrap = [](int mode) {
    if (mode == TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE) return WrapMode::Clamp;
    if (mode == TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT) return WrapMode::Mirror;
    return WrapMode::Repeat;
  };
  // Marks images whose wrap modes are settled. If texture 0 clamps an image and texture 1 repeats
  // it, the image clamps. A texture without a valid sampler settles nothing and leaves the choice
  // to a later one.
  std::vector<bool> sampled(images.size(), false);
  for (const tinygltf::Texture& t : m.textures) {
    if (t.source < 0 || t.sampler < 0 || t.sampler >= static_cast<int>(m.samplers.size())) continue;
    const size_t image = static_cast<size_t>(t.source);
    if (!images[image] || sampled[image]) continue;
    sampled[image] = true;
    images[image]->wrapU = wrap(m.samplers[static_cast<size_t>(t.sampler)].wrapS);
    images[image]->wrapV = wrap(m.samplers[static_cast<size_t>(t.sampler)].wrapT);
  }
  return images;
}

// Meshes keep texture channels 0 and 1: a map that reads another reads channel 0.
void KeepChannel(Material& mat, const MapProperties& map) {
  // A map that never had a channel set reads as 0, so the common case returns at the next line
  // without storing anything.
  const float channel = mat.GetFloat(map.texCoord, 0.f);
  if (channel <= 1.f) return;
  LogWarning("[GltfImport] Material {0}'s map {1} reads texture channel {2}, which is not kept; it reads channel 0",
             mat.name, map.map, static_cast<int>(channel));
  mat.SetFloat(map.texCoord, 0.f);
}

// A texture reference of a material: the texture, its channel and its KHR_texture_transform.
void SetMap(Material& mat, const std::string& prop, const TexturePtr& texture, int texCoord, const tinygltf::ExtensionMap& ext) {
  // Without a texture nothing is stored, neither the channel nor the transform.
  if (!texture) return;
  const MapProperties map(prop);
  mat.SetTexture(prop, texture);
  // Channel 0 is not written, since KeepChannel reads a missing value as 0.
  if (texCoord > 0) mat.SetFloat(map.texCoord, static_cast<float>(texCoord));
  const auto it = ext.find("KHR_texture_transform");
  if (it == ext.end() || !it->second.IsObject()) return KeepChannel(mat, map);
  const tinygltf::Value& t = it->second;
  // Each component falls back on its own: a scale of [2] gives 2 for x and 1 for y. Missing keys
  // and entries that are not numbers are covered as well.
  auto number = [&](const tinygltf::Value& v, int i, double fallback) {
    return v.IsArray() && static_cast<int>(v.ArrayLen()) > i && v.Get(i).IsNumber() ? v.Get(i).GetNumberAsDouble() : fallback;
  };
  const tinygltf::Value& offset = t.Get("offset");
  const tinygltf::Value& scale = t.Get("scale");
  // Scale goes into x and y, offset into z and w, with the numbers as the file has them. A
  // transform that gives neither yields (1, 1, 0, 0), which changes nothing.
  mat.SetVector(map.st, Vec4(number(scale, 0, 1), number(scale, 1, 1), number(offset, 0, 0), number(offset, 1, 0)));
  if (t.Has("rotation") && t.Get("rotation").IsNumber())
    mat.SetFloat(map.rotation, static_cast<float>(t.Get("rotation").GetNumberAsDouble()));
  if (t.Has("texCoord") && t.Get("texCoord").IsInt() && t.Get("texCoord").GetNumberAsInt() > 0)
    mat.SetFloat(map.texCoord, static_cast<float>(t.Get("texCoord").GetNumberAsInt()));
  // Called last, because the transform may have replaced the channel just before.
  KeepChannel(mat, map);
}

void ConvertMaterials(const tinygltf::Model& m, const std::vector<TexturePtr>& images, GltfAsset& asset) {
  // Null stands for a missing reference, a texture without a source and an image that could not be
  // read alike; SetMap then leaves the map out. The source needs no upper test because Validate
  // has made it.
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
    const auto& pbr = gm.pbrMetallicRoughness;
    Vec4 color(1.f);
    // Bounded by both sizes, so a factor with too few numbers leaves the remaining channels at 1.
    for (size_t c = 0; c < 4 && c < pbr.baseColorFactor.size(); ++c) color[static_cast<int>(c)] = static_cast<float>(pbr.baseColorFactor[c]);
    mat->SetColor(Material::kColor, color);
    SetMap(*mat, Material::kMainTex, textureOf(pbr.baseColorTexture.index), pbr.baseColorTexture.texCoord, pbr.baseColorTexture.extensions);
    mat->SetFloat(Material::kMetallic, static_cast<float>(pbr.metallicFactor));
    mat->SetFloat(Material::kRoughness, static_cast<float>(pbr.roughnessFactor));
    SetMap(*mat, Material::kMetallicRoughnessMap, textureOf(pbr.metallicRoughnessTexture.index),
           pbr.metallicRoughnessTexture.texCoord, pbr.metallicRoughnessTexture.extensions);
    // The scale is stored only along with the map it belongs to, and the occlusion strength below
    // follows the same rule.
    if (TexturePtr t = textureOf(gm.normalTexture.index)) {
      SetMap(*mat, Material::kNormalMap, t, gm.normalTexture.texCoord, gm.normalTexture.extensions);
      mat->SetFloat(Material::kNormalScale, static_cast<float>(gm.normalTexture.scale));
    }
    if (TexturePtr t = textureOf(gm.occlusionTexture.index)) {
      SetMap(*mat, Material::kOcclusionMap, t, gm.occlusionTexture.texCoord, gm.occlusionTexture.extensions);
      mat->SetFloat(Material::kOcclusionStrength, static_cast<float>(gm.occlusionTexture.strength));
    }
    Vec4 emission(0.f, 0.f, 0.f, 1.f);
    for (size_t c = 0; c < 3 && c < gm.emissiveFactor.size(); ++c) emission[static_cast<int>(c)] = static_cast<float>(gm.emissiveFactor[c]);
    if (auto it = gm.extensions.find("KHR_materials_emissive_strength"); it != gm.extensions.end() && it->second.IsObject() &&
                                                                        it->second.Get("emissiveStrength").IsNumber()) {
      // Multiplies the colour and resets alpha to 1: a factor of (1, 0.5, 0) with strength 4 gives
      // (4, 2, 0, 1). Values above 1 are kept.
      const float strength = static_cast<float>(it->second.Get("emissiveStrength").GetNumberAsDouble());
      emission = Vec4(Vec3(emission) * strength, 1.f);
    }
    const TexturePtr emissive = textureOf(gm.emissiveTexture.index);
    // The colour is stored even when it is black if there is an emissive map, so that the factor
    // from the file is kept next to it. A material with neither map nor emission gets no entry.
    if (emissive || Vec3(emission) != Vec3(0.f)) mat->SetColor(Material::kEmissionColor, emission);
    SetMap(*mat, Material::kEmissionMap, emissive, gm.emissiveTexture.texCoord, gm.emissiveTexture.extensions);
    if (gm.extensions.count("KHR_materials_unlit")) mat->SetFloat(Material::kUnlit, 1.f);
    // The two extensions left out have been turned into properties above; the others are handed
    // over with textureOf so that their texture references can be resolved.
    for (const auto& [name, value] : gm.extensions)
      if (name != "KHR_materials_unlit" && name != "KHR_materials_emissive_strength")
        CarryMaterialExtension(name, value, *mat, textureOf);
    if (gm.alphaMode == "BLEND") mat->renderQueue = 3000;
    // The cutoff is stored for MASK alone, whatever value the file gives in the other modes.
    if (gm.alphaMode == "MASK") mat->SetFloat(Material::kAlphaCutoff, static_cast<float>(gm.alphaCutoff));
    if (gm.doubleSided) mat->SetFloat(Material::kDoubleSided, 1.f);
    // One material per entry of the file, in its order: BuildMesh looks them up by the file's
    // index.
    asset.materials.push_back(mat);
  }
}

void ConvertMeshes(const tinygltf::Model& m, const Reader& r, GltfAsset& asset, const std::string& file) {
  // One material shared by all primitives that name none. It is kept out of asset.materials, whose
  // positions must match the file. ConvertMaterials has to run before this function, since
  // BuildMesh looks into that list.
  auto fallback = std::make_shared<Material>();
  fallback->name = "Default";
  fallback->SetColor(Material::kColor, Vec4(1.f));
  // The factors the renderer draws a material without them with, so that an exported copy of the
  // fallback draws alike.
  fallback->SetFloat(Material::kMetallic, 0.f);
  fallback->SetFloat(Material::kRoughness, 0.6f);
  for (size_t i = 0; i < m.meshes.size(); ++i) {
    MeshBuild b = BuildMesh(m, i, r, asset.materials, fallback, file);
    // meshes and meshMaterials run in parallel, both by the file's mesh index.
    asset.meshes.push_back(b.mesh);
    asset.meshMaterials.push_back(std::move(b.materials));
  }
}

void ConvertNodes(const tinygltf::Model& m, GltfAsset& asset) {
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    const tinygltf::Node& gn = m.nodes[i];
    GltfAsset::NodeDesc d;
    d.name = NameOr(gn.name, "Node", i);
    // A full matrix takes precedence, and the separate parts are then not looked at. Parts that
    // are missing leave the defaults of NodeDesc.
    if (gn.matrix.size() == 16) {
      Mat4 mm;
      for (int c = 0; c < 4; ++c)
        for (int rr = 0; rr < 4; ++rr) mm[c][rr] = static_cast<float>(gn.matrix[static_cast<size_t>(c * 4 + rr)]);
      // Mirrored as a matrix first and split afterwards, so the parts come out in the engine's
      // frame and need no conversion of their own.
      Decompose(MirrorMatrix(mm), d.position, d.rotation, d.scale);
    } else {
      if (gn.translation.size() == 3)
        d.position = MirrorPoint(static_cast<float>(gn.translation[0]), static_cast<float>(gn.translation[1]), static_cast<float>(gn.translation[2]));
      if (gn.rotation.size() == 4)
        d.rotation = MirrorRotation(static_cast<float>(gn.rotation[0]), static_cast<float>(gn.rotation[1]),
                                    static_cast<float>(gn.rotation[2]), static_cast<float>(gn.rotation[3]));
      // Scale needs no mirroring: negating x before and after a scale along the axes cancels out.
      if (gn.scale.size() == 3) d.scale = Vec3(static_cast<float>(gn.scale[0]), static_cast<float>(gn.scale[1]), static_cast<float>(gn.scale[2]));
    }
    d.mesh = gn.mesh;
    // A skin on a node without a mesh is dropped. From here on, a skin index of 0 or more implies
    // a valid mesh index, which ConvertSkins and AddRenderers rely on.
    d.skin = gn.mesh >= 0 ? gn.skin : -1;
    d.children = gn.children;
    asset.nodes.push_back(std::move(d));
  }
}

// Skins, and for each skinned node the copy of its mesh that carries the skin's bind poses.
void ConvertSkins(const tinygltf::Model& m, const Reader& r, GltfAsset& asset) {
  // Keeps the joints as node indices; Instantiate turns them into nodes.
  for (const tinygltf::Skin& gs : m.skins) asset.skins.push_back({gs.joints, gs.skeleton});
  for (const auto& d : asset.nodes) {
    if (d.skin < 0) continue;
    // Nodes with the same mesh and the same skin share one copy. A mesh used with two skins gets
    // two, because the bind poses are stored in the mesh.
    auto key = std::make_pair(d.mesh, d.skin);
    if (asset.skinnedMeshes.count(key)) continue;
    const tinygltf::Skin& gs = m.skins[static_cast<size_t>(d.skin)];
    const std::string ctx = "skin " + std::to_string(d.skin);
    // Identity for each joint, which is what the format prescribes when a skin has no inverse bind
    // matrices.
    std::vector<Mat4> bind(gs.joints.size(), Mat4(1.f));
    if (gs.inverseBindMatrices >= 0) {
      std::vector<float> M = r.Floats(gs.inverseBindMatrices, 16, ctx + " inverse bind matrices");
      // More matrices than joints are accepted and the surplus is ignored; with fewer, the loop
      // below would read past the end.
      if (M.size() / 16 < gs.joints.size()) throw GltfError(ctx + " has fewer inverse bind matrices than joints");
      for (size_t j = 0; j < gs.joints.size(); ++j) {
        Mat4 mm;
        for (int c = 0; c < 4; ++c)
          for (int rr = 0; rr < 4; ++rr) mm[c][rr] = M[j * 16 + static_cast<size_t>(c * 4 + rr)];
        bind[j] = MirrorMatrix(mm);
      }
    }
    const MeshPtr& src = asset.meshes[static_cast<size_t>(d.mesh)];
    // Only here are mesh and joint list known together. Influences of zero weight are not tested,
    // as files fill unused slots with arbitrary joints.
    for (const BoneWeight& bw : src->boneWeights())
      for (int k = 0; k < 4; ++k)
        if (bw.weight[k] > 0.f && (bw.boneIndex[k] < 0 || bw.boneIndex[k] >= static_cast<int>(gs.joints.size())))
          throw GltfError("mesh " + src->name + " refers to joint " + std::to_string(bw.boneIndex[k]) + " of " + ctx + ", which does not exist");
    auto copy = std::make_shared<Mesh>(*src);
    copy->SetBindposes(std::move(bind));
    asset.skinnedMeshes[key] = copy;
  }
}

void ConvertScenes(const tinygltf::Model& m, GltfAsset& asset) {
  if (m.scenes.empty()) {
    // No scene: every node without a parent is a root.
    std::vector<bool> isChild(m.nodes.size(), false);
    // The children can be used as indices unchecked, since Validate has already run
    // CheckNodeForest.
    for (auto& n : m.nodes)
      for (int c : n.children) isChild[static_cast<size_t>(c)] = true;
    GltfAsset::SceneDesc s;
    s.name = asset.name;
    for (size_t i = 0; i < m.nodes.size(); ++i)
      if (!isChild[i]) s.roots.push_back(static_cast<int>(i));
    asset.scenes.push_back(s);
    asset.defaultScene = 0;
    return;
  }
  for (size_t i = 0; i < m.scenes.size(); ++i) asset.scenes.push_back({NameOr(m.scenes[i].name, "Scene", i), m.scenes[i].nodes});
  // A missing or invalid default scene becomes scene 0, which exists because the list is not empty
  // at this point.
  asset.defaultScene = m.defaultScene >= 0 && m.defaultScene < static_cast<int>(m.scenes.size()) ? m.defaultScene : 0;
}

// One animated property of one node; key values in engine frame.
AnimationChannel ConvertChannel(const tinygltf::Animation& ga, const tinygltf::AnimationChannel& gc, const Reader& r,
                                const std::string& ctx) {
  // The sampler is looked up in the same animation, since sampler indices count within it. Its
  // input holds the key times and its output the key values.
  if (gc.sampler < 0 || gc.sampler >= static_cast<int>(ga.samplers.size()))
    throw GltfError(ctx + " refers to a sampler that does not exist");
  const tinygltf::AnimationSampler& gs = ga.samplers[static_cast<size_t>(gc.sampler)];
  AnimationChannel ch;
  ch.interpolation = gs.interpolation == "STEP"          ? AnimationInterpolation::Step
                     : gs.interpolation == "CUBICSPLINE" ? AnimationInterpolation::CubicSpline
                                                         : AnimationInterpolation::Linear;
  ch.times = r.Floats(gs.input, 1, ctx + " key times");
  const bool rot = gc.target_path == "rotation";
  // Anything that is neither rotation nor scale is taken for translation. That holds because
  // ConvertAnimations lets only these three paths through.
  ch.property = rot ? AnimationProperty::Rotation : gc.target_path == "scale" ? AnimationProperty::Scale : AnimationProperty::Translation;
  const size_t comps = rot ? 4 : 3;
  std::vector<float> V = r.Floats(gs.output, static_cast<int>(comps), ctx + " key values");
  // A cubic spline stores three entries per key: incoming tangent, value and outgoing tangent.
  // Four keys then need 12 entries, while the other modes need 4.
  const size_t perKey = ch.interpolation == AnimationInterpolation::CubicSpline ? 3 : 1;
  if (V.size() / comps < ch.times.size() * perKey) throw GltfError(ctx + " has fewer key values than key times");
  // Equal neighbouring times pass. The order is also what lets ConvertAnimations take the last
  // time as the largest.
  if (!std::is_sorted(ch.times.begin(), ch.times.end())) throw GltfError(ctx + " has key times out of order");
  for (size_t i = 0; i < ch.times.size() * perKey; ++i) {
    const float* v = &V[i * comps];
    // The same signs as MirrorRotation, but without normalising: in a cubic spline two of three
    // entries are tangents, which are not unit quaternions and would be changed by it.
    if (ch.property == AnimationProperty::Rotation)
      ch.values.emplace_back(v[0], -v[1], -v[2], v[3]);
    else if (ch.property == AnimationProperty::Translation)
      ch.values.emplace_back(-v[0], v[1], v[2], 0.f);
    else
      ch.values.emplace_back(v[0], v[1], v[2], 0.f);
  }
  return ch;
}

void ConvertAnimations(const tinygltf::Model& m, const Reader& r, GltfAsset& asset) {
  for (size_t a = 0; a < m.animations.size(); ++a) {
    const tinygltf::Animation& ga = m.animations[a];
    GltfAsset::AnimationDesc desc;
    desc.name = NameOr(ga.name, "Animation", a);
    const std::string ctx = "animation " + desc.name;
    for (const tinygltf::AnimationChannel& gc : ga.channels) {
      // Other paths, such as morph target weights, are passed over without an error, and the rest
      // of the animation is kept.
      if (gc.target_path != "translation" && gc.target_path != "rotation" && gc.target_path != "scale") continue;
      if (gc.target_node < 0 || gc.target_node >= static_cast<int>(m.nodes.size()))
        throw GltfError(ctx + " animates node " + std::to_string(gc.target_node) + ", which does not exist");
      AnimationChannel ch = ConvertChannel(ga, gc, r, ctx);
      // The clip lasts as long as its longest channel: channels ending at 2 and 3.5 seconds give
      // 3.5.
      if (!ch.times.empty()) desc.duration = std::max(desc.duration, ch.times.back());
      desc.channels.push_back({gc.target_node, std::move(ch)});
    }
    asset.animations.push_back(std::move(desc));
  }
}

std::shared_ptr<GltfAsset> Convert(const tinygltf::Model& m, const ImageLoading& loading, const std::string& name,
                                   const std::string& file) {
  // The order of the steps is fixed by what they use: materials need the images, meshes the
  // materials, and skins the meshes and nodes. Validation comes first because the steps index
  // without testing.
  Validate(m);
  auto asset = std::make_shared<GltfAsset>();
  asset->name = name;
  const Reader r(m);
  const std::vector<TexturePtr> images = ConvertTextures(m, loading, *asset, file);
  ConvertMaterials(m, images, *asset);
  ConvertMeshes(m, r, *asset, file);
  ConvertNodes(m, *asset);
  ConvertSkins(m, r, *asset);
  ConvertScenes(m, *asset);
  ConvertAnimations(m, r, *asset);
  return asset;
}

// ---- loading

// Loads of files held in memory must not reach for other files.
// The first external file such a load reached for (user data of the callbacks).
bool RefuseRead(std::vector<unsigned char>*, std::string* err, const std::string& path, void* refused) {
  if (err) *err += "external file " + path + " refused: the model must be self-contained\n";
  // Keeps the first path only, so the error names the file the load stumbled over first.
  // RefuseExists does the same, whichever of the two is called first.
  if (auto* first = static_cast<std::string*>(refused); first && first->empty()) *first = path;
  return false;
}
bool RefuseExists(const std::string& path, void* refused) {
  if (auto* first = static_cast<std::string*>(refused); first && first->empty()) *first = path;
  return false;
}
std::string KeepPath(const std::string& p, void*) { return p; }
bool RefuseWrite(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }

// Cuts the parser's text down to one line for the error message. Trailing line ends go first, so a
// text of one line is returned without them.
std::string FirstLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  auto nl = text.find('\n');
  return nl == std::string::npos ? text : text.substr(0, nl);
}

// Checks and prepares the file's bytes (PrepareGltf), parses them with tinygltf and converts;
// every failure becomes a GltfError that names `what`. External files are read from `baseDir`,
// or refused when the model must be self-contained.
std::shared_ptr<GltfAsset> LoadModel(const std::string& what, const std::string& name, const std::string& file,
                                     const std::string& bytes, const std::optional<std::filesystem::path>& baseDir) {
  tinygltf::TinyGLTF loader;
  std::string refused;
  // Without a base directory the four callbacks replace file access altogether, and refused
  // collects the first path that was asked for.
  if (!baseDir) loader.SetFsCallbacks({&RefuseExists, &KeepPath, &RefuseRead, &RefuseWrite, &refused});
  tinygltf::Model model;
  ImageLoading loading;
  // Must be set before parsing, as CheckedImageLoader follows this pointer. loading then lives on
  // until Convert has taken the encoded bytes from it.
  loading.model = &model;
  loader.SetImageLoader(&CheckedImageLoader, &loading);
  std::string err, warn;
  bool ok = false;
  try {
    std::optional<std::string> prepared;
    // Bytes that are not glTF 2.0 skip the preparation and go to the parser as they are. If
    // parsing fails, the reason is asked for again below.
    if (WhyNotGltf2(bytes).empty())
      prepared = PrepareGltf(bytes, [&](const std::string& uri) -> std::optional<std::string> {
        // PrepareGltf may ask for external files before the parser does. The refusal is noted here
        // so that it leads to the same message.
        if (!baseDir) {
          if (refused.empty()) refused = uri;
          return std::nullopt;
        }
        return os::ReadFile(*baseDir / uri);
      });
    // Refers to prepared or bytes without copying, so the parsing has to stay inside this block.
    const std::string& input = prepared ? *prepared : bytes;
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    const std::string base = baseDir ? baseDir->string() : std::string();
    // Binary files begin with the four characters "glTF"; everything else is parsed as JSON text.
    if (input.size() >= 4 && input.compare(0, 4, "glTF") == 0)
      ok = loader.LoadBinaryFromMemory(&model, &err, &warn, data, static_cast<unsigned>(input.size()), base);
    else
      ok = loader.LoadASCIIFromString(&model, &err, &warn, input.data(), static_cast<unsigned>(input.size()), base);
  } catch (const GltfError& e) {
    // When a refused file is behind the error, it is not passed on: ok is still false, and the
    // clearer message about the external file follows below.
    if (refused.empty()) throw GltfError("Cannot import " + what + ": " + e.what());
  } catch (const std::exception& e) {
    err = e.what();
  }
  // The most telling reason wins: first the refused external file, then why the bytes are not glTF
  // 2.0, and last the parser's own words.
  if (!ok) {
    if (!refused.empty())
      throw GltfError("Cannot import " + what + ": it refers to the external file " + refused +
                      ", but the model must be self-contained");
    if (std::string why = WhyNotGltf2(bytes); !why.empty()) throw GltfError("Cannot import " + what + ": " + why);
    throw GltfError("Cannot import " + what + ": " + (err.empty() ? "not a valid glTF file" : FirstLine(err)));
  }
  if (std::string why = WhyNotGltf2Version(model.asset.version); !why.empty())
    throw GltfError("Cannot import " + what + ": " + why);
  try {
    return Convert(model, loading, name, file);
  } catch (const std::exception& e) {
    // Converters name only the mesh, node or skin at fault; the file is added here. Other
    // exceptions, such as a failed allocation, also leave as GltfError.
    throw GltfError("Cannot import " + what + ": " + e.what());
  }
}

}  // namespace

std::shared_ptr<GltfAsset> GltfAsset::Load(const std::filesystem::path& path) {
  std::error_code ec;
  // The overload with an error code does not throw, so a path that cannot be examined also ends in
  // this GltfError.
  if (!std::filesystem::is_regular_file(path, ec)) throw GltfError("Cannot import " + path.string() + ": the file does not exist");
  auto bytes = os::ReadFile(path);
  if (!bytes) throw GltfError("Cannot import " + path.string() + ": the file cannot be read");
  // The stem names the asset, the file name appears in log messages, and the parent directory is
  // where relative URIs are looked up.
  return LoadModel(path.string(), path.stem().string(), path.filename().string(), *bytes, path.parent_path());
}

std::shared_ptr<GltfAsset> GltfAsset::LoadFromMemory(const std::string& bytes, const std::string& name) {
  // The name serves in errors and logs as well, since there is no path. The missing base directory
  // is what makes LoadModel refuse external files.
  return LoadModel(name, name, name, bytes, std::nullopt);
}

// ---- instantiating

namespace {

void AddRenderers(const GltfAsset& asset, const GltfAsset::NodeDesc& d, Node& n) {
  if (d.mesh < 0) return;
  const auto& mats = asset.meshMaterials[static_cast<size_t>(d.mesh)];
  if (d.skin >= 0) {
    auto* smr = n.AddComponent<SkinnedMeshRenderer>();
    // The entry exists for each node with a skin, because ConvertSkins makes one for each such
    // pair of mesh and skin.
    smr->sharedMesh = asset.skinnedMeshes.at({d.mesh, d.skin});
    smr->materials = mats;
  } else {
    n.AddComponent<MeshFilter>()->mesh = asset.meshes[static_cast<size_t>(d.mesh)];
    n.AddComponent<MeshRenderer>()->materials = mats;
  }
}

}  // namespace

Node* GltfAsset::Instantiate(World& world, Node* parent, int scene, const std::string& rootName) const {
  if (scene < 0) scene = defaultScene;
  Node* root = world.CreateNode(rootName.empty() ? name : rootName, parent);
  // A scene index beyond the list gives a bare root without children rather than an error.
  if (scene >= static_cast<int>(scenes.size())) return root;
  // Depth first with a stack of our own, children in file order: a chain of nodes as deep as the
  // file is long needs no call stack.
  std::vector<Node*> made(nodes.size(), nullptr);
  // Pairs of a node still to be built and the parent it goes under. Pushing in reverse makes the
  // first one come off first: roots 2 and 5 are pushed as 5, 2 and built as 2, 5.
  std::vector<std::pair<int, Node*>> pending;
  const auto& roots = scenes[static_cast<size_t>(scene)].roots;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) pending.emplace_back(*it, root);
  while (!pending.empty()) {
    // Taken by value, because pop_back destroys the entry on the next line.
    auto [index, under] = pending.back();
    pending.pop_back();
    if (made[static_cast<size_t>(index)]) continue;  // already built (a node listed twice)
    const NodeDesc& d = nodes[static_cast<size_t>(index)];
    Node* n = world.CreateNode(d.name, under);
    // Maps file indices to the nodes of this instance. Nodes outside the chosen scene stay null,
    // which the bone and animation steps below have to expect.
    made[static_cast<size_t>(index)] = n;
    n->SetLocalPosition(d.position);
    n->SetLocalRotation(d.rotation);
    n->SetLocalScale(d.scale);
    AddRenderers(*this, d, *n);
    for (auto it = d.children.rbegin(); it != d.children.rend(); ++it) pending.emplace_back(*it, n);
  }

  // Bones, once every node exists.
  for (size_t i = 0; i < nodes.size(); ++i) {
    const NodeDesc& d = nodes[i];
    if (!made[i] || d.skin < 0) continue;
    // Never null here: the node has a skin, so AddRenderers gave it this component.
    auto* smr = made[i]->GetComponent<SkinnedMeshRenderer>();
    const SkinDesc& s = skins[static_cast<size_t>(d.skin)];
    // A joint outside the scene is added as a null bone and not skipped, since the bone indices of
    // the mesh count along this list.
    for (int j : s.joints) smr->bones.emplace_back(made[static_cast<size_t>(j)]);
    // The skin's skeleton node if it names a valid one, else its first joint, else none.
    int rootBone = s.skeleton >= 0 && s.skeleton < static_cast<int>(nodes.size()) ? s.skeleton : (s.joints.empty() ? -1 : s.joints.front());
    if (rootBone >= 0) smr->rootBone = made[static_cast<size_t>(rootBone)];
  }

  std::vector<AnimationClipPtr> clips;
  for (const AnimationDesc& a : animations) {
    // Clips are made anew for each instance, as their targets are paths below this root.
    auto clip = std::make_shared<AnimationClip>();
    clip->name = a.name;
    clip->duration = a.duration;
    for (const auto& ch : a.channels) {
      Node* target = made[static_cast<size_t>(ch.node)];
      // The animation may move nodes of another scene; those channels are left out and the rest of
      // the clip still plays.
      if (!target) continue;
      // A copy, because the asset stays unchanged and can be instantiated again.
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
  // The asset is released at the end of this statement unless something else holds it. To place
  // the same file several times, keep the result of Load and call Instantiate on it, which avoids
  // parsing again.
  return GltfAsset::Load(path)->Instantiate(world, parent);
}

}  // namespace engine
