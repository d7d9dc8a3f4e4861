#include "puzzle_core/object_slicing.h"

#include "platform/engine/world.h"
#include "platform/log/log.h"
#include "platform/physics/physics_world.h"
#include "platform/render/components.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace gildrave {

using engine::Node;
using engine::ProfileScope;

const std::string ObjectSlicing::createSliceTasksMarker = "ObjectSlicing.CreateSliceTasks";
const std::string ObjectSlicing::waitForTaskMarker = "ObjectSlicing.WaitForTask";
const std::string ObjectSlicing::createSliceMarker = "ObjectSlicing.CreateSlice";
const std::string ObjectSlicing::createSliceObjectMarker = "ObjectSlicing.CreateSliceObject";
const std::string ObjectSlicing::setupMeshColliderMarker = "ObjectSlicing.SetupMeshCollider";
const std::string ObjectSlicing::setupMeshFilterMarker = "ObjectSlicing.SetupMeshFilter";

namespace {

// Work items run on the task pool. Each stores its result in its own slot and then marks it
// done, so that the main thread can take results as they complete (blocking) or all at once
// (polling once per frame). Polling takes no lock: a worker preempted while it reports never
// holds up the frame. A slot is written by its worker only, and read by the main thread only
// after its done flag (release and acquire).
template <typename T>
class WorkSet {
 public:
  struct Slot {
    std::optional<T> value;
    std::exception_ptr error;
    uint32_t ticket = 0;  // its place in the order of completion
    std::atomic<uint32_t> done{0};
  };
  struct State {
    std::vector<std::unique_ptr<Slot>> slots;  // the vector itself only on the main thread
    std::atomic<uint32_t> finished{0};
    std::atomic<uint32_t> tickets{0};
  };

  explicit WorkSet(engine::TaskPool& pool) : pool_(pool), state_(std::make_shared<State>()) {}
  // Items still running use the model parts' cutters: when the slicing is abandoned (the puzzle
  // is unloaded mid-cut), wait for them before the parts can go.
  ~WorkSet() {
    if (!state_) return;
    for (uint32_t f; (f = state_->finished.load(std::memory_order_acquire)) != count_;) state_->finished.wait(f);
  }
  WorkSet(WorkSet&& o) noexcept
      : pool_(o.pool_), state_(std::move(o.state_)), count_(std::exchange(o.count_, 0)), waited_(std::move(o.waited_)) {}
  WorkSet& operator=(WorkSet&&) = delete;

  template <typename F>
  void Start(F fn) {
    ++count_;
    state_->slots.push_back(std::make_unique<Slot>());
    waited_.push_back(false);
    pool_.Submit([state = state_, slot = state_->slots.back().get(), fn = std::move(fn)]() mutable {
      try {
        slot->value.emplace(fn());
      } catch (...) {
        slot->error = std::current_exception();
      }
      slot->ticket = state->tickets.fetch_add(1);
      slot->done.store(1, std::memory_order_release);
      state->finished.fetch_add(1);  // sequentially consistent, before the notification
      state->finished.notify_all();
    });
  }

  size_t size() const { return count_; }
  bool AllComplete() const { return state_->finished.load(std::memory_order_acquire) == count_; }
  // The result of one item that has completed (rethrowing its failure).
  T Take(size_t slot) {
    Slot& s = *state_->slots[slot];
    if (!s.done.load(std::memory_order_acquire)) throw std::logic_error("WorkSet::Take: the item has not completed");
    if (s.error) std::rethrow_exception(s.error);
    return std::move(*s.value);
  }
  // Blocks until some item not yet returned by this has completed; its slot, the earliest to
  // complete first.
  size_t WaitAny() {
    for (;;) {
      const uint32_t finished = state_->finished.load(std::memory_order_acquire);
      size_t first = count_;
      for (size_t i = 0; i < count_; ++i)
        if (!waited_[i] && state_->slots[i]->done.load(std::memory_order_acquire) &&
            (first == count_ || state_->slots[i]->ticket < state_->slots[first]->ticket))
          first = i;
      if (first < count_) {
        waited_[first] = true;
        return first;
      }
      state_->finished.wait(finished);
    }
  }

