#pragma once
// PieceManager: turns a model and a cut into a playable set of pieces and then watches over the
// running puzzle. It reads the cut file, cuts the model slicer by slicer through the slicing
// pipeline while frames keep rendering, gives every piece a record and a piece object, lays the
// pieces out around the player, restores the saved game and starts the autosave, makes the
// pieces snappable, keeps the play clock, shows how many loose groups are left and announces
// completion. In the cutting mode it cuts nothing by itself: the handheld slicer calls Slice and
// Undo. The node that carries it is the frame in which the cut's volumes are given.
//
// Sections: piece_manager.cpp (start-up, cutting, layout, clock, undo), piece_manager_save.cpp
// (saved games), piece_skinning.cpp (drawing all slices of a part as one skinned mesh).
#include "store/json_record.h"
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/engine/generator.h"
#include "platform/engine/routine.h"
#include "platform/render_data/material.h"
#include "puzzle_core/puzzle_tree.h"
#include "puzzle/view_layout.h"
#include "slicing/cut_data.h"
#include "slicing/sdf.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {
class Label;
class Node;
}  // namespace engine

namespace gildrave {

class PuzzlePiece;
class SliceableProxy;

class PieceManager : public engine::Component {
 public:
  // The saved-game file's record.
  struct SaveJson {
    std::vector<PieceInfo> pieceInfos;
    float timeTaken = 0.f;
    void Fields(FieldVisitor& v);
  };

  // ---- template and loader settings
  engine::Ref<engine::Node> PieceContainer;
  std::string PieceTemplate;  // template name of one piece
  std::string cutDataPath;    // empty in the cutting mode
  std::string saveFilePath;   // empty when the game is not saved
  float interval = 0.f;       // pause before the first slicer and after every slicer
  bool createSnappablePieces = true;
  bool enableEndAnimation = false;
  bool layoutPieces = true;
  float pieceSpacing = 0.5f;
  int32_t piecesPerColumn = 3;
  float layoutRadius = 1.f;
  bool randomizeInitialRotation = true;
  // The random rotation of the layout turns only about the vertical (the desktop mode, where
  // turning a piece about every axis by mouse and keys is slow).
  bool randomRotationAboutVerticalOnly = false;
  // Above 0: the pieces' snap angle instead of the piece template's.
  float snapAngleDegrees = 0.f;
  // Set (the desktop mode): the pieces are laid out to be seen from this view (given in the
  // camera rig's tracking space), each apart from every other and from wherever a group of them
  // may grow, instead of on the circle of pieceSpacing, piecesPerColumn and layoutRadius.
  std::optional<LayoutView> layoutView;
  engine::Ref<engine::Label> pieceCountDisplay;
  bool enableSkinning = false;
  bool backgroundSlicing = false;

  // The pieces are cut, laid out, restored and ready to play.
  bool Done() const { return done_; }
  // The cut could not be read or its slicing ended with an error: Done will never come.
  bool Failed() const { return failed_; }
  // Raised when the last two loose groups have been joined, with the play time in seconds.
  engine::Event<PieceManager*, float> PuzzleCompleted;

  // The tree of the sliceable proxy, once the proxy is ready; none before and once it has gone.
  PuzzleTree* puzzleTree() const { return puzzleTree_.get(); }
  const std::optional<CutData>& cutData() const { return cutData_; }
  float timeTaken() const { return timeTaken_; }
  float playStartTime() const { return playStartTime_; }

  // Cuts one slicer (of world points), writes the uncut meshes back at once and creates the piece
  // at once. Items are none while nothing is ready yet.
  engine::Generator<PieceInfo*> Slice(SDF sdf, std::string slicerName);
  // Takes the last piece back (cut editor). Throws std::logic_error when there are none.
  void Undo();
  bool IsFullySliced() const;
  // None when the tree is not available yet or the index is past the end; a negative index is
  // an out-of-range error.
  PieceInfo* GetPieceInfoByIndex(int pieceIndex) const;
  // The root of the group the piece belongs to (following parentIndex links).
  PieceInfo* ResolveRootPiece(int pieceIndex) const;

  // ---- piece skinning
  void MakeSkinned(SliceableProxy& proxy);
  void MakeSkinned(ModelPuzzleNode& node);
  // The same as MakeSkinned(proxy) with the merged meshes built on the workers.
  engine::Routine MakeSkinnedOnWorkers();
  engine::MaterialPtr MapToSkinnedMaterial(const engine::MaterialPtr& mat);

