/*
 * Drives slicing from a signed distance function through to slice nodes, their meshes, scene
 * objects and colliders. The fixture builds a small model, lets a SliceableProxy prepare it, then
 * runs SliceObjects as a sequence that gives either a pause or the list of new slices. The cuts
 * run on two worker threads, and the tests compare background mode, which pauses between steps,
 * with the mode that waits. The tests also cover swallowed parts, flat slices, undo, result order
 * and exceptions thrown on a worker. Prepare must run before Part or Run, since it sets the proxy
 * and the container.
 */
#include "puzzle_core/object_slicing.h"

#include "platform/engine/world.h"
#include "platform/physics/physics_world.h"
#include "platform/render/components.h"
#include "puzzle_core/sliceable_proxy.h"
#include "slicing/slicer_volume_info.h"
#include "support/quiet_world.h"
#include "support/step_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace gildrave {
namespace {

using engine::Node;
using engine::Vec3;

// A cube of edge 1 around the origin, each face an n x n grid.
engine::MeshPtr GridCube(const std::string& name, int n) {
  std::vector<Vec3> v, nr;
  std::vector<int> t;
  for (int axis = 0; axis < 3; ++axis)
    for (int sign = -1; sign <= 1; sign += 2) {
      Vec3 normal(0.f);
      normal[axis] = static_cast<float>(sign);
      const int u = (axis + 1) % 3, w = (axis + 2) % 3;
      // Faces share no vertices, so that each keeps its own flat normal; base is the index of this
      // face's first vertex. The cube has 6 (n+1)^2 vertices: 150 for n = 4.
      const int base = static_cast<int>(v.size());
      for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
          Vec3 p(0.f);
          p[axis] = 0.5f * static_cast<float>(sign);
          p[u] = static_cast<float>(i) / static_cast<float>(n) - 0.5f;
          p[w] = static_cast<float>(j) / static_cast<float>(n) - 0.5f;
          v.push_back(p);
          nr.push_back(normal);
        }
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          // One row holds n + 1 vertices, so c lies a row after a. With n = 4, i = 1 and j = 2 the
          // corners are base + 7, 8, 12 and 13.
          int a = base + i * (n + 1) + j, b = a + 1, c = a + n + 1, d = c + 1;
          // Face normal (b-a)x(c-a) along `normal`.
          if (glm::dot(glm::cross(v[b] - v[a], v[c] - v[a]), normal) > 0)
            t.insert(t.end(), {a, b, c, b, d, c});
          else
            t.insert(t.end(), {a, c, b, b, c, d});
        }
    }
  auto m = std::make_shared<engine::Mesh>(name);
  // Large grids need 32-bit indices. Even n = 60, with 6 * 61 * 61 = 22326 vertices, stays below
  // the limit.
  if (v.size() >= 65535) m->SetIndexFormat(engine::IndexFormat::UInt32);
  m->SetVertices(v);
  m->SetNormals(nr);
  m->SetSubMeshCount(1);
  m->SetTriangles(t, 0);
  return m;
}

SDF Sphere(Vec3 centre, float diameter) {
  SlicerVolumeInfo v;
  v.type = "sphere";
  v.position = centre;
  v.scale = Vec3(diameter);
  return v.BuildSDF();
}

