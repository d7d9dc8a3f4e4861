#pragma once
// The offline cutting tool: cuts a glTF model with a cut file exactly as the game does (the
// sliceable proxy, one SliceObjects per slicer in order with background slicing, then the final
// slice that takes everything left) and exports each piece as a .glb with its statistics. Also
// generates cuts of N slicers spread over a model, for tests and benchmarks.
#include "platform/assets/gltf_import.h"
#include "platform/engine/world.h"
#include "puzzle_core/puzzle_tree.h"
#include "puzzle_core/sliceable_proxy.h"
#include "slicing/cut_data.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gildrave {

struct SlicedPieceStats {
  int index = 0;
  std::string name;
  int slices = 0;
  int64_t vertices = 0;
  int64_t triangles = 0;
  double area = 0.0;  // square metres, in the model root's frame
  engine::Vec3 boundsMin{0.f}, boundsMax{0.f};
};

struct ModelCutResult {
  std::vector<SlicedPieceStats> pieces;
  int64_t sourceTriangles = 0;
  double sourceArea = 0.0;
  double slicingMs = 0.0;
  int frames = 0;
  // The longest main-thread step timed by the profiling markers, and the longest frame of main
  // thread work (the pipeline's step plus the frame itself) while slicing.
  double longestMainThreadStepMs = 0.0;
  std::string longestMarker;
  double longestFrameMs = 0.0;
};

class ModelCutter {
 public:
  // Instantiates the model as the root of the active scene and prepares it with the proxy.
  ModelCutter(engine::World& world, const engine::GltfAsset& asset, float maxEdgeLength);
  // Prepares a model that is already in the scene.
  ModelCutter(engine::World& world, engine::Node& modelRoot, float maxEdgeLength);

  // Checks that every slicer's SDF can be built (throws std::invalid_argument "Unknown volume
  // type ..." otherwise), then cuts. `progress` receives one line per slicer.
  ModelCutResult Cut(const CutData& cut, const std::function<void(const std::string&)>& progress = {});
  // Writes dir/piece-<index>.glb for each piece: the piece's slices as child nodes. The model's
  // images are written once, as dir/image-<n>.png or .jpg, and every piece refers to them.
  // The pieces' geometry is compressed with EXT_meshopt_compression or KHR_draco_mesh_compression
  // when asked.
  enum class Compression { None, Meshopt, Draco };
  void ExportPieces(const std::filesystem::path& dir, Compression compression = Compression::None) const;

  PuzzleTree& tree() { return *proxy_->puzzleTree; }
  engine::Node& modelRoot() { return *modelRoot_; }
  SliceableProxy& proxy() { return *proxy_; }

 private:
  SlicedPieceStats Stats(const PieceInfo& piece) const;
  engine::World& world_;
  engine::Node* modelRoot_;
  engine::Node* container_;
  SliceableProxy* proxy_;
};

// A cut of `slicers` slicers, each a small cluster of spheres and boxes, spread over the bounds
// of the model's meshes (in the model root's frame). Deterministic for a seed.
CutData GenerateCut(engine::Node& modelRoot, int slicers, uint32_t seed = 1);

// How many pieces the game makes of a model with a cut (cut exactly as the game cuts it, in a
// world of its own). The edge limit is the cut's own, else `modelMaxEdgeLength`.
size_t CountPieces(const engine::GltfAsset& asset, const CutData& cut, float modelMaxEdgeLength);

// A generated slicer can miss a model that does not fill its bounds (it then makes no piece).
// Cuts made by `generate` for the seeds from `seed` on are cut as the game cuts them until one
// makes a piece per slicer and one more (at most `attempts` seeds). Returns the first that does,
// else the one of most pieces; its pieceCount is the count it really makes.
CutData GenerateFullCut(const engine::GltfAsset& asset, uint32_t seed, int attempts, float modelMaxEdgeLength,
                        const std::function<CutData(uint32_t seed)>& generate);

// Cores less one of the cores this process may run on (the task pool's own default counts every
// core of the machine, which oversubscribes a process pinned to a few).
unsigned WorkerThreadsForThisProcess();

// The command line (see main.cpp); returns the exit status.
int SliceToolMain(int argc, char** argv);

}  // namespace gildrave