  // ---- saved games
  void LoadSave();
  engine::Routine AutoSave(PuzzleTree& tree, std::filesystem::path saveFile);
  void Save(PuzzleTree& tree, const std::filesystem::path& saveFile);
  // Saves the changes since the last save (deletes the save once the puzzle is complete).
  void SavePending(PuzzleTree& tree, const std::filesystem::path& saveFile);
  // The completion could not be kept elsewhere (the player's profile could not be written): the
  // saved game is written complete rather than deleted, so that opening the puzzle again
  // completes it again.
  void KeepSavedGameAfterCompletion() { keepSaveAfterCompletion_ = true; }

  void Start() override;
  void OnDisable() override;
  void LateUpdate() override;

 private:
  bool keepSaveAfterCompletion_ = false;
  void LoadCutData();
  bool EnsurePuzzleTree();
  engine::Routine StartSlicing();
  // StartSlicing, remembering that it failed (the failure still reaches the scheduler's log).
  engine::Routine SliceOrFail();
  engine::Generator<PieceInfo*> Slice(SDF sdf, std::string slicerName, bool updatePositiveMesh,
                                      bool createPiece);
  engine::Generator<PieceInfo*> FinalSlice();
  // One step of a slicing sequence, timed under a profiling marker (one main-thread step).
  bool StepMarked(engine::Generator<PieceInfo*>& steps, const char* marker);
  engine::Vec3 FindPieceCenter(const std::vector<SlicePuzzleNode*>& slices) const;
  PuzzlePiece* CreatePiece(PieceInfo& record);
  void LayoutPieces();
  void LayoutPiece(PieceInfo& record);
  void LayoutPiecesInView(const LayoutView& view);
  // The piece's random turn of the layout, if it is turned.
  void TurnAtRandom(PuzzlePiece& piece);
  void MakePiecesSnappable();
  void AttachSkinnedMesh(ModelPuzzleNode& node, engine::MeshPtr mesh);
  void AddPieceMatricesUpdater();
  void DestroySliceableObjects();
  // Drops every part's cutter and uncut mesh (the initial cutting is over; nothing undoes).
  void ReleaseCutters();
  void PrintOriginalStats();
  void PrintSlicedStats();
  void PrintPieceStats(const PieceInfo& record);
  void OnPieceSnapped(PuzzlePiece* piece);
  void OnPuzzleCompleted();

  std::optional<CutData> cutData_;
  engine::Ref<SliceableProxy> sliceableProxy_;
  engine::Ref<PuzzleTree> puzzleTree_;  // the proxy's
  // The count on display, counted again only after a change of the scenes' structure (a snap,
  // a piece made or gone) or of the records.
  std::string countText_;
  uint64_t countedAt_ = ~0ull;
  size_t countedRecords_ = 0;
  const PuzzleTree* countedTree_ = nullptr;
  float playStartTime_ = 0.f;
  float timeTaken_ = 0.f;
  bool done_ = false;
  bool failed_ = false;
  bool sliceInFlight_ = false;
  std::map<engine::MaterialPtr, engine::MaterialPtr> skinnedMaterials_;
  std::vector<engine::Subscription> pieceSubscriptions_;  // each piece's Snapped
  engine::Subscription pauseSave_;                         // saves when the application pauses
  std::filesystem::path autoSaveFile_;                     // set once the autosave runs
  bool saveFailing_ = false;
};

// Keeps one matrix per piece (its model-root anchor) in the global shader array
// "_GildravePieceMatrices", which the skinning shaders use to place each piece's vertices. The
// array is handed over again in a frame in which an anchor moved (or became another node).
class PieceMatricesUpdater : public engine::Component {
 public:
  static constexpr int GILDRAVE_MAX_PIECE_COUNT = 200;
  std::vector<engine::Ref<engine::Node>> bones;  // bone i: the anchor of the piece with index i

  const std::vector<engine::Mat4>& matrices() const { return matrices_; }
  void OnEnable() override;
  void LateUpdate() override;

 private:
  std::vector<engine::Mat4> matrices_;
  // What each matrix was taken from: the node and its pose version.
  std::vector<std::pair<const engine::Node*, uint64_t>> taken_;
};

}  // namespace gildrave
