/*
 * Builds small textured models in code and writes each one as a .glb file. BuildProcedural looks a
 * name up in the table of builders, lets the builder hang its parts under a root node in a
 * short-lived world, and exports that tree. The builders join meshes made through MeshBuilder with
 * materials whose textures Paint fills pixel by pixel. The windmill needs one more step after the
 * export: AddSpin reads the file back, adds an animation and writes it again, finding its node by
 * name.
 */
#include "procedural_models.h"

#include "platform/assets/gltf_export.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/render/components.h"
#include "platform/render_data/mesh.h"

#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>

namespace gildrave::content_tool {

using engine::Vec2;
using engine::Vec3;
using engine::Vec4;

namespace {

constexpr float kPi = 3.14159265f;

// Collects a mesh as parallel arrays: v, n and uv must stay equally long, one entry per vertex,
// while t holds three indices into them per triangle.
struct MeshBuilder {
  std::vector<Vec3> v, n;
  std::vector<Vec2> uv;
  std::vector<int> t;
  // Adds four vertices of its own for each quad, so neighbouring faces share none and keep hard
  // edges. The triangles are a-b-c and a-c-d, so the corner order sets the winding; the normal is
  // stored as given and not checked against it.
  void Quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 normal) {
    int base = static_cast<int>(v.size());
    v.insert(v.end(), {a, b, c, d});
    n.insert(n.end(), 4, normal);
    uv.insert(uv.end(), {Vec2(0, 0), Vec2(0, 1), Vec2(1, 1), Vec2(1, 0)});
    t.insert(t.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  engine::MeshPtr Build(const std::string& name) {
    auto m = std::make_shared<engine::Mesh>();
    m->name = name;
    m->SetVertices(v);
    m->SetNormals(n);
    m->SetUVs(0, uv);
    m->SetSubMeshCount(1);
    m->SetTriangles(t, 0);
    m->RecalculateBounds();
    return m;
  }
};

engine::MeshPtr Box(const std::string& name, Vec3 size) {
  MeshBuilder b;
  Vec3 h = size * 0.5f;
  // Each face wound clockwise seen from outside (the engine's front faces).
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign : {-1, 1}) {
      Vec3 nrm(0.f);
      nrm[axis] = static_cast<float>(sign);
      Vec3 u(0.f), w(0.f);
      // The other two axes span the face: for axis 1 (y), u runs along z and w along x.
      u[(axis + 1) % 3] = 1;
      w[(axis + 2) % 3] = 1;
      // Swapping the two directions reverses the corner order, as the opposite face is seen from
      // the other side.
      if (sign < 0) std::swap(u, w);
      Vec3 c = nrm * h[axis];
      Vec3 du = u * h, dw = w * h;
      b.Quad(c - du - dw, c - du + dw, c + du + dw, c + du - dw, nrm);
    }
  }
  return b.Build(name);
}

// The cylinder stands along y, centred on the origin. Each segment adds three quads: one for the
// side and one for each cap.
engine::MeshPtr Cylinder(const std::string& name, float radius, float height, int segments) {
  MeshBuilder b;
  float h = height * 0.5f;
  for (int i = 0; i < segments; ++i) {
    float a0 = 2 * kPi * i / segments, a1 = 2 * kPi * (i + 1) / segments;
    Vec3 p0(std::cos(a0) * radius, 0, std::sin(a0) * radius), p1(std::cos(a1) * radius, 0, std::sin(a1) * radius);
    // One normal per segment, taken at its middle angle, gives flat facets instead of a smooth
    // side.
    Vec3 nm = glm::normalize(Vec3(std::cos((a0 + a1) / 2), 0, std::sin((a0 + a1) / 2)));
    b.Quad(p0 + Vec3(0, -h, 0), p0 + Vec3(0, h, 0), p1 + Vec3(0, h, 0), p1 + Vec3(0, -h, 0), nm);
    // Caps as thin quads to the centre (degenerate on one side, which keeps the builder simple).
    b.Quad(Vec3(0, h, 0), Vec3(0, h, 0), p0 + Vec3(0, h, 0), p1 + Vec3(0, h, 0), Vec3(0, 1, 0));
    // The rim points trade places compared with the top cap, so the winding flips together with
    // the normal.
    b.Quad(Vec3(0, -h, 0), Vec3(0, -h, 0), p1 + Vec3(0, -h, 0), p0 + Vec3(0, -h, 0), Vec3(0, -1, 0));
  }
  return b.Build(name);
}

// Rings run from the top pole (r = 0) to the bottom one, segments around y. Every cell has its own
// four vertices, so the texture can end at u = 1 and start again at u = 0 on the seam. In the rows
// at the poles one triangle of each cell shrinks to nothing.
engine::MeshPtr Sphere(const std::string& name, float radius, int rings, int segments) {
  MeshBuilder b;
  auto at = [&](int r, int s) {
    float theta = kPi * r / rings, phi = 2 * kPi * s / segments;
    return Vec3(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
  };
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      Vec3 a = at(r, s), c = at(r + 1, s), d = at(r + 1, s + 1), e = at(r, s + 1);
      int base = static_cast<int>(b.v.size());
      for (Vec3 p : {a, c, d, e}) {
        b.v.push_back(p * radius);
        // On a unit sphere the point is its own normal, so it is stored before scaling by the
        // radius and the shading is smooth.
        b.n.push_back(p);
      }
      b.uv.insert(b.uv.end(), {Vec2(float(s) / segments, float(r) / rings), Vec2(float(s) / segments, float(r + 1) / rings),
                               Vec2(float(s + 1) / segments, float(r + 1) / rings), Vec2(float(s + 1) / segments, float(r) / rings)});
      b.t.insert(b.t.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
    }
  return b.Build(name);
}

// A texture drawn by `pixel(x, y)` (values 0..1), rows bottom first.
engine::TexturePtr Paint(const std::string& name, int size, const std::function<Vec4(float, float)>& pixel) {
  auto t = std::make_shared<engine::Texture>();
  t->name = name;
  t->width = t->height = size;
  t->pixels.resize(size_t(size) * size * 4);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // The pattern is sampled at pixel centres, so at size 64 the first x is 0.5 / 64. The clamp
      // is needed because patterns may leave the range 0 to 1, which a byte cannot hold.
      Vec4 c = glm::clamp(pixel((x + 0.5f) / size, (y + 0.5f) / size), Vec4(0.f), Vec4(1.f));
      for (int k = 0; k < 4; ++k) t->pixels[(size_t(y) * size + x) * 4 + k] = static_cast<uint8_t>(c[k] * 255.f + 0.5f);
    }
  return t;
}

// A null texture is allowed and leaves the main texture unset.
engine::MaterialPtr Material(const std::string& name, Vec4 color, engine::TexturePtr texture) {
  auto m = std::make_shared<engine::Material>();
  m->name = name;
  m->SetColor(engine::Material::kColor, color);
  if (texture) m->SetTexture(engine::Material::kMainTex, texture);
  return m;
}

// Creates a node with a mesh and a material; the position is relative to the parent. The node is
// returned so that more parts can be hung below it.
engine::Node* Part(engine::World& w, engine::Node* parent, const std::string& name, engine::MeshPtr mesh,
                   engine::MaterialPtr material, Vec3 position) {
  engine::Node* n = w.CreateNode(name, parent);
  n->SetLocalPosition(position);
  n->AddComponent<engine::MeshFilter>()->mesh = std::move(mesh);
  n->AddComponent<engine::MeshRenderer>()->SetMaterial(std::move(material));
  return n;
}

// Five planks are stacked along y, each with its grain shifted by its index. The lowest 6 percent
// of a plank is darkened as a gap, at most one pixel row at this size. There blue falls to 0.22 -
// 0.25 = -0.03, which Paint clamps to 0.
engine::TexturePtr Planks(const std::string& name) {
  return Paint(name, 64, [](float x, float y) {
    float plank = std::floor(y * 5);
    float grain = 0.08f * std::sin((x * 40 + plank * 7) + 3 * std::sin(y * 20));
    float edge = std::fmod(y * 5, 1.f) < 0.06f ? -0.25f : 0.f;
    return Vec4(0.62f + grain + edge, 0.43f + grain + edge, 0.22f + edge, 1);
  });
}

// Draws `count` pairs of bands along y, with `a` as the lower half of each pair.
engine::TexturePtr Stripes(const std::string& name, Vec4 a, Vec4 b, float count) {
  return Paint(name, 32, [=](float, float y) { return std::fmod(y * count, 1.f) < 0.5f ? a : b; });
}

void BuildCrate(engine::World& w, engine::Node* root) {
  Part(w, root, "Crate", Box("crate", Vec3(0.4f)), Material("crate-wood", Vec4(1), Planks("crate-planks")), Vec3(0));
}

// The parts are stacked by hand: the base reaches from 0 to 0.2, the body from 0.2 to 0.45, and
// the head, 0.11 in radius, rests at 0.56 - 0.11 = 0.45. A change to one height means moving the
// parts above it.
void BuildTotem(engine::World& w, engine::Node* root) {
  Part(w, root, "Base", Cylinder("totem-base", 0.15f, 0.2f, 24),
       Material("totem-base", Vec4(1), Stripes("totem-stone", Vec4(0.5f, 0.5f, 0.55f, 1), Vec4(0.4f, 0.4f, 0.45f, 1), 6)),
       Vec3(0, 0.1f, 0));
  Part(w, root, "Body", Box("totem-body", Vec3(0.2f, 0.25f, 0.2f)),
       Material("totem-body", Vec4(1), Stripes("totem-paint", Vec4(0.8f, 0.2f, 0.15f, 1), Vec4(0.95f, 0.8f, 0.2f, 1), 4)),
       Vec3(0, 0.325f, 0));
  Part(w, root, "Head", Sphere("totem-head", 0.11f, 12, 24),
       Material("totem-head", Vec4(0.2f, 0.5f, 0.85f, 1), Planks("totem-head-wood")), Vec3(0, 0.56f, 0));
}

void BuildWindmill(engine::World& w, engine::Node* root) {
  auto white = Material("windmill-wall", Vec4(1), Stripes("windmill-boards", Vec4(0.92f, 0.9f, 0.85f, 1), Vec4(0.8f, 0.78f, 0.74f, 1), 10));
  auto sail = Material("windmill-sail", Vec4(1), Planks("windmill-sail-wood"));
  Part(w, root, "Tower", Box("windmill-tower", Vec3(0.2f, 0.5f, 0.2f)), white, Vec3(0, 0.25f, 0));
  engine::Node* rotor = Part(w, root, "Rotor", Cylinder("windmill-hub", 0.03f, 0.04f, 12), sail, Vec3(0, 0.42f, -0.12f));
  // Tips the hub so that its y axis lies along z, out from the tower wall. AddSpin later turns the
  // node about that same local y axis, carrying the arms with it.
  rotor->SetLocalRotation(engine::Euler(90, 0, 0));
  for (int i = 0; i < 4; ++i) {
    engine::Node* arm = w.CreateNode("Arm" + std::to_string(i), rotor);
    arm->SetLocalRotation(engine::Euler(0, 90.f * i, 0));
    // A blade covers 0.02 to 0.2 from the axis, so its inner end is sunk into the hub of radius
    // 0.03.
    Part(w, arm, "Blade" + std::to_string(i), Box("windmill-blade", Vec3(0.04f, 0.01f, 0.18f)), sail, Vec3(0, 0, 0.11f));
  }
}

void BuildMeadow(engine::World& w, engine::Node* root) {
  auto grass = Paint("meadow-grass", 64, [](float x, float y) {
    float n = 0.06f * std::sin(x * 53) * std::cos(y * 47) + 0.04f * std::sin((x + y) * 91);
    return Vec4(0.25f + n, 0.55f + n, 0.2f, 1);
  });
  // Half the slab's thickness below zero puts the top of the ground at y = 0.
  Part(w, root, "Ground", Box("meadow-ground", Vec3(12, 0.1f, 12)), Material("meadow-ground", Vec4(1), grass), Vec3(0, -0.05f, 0));
  auto rock = Material("meadow-rock", Vec4(1), Stripes("meadow-rock", Vec4(0.55f, 0.53f, 0.5f, 1), Vec4(0.45f, 0.44f, 0.42f, 1), 7));
  const Vec3 rocks[] = {{3, 0.2f, 2}, {-2.5f, 0.3f, 3.5f}, {1.5f, 0.15f, -4}};
  int i = 0;
  // The radius is twice the height of the centre, so a quarter of each rock is buried: a centre at
  // 0.2 with radius 0.4 reaches from -0.2 to 0.6.
  for (Vec3 p : rocks) Part(w, root, "Rock" + std::to_string(i++), Sphere("meadow-rock", p.y * 2, 8, 12), rock, p);
}

// Adds a looping rotation of the node named `nodeName` about its local y axis (one turn in
// `seconds`) to a written .glb file. The exporter writes node trees; animations are added here.
void AddSpin(const std::filesystem::path& path, const std::string& nodeName, float seconds) {
  tinygltf::Model model;
  tinygltf::TinyGLTF io;
  std::string err, warn;
  if (!io.LoadBinaryFromFile(&model, &err, &warn, path.string()))
    throw std::runtime_error("cannot reread " + path.string() + ": " + err);
  int node = -1;
  for (size_t i = 0; i < model.nodes.size(); ++i)
    if (model.nodes[i].name == nodeName) node = static_cast<int>(i);
  if (node < 0) throw std::runtime_error("no node " + nodeName + " to animate");
  const std::vector<double>& r = model.nodes[node].rotation;
  // glTF stores rotations as x, y, z, w, but this constructor takes w first. A node without a
  // stored rotation starts from the identity.
  glm::quat base = r.size() == 4 ? glm::quat(float(r[3]), float(r[0]), float(r[1]), float(r[2])) : glm::quat(1, 0, 0, 0);
  // Interpolation takes the short way between two rotations, so a full turn needs steps below 180
  // degrees. Five keys make quarter turns; with 4 seconds they fall at 0, 1, 2, 3 and 4.
  const int keys = 5;
  std::vector<float> times, values;
  for (int k = 0; k < keys; ++k) {
    times.push_back(seconds * k / (keys - 1));
    // Multiplying on the right applies the turn in the node's own frame, before its resting
    // rotation. The last key is a full turn, the same pose as the first, so the loop has no jump.
    glm::quat q = base * glm::angleAxis(2 * kPi * k / (keys - 1), glm::vec3(0, 1, 0));
    values.insert(values.end(), {q.x, q.y, q.z, q.w});
  }
  // One new buffer holding the key times and values.
  tinygltf::Buffer buffer;
  // Times come first, then rotations: 5 + 20 floats, so 20 bytes followed by 80. The two views
  // below depend on this layout.
  buffer.data.resize((times.size() + values.size()) * 4);
  std::memcpy(buffer.data.data(), times.data(), times.size() * 4);
  std::memcpy(buffer.data.data() + times.size() * 4, values.data(), values.size() * 4);
  // A .glb holds one binary buffer: append to it when there is one.
  int bufferIndex;
  size_t offset = 0;
  if (!model.buffers.empty()) {
    bufferIndex = 0;
    auto& data = model.buffers[0].data;
    while (data.size() % 4) data.push_back(0);
    // Taken after the padding and before the append, so it marks where the new data starts, on the
    // 4-byte boundary that float accessors need.
    offset = data.size();
    data.insert(data.end(), buffer.data.begin(), buffer.data.end());
  } else {
    bufferIndex = 0;
    model.buffers.push_back(buffer);
  }
  auto view = [&](size_t at, size_t length) {
    tinygltf::BufferView v;
    v.buffer = bufferIndex;
    v.byteOffset = at;
    v.byteLength = length;
    model.bufferViews.push_back(v);
    return static_cast<int>(model.bufferViews.size() - 1);
  };
  tinygltf::Accessor input;
  input.bufferView = view(offset, times.size() * 4);
  input.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
  input.count = times.size();
  input.type = TINYGLTF_TYPE_SCALAR;
  // glTF requires the minimum and maximum of an animation's time accessor.
  input.minValues = {times.front()};
  input.maxValues = {times.back()};
  model.accessors.push_back(input);
  tinygltf::Accessor output;
  output.bufferView = view(offset + times.size() * 4, values.size() * 4);
  output.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
  // Counts whole quaternions, not floats: 5 rather than 20.
  output.count = keys;
  output.type = TINYGLTF_TYPE_VEC4;
  model.accessors.push_back(output);
  tinygltf::Animation anim;
  anim.name = "Spin";
  tinygltf::AnimationSampler sampler;
  // These indices hold only while the time and rotation accessors are the last two added, in that
  // order.
  sampler.input = static_cast<int>(model.accessors.size() - 2);
  sampler.output = static_cast<int>(model.accessors.size() - 1);
  sampler.interpolation = "LINEAR";
  anim.samplers.push_back(sampler);
  tinygltf::AnimationChannel channel;
  channel.sampler = 0;
  channel.target_node = node;
  channel.target_path = "rotation";
  anim.channels.push_back(channel);
  model.animations.push_back(anim);
  if (!io.WriteGltfSceneToFile(&model, path.string(), true, true, false, true))
    throw std::runtime_error("cannot write " + path.string());
}

// The table is built on the first call and shared afterwards. A new model needs its builder listed
// here to be found by name.
const std::map<std::string, std::function<void(engine::World&, engine::Node*)>>& Builders() {
  static const std::map<std::string, std::function<void(engine::World&, engine::Node*)>> builders = {
      {"crate", BuildCrate}, {"totem", BuildTotem}, {"windmill", BuildWindmill}, {"meadow", BuildMeadow}};
  return builders;
}

}  // namespace

std::vector<std::string> ProceduralNames() {
  std::vector<std::string> names;
  for (const auto& [k, v] : Builders()) names.push_back(k);
  return names;
}

// An unknown name throws before anything is written. The world lives only for this call and must
// outlast the export, which still reads its nodes.
void BuildProcedural(const std::string& name, const std::string& rootName, const std::filesystem::path& path) {
  auto it = Builders().find(name);
  if (it == Builders().end()) throw std::invalid_argument("unknown procedural model '" + name + "'");
  engine::WorldOptions options;
  options.console = false;
  options.workerThreads = 1;
  engine::World world(options);
  engine::Node* root = world.CreateNode(rootName);
  it->second(world, root);
  engine::ExportGltf(*root, path);
  if (name == "windmill") AddSpin(path, "Rotor", 4.f);
}

}  // namespace gildrave::content_tool
