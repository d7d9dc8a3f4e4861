#pragma once
// MeshCutter: holds what is left of one model mesh and cuts it with one slicer at a time. Each
// cut splits the current mesh into the part outside the slicer (the positive side, which becomes
// the new current mesh) and the part inside it (the negative side, a slice of a puzzle piece).
// Earlier current meshes are kept on a stack, by reference, so that cuts can be undone newest
// first.
//
// One thread at a time: SliceMesh runs on a worker thread (which may hand ranges of a large mesh
// to others through parallelFor, returning when they are done); Undo and reading the meshes
// happen on the main thread between slices. Published MeshData values are never changed afterwards: to keep
// a side, keep a copy of its pointer. The cutter lends the storage of a side that nobody else
// holds any more (a negative side that was not taken, an undone current mesh) to the next cut, so
// that slicing again and again does not fault in fresh memory each time.
#include "slicing/intersections.h"
#include "slicing/mesh_data.h"
#include "slicing/sdf.h"
#include "slicing/slice_result.h"
#include "slicing/temp_mesh.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace engine {
class Mesh;
}

namespace gildrave {

class MeshCutter {
 public:
  // Copies the engine mesh (main thread). maxEdgeLength in metres: longer triangles that the
  // surface may cross are subdivided.
  MeshCutter(const engine::Mesh& mesh, float maxEdgeLength);
  // Throws std::invalid_argument for a mesh whose triangle lists are not whole triangles or refer
  // to missing vertices.
  MeshCutter(MeshDataPtr meshData, float maxEdgeLength);
  MeshCutter(const MeshCutter&) = delete;
  MeshCutter& operator=(const MeshCutter&) = delete;
  MeshCutter(MeshCutter&&) noexcept;
  MeshCutter& operator=(MeshCutter&&) noexcept;
  ~MeshCutter();

  // Whether a cut keeps the mesh it replaced so that Undo can bring it back (the cut editor). The
  // initial cutting of a puzzle never undoes: without undo a cutter holds only its current mesh
  // (and reuses the replaced one's storage when nobody else holds it). Set between cuts only.
  bool keepUndo = true;

  // Runs job(0) .. job(count - 1), on several threads at once where it can, and returns when all
  // have run (rethrowing a failure). With one set, a large mesh is cut as ranges of its
  // triangles side by side, and their outputs are merged in order: the result is the same to the
  // bit as cutting it in one pass. Set between cuts only.
  using ParallelFor = std::function<void(size_t count, const std::function<void(size_t)>& job)>;
  ParallelFor parallelFor;
  // With parallelFor, a mesh of at least twice this many triangles is cut in ranges of about this
  // many.
  size_t trianglesPerRange = 32768;
  // Whether the ranges keep their builders' arrays from cut to cut, so that cutting the same part
  // again writes over memory already mapped; that is about one more copy of the part's mesh while
  // the cutter lives. Without, each range frees its builders once they are merged. Set between
  // cuts only.
  bool keepRangeStorage = true;

  // Cuts the current mesh by `sdf` (in the mesh's local frame). Sliced and AllNegative push the
  // current mesh onto the undo stack (when keepUndo) and make the positive side current;
  // AllPositive changes nothing but NegativeMeshData, which is empty then.
  SliceResult SliceMesh(const SDF& sdf);
  // Restores the mesh that was current before the last cut that changed it. Throws
  // std::logic_error when there is nothing to undo.
  void Undo();

  // The current mesh (what is left of the model part).
  const MeshDataPtr& PositiveMeshData() const { return sliceableMeshData; }
  // The inside of the most recent cut; empty arrays when nothing was inside (and before any cut).
  const MeshDataPtr& NegativeMeshData() const { return negativeMeshData_; }
  size_t undoCount() const { return undoStack.size(); }
  float maxEdgeLength() const { return main_.intersect.maxEdgeLength; }

  // Splits every triangle of the current mesh into the two builders (made over the current mesh).
  // The result is exactly that of Intersections::TriangleSDFIntersect for each triangle in order;
  // the vertex distances, the edge crossings and the subdivision of long triangles near the
  // surface are evaluated in batches.
  void SplitTriangles(const SDF& sdf, TempMesh& positiveMesh, TempMesh& negativeMesh);

 private:
  // A block's triangles in order as runs: whole triangles of one side (kind 0 positive, 1
  // negative), or one triangle for the splitter (kind kSplit + its first crossing job, or
  // kSplit - 1 when it needs subdivision). begin and end are indices of the sub-mesh.
  struct Run {
    int32_t begin, end;
    int32_t kind;
  };
  static constexpr int32_t kSplit = 3;
  // What one thread needs to split a run of triangles, kept between cuts.
  struct Scratch {
    Intersections intersect;
    // The edge crossings of the current block's triangles that need no subdivision.
    BisectionBatch crossings;
    std::vector<Run> runs;
    std::vector<int32_t> refineStarts;
  };
  struct Range;
  struct RangeSide;
  // Splits the triangles [begin, end) (indices) of one sub-mesh into the builders, in blocks.
  void SplitRun(Scratch& scratch, const SDF& sdf, int submesh, size_t begin, size_t end, bool mayRefine,
                TempMesh& positiveMesh, TempMesh& negativeMesh);
  void FindRuns(Scratch& scratch, int submesh, size_t begin, size_t end, bool mayRefine);
  void EmitBlock(Scratch& scratch, const SDF& sdf, int submesh, TempMesh& positiveMesh, TempMesh& negativeMesh);
  // The distances and inside flags of every vertex; whether any vertex is inside.
  bool EvaluateVertices(const SDF& sdf, bool inRanges);
  bool CutsInRanges() const;
  // Assigns the current mesh's triangles to ranges_ (as many as it has work for).
  void PlanRanges();
  // A range's band of source vertices and, when `longest`, its longest squared edge.
  void MeasureRange(Range& range, bool longest) const;
  // The cut of the current mesh as ranges of its triangles on parallelFor, merged into the two
  // sides (storage lent where given).
  void CutInRanges(const SDF& sdf, std::shared_ptr<MeshData> positiveStorage, std::shared_ptr<MeshData> negativeStorage,
                   std::shared_ptr<MeshData>& positive, std::shared_ptr<MeshData>& negative);
  void LinkRangeSide(size_t range, int side);
  void MergeRangeSide(size_t range, int side, MeshData& out);

  MeshDataPtr sliceableMeshData;
  MeshDataPtr negativeMeshData_;
  std::vector<MeshDataPtr> undoStack;

  // Kept between cuts so that repeated slicing reuses memory.
  TempMesh positive_, negative_;
  std::shared_ptr<MeshData> spare_;  // an undone mesh nobody else holds, lent to the next cut
  std::vector<float> vertexDistances_;
  std::vector<uint8_t> vertexInside_;
  Scratch main_;
  std::vector<std::unique_ptr<Range>> ranges_;
  // Squared edge lengths above this are longer than maxEdgeLength.
  float subdivideSquaredAbove_ = 0.f;
  // An upper bound of the current mesh's longest squared edge, and those of the undo stack.
  float longestEdgeSquared_ = -1.f;  // negative until measured
  std::vector<float> undoEdgeBounds_;
};

}  // namespace gildrave
