/*
 * Merges draws that share a material into common vertex and index buffers, so that many objects
 * take few draw calls, with the members' matrices in a float texture. Update comes first: for an
 * unchanged draw list it rewrites the members that moved, otherwise it regroups the draws, builds
 * a batch once its set of draws has settled, and ranks batches and single draws in one order. Seen
 * then marks the members a set of views needs, and Draw turns those marks into calls.
 */
#include "platform/gl/gl_batches.h"

#include "platform/gl/gl_resources.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <queue>

namespace engine::gl {

namespace {

// Frames a changed set of draws must stay the same before its batch is made (a third of a second).
constexpr int64_t kSettleFrames = 30;
// The most indices of unseen members drawn within one call to join two runs (1024 triangles).
constexpr uint32_t kLongestClippedStretch = 3072;

// One draw's identity in a batch: its mesh, the mesh's version, its sub-mesh and drawn range.
uint64_t MemberHash(uint64_t meshId, uint64_t version, int subMesh, const Mesh::DrawRange& range) {
  uint64_t h = meshId * 0x9e3779b97f4a7c15ull;
  for (uint64_t v : {version, static_cast<uint64_t>(subMesh), static_cast<uint64_t>(range.indexStart),
                     static_cast<uint64_t>(range.indexCount)})
    h = (h ^ (v + 0x632be59bd9b4e019ull + (h << 6) + (h >> 2))) * 0xff51afd7ed558ccdull;
  return h;
}

uint64_t MemberHash(const DrawItem& item) {
  return MemberHash(item.mesh->id(), item.mesh->version(), item.subMesh, item.mesh->subMeshDrawRange(item.subMesh));
}

std::array<Vec4, 8> Corners(const Mat4& viewProj, const Bounds& b) {
  std::array<Vec4, 8> c;
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose the corner: 5 is binary 101, so max x, min y, max z. The results stay
    // in clip space, undivided by w.
    Vec3 p(i & 1 ? b.max().x : b.min().x, i & 2 ? b.max().y : b.min().y, i & 4 ? b.max().z : b.min().z);
    c[static_cast<size_t>(i)] = viewProj * Vec4(p, 1.f);
  }
  return c;
}

}  // namespace

// Rejects a box when its eight corners lie outside the same clip plane, so a box near a corner of
// the view may pass though nothing of it shows. With w = 2, x = 3 is outside the right plane and x
// = 2 is not.
bool BoxInView(const Mat4& viewProj, const Bounds& b) {
  const std::array<Vec4, 8> c = Corners(viewProj, b);
  for (int axis = 0; axis < 3; ++axis)
    for (float side : {-1.f, 1.f}) {
      bool allOut = true;
      for (const Vec4& v : c)
        if (side * v[axis] <= v.w) {
          allOut = false;
          break;
        }
      if (allOut) return false;
    }
  return true;
}

// The view volume and the box are convex, so eight inside corners mean the whole box is inside. A
// corner with negative w fails, as v <= w and -v <= w cannot both hold.
bool BoxInsideView(const Mat4& viewProj, const Bounds& b) {
  for (const Vec4& v : Corners(viewProj, b))
    for (int axis = 0; axis < 3; ++axis)
      if (v[axis] > v.w || -v[axis] > v.w) return false;
  return true;
}

SurfaceBatches::~SurfaceBatches() {
  for (auto& b : batches_) Release(*b);
}

// Needs a current GL context. Zeroing the names lets Build call this on a new batch as well as on
// one being remade; GL ignores buffer names of 0.
void SurfaceBatches::Release(SurfaceBatch& b) {
  if (b.vao) glDeleteVertexArrays(1, &b.vao);
  GLuint buffers[] = {b.vertexBuffer, b.memberBuffer, b.indexBuffer};
  glDeleteBuffers(3, buffers);
  if (b.matrices) glDeleteTextures(1, &b.matrices);
  b.vao = b.vertexBuffer = b.memberBuffer = b.indexBuffer = b.matrices = 0;
}

