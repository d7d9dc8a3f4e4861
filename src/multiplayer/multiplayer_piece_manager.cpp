#include "multiplayer/multiplayer_piece_manager.h"

#include "multiplayer/puzzle_piece_synchronizer.h"
#include "multiplayer/room_parents.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/net/realtime_view.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"

namespace gildrave {

void MultiplayerPieceManager::OnEnable() {
  world().log().Info("[MultiplayerPieceManager] Enabling, multiplayerMode = {0}", ToString(multiplayerMode));
  if (!_realtime) _realtime = node().GetComponent<engine::Realtime>();
  created_ = false;
  if (multiplayerMode == MultiplayerMode::Host) {
    creation_ = StartRoutine(CreateSynchronizers());
    if (engine::Realtime* r = _realtime.get())
      joined_ = r->client().connectedToRoom.Subscribe([this] { OnRoomJoinedAgain(); });
  }
}

void MultiplayerPieceManager::OnRoomJoinedAgain() {
  if (!created_ || !_realtime) return;  // the first creation is still to come
  synchronizers.clear();
  for (PuzzlePieceSynchronizer* s : world().FindAll<PuzzlePieceSynchronizer>())
    if (!s->node().IsDestroying()) synchronizers.emplace_back(&s->node());
  if (!synchronizers.empty()) {
    world().log().Info("[MultiplayerPieceManager] Back in the room: {0} PuzzlePieceSynchronizers kept", synchronizers.size());
    return;
  }
  world().log().Info("[MultiplayerPieceManager] Back in a fresh room: creating the PuzzlePieceSynchronizers again");
  if (creation_) StopRoutine(creation_);
  created_ = false;
  creation_ = StartRoutine(CreateSynchronizers());
}

void MultiplayerPieceManager::OnDisable() {
  engine::Realtime* realtime = _realtime.get();
  for (auto& ref : synchronizers) {
    engine::Node* n = ref.get();
    if (!n || n->IsDestroying()) continue;
    try {
      if (!realtime) throw std::logic_error("no room client");
      realtime->client().Destroy(n);
    } catch (const std::exception& e) {
      world().log().Error("[MultiplayerPieceManager] Failed to destroy PuzzlePieceSynchronizer: {0}", e.what());
    }
  }
  synchronizers.clear();
  joined_.Reset();
  if (creation_) StopRoutine(creation_);
  creation_ = 0;
  created_ = false;
}

bool MultiplayerPieceManager::RoomJoins(int32_t a, int32_t b) {
  PieceManager* pm = pieceManager.get();
  PuzzleTree* tree = pm ? pm->puzzleTree() : nullptr;
  if (!tree) return false;
  const int64_t frame = world().time().frameCount;
  if (frame != roomGroupsFrame_) {
    // Each synchroniser's parentIndex joins two pieces (two clients may have joined a pair each
    // way at once, so the table is taken as joins, not as a tree).
    roomGroupsFrame_ = frame;
    roomGroups_.resize(tree->pieceInfos.size());
    for (size_t i = 0; i < roomGroups_.size(); ++i) roomGroups_[i] = static_cast<int32_t>(i);
    for (PuzzlePieceSynchronizer* s : world().FindAll<PuzzlePieceSynchronizer>())
      if (PieceNameModel* m = s->model()) {
        const int32_t x = RoomGroup(m->pieceIndex()), y = RoomGroup(m->parentIndex());
        if (x >= 0 && y >= 0) roomGroups_[x] = y;
      }
  }
  const int32_t x = RoomGroup(a), y = RoomGroup(b);
  return x >= 0 && x == y;
}

int32_t MultiplayerPieceManager::RoomGroup(int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= roomGroups_.size()) return -1;
  while (roomGroups_[i] != i) i = roomGroups_[i] = roomGroups_[roomGroups_[i]];
  return i;
}

