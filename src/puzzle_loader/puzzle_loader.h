#pragma once
// PuzzleLoader: brings a puzzle into the world and takes it away again. It is a component of the
// game's main scene, disabled while no puzzle is loaded. The caller (the menus, a room guest, the
// cut editor, tests) sets the model and the cut (SetModelInfo, SetCutInfo),
// cuttingMode and multiplayerMode, and enables it: behind a fade to black it shows the model's
// environment (a built-in scene, or a scene from an environment bundle, made the active scene),
// loads the model (from its bundle, a built-in template or the scene's model template, in that
// order), instantiates the puzzle container in the active scene and sets up its sliceable proxy
// and piece manager; the caller then waits for Done. RequestPuzzleUnload unloads the environment
// scene, which takes every object of the puzzle with it, and disables the loader again.
//
// Everything runs inside frames: the load and the unload are routines of this component.
#include "content/model_info.h"
#include "platform/audio/audio_mixer.h"
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/engine/routine.h"
#include "multiplayer/multiplayer_mode.h"
#include "puzzle/view_layout.h"
#include "slicing/cut_info.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {
class Node;
}

namespace gildrave {

class AssetBundle;
class HandheldSlicer;
class MultiplayerPieceManager;
class PieceManager;
class ProfileDB;
class SliceableProxy;

class PuzzleLoader : public engine::Component {
 public:
  // ---- scene settings and the puzzle to load
  // Template holding the piece manager, the sliceable proxy, the piece container and the
  // handheld slicer.
  std::string PuzzleContainerTemplate = "PuzzleContainer";
  std::string modelId;            // also the model bundle's id
  std::string modelResourcePath;  // a model template built into the application
  std::string modelBundleURL;     // the model's bundle for this platform
  std::string modelObject;        // a model template of the scene, used when both above are empty
  engine::Ref<engine::Node> baseEnvironment;  // shown while no puzzle is loaded
  std::string environmentId;        // an environment bundle's id, also the name of its scene
  std::string environmentBundleURL;
  // The game's mixer: audio sources of environments from bundles are routed into it.
  engine::AudioMixerPtr audioMixer;
  std::string environmentName;  // a built-in environment scene, used when environmentId is empty
  std::string cutId;            // names the saved game; recorded in the profile
  std::string cutDataPath;
  float maxEdgeLength = 0.1f;   // metres
  bool cuttingMode = false;     // load for the cut editor instead of a puzzle
  float pieceSpacing = 0.5f;    // metres
  int32_t piecesPerColumn = 3;
  bool randomizeInitialRotation = true;
  // Handed to the piece manager (the desktop mode's settings; see PieceManager).
  bool randomRotationAboutVerticalOnly = false;
  float snapAngleDegrees = 0.f;
  std::optional<LayoutView> layoutView;
  bool enableGameSaving = true;
  // The player profile, a data asset shared with the menus (none: nothing is recorded).
  std::shared_ptr<ProfileDB> profileDB;
  MultiplayerMode multiplayerMode = MultiplayerMode::None;
  // Shares the pieces with the room; on the networking client's object (none: a game without
  // rooms).
  engine::Ref<MultiplayerPieceManager> multiplayerPieceManager;
  engine::Ref<engine::Node> cameraRig;
  std::vector<engine::Ref<engine::Node>> spawnPoints;  // where players of a room stand

  // ---- callers
  // Takes the model's edge length (the default 0.1 m when it gives none), environment, id,
  // resource path and bundle URL for this platform.
  void SetModelInfo(const ModelInfo& modelInfo);
  // Takes the cut's id and file (none clears both and changes nothing else); a cut edge length
  // above 0 overrides the model's; spacing and pieces per column come from the cut.
  void SetCutInfo(const CutInfo* cutInfo);
  void SetCutInfo(const CutInfo& cutInfo) { SetCutInfo(&cutInfo); }
  // Starts the unload unless a load or unload is in progress.
  void RequestPuzzleUnload();
  // A piece manager exists and is Done.
  bool Done() const;
  // A load or unload is in progress.
  bool busy() const { return busy_; }
  // The failure that ended the last load, or that keeps its puzzle from ever being Done (a cut
  // that cannot be read or cut); empty when it succeeded (or none ran yet).
  std::string loadError() const;

  // The folder of saved games: "Gildrave"/"saves" in the persistent data folder.
  std::filesystem::path saveDir() const;
  // The saved-game file of `cutId` (moving a save of an earlier version, named after the cut
  // file, to it). Empty, with a logged error, when the cut id is not a plain file name: an id
  // from a catalogue never reaches a file outside the saves folder.
  std::filesystem::path GetSaveFilePath();

  // Routes every loaded audio source that plays into another mixer to the game mixer's group of
  // the same name (nothing without a game mixer).
  void FixAudioMixerOnAudioSources();

  // What the last load made (empty once unloaded).
  PieceManager* pieceManager() const { return pieceManager_.get(); }
  SliceableProxy* sliceableProxy() const { return sliceableProxy_.get(); }
  engine::Node* model() const { return model_.get(); }
  engine::Node* puzzleContainer() const { return container_.get(); }
  // The container's cut editor tool (none when its template has none).
  HandheldSlicer* handheldSlicer() const { return handheldSlicer_.get(); }

  void OnEnable() override;

 private:
  engine::Routine LoadInTheDark();
  engine::Routine SetupEnvironment();
  engine::Routine LoadEnvironmentFromBundle(std::shared_ptr<AssetBundle> bundle);
  engine::Routine LoadModel();
  engine::Routine InstantiateModelFromBundle(std::shared_ptr<AssetBundle> bundle);
  engine::Routine LoadPuzzle();
  engine::Routine LoadModelForCutting();
  engine::Routine UnloadPuzzle();
  engine::Routine UnloadInTheDark();
  void SetupProxy();
  void PlaceAtSpawnPoint();
  void OnPuzzleCompleted(PieceManager* pieceManager, float timeTaken);

  engine::Ref<SliceableProxy> sliceableProxy_;
  engine::Ref<PieceManager> pieceManager_;
  engine::Ref<engine::Node> model_;
  engine::Ref<HandheldSlicer> handheldSlicer_;
  engine::Ref<engine::Node> container_;
  engine::Subscription completed_;
  std::string loadError_;
  bool busy_ = false;
  uint64_t generation_ = 0;  // counts enablings: an unload finishing late leaves a new load alone
};

}  // namespace gildrave
