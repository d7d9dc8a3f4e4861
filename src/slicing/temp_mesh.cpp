/*
 * Collects copied source triangles and newly split ones into output arrays that are sized ahead of
 * their counts. Reset or ResetForRange has to run first: it sets the source pointer, the vertex
 * map and the edge table that the adding methods read. Whole source triangles go through vMapping
 * alone, while the points of a split triangle pass a per-call cache, a corner test that falls back
 * to vMapping, and then the edge table. GetMeshData trims the arrays to their counts, fills the
 * rare attributes from the map and the blend records, and hands the arrays over.
 */
#include "slicing/temp_mesh.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace gildrave {

namespace {

// Comparing bits instead of floats keeps 0.f and -0.f apart and lets a NaN equal itself, so
// SameKey and HashKey agree on what one key is.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

size_t HashKey(const TempMesh::SplitVertexKey& k) {
  uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(k.lo)) * 0x9E3779B97F4A7C15ull) ^
               (static_cast<uint64_t>(static_cast<uint32_t>(k.hi)) * 0xC2B2AE3D27D4EB4Full) ^
               (static_cast<uint64_t>(Bits(k.weight)) * 0x165667B19E3779F9ull);
  // The table index is taken from the low bits, and a weight such as 0.5 has only zeros in its low
  // bits, which the multiplication keeps. Folding the high half down lets the weight affect the
  // slot.
  return static_cast<size_t>(h ^ (h >> 29));
}

bool SameKey(const TempMesh::SplitVertexKey& a, const TempMesh::SplitVertexKey& b) {
  return a.lo == b.lo && a.hi == b.hi && Bits(a.weight) == Bits(b.weight);
}

// Within about 1e-5 of a corner in barycentric terms.
bool Approximately(const engine::Vec3& a, const engine::Vec3& b) {
  engine::Vec3 d = a - b;
  // The limit is the square of 1e-5, which saves a square root. For (0.999995, 0.000005, 0)
  // against the first corner the sum is 5e-11, so the point counts as that corner.
  return d.x * d.x + d.y * d.y + d.z * d.z < 9.99999944e-11f;
}

}  // namespace

void TempMesh::Reset(const MeshData& source, std::shared_ptr<MeshData> storage) {
  originalMeshData = &source;
  // A count of one means that the by-value parameter is the sole owner. A caller that wants to
  // lend has to move its pointer in, since a copy it keeps makes the count two and nothing is
  // taken.
  if (storage && storage.use_count() == 1) {
    // Lend the arrays of an output nobody holds any more; their pages are already mapped.
    if (storage->vertices.capacity() > vertices.capacity()) vertices.swap(storage->vertices);
    if (storage->normals.capacity() > normals.capacity()) normals.swap(storage->normals);
    if (storage->uv.capacity() > uvs.capacity()) uvs.swap(storage->uv);
    // Sub-mesh arrays are lent one by one, and only where the lent one is larger than what the
    // builder already holds.
    for (size_t i = 0; i < storage->subMeshes.size() && i < source.subMeshes.size(); ++i) {
      if (submeshes.size() <= i) submeshes.resize(i + 1);
      if (storage->subMeshes[i].capacity() > submeshes[i].data.capacity())
        submeshes[i].data.swap(storage->subMeshes[i]);
    }
  }
  const size_t n = source.vertices.size();
  vMapping.assign(n, -1);
  mapBase_ = 0;
  // Outputs grow on demand from whatever size they already have (a lent output keeps its size, so
  // a similar cut writes over mapped pages without clearing them first); fresh ones only reserve.
  if (vertices.capacity() < n / 2) {
    vertices.reserve(n / 2);
    normals.reserve(n / 2);
    uvs.reserve(n / 2);
  }
  // The three arrays may have been swapped separately and differ in size, so the smallest one
  // limits which indices can be written. A freshly reserved array has size 0, which makes the
  // first new vertex call GrowVertices.
  vertexCapacity_ = static_cast<int32_t>(std::min(vertices.size(), std::min(normals.size(), uvs.size())));
  vertexCount_ = 0;
  submeshes.resize(source.subMeshes.size());
  for (size_t i = 0; i < source.subMeshes.size(); ++i) {
    submeshes[i].count = 0;
    if (submeshes[i].data.capacity() < source.subMeshes[i].size() / 2) submeshes[i].data.reserve(source.subMeshes[i].size() / 2);
  }
  blended_.clear();
  if (splitVertices.empty()) splitVertices.resize(1024);
  // The table keeps the size it has grown to; its slots are only swept when the previous output
  // put something in them.
  if (splitCount_ > 0) {
    for (SplitSlot& s : splitVertices) s.index = -1;
    splitCount_ = 0;
  }
}

