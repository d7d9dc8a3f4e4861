#pragma once
// The puzzle container and a headless puzzle. RegisterPuzzleTemplates adds what the puzzle
// container template holds (piece manager, sliceable proxy, piece container, count display) and
// the piece template (puzzle piece, grabbable, audio source, kinematic body). HeadlessPuzzle
// builds a world without headset or window, loads a glTF model, instantiates the container and
// sets it up as the puzzle loader does: the model and the piece manager 100 metres below the
// origin, the pieces laid out around the player at the origin. Tests, tools and benchmarks use it.
#include "platform/engine/world.h"
#include "slicing/cut_data.h"

#include <filesystem>
#include <memory>
#include <string>

namespace gildrave {

class PieceManager;
class SliceableProxy;

inline constexpr const char* kPuzzleContainerTemplate = "PuzzleContainer";
inline constexpr const char* kPuzzlePieceTemplate = "PuzzlePiece";

void RegisterPuzzleTemplates(engine::World& world);

class HeadlessPuzzle {
 public:
  struct Options {
    std::filesystem::path model;  // a .glb or .gltf file
    std::string cutDataPath;      // a cut file, or "{Resources}/..."; empty: cutting mode
    std::string saveFilePath;     // empty: not saved
    float maxEdgeLength = 0.1f;
    bool backgroundSlicing = true;
    bool enableSkinning = false;
    bool enableEndAnimation = true;
    bool layoutPieces = true;
    bool randomizeInitialRotation = true;
    float pieceSpacing = 0.5f;
    int piecesPerColumn = 3;
    uint64_t seed = 1;
    unsigned workerThreads = 0;  // 0: cores less one
    std::filesystem::path dataFolder;  // the persistent data folder (default: the platform's)
    bool console = false;              // print the log on the console
    bool verbose = false;              // and its information lines
  };

  // Loads the model (throws engine::GltfError for a missing or invalid file) and enables the
  // proxy and the piece manager; cutting begins with the next frames.
  explicit HeadlessPuzzle(Options options);
  ~HeadlessPuzzle();

  engine::World& world() { return *world_; }
  PieceManager& pieceManager() { return *pieceManager_; }
  SliceableProxy& proxy() { return *proxy_; }
  engine::Node& container() { return *container_; }
  engine::Node& pieceContainer() { return *pieceContainer_; }
  engine::Node& model() { return *model_; }
  const Options& options() const { return options_; }

  // Steps 90 Hz frames until the piece manager is Done, at most maxFrames frames and maxSeconds
  // of wall-clock time; returns whether it is done.
  bool StepUntilDone(int maxFrames = 100000000, double maxSeconds = 120.0);

  // How often PuzzleCompleted was raised, and the play time it reported last.
  int completions() const { return completions_; }
  float lastTimeTaken() const { return lastTimeTaken_; }

 private:
  Options options_;
  std::unique_ptr<engine::World> world_;
  engine::Node* container_ = nullptr;
  engine::Node* pieceContainer_ = nullptr;
  engine::Node* model_ = nullptr;
  PieceManager* pieceManager_ = nullptr;
  SliceableProxy* proxy_ = nullptr;
  int completions_ = 0;
  float lastTimeTaken_ = 0.f;
};

// The bounds of every mesh under `modelRoot`, in the frame of `frame` (static and skinned).
engine::Bounds ModelBounds(const engine::Node& modelRoot, const engine::Node& frame);

// A cut of `slicers` slicers: clusters of one to three spheres and boxes spread over `bounds`
// (given in the frame of the cut's volumes), the same for the same seed.
CutData GenerateCut(const engine::Bounds& bounds, int slicers, uint64_t seed, const std::string& id);

}  // namespace gildrave