void SurfaceBatches::Update(const std::vector<DrawItem>& items, const RenderSystem* system,
                            const std::function<bool(const DrawItem&)>& batchable, int64_t frame) {
  const bool keptList = system && &items == &system->frameDraws();
  // The short path also waits for settling to end, since Regroup is where the settling frames are
  // counted.
  if (keptList && listOwner_ == system && system->drawListVersion() == listVersion_ && !settlingLeft_ &&
      StillValid(items, batchable)) {
    for (uint32_t i : system->changedDraws()) {
      if (i >= memberOf_.size() || !batched_[i]) continue;
      auto [b, m] = memberOf_[i];
      WriteMember(*batches_[b], m, items[i]);
      batches_[b]->tableChanged = true;
    }
  } else {
    // The one-frame draws after the renderers' come and go with every frame: never batched.
    Regroup(items, keptList ? system->rendererDrawCount() : items.size(), batchable, frame);
    listOwner_ = keptList ? system : nullptr;
    listVersion_ = keptList ? system->drawListVersion() : 0;
  }
  for (auto& b : batches_)
    if (b->tableChanged) {
      Refresh(*b);
      UploadMatrices(*b);
    }
}

// Tells whether the buffers still hold the geometry the list asks for: a mesh edited in place or a
// changed draw range makes the batch stale, while a move does not.
bool SurfaceBatches::StillValid(const std::vector<DrawItem>& items,
                                const std::function<bool(const DrawItem&)>& batchable) const {
  for (const auto& b : batches_) {
    bool first = true;
    for (const SurfaceBatch::Member& m : b->members) {
      if (m.item == SurfaceBatch::kAbsent) continue;
      if (m.item >= items.size()) return false;
      const DrawItem& item = items[m.item];
      // What a member's material allows holds for all of them (they share it).
      if (first && !batchable(item)) return false;
      first = false;
      if (item.mesh->version() != m.meshVersion) return false;
      const Mesh::DrawRange r = item.mesh->subMeshDrawRange(m.subMesh);
      if (r.indexStart != m.range.indexStart || r.indexCount != m.range.indexCount) return false;
    }
  }
  return true;
}