// Holds a model of two unit cubes centred at x = -1 and x = 1 and a flat quad at z = 5. A spans x
// from -1.5 to -0.5 and B from 0.5 to 1.5, so a slicer's centre and radius decide which parts it
// reaches.
class PipelineTest : public ::testing::Test {
 protected:
  static engine::WorldOptions Options() { return gildrave::testing::QuietWorldOptions(2); }
  void SetUp() override {
    world.log().AddSink(log);
    model = world.CreateNode("Model");
    AddPart("A", Vec3(-1, 0, 0), GridCube("cubeA", 4));
    AddPart("B", Vec3(1, 0, 0), GridCube("cubeB", 4));
    // A flat quad: no slice of it can have a convex hull.
    auto flat = std::make_shared<engine::Mesh>("flat");
    flat->SetVertices({{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}});
    flat->SetNormals(std::vector<Vec3>(4, Vec3(0, 0, -1)));
    flat->SetSubMeshCount(1);
    flat->SetTriangles({0, 2, 1, 1, 2, 3}, 0);
    AddPart("Flat", Vec3(0, 0, 5), flat);
  }
  void AddPart(const std::string& name, Vec3 pos, engine::MeshPtr mesh) {
    Node* n = world.CreateNode(name, model);
    n->SetLocalPosition(pos);
    n->AddComponent<engine::MeshFilter>()->mesh = std::move(mesh);
    n->AddComponent<engine::MeshRenderer>()->SetMaterial(std::make_shared<engine::Material>());
  }
  void Prepare() {
    Node* p = world.CreateNode("Proxy");
    proxy = p->AddComponent<SliceableProxy>();
    proxy->OriginalObject = model;
    proxy->maxEdgeLength = 10.f;
    // A large part is prepared on the workers, in real time.
    ASSERT_TRUE(gildrave::testing::StepUntilWithin([&] { world.Step(1.f / 90.f); }, [&] { return proxy->ready; }, 5));
    container = world.CreateNode("Pieces");
  }
  ModelPuzzleNode* Part(const std::string& name) {
    // The first node with the name decides: if it is not a ModelPuzzleNode, the cast gives null
    // and the search ends there.
    for (PuzzleNode* n : proxy->puzzleTree->WalkTree())
      if (n->name == name) return dynamic_cast<ModelPuzzleNode*>(n);
    return nullptr;
  }
  // Steps the sequence to its end, a frame per pause in background mode.
  std::vector<SlicePuzzleNode*> Run(const SDF& sdf, bool background, bool update = false, int* pauses = nullptr) {
    auto seq = ObjectSlicing::SliceObjects(*proxy->puzzleTree, sdf, *container, update, false, background);
    std::vector<SlicePuzzleNode*> out;
    int p = 0, lists = 0;
    while (seq.Next()) {
      // A null Current is a pause, during which the world must be stepped; otherwise it points to
      // the result list. The list is copied because the sequence ends with this function.
      if (seq.Current()) {
        out = *seq.Current();
        ++lists;
      } else {
        ++p;
        EXPECT_TRUE(background) << "pause outside background slicing";
        world.Step(1.f / 90.f);
      }
    }
    // The list comes exactly once, even when nothing was cut and it is empty.
    EXPECT_EQ(lists, 1);
    if (pauses) *pauses = p;
    return out;
  }
  static std::vector<std::string> Names(const std::vector<SlicePuzzleNode*>& s) {
    std::vector<std::string> out;
    for (auto* n : s) out.push_back(n->name);
    return out;
  }

  // The world is declared first because the log scope is built from it, and members are destroyed
  // in reverse order, so the scope goes before the world.
  engine::World world{Options()};
  engine::LogScope scope{world.log()};
  std::shared_ptr<engine::CapturingLogSink> log = std::make_shared<engine::CapturingLogSink>();
  Node* model = nullptr;
  Node* container = nullptr;
  SliceableProxy* proxy = nullptr;
};

TEST_F(PipelineTest, SlicerTouchingNothingMakesNothing) {
  Prepare();
  for (bool background : {false, true}) {
    EXPECT_TRUE(Run(Sphere(Vec3(50, 50, 50), 1.f), background).empty());
    EXPECT_EQ(container->childCount(), 0);
    EXPECT_EQ(Part("A")->sliceCount(), 0);
  }
}

