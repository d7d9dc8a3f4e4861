#pragma once
// The puzzle container and a headless puzzle. RegisterPuzzleTemplates adds what the puzzle
// container template holds (piece manager, sliceable proxy, piece container, count display, the
// cutting mode's handheld slicer, disabled) and
// the piece template (puzzle piece, grabbable, audio source, kinematic body). HeadlessPuzzle
// builds a world without headset or window, loads a glTF model, instantiates the container and
// sets it up as the puzzle loader does: the model and the piece manager 100 metres below the
// origin, the pieces laid out around the player at the origin. Tests, tools and benchmarks use it.
#include "platform/engine/world.h"
#include "slicing/cut_data.h"
#include "slicing/cut_generator.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace gildrave {

class PieceManager;
class SliceableProxy;

inline constexpr const char* kPuzzleContainerTemplate = "PuzzleContainer";
inline constexpr const char* kPuzzlePieceTemplate = "PuzzlePiece";

void RegisterPuzzleTemplates(engine::World& world);

// What a puzzle needs of a world: the renderer, physics, the VR runtime, tweens, audio, the
// puzzle templates and a main camera. Call it before the world steps.
void AddPuzzleServices(engine::World& world);

// What the puzzle loader sets on the container for one puzzle.
struct PuzzleSettings {
  std::string cutDataPath;   // a cut file, or "{Resources}/..."; empty: cutting mode
  std::string saveFilePath;  // empty: not saved
  float maxEdgeLength = 0.1f;
  bool backgroundSlicing = true;
  bool enableSkinning = false;
  bool enableEndAnimation = true;
  bool layoutPieces = true;
  bool randomizeInitialRotation = true;
  float pieceSpacing = 0.5f;
  int piecesPerColumn = 3;
};

// A puzzle container set up for a model: instantiated, with the model and the piece manager 100
// metres below the origin, the proxy and the piece manager enabled (cutting begins with the next
// frames). Its objects live in the active scene; a session kept across frames finds them empty
// once they are destroyed.
struct PuzzleSession {
  engine::Ref<engine::Node> container;
  engine::Ref<engine::Node> pieceContainer;
  engine::Ref<engine::Node> model;
  engine::Ref<PieceManager> pieceManager;
  engine::Ref<SliceableProxy> proxy;

  static PuzzleSession Start(engine::World& world, engine::Node& model, const PuzzleSettings& settings);
};

// A world of its own that plays one puzzle without headset or window.
class HeadlessPuzzle {
 public:
  struct Options : PuzzleSettings {
    std::filesystem::path model;  // a .glb or .gltf file
    // Builds the model instead of loading `model` (procedural models of tests and benchmarks).
    std::function<engine::Node*(engine::World&)> buildModel;
    uint64_t seed = 1;
    unsigned workerThreads = 0;        // 0: cores less one
    std::filesystem::path dataFolder;  // the persistent data folder (default: the platform's)
    bool console = false;              // print the log on the console
    bool verbose = false;              // and its information lines
  };

  // Loads the model (throws engine::GltfError for a missing or invalid file) and starts the
  // puzzle session.
  explicit HeadlessPuzzle(Options options);
  ~HeadlessPuzzle();

  engine::World& world() { return *world_; }
  PieceManager& pieceManager() { return *session_.pieceManager; }
  SliceableProxy& proxy() { return *session_.proxy; }
  engine::Node& container() { return *session_.container; }
  engine::Node& pieceContainer() { return *session_.pieceContainer; }
  engine::Node& model() { return *session_.model; }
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
  PuzzleSession session_;
  engine::Subscription completion_;
  int completions_ = 0;
  float lastTimeTaken_ = 0.f;
};

}  // namespace gildrave