namespace {
// The root of every piece of a parent table (-1 for a piece whose links run in a cycle).
std::vector<int32_t> RootsOf(const std::vector<int32_t>& parents) {
  const size_t n = parents.size();
  std::vector<int32_t> roots(n, -2);  // -2: not yet known
  std::vector<int32_t> walk;
  for (size_t start = 0; start < n; ++start) {
    walk.clear();
    int32_t i = static_cast<int32_t>(start), root = -1;
    while (walk.size() <= n) {
      if (roots[static_cast<size_t>(i)] != -2) {
        root = roots[static_cast<size_t>(i)];
        break;
      }
      walk.push_back(i);
      const int32_t p = parents[static_cast<size_t>(i)];
      if (p < 0 || static_cast<size_t>(p) >= n) {
        root = i;
        break;
      }
      i = p;
    }
    for (int32_t j : walk) roots[static_cast<size_t>(j)] = root;
  }
  return roots;
}
}  // namespace

void MultiplayerPieceManager::LateUpdate() {
  if (multiplayerMode == MultiplayerMode::None) return;
  PieceManager* pm = pieceManager.get();
  PuzzleTree* tree = pm && pm->Done() ? pm->puzzleTree() : nullptr;
  engine::Realtime* realtime = _realtime.get();
  if (!tree || !realtime || !realtime->connected()) return;
  // The room's table, once every piece has its synchroniser bound here.
  const size_t n = tree->pieceInfos.size();
  std::vector<int32_t> room(n, -1);
  std::vector<PuzzlePieceSynchronizer*> synchronizerOf(n, nullptr);
  size_t bound = 0;
  for (PuzzlePieceSynchronizer* s : world().FindAll<PuzzlePieceSynchronizer>()) {
    PieceNameModel* m = s->model();
    if (!m || !s->pieceWasFound || s->node().IsDestroying()) continue;
    const int32_t i = m->pieceIndex();
    if (i < 0 || static_cast<size_t>(i) >= n || synchronizerOf[static_cast<size_t>(i)]) continue;
    synchronizerOf[static_cast<size_t>(i)] = s;
    room[static_cast<size_t>(i)] = m->parentIndex();
    ++bound;
  }
  if (bound == n) ApplySharedParents(*pm, room, synchronizerOf);
}