TEST_F(PipelineTest, SlicesGetObjectsCollidersAndNames) {
  Prepare();
  int pauses = 0;
  // Cuts a corner off A and B both.
  auto slices = Run(Sphere(Vec3(0, 0.5f, 0), 1.6f), true, false, &pauses);
  // The sphere has radius 0.8 around x = 0, so it reaches past the cubes' inner faces at -0.5 and
  // 0.5, but not to the flat part at z = 5.
  ASSERT_EQ(Names(slices), (std::vector<std::string>{"A_slice0", "B_slice0"}));
  EXPECT_GE(pauses, 4);  // at least one after each slice node and each slice object
  for (SlicePuzzleNode* s : slices) {
    Node* obj = s->sliceObject.get();
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->parent(), container);
    EXPECT_EQ(obj->name, s->name);
    EXPECT_EQ(obj->GetComponent<engine::MeshFilter>()->mesh, s->sliceMesh);
    EXPECT_TRUE(obj->GetComponent<engine::MeshRenderer>());
    auto* mc = obj->GetComponent<engine::MeshCollider>();
    ASSERT_TRUE(mc);
    EXPECT_GT(mc->bounds().size().x, 0.f);
    // Baked on a worker before the collider asked for it.
    EXPECT_EQ(engine::PhysicsWorld::Of(world).FindBakedConvexMesh(*s->sliceMesh), mc->hull());
    // The part's name is the first letter of the slice's: "A_slice0" gives "A".
    EXPECT_EQ(s->parent, Part(s->name.substr(0, 1)));
    EXPECT_GT(s->sliceMesh->triangleCount(), 0);
  }
  // The markers of every main-thread step were recorded.
  for (const std::string& m : {ObjectSlicing::createSliceTasksMarker, ObjectSlicing::createSliceMarker,
                               ObjectSlicing::createSliceObjectMarker, ObjectSlicing::setupMeshColliderMarker,
                               ObjectSlicing::setupMeshFilterMarker})
    EXPECT_TRUE(world.profiler().markers().count(m)) << m;
  // Only a background run has happened so far, and it must not block on a task; the waiting run
  // that follows leaves the marker.
  EXPECT_FALSE(world.profiler().markers().count(ObjectSlicing::waitForTaskMarker));
  Run(Sphere(Vec3(0, -0.5f, 0), 1.6f), false);
  EXPECT_TRUE(world.profiler().markers().count(ObjectSlicing::waitForTaskMarker));

  // The uncut rest is written back only on request.
  const int before = Part("A")->sliceableMesh->triangleCount();
  // Radius 0.25 around the middle of A's face at z = 0.5 makes a dent that stays clear of the
  // cube's edges and of B.
  Run(Sphere(Vec3(-1, 0, 0.5f), 0.5f), false, true);
  EXPECT_NE(Part("A")->sliceableMesh->triangleCount(), before);
  // What is written back is the cutter's positive side, the material outside the slicer.
  EXPECT_EQ(Part("A")->sliceableMesh->triangleCount(), Part("A")->meshCutter->PositiveMeshData()->triangleCount());
}

TEST_F(PipelineTest, SwallowedPartIsFullySlicedAndSkippedAfterwards) {
  Prepare();
  auto slices = Run(Sphere(Vec3(1, 0, 0), 3.f), false);
  // Radius 1.5 around B's centre holds the whole cube, whose corners are about 0.87 away. A's
  // nearest face, at x = -0.5, is exactly 1.5 away: it is touched in one point, which must not
  // count as a cut.
  ASSERT_EQ(Names(slices), (std::vector<std::string>{"B_slice0"}));
  ModelPuzzleNode* b = Part("B");
  EXPECT_TRUE(b->fullySliced);
  EXPECT_FALSE(b->sliceable);
  // Everything left: only A and Flat are cut.
  auto rest = Run(SDF::FromFunction([](const Vec3&) { return -1.f; }), true, true);
  // The constant -1 puts all points inside the slicer, so B can be absent only because it was
  // already fully sliced.
  EXPECT_EQ(Names(rest), (std::vector<std::string>{"A_slice0", "Flat_slice0"}));
  EXPECT_EQ(b->sliceCount(), 1);
  EXPECT_TRUE(proxy->puzzleTree->root->IsCompleteWith({b->slices()[0], Part("A")->slices()[0], Part("Flat")->slices()[0]}));
  // The run asked for the rest to be written back, and nothing of A was left outside the slicer.
  EXPECT_EQ(Part("A")->sliceableMesh->vertexCount(), 0);
}

TEST_F(PipelineTest, FlatSliverGetsABoxCollider) {
  Prepare();
  auto slices = Run(Sphere(Vec3(0.5f, 0.5f, 5), 1.f), false);
  // The sphere of radius 0.5 sits on the quad's corner and takes a quarter disc. All its points
  // have z = 5, so it encloses no volume.
  ASSERT_EQ(Names(slices), (std::vector<std::string>{"Flat_slice0"}));
  EXPECT_EQ(log->Count("Mesh collider creation for Flat_slice0 failed, replacing with box collider"), 1);
  world.Step(1.f / 90.f);
  Node* obj = slices[0]->sliceObject.get();
  EXPECT_FALSE(obj->GetComponent<engine::MeshCollider>());
  auto* box = obj->GetComponent<engine::BoxCollider>();
  ASSERT_TRUE(box);
  const engine::Bounds& b = slices[0]->sliceMesh->bounds();
  EXPECT_EQ(box->center(), b.center);
  EXPECT_EQ(box->size(), b.size());
}