// Source indices added as original vertices, including corners that AddBaryVertex snaps to, must
// lie inside the band, as the map has no other entries. With mapBegin 1000 and mapEnd 1500 the map
// has 500 entries and source vertex 1200 uses entry 200.
void TempMesh::ResetForRange(const MeshData& source, size_t mapBegin, size_t mapEnd, size_t triangles) {
  originalMeshData = &source;
  const size_t n = source.vertices.size();
  // The end is clamped before the begin, so that the unsigned subtraction below cannot wrap; a
  // reversed or out-of-range band becomes empty.
  mapEnd = std::min(mapEnd, n);
  mapBegin = std::min(mapBegin, mapEnd);
  const size_t band = mapEnd - mapBegin;
  mapBase_ = static_cast<int32_t>(mapBegin);
  vMapping.assign(band, -1);
  blended_.clear();
  if (vertices.capacity() < band) {
    vertices.reserve(band);
    normals.reserve(band);
    uvs.reserve(band);
  }
  vertexCapacity_ = static_cast<int32_t>(std::min(vertices.size(), std::min(normals.size(), uvs.size())));
  vertexCount_ = 0;
  submeshes.resize(source.subMeshes.size());
  for (size_t i = 0; i < source.subMeshes.size(); ++i) {
    submeshes[i].count = 0;
    // Only a reservation: split triangles may need more indices than this, and GrowIndices then
    // enlarges the array.
    const size_t want = std::min(source.subMeshes[i].size(), 3 * triangles);
    if (submeshes[i].data.capacity() < want) submeshes[i].data.reserve(want);
  }
  if (splitVertices.empty()) splitVertices.resize(1024);
  if (splitCount_ > 0) {
    for (SplitSlot& slot : splitVertices) slot.index = -1;
    splitCount_ = 0;
  }
}

namespace {

// Within the reserved capacity, grow in steps that stay in cache while they are cleared; beyond
// it, double.
size_t GrowSize(size_t size, size_t capacity, size_t needed, size_t step) {
  // With capacity 50000 and step 16384, an empty array grows to 16384, 32768, 49152 and then
  // 50000; needing 50001 entries gives 100000.
  if (needed <= capacity) return std::min(capacity, std::max(needed, size + step));
  return std::max(needed, capacity * 2);
}

}  // namespace

void TempMesh::GrowVertices(size_t needed) {
  // The smallest of the three capacities decides, so a step within it reallocates none of the
  // arrays. Beyond it they may move, and pointers into them have to be fetched again.
  size_t cap = GrowSize(vertices.size(), std::min({vertices.capacity(), normals.capacity(), uvs.capacity()}), needed, 16384);
  vertices.resize(cap);
  normals.resize(cap);
  uvs.resize(cap);
  vertexCapacity_ = static_cast<int32_t>(cap);
}

void TempMesh::GrowIndices(Indices& s, size_t needed) {
  s.data.resize(GrowSize(s.data.size(), s.data.capacity(), needed, 49152));
}

void TempMesh::AddOriginalTriangles(int submeshIndex, const int32_t* indices, size_t count) {
  const MeshData& src = *originalMeshData;
  // Every vertex with its normal and texture coordinates: the copies need no checks. A builder
  // that maps all of the source's vertices needs no offset into its map.
  const bool complete = src.normals.size() == src.vertices.size() && src.uv.size() == src.vertices.size();
  // Both choices are made once per call rather than per vertex. A range builder whose band starts
  // at vertex 0 also takes the path without an offset.
  if (mapBase_ == 0) {
    if (complete) CopyOriginalTriangles<true, false>(submeshIndex, indices, count);
    else CopyOriginalTriangles<false, false>(submeshIndex, indices, count);
  } else {
    if (complete) CopyOriginalTriangles<true, true>(submeshIndex, indices, count);
    else CopyOriginalTriangles<false, true>(submeshIndex, indices, count);
  }
}

