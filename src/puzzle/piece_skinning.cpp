// Piece skinning: all slices of one model part drawn through one merged mesh. Every vertex
// carries the index of its piece as its matrix row (both texture channels stay the model's), a
// matrix per piece is uploaded every frame, and the part's materials are replaced by variants whose shaders move each vertex with
// its piece's matrix. The slices keep only their colliders.
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_core/sliceable_proxy.h"
#include "slicing/mesh_extensions.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace gildrave {

namespace {
constexpr const char* kSkinningKeyword = "GILDRAVE_PIECE_SKINNING";
constexpr const char* kSkinningProperty = "_Gildrave_Piece_Skinning";
constexpr const char* kMatricesProperty = "_GildravePieceMatrices";
}  // namespace

namespace {

// A part's slices as one merged mesh, built off the main thread: the slices' meshes are only read
// (nothing changes them once the pieces exist) and the result is a mesh nobody else holds yet.
struct SkinnedMerge {
  struct Source {
    engine::MeshPtr mesh;
    int piece;
  };
  std::string name;
  std::vector<Source> sources;
  engine::MeshPtr result;
};

bool Skins(const ModelPuzzleNode* m) {
  // A part that a piece holds whole from the start shows its original and is not skinned.
  return m && m->fullySliced && !m->completeInPiece && m->skinnable;
}

SkinnedMerge GatherSlices(ModelPuzzleNode& node, const std::unordered_map<const SlicePuzzleNode*, int>& pieceOf) {
  SkinnedMerge merge;
  merge.name = node.name + "_skinned";
  for (SlicePuzzleNode* slice : node.slices()) {
    if (!slice->sliceMesh) continue;
    auto it = pieceOf.find(slice);
    merge.sources.push_back({slice->sliceMesh, it == pieceOf.end() ? 0 : it->second});
  }
  return merge;
}

std::unordered_map<const SlicePuzzleNode*, int> PieceOfEachSlice(const PuzzleTree& tree) {
  std::unordered_map<const SlicePuzzleNode*, int> pieceOf;
  for (auto& record : tree.pieceInfos)
    for (const SlicePuzzleNode* slice : record->slices) pieceOf.emplace(slice, record->index);
  return pieceOf;
}

// Appends a slice's attribute, or `fallback` for each of its `count` vertices when it has none.
template <typename T>
void Append(std::vector<T>& merged, const std::vector<T>& slice, size_t count, const T& fallback) {
  if (slice.size() == count)
    merged.insert(merged.end(), slice.begin(), slice.end());
  else
    merged.resize(merged.size() + count, fallback);
}

void BuildMergedMesh(SkinnedMerge& merge) {
  // The slices' arrays are read in place (each slice mesh once) into storage sized up front: the
  // merged mesh of a large part is megabytes. An attribute that some slice has is kept for all.
  size_t vertexTotal = 0, subMeshTotal = 0;
  bool anyUv1 = false, anyColors = false, anyTangents = false, allTangents = true;
  for (auto& src : merge.sources) {
    const engine::Mesh& m = *src.mesh;
    vertexTotal += static_cast<size_t>(m.vertexCount());
    subMeshTotal = std::max(subMeshTotal, static_cast<size_t>(m.subMeshCount()));
    anyUv1 = anyUv1 || !m.uv(1).empty();
    anyColors = anyColors || !m.colors().empty();
    const bool tangents = MeshExtensions::HasTangents(m) && m.tangents().size() == m.vertices().size();
    anyTangents = anyTangents || tangents;
    allTangents = allTangents && tangents;
  }
  std::vector<engine::Vec3> positions, normals;
  std::vector<engine::Vec2> uv0, uv1;
  std::vector<engine::Vec4> colors, tangents;
  std::vector<uint16_t> rows;
  positions.reserve(vertexTotal);
  normals.reserve(vertexTotal);
  uv0.reserve(vertexTotal);
  if (anyUv1) uv1.reserve(vertexTotal);
  if (anyColors) colors.reserve(vertexTotal);
  if (allTangents) tangents.reserve(vertexTotal);
  rows.reserve(vertexTotal);
  std::vector<std::vector<int>> subMeshes(subMeshTotal);
  for (size_t k = 0; k < subMeshTotal; ++k) {
    size_t n = 0;
    for (auto& src : merge.sources)
      if (static_cast<int>(k) < src.mesh->subMeshCount()) n += src.mesh->GetTriangles(static_cast<int>(k)).size();
    subMeshes[k].reserve(n);
  }
  for (auto& src : merge.sources) {
    const engine::Mesh& m = *src.mesh;
    const int base = static_cast<int>(positions.size());
    const size_t count = m.vertices().size();
    positions.insert(positions.end(), m.vertices().begin(), m.vertices().end());
    Append(normals, m.normals(), count, engine::vec3::up);
    Append(uv0, m.uv(0), count, engine::Vec2(0.f));
    if (anyUv1) Append(uv1, m.uv(1), count, engine::Vec2(0.f));
    if (anyColors) Append(colors, m.colors(), count, engine::Vec4(1.f));
    if (allTangents) Append(tangents, m.tangents(), count, engine::Vec4(1.f, 0.f, 0.f, 1.f));
    // Every vertex is placed by its piece's row of the matrix table.
    rows.resize(rows.size() + count, static_cast<uint16_t>(src.piece));
    for (int k = 0; k < m.subMeshCount(); ++k)
      for (int i : m.GetTriangles(k)) subMeshes[static_cast<size_t>(k)].push_back(i + base);
  }
  merge.sources.clear();

  auto mesh = std::make_shared<engine::Mesh>(merge.name);
  if (positions.size() > 65534) mesh->SetIndexFormat(engine::IndexFormat::UInt32);
  mesh->SetVertices(std::move(positions));
  mesh->SetUVs(0, std::move(uv0));
  if (anyUv1) mesh->SetUVs(1, std::move(uv1));
  if (anyColors) mesh->SetColors(std::move(colors));
  mesh->SetNormals(std::move(normals));
  mesh->SetMatrixRows(std::move(rows));
  mesh->SetSubMeshCount(static_cast<int>(subMeshes.size()));
  for (size_t k = 0; k < subMeshes.size(); ++k) mesh->SetTriangles(std::move(subMeshes[k]), static_cast<int>(k));
  // The slices' own tangents when they all have them; computed afresh when only some do.
  if (allTangents && anyTangents)
    mesh->SetTangents(std::move(tangents));
  else if (anyTangents)
    mesh->RecalculateTangents();
  // The shader moves the vertices far from where they are stored: never cull this mesh.
  mesh->SetBounds(engine::Bounds{engine::Vec3(0.f), engine::Vec3(500.f)});
  merge.result = std::move(mesh);
}

}  // namespace