TEST_F(PipelineTest, NamingAfterUndoReusesTheSuffix) {
  Prepare();
  // The three spheres of this test have radius 0.4 and centres more than 1.1 apart, so each one
  // cuts material that the others left alone.
  EXPECT_EQ(Names(Run(Sphere(Vec3(-1.5f, 0.5f, 0), 0.8f), false)), (std::vector<std::string>{"A_slice0"}));
  auto second = Run(Sphere(Vec3(-0.5f, -0.5f, 0), 0.8f), false);
  ASSERT_EQ(Names(second), (std::vector<std::string>{"A_slice1"}));
  // Undo the second slice as the piece manager does.
  ModelPuzzleNode* a = Part("A");
  // The scene object is reached through the node, so it is destroyed before RemoveChild takes the
  // node out of the tree; the node is not used after that.
  world.Destroy(second[0]->sliceObject.get());
  a->RemoveChild(second[0]);
  a->meshCutter->Undo();
  a->sliceable = true;
  a->fullySliced = false;
  // The mesh is refreshed after Undo, so that it follows the cutter's restored state. With one
  // slice left on A, the next one gets the suffix 1 again.
  ObjectSlicing::UpdatePositiveMesh(*a);
  EXPECT_EQ(Names(Run(Sphere(Vec3(-1.5f, -0.5f, 0.5f), 0.8f), true)), (std::vector<std::string>{"A_slice1"}));
}

TEST_F(PipelineTest, ResultOrderFollowsTheWalkInBackgroundAndCompletionOtherwise) {
  // A is big and slow, and its cut waits until B's has finished, so B finishes first: once B's
  // cut has begun on the other worker, A's first measurement waits for a task queued behind it,
  // which that worker takes only when B's cut (not merely its measuring) is done.
  model->GetChild(0)->GetComponent<engine::MeshFilter>()->mesh = GridCube("bigA", 60);
  Prepare();
  // The gate relies on exactly two workers: one held inside A's cut, the other busy with B. A
  // third could run the queued empty task before B's cut was done.
  ASSERT_EQ(world.tasks().threadCount(), 2u);
  engine::TaskPool* pool = &world.tasks();
  for (bool background : {true, false}) {
    auto bCalls = std::make_shared<std::atomic<int>>(0);
    auto bFinished = std::make_shared<std::atomic<bool>>(false);
    // The second run cuts at the opposite height, so that it meets material the first run did not
    // take.
    SDF base = Sphere(Vec3(0, background ? 0.5f : -0.5f, 0), 1.6f);
    SDF gated = SDF::FromFunction([base, bCalls, bFinished, pool](const Vec3& p) {
      if (p.x > 0.f) {
        ++*bCalls;
      } else if (p.z < 2.5f && !bFinished->load()) {  // A's points (the flat part lies at z = 5)
        // The deadline ends the spinning if B's cut never starts.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (bCalls->load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        pool->Submit([] {}).Wait();
        // Once set, the flag lets A's remaining points go straight to the base function instead of
        // waiting again.
        bFinished->store(true);
      }
      return base(p);
    });
    auto slices = Run(gated, background);
    ASSERT_EQ(slices.size(), 2u);
    // The first run's slices stay in the tree, so the second run's carry the suffix 1. A's cut is
    // held back in both runs, and only the waiting mode lets that show in the order.
    EXPECT_EQ(Names(slices), background ? (std::vector<std::string>{"A_slice0", "B_slice0"})
                                        : (std::vector<std::string>{"B_slice1", "A_slice1"}))
        << "background " << background;
  }
}

TEST_F(PipelineTest, WorkerFailureReachesTheCaller) {
  Prepare();
  for (bool background : {false, true}) {
    SDF failing = SDF::FromFunction([](const Vec3& p) -> float {
      // Points with x > 0 throw, among them all of B's, while the rest get 1, which is outside the
      // slicer. The failure therefore starts on a worker in the middle of a cut.
      if (p.x > 0.f) throw std::runtime_error("cutter broke");
      return 1.f;
    });
    // The sequence is stepped by hand, since Run expects a result list and this one must end in an
    // exception.
    auto seq = ObjectSlicing::SliceObjects(*proxy->puzzleTree, failing, *container, false, false, background);
    try {
      while (seq.Next())
        if (!seq.Current()) world.Step(1.f / 90.f);
      // Reached only if the sequence runs out without throwing, which would mean the worker's
      // exception was lost.
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "cutter broke");
    }
  }
}

}  // namespace
}  // namespace gildrave