// Assigns the draws to batches anew: a key takes back its old batch, matches draws to members by
// hash, and builds when the set has settled. Draws without a member keep batched_ at 0.
void SurfaceBatches::Regroup(const std::vector<DrawItem>& items, size_t limit,
                             const std::function<bool(const DrawItem&)>& batchable, int64_t frame) {
  batched_.assign(items.size(), 0);
  memberOf_.assign(items.size(), {0u, 0u});
  settlingLeft_ = false;
  // The batchable draws by key, in the order of the list.
  std::unordered_map<Key, std::vector<uint32_t>, KeyHash> groups;
  std::vector<Key> order;
  for (uint32_t i = 0; i < std::min(limit, items.size()); ++i) {
    const DrawItem& item = items[i];
    if (!batchable(item)) continue;
    Key key{item.material.get(), item.mesh->HasTangents()};
    auto [it, added] = groups.try_emplace(key);
    if (added) order.push_back(key);
    it->second.push_back(i);
  }
  std::vector<std::unique_ptr<SurfaceBatch>> kept;
  for (const Key& key : order) {
    const std::vector<uint32_t>& draws = groups[key];
    if (draws.size() < 2) continue;
    std::unique_ptr<SurfaceBatch> batch;
    // Moving the pointer out leaves null in batches_, which marks the batch as claimed for the
    // release loop below.
    for (auto& b : batches_)
      if (b && b->material == key.material && b->tangents == key.tangents) batch = std::move(b);
    // Match the draws to the batch's members (their order may have changed).
    uint64_t signature = 0;
    // A sum does not depend on the order of the draws, and the hash leaves out the matrix, so
    // neither reordering nor moving objects restarts the wait.
    for (uint32_t i : draws) signature += MemberHash(items[i]);
    bool settled = false;
    std::vector<uint32_t> members(draws.size(), SurfaceBatch::kAbsent);
    if (batch) {
      std::unordered_map<uint64_t, uint32_t> byHash;
      for (uint32_t m = 0; m < batch->members.size(); ++m) {
        const SurfaceBatch::Member& mm = batch->members[m];
        byHash.emplace(MemberHash(mm.meshId, mm.meshVersion, mm.subMesh, mm.range), m);
        // Members start absent and are claimed back by the draws. An unclaimed one keeps its place
        // in the buffers but is not drawn.
        batch->members[m].item = SurfaceBatch::kAbsent;
      }
      size_t matched = 0;
      for (size_t d = 0; d < draws.size(); ++d)
        if (auto it = byHash.find(MemberHash(items[draws[d]])); it != byHash.end()) {
          if (batch->members[it->second].item != SurfaceBatch::kAbsent) continue;  // the same mesh twice
          members[d] = it->second;
          batch->members[it->second].item = draws[d];
          ++matched;
        }
      // Both counts are needed. With 5 members and 4 draws the 4 match, yet one member is spare,
      // so the set is not settled; the old batch serves those 4 until it is remade.
      settled = matched == draws.size() && matched == batch->members.size();
    }
    if (settled) {
      settling_.erase(key);
    } else {
      // A changed or new set waits until it stays the same: pieces that appear one by one are
      // drawn singly meanwhile, and then merged once.
      auto [it, added] = settling_.try_emplace(key, Settling{signature, frame});
      // A set first seen at frame 100 is built at frame 130; a change at 120 moves that to 150.
      if (!added && it->second.signature != signature) it->second = Settling{signature, frame};
      if (frame - it->second.since >= kSettleFrames) {
        if (!batch) batch = std::make_unique<SurfaceBatch>();
        batch->material = key.material;
        batch->tangents = key.tangents;
        Build(*batch, items, draws);
        for (size_t d = 0; d < draws.size(); ++d) members[d] = static_cast<uint32_t>(d);
        settling_.erase(it);
      } else {
        settlingLeft_ = true;
      }
    }
    if (!batch || batch->members.empty()) continue;
    const uint32_t index = static_cast<uint32_t>(kept.size());
    for (size_t d = 0; d < draws.size(); ++d) {
      const uint32_t m = members[d];
      if (m == SurfaceBatch::kAbsent) continue;
      batched_[draws[d]] = 1;
      memberOf_[draws[d]] = {index, m};
      const SurfaceBatch::Member& member = batch->members[m];
      if (member.matrix != items[draws[d]].localToWorld || member.layer != items[draws[d]].layer) {
        WriteMember(*batch, m, items[draws[d]]);
      }
    }
    batch->tableChanged = true;  // presence may have changed: bounds and layers again
    kept.push_back(std::move(batch));
  }
  for (auto& b : batches_)
    if (b) Release(*b);
  batches_ = std::move(kept);
  // Sets of keys that are gone stop settling.
  std::erase_if(settling_, [&](const auto& entry) { return !groups.count(entry.first); });
  RankDraws(items, std::min(limit, items.size()));
}