 private:
  engine::TaskPool& pool_;
  std::shared_ptr<State> state_;
  uint32_t count_ = 0;
  std::vector<bool> waited_;  // the slots WaitAny has returned
};

struct SliceWork {
  ModelPuzzleNode* node;
  SliceResult result;
  // The inside part as a new engine mesh that nobody else holds yet (filled on the worker).
  engine::MeshPtr negative;
};

WorkSet<SliceWork> CreateSliceTasks(PuzzleTree& puzzleTree, const SDF& sdf, engine::World& world) {
  ProfileScope marker(world.profiler(), ObjectSlicing::createSliceTasksMarker);
  WorkSet<SliceWork> tasks(world.tasks());
  // The workers start when all are handed out.
  engine::TaskPool::Batch batch(world.tasks());
  auto walk = puzzleTree.WalkTree();
  while (walk.Next()) {
    auto* node = dynamic_cast<ModelPuzzleNode*>(walk.Current());
    if (!node || !node->sliceable) continue;
    Node* frame = node->sliceableObject.get();
    if (!frame || !node->meshCutter)
      throw std::logic_error("model part " + node->name + " is sliceable but has no proxy object or cutter");
    // The SDF in the proxy part's frame, built here on the main thread (it reads scene matrices).
    SDF localSdf = SDFExtensions::InverseTransform(sdf, *frame);
    MeshCutter* cutter = node->meshCutter.get();
    // A large part is cut on every free core (a worker cutting a small part cuts it alone). The
    // ranges cost about half as much again as one pass: with fewer than four workers that does
    // not pay, and the part is cut in one pass.
    if (!cutter->parallelFor && world.tasks().threadCount() >= 4)
      cutter->parallelFor = [&pool = world.tasks()](size_t count, const std::function<void(size_t)>& job) {
        pool.ParallelFor(count, job);
      };
    tasks.Start([node, cutter, localSdf = std::move(localSdf)] {
      SliceWork work{node, cutter->SliceMesh(localSdf), nullptr};
      if (work.result != SliceResult::AllPositive) {
        work.negative = std::make_shared<engine::Mesh>();
        cutter->NegativeMeshData()->ToMesh(*work.negative);
      }
      return work;
    });
  }
  return tasks;
}

// Takes the results as they complete, blocking the main thread (under the wait marker).
template <typename T>
engine::Generator<T> ResultsAsCompleted(WorkSet<T>& tasks, engine::Profiler& profiler) {
  // The size is read once at the start, so all items must have been started before the first
  // result is asked for.
  for (size_t left = tasks.size(); left > 0; --left) {
    size_t slot;
    {
      ProfileScope marker(profiler, ObjectSlicing::waitForTaskMarker);
      slot = tasks.WaitAny();
    }
    // The result is handed out after the wait marker has closed, so the caller's own work isn't
    // measured as waiting. An item's failure is rethrown from here.
    co_yield tasks.Take(slot);
  }
}

void CreateBakeTask(SlicePuzzleNode& sliceNode, WorkSet<SlicePuzzleNode*>& bakes, engine::PhysicsWorld& physics) {
  engine::MeshPtr mesh = sliceNode.sliceMesh;  // taken on the main thread, which leaves it alone now
  SlicePuzzleNode* node = &sliceNode;
  // The lambda shares ownership of the mesh, which therefore stays alive during the bake, but it
  // holds the physics world by reference and the slice node by plain pointer. Both must last until
  // the item has finished.
  bakes.Start([&physics, mesh, node] {
    physics.BakeConvexMesh(mesh);
    return node;
  });
}

}  // namespace

