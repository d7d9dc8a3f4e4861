#pragma once
// ObjectSlicing: applies one slicer to a whole model. Every model part that can still be cut is
// cut by its mesh cutter on a worker thread; each inside part becomes a new slice node of the
// puzzle tree with its own mesh, whose convex collider is baked on a worker thread; finally each
// slice gets a scene object with renderer and collider under the slice container.
//
// The main thread either keeps rendering frames while the workers run (background slicing: the
// sequence pauses, and the caller lets a frame pass at each pause) or blocks until each result is
// in, handling results in the order the workers finish. Hand-over is through task completion
// only; no locks guard shared data. Main-thread steps are timed by profiling markers.
#include "platform/engine/generator.h"
#include "platform/engine/node.h"
#include "platform/engine/task_pool.h"
#include "puzzle_core/puzzle_tree.h"
#include "slicing/mesh_data.h"
#include "slicing/sdf.h"
#include "slicing/slice_result.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gildrave {

// One element of SliceObjects: nullopt is a pause; the last element is the list of new slices.
using SliceStep = std::optional<std::vector<SlicePuzzleNode*>>;

class ObjectSlicing {
 public:
  ObjectSlicing() = delete;

  static const std::string createSliceTasksMarker;   // "ObjectSlicing.CreateSliceTasks"
  static const std::string waitForTaskMarker;        // "ObjectSlicing.WaitForTask"
  static const std::string createSliceMarker;        // "ObjectSlicing.CreateSlice"
  static const std::string createSliceObjectMarker;  // "ObjectSlicing.CreateSliceObject"
  static const std::string setupMeshColliderMarker;  // "ObjectSlicing.SetupMeshCollider"
  static const std::string setupMeshFilterMarker;    // "ObjectSlicing.SetupMeshFilter"

  // `sdf` is the slicer's SDF of world points; slice objects go under sliceContainer.
  // updatePositiveMesh refreshes the parts' remaining meshes; enableSkinning allows skinned
  // slices; yieldMoreOften selects background slicing. A failure of a worker task is raised when
  // its result is taken and ends the sequence (slice nodes made so far stay in the tree).
  static engine::Generator<SliceStep> SliceObjects(PuzzleTree& puzzleTree, SDF sdf, engine::Node& sliceContainer,
                                                   bool updatePositiveMesh, bool enableSkinning, bool yieldMoreOften);

  // Writes the model node's cutter's current mesh into its sliceableMesh.
  static void UpdatePositiveMesh(ModelPuzzleNode& modelNode);

  // ---- steps, public for tests
  // `prepared`, when given, is a new mesh that already holds the cutter's NegativeMeshData (the
  // pipeline fills it on the worker that cut the part, so that a large slice costs the main
  // thread nothing); it becomes the slice's mesh, named like the slice. Without it the data is
  // written into a new mesh here.
  static SlicePuzzleNode* CreateSliceNode(ModelPuzzleNode& modelNode, SliceResult sliceResult, bool skinSlices,
                                          engine::MeshPtr prepared = nullptr);
  static SlicePuzzleNode& CreateFinalSlice(ModelPuzzleNode& modelNode, bool skinSlices, engine::MeshPtr prepared = nullptr);
  static SlicePuzzleNode& CreateOneSlice(ModelPuzzleNode& node, const MeshData& negativeMeshData, bool skinSlices,
                                         engine::MeshPtr prepared = nullptr);
  static SlicePuzzleNode& CreateSliceNode(ModelPuzzleNode& modelNode, bool skinSlices);
  static void CreateSliceObject(SlicePuzzleNode& sliceNode, engine::Node& sliceContainer, bool updatePositiveMesh);
  static void SetupMeshCollider(SlicePuzzleNode& sliceNode);
  static void SetupMeshFilter(SlicePuzzleNode& sliceNode);
};

}  // namespace gildrave