// Ranks batches and single draws together. For draws A, b, A, d, with A one batch and four
// different renderers, the nodes are A (first draw 0), b (1) and d (3), and ranks_ becomes 0, 1,
// 0, 2.
void SurfaceBatches::RankDraws(const std::vector<DrawItem>& items, size_t limit) {
  // Nodes: the batches, then each draw that is not batched. Edges: from one sub-mesh of a
  // renderer to its next, and along the unbatched draws in list order. A topological order
  // that takes the node whose first draw comes first breaks no edge unless they make a cycle
  // (two renderers whose materials come in opposite orders): then the earliest node goes first.
  const size_t nb = batches_.size();
  std::vector<uint32_t> nodeOf(limit);
  std::vector<uint32_t> firstDraw(nb, ~0u);
  size_t nodes = nb;
  for (size_t i = 0; i < limit; ++i) {
    if (batched_[i]) {
      const uint32_t b = memberOf_[i].first;
      nodeOf[i] = b;
      firstDraw[b] = std::min(firstDraw[b], static_cast<uint32_t>(i));
    } else {
      nodeOf[i] = static_cast<uint32_t>(nodes++);
      firstDraw.push_back(static_cast<uint32_t>(i));
    }
  }
  std::vector<std::vector<uint32_t>> next(nodes);
  std::vector<uint32_t> incoming(nodes, 0);
  auto edge = [&](uint32_t from, uint32_t to) {
    // A node with an edge to itself would wait for itself for ever.
    if (from == to) return;
    next[from].push_back(to);
    ++incoming[to];
  };
  uint32_t previousSingle = ~0u;
  for (size_t i = 0; i < limit; ++i) {
    // Compares neighbours, so it relies on the sub-meshes of a renderer standing side by side in
    // the list.
    if (i > 0 && items[i].renderer && items[i].renderer == items[i - 1].renderer) edge(nodeOf[i - 1], nodeOf[i]);
    if (!batched_[i]) {
      if (previousSingle != ~0u) edge(previousSingle, nodeOf[i]);
      previousSingle = nodeOf[i];
    }
  }
  using Entry = std::pair<uint32_t, uint32_t>;  // first draw, node
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> ready;
  std::vector<uint8_t> placed(nodes, 0);
  for (uint32_t n = 0; n < nodes; ++n)
    if (incoming[n] == 0) ready.push({firstDraw[n], n});
  std::vector<uint32_t> rankOf(nodes, 0);
  uint32_t rank = 0;
  while (rank < nodes) {
    if (ready.empty()) {
      uint32_t earliest = ~0u;
      for (uint32_t n = 0; n < nodes; ++n)
        if (!placed[n] && (earliest == ~0u || firstDraw[n] < firstDraw[earliest])) earliest = n;
      incoming[earliest] = 0;
      ready.push({firstDraw[earliest], earliest});
    }
    const uint32_t n = ready.top().second;
    ready.pop();
    if (placed[n]) continue;
    placed[n] = 1;
    rankOf[n] = rank++;
    for (uint32_t to : next[n])
      if (!placed[to] && --incoming[to] == 0) ready.push({firstDraw[to], to});
  }
  for (size_t b = 0; b < nb; ++b) batches_[b]->rank = rankOf[b];
  ranks_.assign(limit, 0);
  for (size_t i = 0; i < limit; ++i) ranks_[i] = rankOf[nodeOf[i]];
}

