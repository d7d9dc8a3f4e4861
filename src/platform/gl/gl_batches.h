#pragma once
// Batches of opaque lit surfaces: the draws of a frame that share a material (the pieces of one
// model) are drawn with one call per pass instead of one each. A batch merges its members' meshes
// into one vertex and index buffer whose vertices name their member, and keeps the members'
// matrices in a float texture that the vertex stage reads (ProgramVariant::instanced); a member
// that moves rewrites its own matrices only. Members the views cannot see are left out of the
// calls (the members drawn are those of runs the views see), so that the picture is the one the
// single draws make.
//
// A batch is made for a set of meshes once that set has stayed the same for a while (pieces that
// appear one by one while a model is cut are drawn singly meanwhile), and then serves while the
// set stays the same: the draws may come in another order (a piece snapped under another), and a
// member whose draw is gone for a frame (a hidden piece) is skipped. A draw that joins later is
// drawn singly until the set has settled and the batch is made again.
#include "platform/gl/gl_shaders.h"
#include "platform/render/render_system.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace engine::gl {

// Whether any part of a box (world space) can be inside a view: false when all eight corners
// lie beyond one clip plane.
bool BoxInView(const Mat4& viewProj, const Bounds& box);
// Whether the whole box is inside the view.
bool BoxInsideView(const Mat4& viewProj, const Bounds& box);

struct SurfaceBatch {
  static constexpr uint32_t kAbsent = ~0u;
  struct Member {
    uint32_t item = kAbsent;  // its draw in this frame's list, or kAbsent
    uint64_t meshId = 0;
    uint64_t meshVersion = 0;
    int subMesh = 0;
    int layer = 0;
    Mat4 matrix{1.f};
    Bounds bounds;  // in the world
    Mesh::DrawRange range;  // of the sub-mesh, as merged
    uint32_t firstIndex = 0, indexCount = 0;  // in the batch's index buffer
  };
  const Material* material = nullptr;
  bool tangents = false;
  std::vector<Member> members;
  Bounds bounds;  // of every present member, in the world
  uint32_t layerBits = 0;  // the layers of the present members
  bool complete = false;   // every member present
  uint32_t rank = 0;       // its place among the frame's opaque draws (SurfaceBatches::Rank)
  // The members' matrices as the texture holds them (kMemberTexels RGBA texels each).
  std::vector<float> table;
  bool tableChanged = false;
  GLuint vao = 0, vertexBuffer = 0, memberBuffer = 0, indexBuffer = 0, matrices = 0;
};

class SurfaceBatches {
 public:
  SurfaceBatches() = default;
  ~SurfaceBatches();
  SurfaceBatches(const SurfaceBatches&) = delete;
  SurfaceBatches& operator=(const SurfaceBatches&) = delete;

  // Sorts this frame's draws into the batches; `batchable` tells which draws may join one (opaque
  // lit surfaces placed by their own matrix). `system` is the render system whose kept list
  // `items` may be (RenderSystem::UpdateFrameDraws): then a frame whose list was not made again
  // only writes the matrices of the draws that moved.
  void Update(const std::vector<DrawItem>& items, const RenderSystem* system,
              const std::function<bool(const DrawItem&)>& batchable, int64_t frame);
  // Makes the next Update group the draws again (what may be batched changed).
  void Regroup() { listOwner_ = nullptr; }
  // Whether items[i] is drawn by a batch in this frame.
  bool Batched(size_t i) const { return i < batched_.size() && batched_[i] != 0; }
  const std::vector<std::unique_ptr<SurfaceBatch>>& batches() const { return batches_; }
  // The place of a draw that is not batched among the opaque draws and the batches (drawn by
  // increasing rank). Where surfaces of different materials lie on each other, the one drawn
  // last shows: the ranks keep each renderer's sub-meshes in their order and the unbatched draws
  // in the list's, as drawn one by one.
  uint32_t Rank(size_t item) const {
    return item < ranks_.size() ? ranks_[item] : static_cast<uint32_t>(ranks_.size() + batches_.size() + item);
  }
  // The batches made so far (tests check that a settled set is not merged again).
  int64_t builds() const { return builds_; }

  // What a member is to the views of a pass: seen; on their layers but outside them (it may be
  // drawn, the GPU clips it away); left out (its draw is gone, or its layer is not shown).
  enum Visibility : uint8_t { kLeftOut = 0, kSeen = 1, kUnseen = 2 };
  // Draws the batch's seen members with the bound program (the batch's vertex array and
  // matrices are bound here), one call per run of consecutive ones; returns the calls made.
  static int Draw(const SurfaceBatch& batch, const std::vector<uint8_t>& visible);
  // Each member's Visibility to the views of `viewProjs` on the layers of `mask`, in `visible`;
  // false when no member is seen. A batch inside every view needs no test per member.
  static bool Seen(const SurfaceBatch& batch, uint32_t mask, const std::vector<Mat4>& viewProjs,
                   std::vector<uint8_t>& visible);

 private:
  struct Key {
    const Material* material;
    bool tangents;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<const void*>()(k.material) ^ (k.tangents ? 1u : 0u); }
  };
  // A set of draws waiting to settle before its batch is made.
  struct Settling {
    uint64_t signature = 0;
    int64_t since = 0;
  };
  // Groups items[0, limit) again.
  void Regroup(const std::vector<DrawItem>& items, size_t limit, const std::function<bool(const DrawItem&)>& batchable,
               int64_t frame);
  bool StillValid(const std::vector<DrawItem>& items, const std::function<bool(const DrawItem&)>& batchable) const;
  void Build(SurfaceBatch& batch, const std::vector<DrawItem>& items, const std::vector<uint32_t>& draws);
  static void WriteMember(SurfaceBatch& batch, size_t member, const DrawItem& item);
  void RankDraws(const std::vector<DrawItem>& items, size_t limit);
  static void Refresh(SurfaceBatch& batch);
  static void Release(SurfaceBatch& batch);
  static void UploadMatrices(SurfaceBatch& batch);

  std::vector<std::unique_ptr<SurfaceBatch>> batches_;
  std::unordered_map<Key, Settling, KeyHash> settling_;
  std::vector<uint8_t> batched_;
  // For each draw of the kept list: its batch and member (when batched).
  std::vector<std::pair<uint32_t, uint32_t>> memberOf_;
  std::vector<uint32_t> ranks_;  // of the draws not batched
  const void* listOwner_ = nullptr;  // the render system whose kept list was grouped last
  bool settlingLeft_ = false;         // a set of draws is still settling
  uint64_t listVersion_ = 0;
  int64_t builds_ = 0;
};

}  // namespace engine::gl