// The cutter's hottest loop: the builder's state is held in locals, a vertex is copied on its
// first use, and the arrays grow only when a new vertex does not fit (growing clears what it
// adds, so no room is asked for ahead of need).
template <bool kComplete, bool kBanded>
void TempMesh::CopyOriginalTriangles(int submeshIndex, const int32_t* t, size_t count) {
  const MeshData& src = *originalMeshData;
  Indices& s = submeshes[static_cast<size_t>(submeshIndex)];
  // Room for all the indices is made here, so the loop writes through `out` unchecked; only the
  // vertex arrays can grow while it runs.
  if (s.count + count > s.data.size()) GrowIndices(s, s.count + count);
  int32_t* out = s.data.data() + s.count;
  s.count += count;
  const int32_t* const tEnd = t + count / 3 * 3;
  const engine::Vec3* verts = src.vertices.data();
  const engine::Vec3* srcNormals = src.normals.data();
  const engine::Vec2* srcUv = src.uv.data();
  const size_t normalCount = src.normals.size(), uvCount = src.uv.size();
  int32_t* map = vMapping.data();
  const int32_t mapBase = kBanded ? mapBase_ : 0;
  engine::Vec3* positions = vertices.data();
  engine::Vec3* outNormals = normals.data();
  engine::Vec2* outUvs = uvs.data();
  int32_t n = vertexCount_, capacity = vertexCapacity_;
  auto add = [&](int32_t v) __attribute__((always_inline)) {
    // This reference survives GrowVertices, which resizes the output arrays but leaves the map
    // alone.
    int32_t& slot = map[kBanded ? v - mapBase : v];
    int32_t mapped = slot;
    if (mapped < 0) {
      if (n == capacity) {
        vertexCount_ = n;
        GrowVertices(static_cast<size_t>(n) + 1);
        // Growing may have moved the arrays, so the local pointers and the capacity are reloaded
        // before the write.
        positions = vertices.data();
        outNormals = normals.data();
        outUvs = uvs.data();
        capacity = vertexCapacity_;
      }
      mapped = n++;
      slot = mapped;
      positions[mapped] = verts[v];
      if constexpr (kComplete) {
        outNormals[mapped] = srcNormals[v];
        outUvs[mapped] = srcUv[v];
      } else {
        outNormals[mapped] = static_cast<size_t>(v) < normalCount ? srcNormals[v] : engine::Vec3(0.f);
        outUvs[mapped] = static_cast<size_t>(v) < uvCount ? srcUv[v] : engine::Vec2(0.f);
      }
    }
    return mapped;
  };
  for (; t != tEnd; t += 3, out += 3) {
    out[0] = add(t[0]);
    out[1] = add(t[1]);
    out[2] = add(t[2]);
  }
  // The count lived in a local during the loop; without this store the next vertex added would
  // overwrite those just copied.
  vertexCount_ = n;
}

// Ordering the two ends makes the key independent of the triangle's winding. In triangle (7, 3, 9)
// the point (0.25, 0.75, 0) gives {3, 7, 0.75}, and its neighbour (3, 7, 5) gives the same key for
// (0.75, 0.25, 0). The zero test is exact, so a tiny non-zero weight makes the point an interior
// one.
bool TempMesh::GetSplitVertexKey(const engine::Vec3& bary, int32_t i1, int32_t i2, int32_t i3,
                                 SplitVertexKey& key) {
  if (bary.x == 0.f) {
    key = {std::min(i2, i3), std::max(i2, i3), i2 < i3 ? bary.y : bary.z};
  } else if (bary.y == 0.f) {
    key = {std::min(i1, i3), std::max(i1, i3), i1 < i3 ? bary.x : bary.z};
  } else if (bary.z == 0.f) {
    key = {std::min(i1, i2), std::max(i1, i2), i1 < i2 ? bary.x : bary.y};
  } else {
    return false;
  }
  return true;
}