// Gathers the members' geometry in memory, then makes the GL objects. Members lie back to back in
// the index buffer in the order of `draws`, which is what lets Draw join neighbours into one call.
void SurfaceBatches::Build(SurfaceBatch& b, const std::vector<DrawItem>& items, const std::vector<uint32_t>& draws) {
  ++builds_;
  Release(b);
  b.members.assign(draws.size(), {});
  b.table.assign(draws.size() * kMemberTexels * 4, 0.f);
  std::vector<GpuVertex> vertices;
  std::vector<float> memberIds;
  std::vector<uint32_t> indices;
  for (size_t d = 0; d < draws.size(); ++d) {
    const DrawItem& item = items[draws[d]];
    const Mesh& mesh = *item.mesh;
    SurfaceBatch::Member& m = b.members[d];
    m.item = draws[d];
    m.meshId = mesh.id();
    m.meshVersion = mesh.version();
    m.subMesh = item.subMesh;
    m.range = mesh.subMeshDrawRange(item.subMesh);
    // Indices count from the mesh's own first vertex, so they are shifted. After a mesh of 24
    // vertices, index 3 of the next one becomes 27.
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    AppendGpuVertices(mesh, vertices);
    // resize fills just the new elements, so this mesh's vertices get number d and earlier ones
    // keep theirs.
    memberIds.resize(vertices.size(), static_cast<float>(d));
    const std::vector<int>& triangles = mesh.GetTriangles(item.subMesh);
    m.firstIndex = static_cast<uint32_t>(indices.size());
    m.indexCount = static_cast<uint32_t>(m.range.indexCount);
    for (int k = m.range.indexStart; k < m.range.indexStart + m.range.indexCount; ++k)
      indices.push_back(base + static_cast<uint32_t>(triangles[static_cast<size_t>(k)]));
    WriteMember(b, d, item);
  }
  glGenVertexArrays(1, &b.vao);
  glGenBuffers(1, &b.vertexBuffer);
  glGenBuffers(1, &b.memberBuffer);
  glGenBuffers(1, &b.indexBuffer);
  glBindVertexArray(b.vao);
  glBindBuffer(GL_ARRAY_BUFFER, b.vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(GpuVertex)), vertices.data(),
               GL_STATIC_DRAW);
  SetGpuVertexLayout();
  glBindBuffer(GL_ARRAY_BUFFER, b.memberBuffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(memberIds.size() * sizeof(float)), memberIds.data(),
               GL_STATIC_DRAW);
  glEnableVertexAttribArray(kBatchMemberAttribute);
  glVertexAttribPointer(kBatchMemberAttribute, 1, GL_FLOAT, GL_FALSE, sizeof(float), nullptr);
  // The index buffer binding belongs to the vertex array, so it is made while b.vao is bound and
  // left in place until that is unbound.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b.indexBuffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)), indices.data(),
               GL_STATIC_DRAW);
  glBindVertexArray(0);
  glGenTextures(1, &b.matrices);
  // On the batches' own unit: the other units keep what the frame bound there.
  glActiveTexture(GL_TEXTURE0 + kMemberMatricesUnit);
  glBindTexture(GL_TEXTURE_2D, b.matrices);
  // The default minifying filter wants mipmaps, and the texture has none; nearest also keeps
  // matrix entries from being blended.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  b.tableChanged = true;
}

// Changes the copy in memory; the flag has Update send it to the GPU. Build sizes `members` and
// `table` before the first call.
void SurfaceBatches::WriteMember(SurfaceBatch& b, size_t index, const DrawItem& item) {
  SurfaceBatch::Member& m = b.members[index];
  m.matrix = item.localToWorld;
  m.layer = item.layer;
  m.bounds = item.mesh->bounds().Transformed(m.matrix);
  // The same normal matrix as a single draw's uniform.
  const glm::mat3 normal = glm::transpose(glm::inverse(glm::mat3(m.matrix)));
  float* texels = &b.table[index * kMemberTexels * 4];
  for (int c = 0; c < 4; ++c) std::memcpy(texels + c * 4, &m.matrix[c][0], 4 * sizeof(float));
  for (int c = 0; c < 3; ++c) std::memcpy(texels + (4 + c) * 4, &normal[c][0], 3 * sizeof(float));
  b.tableChanged = true;
}

// Derives what Seen tests before looking at single members. The first present member replaces the
// old bounds rather than growing them, or the box would keep places the batch has left. With no
// member present, layerBits is 0 and Seen returns at once.
void SurfaceBatches::Refresh(SurfaceBatch& b) {
  bool any = false;
  b.layerBits = 0;
  b.complete = true;
  for (const SurfaceBatch::Member& m : b.members) {
    if (m.item == SurfaceBatch::kAbsent) {
      b.complete = false;
      continue;
    }
    if (any)
      b.bounds.Encapsulate(m.bounds);
    else
      b.bounds = m.bounds;
    any = true;
    b.layerBits |= LayerMask(m.layer);
  }
}