// Empty steps mean the work is still going on; the last step carries the list of new slices. With
// yieldMoreOften set it polls and gives way between pieces of work, otherwise it blocks and yields
// just that last step. The tree and the container are held by reference and must outlive the
// generator.
engine::Generator<SliceStep> ObjectSlicing::SliceObjects(PuzzleTree& puzzleTree, SDF sdf, Node& sliceContainer,
                                                         bool updatePositiveMesh, bool enableSkinning,
                                                         bool yieldMoreOften) {
  engine::World& world = sliceContainer.world();
  engine::Profiler& profiler = world.profiler();
  engine::PhysicsWorld& physics = engine::PhysicsWorld::Of(world);

  WorkSet<SliceWork> tasks = CreateSliceTasks(puzzleTree, sdf, world);
  WorkSet<SlicePuzzleNode*> bakes(world.tasks());

  // Queues the bake as soon as a slice node exists, so baking can overlap with the handling of the
  // remaining cuts. The return value tells the polling loop whether anything was made that is
  // worth a pause.
  auto handleResult = [&](const SliceWork& work) {
    ModelPuzzleNode& node = *work.node;
    const bool skinSlices = enableSkinning && node.skinnable;
    SlicePuzzleNode* sliceNode = CreateSliceNode(node, work.result, skinSlices, work.negative);
    if (sliceNode) CreateBakeTask(*sliceNode, bakes, physics);
    return sliceNode != nullptr;
  };

  if (yieldMoreOften) {
    while (!tasks.AllComplete()) co_yield std::nullopt;
    // Results are taken in the order the parts were walked, whereas the blocking branch takes them
    // as they complete. The order of the final list can therefore differ between the two modes,
    // and between blocking runs.
    for (size_t i = 0; i < tasks.size(); ++i)
      if (handleResult(tasks.Take(i))) co_yield std::nullopt;
  } else {
    auto results = ResultsAsCompleted(tasks, profiler);
    while (results.Next()) handleResult(results.Current());
  }

  // The second stage begins only after every cut has been handled: the number of bakes is final by
  // now, and no worker is using a cutter when UpdatePositiveMesh reads from it.
  std::vector<SlicePuzzleNode*> slices;
  if (yieldMoreOften) {
    while (!bakes.AllComplete()) co_yield std::nullopt;
    for (size_t i = 0; i < bakes.size(); ++i) {
      SlicePuzzleNode* s = bakes.Take(i);
      CreateSliceObject(*s, sliceContainer, updatePositiveMesh);
      slices.push_back(s);
      co_yield std::nullopt;
    }
  } else {
    auto baked = ResultsAsCompleted(bakes, profiler);
    while (baked.Next()) {
      SlicePuzzleNode* s = baked.Current();
      CreateSliceObject(*s, sliceContainer, updatePositiveMesh);
      slices.push_back(s);
    }
  }
  // This step comes even when no part was cut, with an empty list, so the caller can tell the end
  // from a pause.
  co_yield SliceStep(std::move(slices));
}

// Writes what is left of the part after the cut into its proxy mesh. Does nothing for a part
// without a cutter or proxy mesh.
void ObjectSlicing::UpdatePositiveMesh(ModelPuzzleNode& modelNode) {
  if (!modelNode.meshCutter || !modelNode.sliceableMesh) return;
  modelNode.meshCutter->PositiveMeshData()->ToMesh(*modelNode.sliceableMesh);
}

SlicePuzzleNode* ObjectSlicing::CreateSliceNode(ModelPuzzleNode& modelNode, SliceResult sliceResult, bool skinSlices,
                                                engine::MeshPtr prepared) {
  // A part may have no proxy object; the slice is then made without being measured.
  engine::Profiler* profiler = modelNode.sliceableObject ? &modelNode.sliceableObject->world().profiler() : nullptr;
  std::optional<ProfileScope> marker;
  if (profiler) marker.emplace(*profiler, createSliceMarker);
  switch (sliceResult) {
    case SliceResult::AllPositive:
      return nullptr;
    case SliceResult::AllNegative:
      return &CreateFinalSlice(modelNode, skinSlices, std::move(prepared));
    case SliceResult::Sliced:
      return &CreateOneSlice(modelNode, *modelNode.meshCutter->NegativeMeshData(), skinSlices, std::move(prepared));
  }
  return nullptr;
}

SlicePuzzleNode& ObjectSlicing::CreateFinalSlice(ModelPuzzleNode& modelNode, bool skinSlices, engine::MeshPtr prepared) {
  // Nothing of the mesh remains to be cut. Clearing the flag keeps the part out of later cuts and,
  // together with fullySliced, lets IsCompleteWith go on to look at the slices.
  modelNode.sliceable = false;
  modelNode.fullySliced = true;
  return CreateOneSlice(modelNode, *modelNode.meshCutter->NegativeMeshData(), skinSlices, std::move(prepared));
}