int32_t* TempMesh::FindSplitVertex(const SplitVertexKey& key) {
  // Masking works as a modulo because the table size is a power of two: it starts at 1024 and only
  // doubles.
  const size_t mask = splitVertices.size() - 1;
  for (size_t i = HashKey(key) & mask;; i = (i + 1) & mask) {
    SplitSlot& s = splitVertices[i];
    // A free slot ends the probe. InsertSplitVertex keeps at least half the slots free, so the
    // loop ends even for an absent key.
    if (s.index < 0) return nullptr;
    if (SameKey(s.key, key)) return &s.index;
  }
}

// Does not look for an equal key; AddBaryVertex has already searched for it.
void TempMesh::InsertSplitVertex(const SplitVertexKey& key, int32_t index) {
  // At 1024 slots the 512th entry still fits, and the 513th doubles the table first. Each entry is
  // then placed anew, since its slot depends on the mask.
  if ((splitCount_ + 1) * 2 > splitVertices.size()) {
    std::vector<SplitSlot> old(splitVertices.size() * 2);
    old.swap(splitVertices);
    // The nested insertions count the entries again from zero; they fill at most a quarter of the
    // new table, so they cannot trigger another doubling.
    splitCount_ = 0;
    for (const SplitSlot& s : old)
      if (s.index >= 0) InsertSplitVertex(s.key, s.index);
  }
  const size_t mask = splitVertices.size() - 1;
  size_t i = HashKey(key) & mask;
  while (splitVertices[i].index >= 0) i = (i + 1) & mask;
  splitVertices[i] = {key, index};
  ++splitCount_;
}

int32_t TempMesh::AddBaryVertex(const engine::Vec3& bary, int32_t i1, int32_t i2, int32_t i3) {
  // Corners are tested before the edge key, so a point almost at a corner joins that source vertex
  // instead of forming a sliver beside it.
  if (Approximately(bary, engine::Vec3(1.f, 0.f, 0.f))) return AddOriginalVertex(i1);
  if (Approximately(bary, engine::Vec3(0.f, 1.f, 0.f))) return AddOriginalVertex(i2);
  if (Approximately(bary, engine::Vec3(0.f, 0.f, 1.f))) return AddOriginalVertex(i3);

  SplitVertexKey key;
  const bool hasKey = GetSplitVertexKey(bary, i1, i2, i3, key);
  if (hasKey)
    if (int32_t* found = FindSplitVertex(key)) return *found;

  const MeshData& src = *originalMeshData;
  // Weights need not sum to one: a sum of 0.5 gives w = 2, which scales the position and texture
  // coordinates back. The normal needs no such factor because it is divided by its own length.
  const float w = 1.f / (bary.x + bary.y + bary.z);
  if (vertexCount_ == vertexCapacity_) GrowVertices(vertexCount_ + 1);
  const size_t a = static_cast<size_t>(i1), b = static_cast<size_t>(i2), c = static_cast<size_t>(i3);
  vertices[vertexCount_] = (bary.x * src.vertices[a] + bary.y * src.vertices[b] + bary.z * src.vertices[c]) * w;
  if (a < src.normals.size() && b < src.normals.size() && c < src.normals.size()) {
    // Blended unit normals are shorter than one; a new vertex gets a unit normal again (the
    // normal of its nearest corner where the blend cancels out, between opposite normals).
    const engine::Vec3 blend = bary.x * src.normals[a] + bary.y * src.normals[b] + bary.z * src.normals[c];
    const float length = glm::length(blend);
    // Ties go to the earlier corner: opposite normals at a and b, each weighted 0.5, cancel out,
    // and the normal of a is used.
    const size_t nearest = bary.x >= bary.y && bary.x >= bary.z ? a : bary.y >= bary.z ? b : c;
    normals[vertexCount_] = length > 1e-6f && std::isfinite(length) ? blend / length : src.normals[nearest];
  } else
    normals[vertexCount_] = engine::Vec3(0.f);
  if (!src.uv.empty() && a < src.uv.size() && b < src.uv.size() && c < src.uv.size())
    uvs[vertexCount_] = (bary.x * src.uv[a] + bary.y * src.uv[b] + bary.z * src.uv[c]) * w;
  else
    uvs[vertexCount_] = engine::Vec2(0.f);
  const int32_t index = vertexCount_++;
  if (hasKey) InsertSplitVertex(key, index);
  // The record holds source indices, not output ones, because FillRareAttributes blends straight
  // from the source arrays.
  if (!src.uv1.empty() || !src.colors.empty())
    blended_.push_back({index, i1, i2, i3, bary * w});
  return index;
}