void SurfaceBatches::UploadMatrices(SurfaceBatch& b) {
  b.tableChanged = false;
  const int count = static_cast<int>(b.members.size());
  const int rows = (count + kMembersPerRow - 1) / kMembersPerRow;
  const int width = (rows > 1 ? kMembersPerRow : count) * kMemberTexels;
  // Padded to whole rows, because GL reads `rows` strides from the table and the last row may be
  // part filled.
  b.table.resize(static_cast<size_t>(rows) * kMembersPerRow * kMemberTexels * 4, 0.f);
  glActiveTexture(GL_TEXTURE0 + kMemberMatricesUnit);
  glBindTexture(GL_TEXTURE_2D, b.matrices);
  // New storage each time: the previous frame may still be reading the old one, and writing into
  // it would make the main thread wait for the GPU.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, kMembersPerRow * kMemberTexels);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, rows, 0, GL_RGBA, GL_FLOAT, b.table.data());
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Returns whether a member is to be drawn. The marks differ for Draw: an unseen member may be
// drawn along to bridge a gap, but a left-out one, absent or on a masked layer, may not.
bool SurfaceBatches::Seen(const SurfaceBatch& b, uint32_t mask, const std::vector<Mat4>& viewProjs,
                          std::vector<uint8_t>& visible) {
  visible.assign(b.members.size(), kLeftOut);
  if (!(mask & b.layerBits)) return false;
  // The shortcut marks the members without testing them, so it needs them present, on layers in
  // the mask, and inside each view. One view that may see the box is enough to go on.
  bool inside = b.complete && (mask & b.layerBits) == b.layerBits, any = false;
  for (const Mat4& vp : viewProjs) {
    inside = inside && BoxInsideView(vp, b.bounds);
    any = any || BoxInView(vp, b.bounds);
  }
  if (inside) {
    std::fill(visible.begin(), visible.end(), kSeen);
    return true;
  }
  if (!any) return false;
  bool some = false;
  for (size_t i = 0; i < b.members.size(); ++i) {
    const SurfaceBatch::Member& m = b.members[i];
    if (m.item == SurfaceBatch::kAbsent || !(mask & LayerMask(m.layer))) continue;
    visible[i] = kUnseen;
    for (const Mat4& vp : viewProjs)
      if (BoxInView(vp, m.bounds)) {
        visible[i] = kSeen;
        some = true;
        break;
      }
  }
  return some;
}

// Take members of 300, 600 and 300 indices with the middle one unseen: the run is 300 with gap
// 600, the third starts at 900 = 0 + 300 + 600, and one call draws 1200.
int SurfaceBatches::Draw(const SurfaceBatch& b, const std::vector<uint8_t>& visible) {
  glActiveTexture(GL_TEXTURE0 + kMemberMatricesUnit);
  glBindTexture(GL_TEXTURE_2D, b.matrices);
  glBindVertexArray(b.vao);
  int calls = 0;
  // The run being gathered, and the indices of the unseen members after it: a short stretch of
  // them is drawn with the run (the GPU clips them away) rather than split the call.
  uint32_t start = 0, count = 0, gap = 0;
  auto flush = [&] {
    if (count > 0) {
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_INT,
                     reinterpret_cast<const void*>(static_cast<uintptr_t>(start) * sizeof(uint32_t)));
      ++calls;
    }
    count = gap = 0;
  };
  for (size_t i = 0; i < b.members.size(); ++i) {
    const SurfaceBatch::Member& m = b.members[i];
    if (m.indexCount == 0) continue;
    if (visible[i] == kUnseen) {
      // Unseen members before a run cost nothing, and a gap still open at flush is not drawn, as
      // `count` takes it in when a seen member follows.
      if (count > 0 && (gap += m.indexCount) > kLongestClippedStretch) flush();
      continue;
    }
    if (visible[i] != kSeen) {
      // Drawing across this member would show it, so the run ends here.
      flush();
      continue;
    }
    if (count > 0 && m.firstIndex == start + count + gap) {
      count += gap + m.indexCount;
      gap = 0;
    } else {
      flush();
      start = m.firstIndex;
      count = m.indexCount;
    }
  }
  flush();
  return calls;
}

}  // namespace engine::gl