SlicePuzzleNode& ObjectSlicing::CreateOneSlice(ModelPuzzleNode& node, const MeshData& negativeMeshData, bool skinSlices,
                                               engine::MeshPtr prepared) {
  SlicePuzzleNode& sliceNode = CreateSliceNode(node, skinSlices);
  // The prepared mesh replaces the empty one made with the node and takes over its name, since the
  // worker created it without one. Without a prepared mesh the data is copied into the empty mesh
  // here.
  if (prepared) {
    prepared->name = sliceNode.name;
    sliceNode.sliceMesh = std::move(prepared);
  } else {
    negativeMeshData.ToMesh(*sliceNode.sliceMesh);
  }
  return sliceNode;
}

SlicePuzzleNode& ObjectSlicing::CreateSliceNode(ModelPuzzleNode& modelNode, bool skinSlices) {
  auto slice = std::make_unique<SlicePuzzleNode>();
  // The count is read before the new slice is added, so numbering starts at zero: a part named
  // "arm" that has two slices gets "arm_slice2" next.
  slice->name = fmt::format("{0}_slice{1}", modelNode.name, modelNode.sliceCount());
  slice->sliceMesh = std::make_shared<engine::Mesh>(slice->name);
  slice->skinned = skinSlices;
  return modelNode.AddChild(std::move(slice));
}

void ObjectSlicing::CreateSliceObject(SlicePuzzleNode& sliceNode, Node& sliceContainer, bool updatePositiveMesh) {
  ProfileScope marker(sliceContainer.world().profiler(), createSliceObjectMarker);
  auto* modelNode = dynamic_cast<ModelPuzzleNode*>(sliceNode.parent);
  if (!modelNode) throw std::logic_error("slice " + sliceNode.name + " has no model node");
  Node* source = modelNode->sliceableObject.get();
  Node* obj = sliceContainer.world().CreateNode(sliceNode.name, &sliceContainer);
  sliceNode.sliceObject = obj;
  if (source) {
    // The slice's vertices are in the frame of the proxy object, so taking over its pose puts the
    // slice where the part stood. The world scale is set as a local scale, which matches as long
    // as the container itself is unscaled.
    obj->SetPose(source->position(), source->rotation());
    obj->SetLocalScale(source->lossyScale());
  }
  // A skinned slice gets a collider here but neither renderer nor mesh filter.
  if (!sliceNode.skinned && source)
    if (auto* r = source->GetComponent<engine::MeshRenderer>())
      obj->AddComponent<engine::MeshRenderer>()->materials = r->materials;
  if (updatePositiveMesh) UpdatePositiveMesh(*modelNode);
  SetupMeshCollider(sliceNode);
  if (!sliceNode.skinned) SetupMeshFilter(sliceNode);
}

void ObjectSlicing::SetupMeshCollider(SlicePuzzleNode& sliceNode) {
  Node& obj = *sliceNode.sliceObject;
  ProfileScope marker(obj.world().profiler(), setupMeshColliderMarker);
  auto* collider = obj.AddComponent<engine::MeshCollider>();
  collider->SetConvex(true);
  collider->SetSharedMesh(sliceNode.sliceMesh);
  const engine::Vec3 size = collider->bounds().size();
  // The squared diagonal of the bounds is compared, so the limit is a diagonal of about 0.00001. A
  // cube with edges of 0.001 gives 0.000003 and keeps its mesh collider; empty bounds give 0 and
  // fall through to the box.
  if (glm::dot(size, size) < 9.99999944e-11f) {
    // No convex hull could be made (a flat sliver): a box of the mesh's bounds stands in.
    engine::LogWarning("Mesh collider creation for {0} failed, replacing with box collider", sliceNode.name);
    collider->SetEnabled(false);
    obj.world().Destroy(collider);
    auto* box = obj.AddComponent<engine::BoxCollider>();
    // The bounds come from the mesh itself, because those of the failed collider are practically
    // empty.
    const engine::Bounds& b = sliceNode.sliceMesh->bounds();
    box->SetCenter(b.center);
    box->SetSize(b.size());
  }
}

void ObjectSlicing::SetupMeshFilter(SlicePuzzleNode& sliceNode) {
  Node& obj = *sliceNode.sliceObject;
  ProfileScope marker(obj.world().profiler(), setupMeshFilterMarker);
  // The filter is given the same mesh as the collider and the slice node, not a copy made here, so
  // a later change to its vertices concerns all three.
  obj.AddComponent<engine::MeshFilter>()->mesh = sliceNode.sliceMesh;
}

}  // namespace gildrave