void TempMesh::AddSplitTriangles(int submeshIndex, int startIdx, std::span<const IndexTriple> triangles,
                                 std::span<const engine::Vec3> baryVertices) {
  const int32_t* src = originalMeshData->subMeshes[submeshIndex].data() + startIdx;
  const int32_t i1 = src[0], i2 = src[1], i3 = src[2];
  // Interior points have no edge key, so this cache alone lets the triangles of one call share
  // them. Points are made when a triangle first refers to them, and unreferenced ones add no
  // vertex.
  baryCache_.assign(baryVertices.size(), -1);
  auto map = [&](int32_t k) {
    int32_t& cached = baryCache_[static_cast<size_t>(k)];
    if (cached < 0) cached = AddBaryVertex(baryVertices[static_cast<size_t>(k)], i1, i2, i3);
    return cached;
  };
  for (const IndexTriple& tri : triangles) {
    int32_t x = map(tri[0]);
    int32_t y = map(tri[1]);
    int32_t z = map(tri[2]);
    AddNewTriangle(submeshIndex, x, y, z);
  }
}

void TempMesh::FillRareAttributes(MeshData& out) const {
  const MeshData& src = *originalMeshData;
  const size_t n = out.vertices.size(), sourceCount = src.vertices.size();
  auto fill = [&](const auto& from, auto& to, auto none) {
    // A channel without exactly one entry per source vertex is skipped, which also covers an
    // absent one, and leaves the output channel untouched.
    if (from.size() != sourceCount) return;
    to.assign(n, none);
    // Map entry v stands for source vertex v + mapBase_; entries still at -1 were not copied to
    // this side.
    for (size_t v = 0; v < vMapping.size(); ++v)
      if (vMapping[v] >= 0) to[static_cast<size_t>(vMapping[v])] = from[v + static_cast<size_t>(mapBase_)];
    for (const BlendedVertex& b : blended_)
      to[static_cast<size_t>(b.index)] = b.weights.x * from[static_cast<size_t>(b.a)] + b.weights.y * from[static_cast<size_t>(b.b)] +
                                          b.weights.z * from[static_cast<size_t>(b.c)];
  };
  fill(src.uv1, out.uv1, engine::Vec2(0.f));
  fill(src.colors, out.colors, engine::Vec4(1.f));
}

std::shared_ptr<MeshData> TempMesh::GetMeshData() {
  auto out = std::make_shared<MeshData>();
  const size_t n = static_cast<size_t>(vertexCount_);
  // The arrays may be longer than what was used, so they are cut to the count before they move
  // out.
  vertices.resize(n);
  normals.resize(n);
  uvs.resize(n);
  out->vertices = std::move(vertices);
  out->normals = std::move(normals);
  out->uv = std::move(uvs);
  out->subMeshes.resize(submeshes.size());
  for (size_t i = 0; i < submeshes.size(); ++i) {
    submeshes[i].data.resize(submeshes[i].count);
    out->subMeshes[i] = std::move(submeshes[i].data);
    submeshes[i].data = {};
    submeshes[i].count = 0;
  }
  out->hasTangents = originalMeshData ? originalMeshData->hasTangents : false;
  if (originalMeshData) {
    // A source without texture coordinates gives none (the builder fills zeros as it goes).
    if (originalMeshData->uv.empty()) out->uv.clear();
    // Runs after the positions have moved into the result, whose vertex count sizes the channels,
    // and while the map and the blend records still describe this output.
    FillRareAttributes(*out);
  }
  // A moved-from vector has no guaranteed content, so each is set to empty to match the zero count
  // and capacity. The map still holds the old output indices, which is why a Reset must come
  // before anything is added again.
  vertices = {};
  normals = {};
  uvs = {};
  vertexCount_ = vertexCapacity_ = 0;
  return out;
}

}  // namespace gildrave
