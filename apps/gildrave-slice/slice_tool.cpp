// The cutting tool. Sections: cutting a model; exporting pieces; generating cuts; the command
// line.
#include "slice_tool.h"

#include "store/json_record.h"
#include "platform/assets/gltf_export.h"
#include "platform/os/command_line.h"
#include "platform/os/files.h"
#include "platform/render/components.h"
#include "slicing/cut_generator.h"
#include "puzzle_core/object_slicing.h"
#include "slicing/slicer_volume_info.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <random>
#include <thread>

#include <sched.h>

namespace gildrave {

using engine::Mat4;
using engine::Node;
using engine::Vec3;

namespace {

// Starts inside out, so the first Add sets both corners and a box that received no points can be
// told apart.
struct Extent {
  Vec3 lo{std::numeric_limits<float>::infinity()};
  Vec3 hi{-std::numeric_limits<float>::infinity()};
  void Add(const Vec3& p) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  // One axis is enough, because Add updates all three together.
  bool empty() const { return lo.x > hi.x; }
};

// Area of a mesh's triangles after the transform m, and its extent.
double Area(const engine::Mesh& mesh, const Mat4& m, Extent* extent) {
  // Vertices are transformed once and then looked up by index, since triangles share them. The
  // extent takes in every vertex of the mesh, even one that no triangle uses.
  std::vector<Vec3> v(mesh.vertices().size());
  for (size_t i = 0; i < v.size(); ++i) {
    v[i] = engine::TransformPoint(m, mesh.vertices()[i]);
    if (extent) extent->Add(v[i]);
  }
  double area = 0.0;
  for (int s = 0; s < mesh.subMeshCount(); ++s) {
    const auto& t = mesh.GetTriangles(s);
    // The bound skips an incomplete triple at the end. Half the cross product's length is the
    // area: corners (0,0,0), (2,0,0) and (0,3,0) give a length of 6 and an area of 3.
    for (size_t i = 0; i + 2 < t.size(); i += 3)
      area += 0.5 * static_cast<double>(glm::length(glm::cross(v[t[i + 1]] - v[t[i]], v[t[i + 2]] - v[t[i]])));
  }
  return area;
}

// Keeps an error to a single line on stderr even when an exception's text has line breaks; a CR LF
// pair becomes two spaces.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

// ---- cutting a model

ModelCutter::ModelCutter(engine::World& world, const engine::GltfAsset& asset, float maxEdgeLength)
    : ModelCutter(world, *asset.Instantiate(world), maxEdgeLength) {}

// Hangs a proxy on a node of its own, points it at the model and runs frames until it reports
// ready. The proxy's fields are set before the first Step, so that frame already sees them. World
// and model root are kept by reference and pointer, so both must outlive the cutter.
ModelCutter::ModelCutter(engine::World& world, Node& modelRoot, float maxEdgeLength) : world_(world) {
  modelRoot_ = &modelRoot;
  Node* proxyNode = world.CreateNode("SliceableProxy");
  proxy_ = proxyNode->AddComponent<SliceableProxy>();
  proxy_->OriginalObject = modelRoot_;
  proxy_->maxEdgeLength = maxEdgeLength;
  // A large model is prepared on the workers: frames run until they are done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Preparation gets ten frames to start; after that the loop goes on only while the proxy says it
  // is preparing. The deadline is tested between frames, so one long frame can overrun it. Leaving
  // the loop without ready is a failure, reported just below.
  for (int frame = 0; !proxy_->ready && (frame < 10 || proxy_->preparing) && std::chrono::steady_clock::now() < deadline;
       ++frame) {
    world.Step(1.f / 90.f);
    std::this_thread::yield();
  }
  if (!proxy_->ready) throw std::runtime_error("the model could not be prepared");
  container_ = world.CreateNode("Pieces");
}

// Runs the slicers in the order of the cut, then a final pass over the remainder, and gathers
// statistics from the piece records left in the tree. ExportPieces reads those same records, so it
// has pieces to write only after this has run.
ModelCutResult ModelCutter::Cut(const CutData& cut, const std::function<void(const std::string&)>& progress) {
  std::vector<SDF> sdfs;
  // All the distance fields are built before the first slice, so a slicer that throws here leaves
  // the tree uncut.
  for (const SlicerInfo& s : cut.slicers) sdfs.push_back(SDFExtensions::Transform(s.BuildSDF(), *modelRoot_));

  ModelCutResult result;
  // Read right to left: from the proxy's frame to the world, then into the model root's frame.
  // Areas therefore do not depend on where the model stands in the scene.
  const Mat4 toModel = modelRoot_->worldToLocal() * proxy_->node().localToWorld();
  for (PuzzleNode* n : tree().WalkTree())
    if (auto* m = dynamic_cast<ModelPuzzleNode*>(n); m && m->sliceable && m->sliceableMesh) {
      // The source totals are taken before slicing starts and count only sliceable nodes that have
      // a mesh, so they can be compared with the sum over the pieces.
      result.sourceTriangles += m->sliceableMesh->triangleCount();
      result.sourceArea += Area(*m->sliceableMesh, toModel, nullptr);
    }

  // Clears the markers timed during preparation, so the longest one read at the end belongs to
  // this cut.
  world_.profiler().Reset();
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const int64_t firstFrame = world_.time().frameCount;

  // Drives one slicing sequence to its end on this thread and records at most one piece for it.
  // The calls must not overlap or change order, as each works on the tree the previous one left.
  auto slice = [&](const SDF& sdf, const std::string& slicerName, bool updatePositiveMesh) {
    auto seq = ObjectSlicing::SliceObjects(tree(), sdf, *container_, updatePositiveMesh, false, true);
    std::vector<SlicePuzzleNode*> slices;
    for (;;) {
      // One frame: the pipeline's main-thread step, then the frame itself.
      const auto t0 = Clock::now();
      const bool more = seq.Next();
      // A step that yields null is still waiting, so a world frame is run before asking again. A
      // step that yields a list delivers the slices and runs no frame.
      if (more && seq.Current()) slices = *seq.Current();
      if (more && !seq.Current()) world_.Step(1.f / 90.f);
      // Measured before the exit test, so the last call to Next counts as well.
      result.longestFrameMs =
          std::max(result.longestFrameMs, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!more) break;
    }
    // A slicer that touches nothing makes no piece. Three slicers of which one misses give three
    // pieces with the final one, not four; GenerateFullCut detects misses by this count.
    if (!slices.empty()) {
      Extent e;
      for (SlicePuzzleNode* s : slices) {
        e.Add(s->sliceMesh->bounds().min());
        e.Add(s->sliceMesh->bounds().max());
      }
      PieceInfo& record = tree().CreatePieceInfo();
      record.name = "Piece_" + slicerName;
      // The slice bounds are in the proxy's frame, so their centre is taken there and then moved
      // to the world: corners (0,0,0) and (2,4,6) give the local point (1,2,3).
      record.position = proxy_->node().TransformPoint((e.lo + e.hi) * 0.5f);
      record.rotation = engine::QuatIdentity();
      record.slices = slices;
    }
    if (progress)
      progress(fmt::format("[{0}] {1}: {2} slices", tree().pieceInfos.size(), slicerName, slices.size()));
  };
  for (size_t i = 0; i < cut.slicers.size(); ++i) slice(sdfs[i], cut.slicers[i].name, false);
  // A field of -10000 everywhere puts every point deep inside, so this pass takes what is left
  // whole. It is also the only pass that asks for the positive mesh to be updated.
  slice(SDF::FromFunction([](const Vec3&) { return -10000.f; }), "Final", true);

  result.slicingMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Counts world frames, not calls to Next, so steps that delivered a result at once add nothing.
  result.frames = static_cast<int>(world_.time().frameCount - firstFrame);
  result.longestMainThreadStepMs = world_.profiler().longestMs();
  result.longestMarker = world_.profiler().longestMarker();
  for (const auto& p : tree().pieceInfos) result.pieces.push_back(Stats(*p));
  return result;
}

// Sums over the piece's slices, so a vertex position present in two slices is counted twice. Area
// also widens the box, which puts the bounds in the model root's frame.
SlicedPieceStats ModelCutter::Stats(const PieceInfo& piece) const {
  SlicedPieceStats s;
  s.index = piece.index;
  s.name = piece.name;
  s.slices = static_cast<int>(piece.slices.size());
  const Mat4 toModel = modelRoot_->worldToLocal() * proxy_->node().localToWorld();
  Extent e;
  for (const SlicePuzzleNode* slice : piece.slices) {
    s.vertices += slice->sliceMesh->vertexCount();
    s.triangles += slice->sliceMesh->triangleCount();
    s.area += Area(*slice->sliceMesh, toModel, &e);
  }
  // Without any vertex the box is still infinite; the default zeros are kept, as the JSON library
  // would write infinities as null.
  if (!e.empty()) {
    s.boundsMin = e.lo;
    s.boundsMax = e.hi;
  }
  return s;
}

// ---- exporting pieces

void ModelCutter::ExportPieces(const std::filesystem::path& dir, Compression compression) const {
  engine::os::CreateDirectories(dir);
  const Mat4 toModel = modelRoot_->worldToLocal() * proxy_->node().localToWorld();
  Vec3 pos, scale;
  engine::Quat rot;
  // Nodes take position, rotation and scale separately, so the matrix is split once and the same
  // three values are set on every slice node.
  engine::Decompose(toModel, pos, rot, scale);
  // The pieces share the model's images: each is written once, beside them.
  engine::SharedImageFolder images{dir, {}};
  engine::GltfExportOptions options;
  // The options hold only a pointer, so the image folder has to live through the whole loop.
  // Passing the same object to each export is what lets the pieces share images.
  options.sharedImages = &images;
  options.meshopt = compression == Compression::Meshopt;
  options.draco = compression == Compression::Draco;
  for (const auto& piece : proxy_->puzzleTree->pieceInfos) {
    // A piece node in the model root's frame, with one child per slice.
    Node* root = world_.CreateNode(piece->name);
    for (const SlicePuzzleNode* slice : piece->slices) {
      Node* n = world_.CreateNode(slice->name, root);
      n->SetLocalPosition(pos);
      n->SetLocalRotation(rot);
      n->SetLocalScale(scale);
      n->AddComponent<engine::MeshFilter>()->mesh = slice->sliceMesh;
      // Materials come from the model node the slice was cut from. A slice with another kind of
      // parent is exported with its mesh but no renderer.
      if (auto* m = dynamic_cast<const ModelPuzzleNode*>(slice->parent))
        n->AddComponent<engine::MeshRenderer>()->materials = m->materials;
    }
    engine::ExportGltf(*root, dir / ("piece-" + std::to_string(piece->index) + ".glb"), options);
    // The nodes exist only for the export and are removed before the next piece is built.
    world_.Destroy(root);
  }
  world_.Step(0.f);
}

// ---- generating cuts

CutData GenerateCut(Node& modelRoot, int slicers, uint32_t seed) {
  // Passing the root twice measures its meshes in its own frame, so moving the model does not
  // change the cut. The id records both inputs: 12 slicers with seed 3 give "generated-12-3".
  const engine::Bounds bounds = engine::RendererBounds(modelRoot, modelRoot);
  CutData cut = gildrave::GenerateCut(bounds, slicers, seed, fmt::format("generated-{0}-{1}", slicers, seed));
  cut.modelId = modelRoot.name;
  cut.name = fmt::format("Generated {0}", slicers);
  // Edge limit in model units: long triangles are split to about a twentieth of the model.
  cut.maxEdgeLength = glm::length(glm::max(bounds.size(), Vec3(1e-3f))) / 20.f;
  return cut;
}

size_t CountPieces(const engine::GltfAsset& asset, const CutData& cut, float modelMaxEdgeLength) {
  // Performs a complete cut in a temporary world, so the caller's scene keeps its uncut model and
  // only the count survives. Console output is off because GenerateFullCut may call this many
  // times.
  engine::WorldOptions options;
  options.console = false;
  options.workerThreads = WorkerThreadsForThisProcess();
  engine::World world(options);
  engine::LogScope scope(world.log());
  ModelCutter cutter(world, asset, cut.EdgeLimitFor(modelMaxEdgeLength));
  return cutter.Cut(cut).pieces.size();
}

CutData GenerateFullCut(const engine::GltfAsset& asset, uint32_t seed, int attempts, float modelMaxEdgeLength,
                        const std::function<CutData(uint32_t seed)>& generate) {
  CutData best;
  // At least one attempt runs even for zero or negative attempts, so best is always filled.
  for (int attempt = 0; attempt < std::max(attempts, 1); ++attempt) {
    // The addition is unsigned and wraps: after seed 4294967295 comes 0.
    CutData cut = generate(seed + static_cast<uint32_t>(attempt));
    cut.pieceCount = static_cast<int32_t>(CountPieces(asset, cut, modelMaxEdgeLength));
    // The first cut is kept whatever its count, and later ones only if strictly better, so a tie
    // goes to the earlier seed. With five slicers and counts 5, 4 and 6, the first is kept, the
    // second dropped, and the third replaces it and ends the search.
    if (attempt == 0 || cut.pieceCount > best.pieceCount) best = std::move(cut);
    if (best.pieceCount == static_cast<int32_t>(best.slicers.size()) + 1) break;
  }
  return best;
}

// ---- the command line

namespace {

// Each seed costs a full cut of the model, so this bounds the time spent when no seed succeeds.
constexpr int kGenerateSeedAttempts = 20;

// Reports a problem with a file, a model or the cutting itself, and returns the exit status so
// callers can return it directly. Mistakes in the arguments go through cl.Fail instead.
int BadInput(const std::string& why) {
  std::fprintf(stderr, "gildrave-slice: %s\n", OneLine(why).c_str());
  return 1;
}

// Whether the model holds anything the cutter can cut: a mesh with triangles (points and lines
// are not imported as meshes).
bool HasTriangleMeshes(const Node& root) {
  // Meshes hang on two kinds of component, so both are searched; one without a mesh is passed
  // over.
  for (const engine::MeshFilter* f : root.GetComponentsInChildren<engine::MeshFilter>(true))
    if (f->mesh && f->mesh->triangleCount() > 0) return true;
  for (const engine::SkinnedMeshRenderer* r : root.GetComponentsInChildren<engine::SkinnedMeshRenderer>(true))
    if (r->sharedMesh && r->sharedMesh->triangleCount() > 0) return true;
  return false;
}

}  // namespace

// Counts the cores in the process's affinity mask and leaves one for the main thread: four allowed
// cores give 3 workers, a single one still gives 1. Zero is returned only when the mask cannot be
// read.
unsigned WorkerThreadsForThisProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  const int cores = CPU_COUNT(&set);
  return static_cast<unsigned>(std::max(1, cores - 1));
}

// Has two modes that share the parser and the world. Generating prints a cut as JSON on stdout;
// cutting writes the pieces and then their statistics. Messages go to stderr, so stdout can be
// redirected into a cut file.
int SliceToolMain(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string out, model, generate, seedText, edgeText;
  bool meshopt = false, draco = false;
  engine::os::CommandLine cl("gildrave-slice",
                             "MODEL.glb CUT.json --out DIR [--max-edge-length L] [--meshopt | --draco]\n"
                             "       gildrave-slice --generate-cut N --model MODEL.glb [--seed S] > CUT.json");
  cl.Option("--out", out, "DIR", "the folder for the pieces (one .glb each) and pieces.json")
      .Option("--max-edge-length", edgeText, "L", "longest edge of the cut faces (default: the cut's, else 0.1)")
      .Switch("--meshopt", meshopt, "compress the pieces' geometry (EXT_meshopt_compression)")
      .Switch("--draco", draco, "compress the pieces' geometry (KHR_draco_mesh_compression)")
      .Option("--generate-cut", generate, "N", "print a cut of N slicers for --model instead")
      .Option("--model", model, "MODEL.glb", "the model to generate a cut for")
      .Option("--seed", seedText, "S", "random seed of the generated cut (default 1; the next seeds are tried while a slicer makes no piece)")
      .Positionals(positional, 0, 2);
  // A value from Parse means the run ends here with that status.
  if (auto status = cl.Parse(argc, argv)) return *status;
  auto BadArguments = [&cl](const std::string& why) { return cl.Fail(why); };

  engine::WorldOptions options;
  options.console = true;  // warnings and errors on stderr
  options.workerThreads = WorkerThreadsForThisProcess();
  engine::World world(options);
  engine::LogScope scope(world.log());

  if (!generate.empty()) {
    int64_t n = 0, seed = 1;
    // The upper limit keeps the later cast to int exact. Zero is valid: the final pass alone then
    // makes the one expected piece.
    if (!engine::os::ParseInteger(generate, n, 0, 100000)) return BadArguments("--generate-cut needs a number of slicers from 0 to 100000");
    if (model.empty() || !positional.empty()) return BadArguments("--generate-cut takes --model MODEL.glb and nothing else");
    if (!seedText.empty() && !engine::os::ParseInteger(seedText, seed, 0, UINT32_MAX)) return BadArguments("--seed needs a number from 0 to 4294967295");
    try {
      auto asset = engine::GltfAsset::Load(model);
      // This instance serves the mesh check and the bounds; the trial cuts instantiate the asset
      // again in their own worlds.
      Node* root = asset->Instantiate(world);
      if (!HasTriangleMeshes(*root)) return BadInput(model + " has no triangle meshes to cut");
      CutData cut = GenerateFullCut(*asset, static_cast<uint32_t>(seed), kGenerateSeedAttempts, kDefaultMaxEdgeLength,
                                    [&](uint32_t s) { return GenerateCut(*root, static_cast<int>(n), s); });
      // Falling short is a warning, not a failure: the best cut is still printed and the status is
      // 0.
      if (cut.pieceCount != n + 1)
        std::fprintf(stderr, "gildrave-slice: no seed from %lld on cuts %s into %lld pieces; this cut makes %d\n",
                     static_cast<long long>(seed), model.c_str(), static_cast<long long>(n + 1), cut.pieceCount);
      std::cout << ToJsonText(cut, true) << "\n";
      return 0;
    } catch (const std::exception& e) {
      return BadInput(e.what());
    }
  }

  if (positional.size() != 2) return BadArguments("expected MODEL.glb and CUT.json");
  if (out.empty()) return BadArguments("--out DIR is required");
  if (meshopt && draco) return BadArguments("--meshopt and --draco exclude each other");
  // A negative value stands for "no flag given" until the cut has been read and can supply its own
  // limit.
  float maxEdge = -1.f;
  if (!edgeText.empty()) {
    double edge = 0.0;
    // The upper bound keeps the value finite when it is narrowed to float.
    if (!engine::os::ParseFinite(edgeText, edge) || !(edge > 0.0) || edge > 1e30)
      return BadArguments("--max-edge-length needs a positive length in metres");
    maxEdge = static_cast<float>(edge);
  }

  const std::filesystem::path modelPath = positional[0], cutPath = positional[1];
  CutData cut;
  {
    auto text = engine::os::ReadFile(cutPath);
    if (!text) return BadInput("cannot read the cut file " + cutPath.string());
    try {
      // Text without a cut returns false, while malformed content throws; each gets its own
      // message.
      if (!FromJsonText(*text, cut)) return BadInput("the cut file " + cutPath.string() + " holds no cut");
    } catch (const std::exception& e) {
      return BadInput("invalid cut file " + cutPath.string() + ": " + e.what());
    }
  }
  try {
    // The results are discarded: this finds a bad slicer before the model is loaded and prepared,
    // and names the cut file in the error.
    for (const SlicerInfo& s : cut.slicers) s.BuildSDF();
  } catch (const std::exception& e) {
    return BadInput("invalid cut file " + cutPath.string() + ": " + e.what());
  }
  std::shared_ptr<engine::GltfAsset> asset;
  try {
    asset = engine::GltfAsset::Load(modelPath);
  } catch (const std::exception& e) {
    return BadInput(e.what());
  }
  // The game's rule: a cut's own edge limit replaces the model's (without a catalogue, the
  // game's default); the flag replaces both.
  if (maxEdge <= 0.f) maxEdge = cut.EdgeLimitFor(kDefaultMaxEdgeLength);

  Node* modelRoot = asset->Instantiate(world);
  if (!HasTriangleMeshes(*modelRoot)) return BadInput(modelPath.string() + " has no triangle meshes to cut");

  try {
    std::fprintf(stderr, "gildrave-slice: cutting %s with %zu slicers\n", modelPath.filename().string().c_str(),
                 cut.slicers.size());
    ModelCutter cutter(world, *modelRoot, maxEdge);
    ModelCutResult r = cutter.Cut(cut, [](const std::string& line) { std::fprintf(stderr, "  %s\n", line.c_str()); });
    cutter.ExportPieces(out, draco ? ModelCutter::Compression::Draco
                             : meshopt ? ModelCutter::Compression::Meshopt : ModelCutter::Compression::None);

    nlohmann::ordered_json j;
    j["model"] = modelPath.filename().string();
    // A cut without an id is identified by its file name.
    j["cut"] = cut.id.empty() ? cutPath.filename().string() : cut.id;
    // Set explicitly so that a result without pieces is written as [] and not null.
    j["pieces"] = nlohmann::ordered_json::array();
    for (const SlicedPieceStats& p : r.pieces) {
      nlohmann::ordered_json o;
      o["index"] = p.index;
      o["name"] = p.name;
      o["slices"] = p.slices;
      o["vertices"] = p.vertices;
      o["triangles"] = p.triangles;
      o["area"] = p.area;
      o["boundsMin"] = {p.boundsMin.x, p.boundsMin.y, p.boundsMin.z};
      o["boundsMax"] = {p.boundsMax.x, p.boundsMax.y, p.boundsMax.z};
      j["pieces"].push_back(o);
    }
    j["sourceTriangles"] = r.sourceTriangles;
    j["sourceArea"] = r.sourceArea;
    j["slicingMs"] = r.slicingMs;
    j["longestMainThreadStepMs"] = r.longestMainThreadStepMs;
    // Written after all the piece files, so a failed export leaves no new index. ExportPieces has
    // already created the folder.
    engine::os::AtomicReplace(std::filesystem::path(out) / "pieces.json", j.dump(2) + "\n");
    std::fprintf(stderr, "gildrave-slice: %zu pieces in %.0f ms (%d frames, longest main-thread step %.2f ms in %s)\n",
                 r.pieces.size(), r.slicingMs, r.frames, r.longestMainThreadStepMs, r.longestMarker.c_str());
    return 0;
  } catch (const std::exception& e) {
    return BadInput(e.what());
  }
}

}  // namespace gildrave
