/*
 * Holds the geometry of a mesh and derives bounds, normals and tangents from it. Changes to the
 * data end in Touch, so a cache can compare id and version to notice stale copies; draw ranges and
 * overridden bounds leave the version alone. Triangles are checked against the vertex count and
 * index format when they are set, so both must be in place first, along with the sub-mesh count.
 * RecalculateTangents reads the normals, so it belongs after RecalculateNormals.
 */
#include "platform/render_data/mesh.h"

#include <stdexcept>
#include <string>

namespace engine {

namespace {
// Starts at 1, so 0 is not handed out as an id. The atomic increment gives every constructor call
// a different value.
std::atomic<uint64_t> gNextMeshId{1};
}

Mesh::Mesh() : id_(gNextMeshId++) {}
Mesh::Mesh(std::string n) : name(std::move(n)), id_(gNextMeshId++) {}

// version_ is left out and starts at 0 again, which the fresh id makes harmless to caches. A new
// data member must be added here, in operator= and in Clear.
Mesh::Mesh(const Mesh& o)
    : name(o.name),
      id_(gNextMeshId++),
      indexFormat_(o.indexFormat_),
      vertices_(o.vertices_),
      normals_(o.normals_),
      tangents_(o.tangents_),
      uv0_(o.uv0_),
      uv1_(o.uv1_),
      colors_(o.colors_),
      boneWeights_(o.boneWeights_),
      bindposes_(o.bindposes_),
      matrixRows_(o.matrixRows_),
      subMeshes_(o.subMeshes_),
      drawRanges_(o.drawRanges_),
      bounds_(o.bounds_) {}

// Keeps this mesh's own id and advances its own version instead of copying the other's, so caches
// keyed on this mesh see a change.
Mesh& Mesh::operator=(const Mesh& o) {
  if (this == &o) return *this;
  name = o.name;
  indexFormat_ = o.indexFormat_;
  vertices_ = o.vertices_;
  normals_ = o.normals_;
  tangents_ = o.tangents_;
  uv0_ = o.uv0_;
  uv1_ = o.uv1_;
  colors_ = o.colors_;
  boneWeights_ = o.boneWeights_;
  bindposes_ = o.bindposes_;
  matrixRows_ = o.matrixRows_;
  subMeshes_ = o.subMeshes_;
  drawRanges_ = o.drawRanges_;
  bounds_ = o.bounds_;
  Touch();
  return *this;
}

void Mesh::Clear() {
  indexFormat_ = IndexFormat::UInt16;
  vertices_.clear();
  normals_.clear();
  tangents_.clear();
  uv0_.clear();
  uv1_.clear();
  colors_.clear();
  boneWeights_.clear();
  bindposes_.clear();
  matrixRows_.clear();
  subMeshes_.clear();
  drawRanges_.clear();
  bounds_ = Bounds{};
  Touch();
}

void Mesh::SetIndexFormat(IndexFormat f) {
  indexFormat_ = f;
  Touch();
}

const std::vector<Vec2>& Mesh::uv(int channel) const {
  if (channel == 0) return uv0_;
  if (channel == 1) return uv1_;
  throw std::out_of_range("texture channel " + std::to_string(channel));
}

void Mesh::SetVertices(std::vector<Vec3> v) {
  vertices_ = std::move(v);
  // This also discards bounds given earlier through SetBounds.
  RecalculateBounds();
  Touch();
}
void Mesh::SetNormals(std::vector<Vec3> n) {
  normals_ = std::move(n);
  Touch();
}
void Mesh::SetTangents(std::vector<Vec4> t) {
  tangents_ = std::move(t);
  Touch();
}
void Mesh::SetUVs(int channel, std::vector<Vec2> uv) {
  if (channel == 0)
    uv0_ = std::move(uv);
  else if (channel == 1)
    uv1_ = std::move(uv);
  else
    throw std::out_of_range("texture channel " + std::to_string(channel));
  Touch();
}
void Mesh::SetColors(std::vector<Vec4> c) {
  colors_ = std::move(c);
  Touch();
}
void Mesh::SetBoneWeights(std::vector<BoneWeight> w) {
  boneWeights_ = std::move(w);
  Touch();
}
void Mesh::SetBindposes(std::vector<Mat4> b) {
  bindposes_ = std::move(b);
  Touch();
}

void Mesh::SetMatrixRows(std::vector<uint16_t> rows) {
  matrixRows_ = std::move(rows);
  Touch();
}

void Mesh::SetSubMeshCount(int count) {
  if (count < 0) throw std::invalid_argument("negative sub-mesh count");
  // Sub-meshes below the new count keep their triangles, but every draw range returns to the whole
  // list.
  subMeshes_.resize(static_cast<size_t>(count));
  drawRanges_.assign(static_cast<size_t>(count), DrawRange{0, -1});
  Touch();
}

void Mesh::SetTriangles(std::vector<int> tris, int subMesh) {
  if (subMesh < 0 || subMesh >= subMeshCount())
    throw std::out_of_range("sub-mesh " + std::to_string(subMesh));
  if (tris.size() % 3 != 0) throw std::invalid_argument("triangle list length is not a multiple of 3");
  const int n = vertexCount();
  // With 16-bit indices the highest one accepted is 65534, as 65535 itself is refused. All checks
  // run before the list is stored, so a throw leaves the mesh as it was.
  const long long limit = indexFormat_ == IndexFormat::UInt16 ? 65535 : (1LL << 32);
  for (int i : tris)
    if (i < 0 || i >= n || i >= limit)
      throw std::invalid_argument("triangle index " + std::to_string(i) + " out of range for mesh " +
                                  name);
  subMeshes_[static_cast<size_t>(subMesh)] = std::move(tris);
  drawRanges_[static_cast<size_t>(subMesh)] = DrawRange{0, -1};
  Touch();
}

void Mesh::SetSubMeshDrawRange(int subMesh, int indexStart, int indexCount) {
  const std::vector<int>& tris = GetTriangles(subMesh);
  // The sum is taken in size_t so that two large ints cannot overflow. For a list of 12 indices,
  // 6+6 passes and 9+6 throws.
  if (indexStart < 0 || indexCount < 0 || indexStart % 3 != 0 || indexCount % 3 != 0 ||
      static_cast<size_t>(indexStart) + static_cast<size_t>(indexCount) > tris.size())
    throw std::out_of_range("draw range " + std::to_string(indexStart) + "+" +
                            std::to_string(indexCount) + " outside sub-mesh " +
                            std::to_string(subMesh) + " of mesh " + name);
  drawRanges_[static_cast<size_t>(subMesh)] = DrawRange{indexStart, indexCount};
}

Mesh::DrawRange Mesh::subMeshDrawRange(int subMesh) const {
  const std::vector<int>& tris = GetTriangles(subMesh);
  DrawRange r = drawRanges_[static_cast<size_t>(subMesh)];
  // The stored -1 is resolved on reading, whereas a stored count of 0 stays 0 and means an empty
  // range.
  if (r.indexCount < 0) r = DrawRange{0, static_cast<int>(tris.size())};
  return r;
}

const std::vector<int>& Mesh::GetTriangles(int subMesh) const {
  if (subMesh < 0 || subMesh >= subMeshCount())
    throw std::out_of_range("sub-mesh " + std::to_string(subMesh));
  return subMeshes_[static_cast<size_t>(subMesh)];
}

std::vector<int> Mesh::triangles() const {
  std::vector<int> all;
  // No offset is added to the indices, because all sub-meshes share one vertex array.
  for (auto& s : subMeshes_) all.insert(all.end(), s.begin(), s.end());
  return all;
}

int Mesh::triangleCount() const {
  size_t n = 0;
  for (auto& s : subMeshes_) n += s.size();
  return static_cast<int>(n / 3);
}

void Mesh::RecalculateBounds() {
  if (vertices_.empty()) {
    bounds_ = Bounds{};
    return;
  }
  // Starting from a real vertex rather than zero keeps the origin out of the box when the mesh
  // lies away from it.
  Vec3 lo = vertices_[0], hi = vertices_[0];
  for (const Vec3& v : vertices_) {
    lo = glm::min(lo, v);
    hi = glm::max(hi, v);
  }
  bounds_ = Bounds::FromMinMax(lo, hi);
}

void Mesh::Transform(const Mat4& points, const glm::mat3& directions) {
  for (Vec3& p : vertices_) p = TransformPoint(points, p);
  for (Vec3& n : normals_) {
    Vec3 t = directions * n;
    float len = glm::length(t);
    // A zero-length normal is kept as it is, since dividing by its length would give NaN.
    n = len > 0.f ? t / len : t;
  }
  RecalculateBounds();
  Touch();
}

void Mesh::RecalculateNormals() {
  std::vector<Vec3> n(vertices_.size(), Vec3(0.f));
  for (auto& s : subMeshes_)
    for (size_t i = 0; i + 2 < s.size(); i += 3) {
      const Vec3& a = vertices_[s[i]];
      const Vec3& b = vertices_[s[i + 1]];
      const Vec3& c = vertices_[s[i + 2]];
      // Left-handed, clockwise winding faces the viewer: the face normal is (b-a) x (c-a).
      Vec3 f = glm::cross(b - a, c - a);
      // The cross product is twice the triangle's area long, so adding it before normalising gives
      // the weighting: a triangle of area 3 counts three times as much as one of area 1.
      n[s[i]] += f;
      n[s[i + 1]] += f;
      n[s[i + 2]] += f;
    }
  for (Vec3& v : n) {
    float len = glm::length(v);
    // Vertices used by no triangle, or whose face normals cancel out, get the up vector.
    v = len > 1e-20f ? v / len : vec3::up;
  }
  normals_ = std::move(n);
  Touch();
}

void Mesh::RecalculateTangents() {
  const size_t count = vertices_.size();
  std::vector<Vec3> tan(count, Vec3(0.f)), bit(count, Vec3(0.f));
  const bool hasUv = uv0_.size() == count;
  for (auto& s : subMeshes_)
    for (size_t i = 0; i + 2 < s.size(); i += 3) {
      int i0 = s[i], i1 = s[i + 1], i2 = s[i + 2];
      Vec3 e1 = vertices_[i1] - vertices_[i0], e2 = vertices_[i2] - vertices_[i0];
      // Without matching texture coordinates these stand in, making det 1, t = e1 and b = e2.
      Vec2 d1(1.f, 0.f), d2(0.f, 1.f);
      if (hasUv) {
        d1 = uv0_[i1] - uv0_[i0];
        d2 = uv0_[i2] - uv0_[i0];
      }
      float det = d1.x * d2.y - d2.x * d1.y;
      // Triangles with no area in texture space add nothing instead of dividing by zero. For d1 =
      // (0.5, 0) and d2 = (0, 0.5), det is 0.25, r is 4 and t is 2 * e1.
      float r = std::abs(det) > 1e-20f ? 1.f / det : 0.f;
      Vec3 t = (e1 * d2.y - e2 * d1.y) * r;
      Vec3 b = (e2 * d1.x - e1 * d2.x) * r;
      for (int k : {i0, i1, i2}) {
        tan[k] += t;
        bit[k] += b;
      }
    }
  std::vector<Vec4> out(count);
  const bool hasNormals = normals_.size() == count;
  for (size_t i = 0; i < count; ++i) {
    Vec3 n = hasNormals ? normals_[i] : vec3::up;
    // Removes the part along the normal, so that the tangent lies in the surface after averaging.
    Vec3 t = tan[i] - n * glm::dot(n, tan[i]);
    float len = glm::length(t);
    if (len < 1e-20f) {
      // Any perpendicular will do here, but the helper axis must not be parallel to n: for n = (1,
      // 0, 0), crossing with right would give zero, so up is used.
      Vec3 axis = std::abs(n.x) < 0.9f ? vec3::right : vec3::up;
      t = glm::normalize(glm::cross(axis, n));
    } else {
      t /= len;
    }
    // The sign records whether cross(n, t) agrees with the summed bitangent; mirrored texture
    // coordinates give -1.
    float w = glm::dot(glm::cross(n, t), bit[i]) < 0.f ? -1.f : 1.f;
    out[i] = Vec4(t, w);
  }
  tangents_ = std::move(out);
  Touch();
}

}  // namespace engine