void PieceManager::MakeSkinned(SliceableProxy&) {
  for (PuzzleNode* n : puzzleTree_->WalkTree())
    if (auto* m = dynamic_cast<ModelPuzzleNode*>(n); Skins(m)) MakeSkinned(*m);
  AddPieceMatricesUpdater();
}

engine::Routine PieceManager::MakeSkinnedOnWorkers() {
  // The merges run on the workers, one part each; the main thread gathers and attaches them.
  struct Part {
    ModelPuzzleNode* node;
    std::shared_ptr<SkinnedMerge> merge;
    engine::Task<void> task;
  };
  std::vector<Part> parts;
  {
    engine::ProfileScope marker(world().profiler(), "PieceManager.MakeSkinned");
    const auto pieceOf = PieceOfEachSlice(*puzzleTree_);
    engine::TaskPool::Batch batch(world().tasks());
    for (PuzzleNode* n : puzzleTree_->WalkTree())
      if (auto* m = dynamic_cast<ModelPuzzleNode*>(n); Skins(m)) {
        auto merge = std::make_shared<SkinnedMerge>(GatherSlices(*m, pieceOf));
        parts.push_back({m, merge, world().tasks().Submit([merge] { BuildMergedMesh(*merge); })});
      }
  }
  for (Part& part : parts) {
    co_await part.task;
    engine::ProfileScope marker(world().profiler(), "PieceManager.MakeSkinned");
    AttachSkinnedMesh(*part.node, std::move(part.merge->result));
  }
  AddPieceMatricesUpdater();
}

void PieceManager::AddPieceMatricesUpdater() {
  auto* updater = PieceContainer->AddComponent<PieceMatricesUpdater>();
  for (auto& record : puzzleTree_->pieceInfos) {
    PuzzlePiece* piece = record->puzzlePiece.get();
    updater->bones.emplace_back(piece ? piece->ModelRootAnchor() : nullptr);
  }
}

void PieceManager::MakeSkinned(ModelPuzzleNode& node) {
  SkinnedMerge merge = GatherSlices(node, PieceOfEachSlice(*puzzleTree_));
  BuildMergedMesh(merge);
  AttachSkinnedMesh(node, std::move(merge.result));
}

void PieceManager::AttachSkinnedMesh(ModelPuzzleNode& node, engine::MeshPtr mesh) {
  node.skinnedMesh = mesh;
  engine::Node* obj = world().CreateNode(node.name + "_skinned", PieceContainer.get());
  obj->AddComponent<engine::MeshFilter>()->mesh = mesh;
  auto* renderer = obj->AddComponent<engine::MeshRenderer>();
  for (auto& mat : node.materials) renderer->materials.push_back(MapToSkinnedMaterial(mat));
  node.skinnedRenderer = renderer;
}

engine::MaterialPtr PieceManager::MapToSkinnedMaterial(const engine::MaterialPtr& mat) {
  if (!mat) return mat;
  auto it = skinnedMaterials_.find(mat);
  if (it != skinnedMaterials_.end()) return it->second;
  auto variant = std::make_shared<engine::Material>(*mat);
  variant->EnableKeyword(kSkinningKeyword);
  variant->SetFloat(kSkinningProperty, 1.f);
  skinnedMaterials_[mat] = variant;
  return variant;
}

void PieceMatricesUpdater::OnEnable() {
  if (matrices_.empty()) matrices_.assign(GILDRAVE_MAX_PIECE_COUNT, engine::Mat4(1.f));
}

void PieceMatricesUpdater::LateUpdate() {
  const size_t n = std::min(bones.size(), matrices_.size());
  taken_.resize(n, {nullptr, 0});
  bool changed = false;
  for (size_t i = 0; i < n; ++i) {
    engine::Node* b = bones[i].get();
    if (!b) continue;
    const std::pair<const engine::Node*, uint64_t> now{b, b->poseVersion()};
    if (taken_[i] == now) continue;
    taken_[i] = now;
    matrices_[i] = b->localToWorld();
    changed = true;
  }
  auto* renderer = world().GetSystem<engine::RenderSystem>();
  if (!renderer) return;
  static const std::string name = kMatricesProperty;
  if (changed || !renderer->globals().matrixArrays.count(name)) renderer->SetGlobalMatrixArray(name, matrices_);
}

}  // namespace gildrave