void MultiplayerPieceManager::ApplySharedParents(PieceManager& pm, const std::vector<int32_t>& room,
                                                 const std::vector<PuzzlePieceSynchronizer*>& synchronizerOf) {
  PuzzleTree& tree = *pm.puzzleTree();
  const std::vector<int32_t> shared = SharedParentTable(room);
  const size_t n = shared.size();
  std::vector<int32_t> local(n);
  for (size_t i = 0; i < n; ++i) local[i] = tree.pieceInfos[i]->parentIndex;
  const std::vector<int32_t> localRoot = RootsOf(local), sharedRoot = RootsOf(shared);
  // A local group matches the room's when all its pieces have one shared root and that root has
  // as many pieces. Groups that differ (joins on their way) are left to the snaps.
  constexpr int32_t kNone = -2, kMixed = -1;
  std::vector<int32_t> sharedOfLocal(n, kNone);
  std::vector<size_t> localCount(n, 0), sharedCount(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (localRoot[i] < 0 || sharedRoot[i] < 0) return;  // a cycle here: not a table to follow
    ++localCount[static_cast<size_t>(localRoot[i])];
    ++sharedCount[static_cast<size_t>(sharedRoot[i])];
    int32_t& s = sharedOfLocal[static_cast<size_t>(localRoot[i])];
    s = s == kNone || s == sharedRoot[i] ? sharedRoot[i] : kMixed;
  }
  std::vector<bool> follows(n, false);  // by local root
  for (size_t i = 0; i < n; ++i) {
    // The root of a ring of joins made at once keeps its model's parent in the room (it joins
    // nothing new). Once this piece is joined to more here, that parent is the one to publish
    // (a piece without a parent in the room publishes its join itself).
    const auto r = static_cast<size_t>(localRoot[i]);
    if (shared[i] >= 0 || room[i] < 0 || sharedOfLocal[r] != kMixed || sharedRoot[r] == static_cast<int32_t>(i)) continue;
    PieceNameModel* m = synchronizerOf[i] ? synchronizerOf[i]->model() : nullptr;
    if (!m) continue;
    const int32_t into = local[i] >= 0 && sharedRoot[static_cast<size_t>(local[i])] != static_cast<int32_t>(i)
                             ? local[i]
                             : static_cast<int32_t>(r);
    if (!m->isOwnedLocally()) {
      m->RequestOwnership();
    } else if (m->parentIndex() != into) {
      world().log().Info("[MultiplayerPieceManager] Piece {0} was snapped, setting model.parentIndex to {1}", i, into);
      m->SetParentIndex(into);
    }
  }
  for (size_t r = 0; r < n; ++r) {
    const int32_t s = sharedOfLocal[r];
    if (localRoot[r] != static_cast<int32_t>(r) || s < 0 || sharedCount[static_cast<size_t>(s)] != localCount[r]) continue;
    if (s != static_cast<int32_t>(r)) {
      // Two clients joined these groups at once, one each way: the group's root is the room's.
      PuzzlePiece* oldRoot = tree.pieceInfos[r]->puzzlePiece.get();
      PuzzlePiece* newRoot = tree.pieceInfos[static_cast<size_t>(s)]->puzzlePiece.get();
      if (!oldRoot || !newRoot || !newRoot->TakeGroupOver(*oldRoot)) continue;
      world().log().Info("[MultiplayerPieceManager] Piece {0} is the root of its group, as in the room", newRoot->node().name);
      // The new root's synchroniser carries the group's pose from now on (a finished puzzle stays
      // where its final animation took it).
      if (PuzzlePieceSynchronizer* sync = synchronizerOf[static_cast<size_t>(s)]; sync && !tree.IsComplete())
        sync->FollowRoomPose();
    }
    follows[r] = true;
  }
  for (size_t i = 0; i < n; ++i) {
    PieceInfo& info = *tree.pieceInfos[i];
    if (!follows[static_cast<size_t>(localRoot[i])] || info.parentIndex == shared[i]) continue;
    info.parentIndex = shared[i];
    info.isDirty = true;
  }
}

engine::Routine MultiplayerPieceManager::CreateSynchronizers() {
  world().log().Info("[MultiplayerPieceManager] Waiting for connection and puzzle ready");
  co_await engine::WaitUntil{[this] {
    engine::Realtime* r = _realtime.get();
    PieceManager* pm = pieceManager.get();
    return r && r->connected() && pm && pm->Done();
  }};
  engine::RoomClient& client = _realtime->client();
  // The room's synchronisers are its host's to make; a guest's puzzle follows them.
  if (!client.isRoomHost()) {
    world().log().Warning("[MultiplayerPieceManager] Not the room's host: no PuzzlePieceSynchronizers created");
    co_return;
  }
  world().log().Info("[MultiplayerPieceManager] Creating PuzzlePieceSynchronizers");
  PuzzleTree* tree = pieceManager->puzzleTree();
  if (!tree) co_return;
  for (auto& info : tree->pieceInfos) {
    // The host's object: its view stays ours, its models are taken over by whoever grabs the
    // piece; the model is ours until then.
    engine::InstantiateOptions options;
    options.hostObject = true;
    engine::Node* n = client.Instantiate(_PuzzlePieceSynchronizer, options);
    synchronizers.emplace_back(n);
    // The object starts where the piece is: its creation carries that pose, so a guest that is
    // ready first never sees the piece at the synchroniser's origin.
    if (PuzzlePiece* piece = info->puzzlePiece.get()) n->SetPose(piece->node().position(), piece->node().rotation());
    if (auto* sync = n->GetComponent<PuzzlePieceSynchronizer>()) {
      sync->RequestOwnership();
      sync->SetPieceIndex(info->index);
      // Made again in a fresh room: the snaps so far travel with the creation.
      if (info->parentIndex >= 0 && sync->model()) sync->model()->SetParentIndex(info->parentIndex);
    }
  }
  created_ = true;
}

}  // namespace gildrave
