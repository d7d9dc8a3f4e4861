/*
 * Builds the menus' items in code: one registration call fills the world's template registry with
 * functions that each create a small node tree when instantiated. The helpers stack up from mesh,
 * material, label and collider to MakeItem, which joins them into a complete item; boxes with more
 * parts are put together from the same helpers. Meshes and the selection sound are made once per
 * registration and shared by the items, while each visual gets a material of its own. Node names
 * matter, because body renderers and the animated lid are addressed by them.
 */
#include "app/menu_templates.h"

#include "menus/box_components.h"
#include "menus/menu_background.h"
#include "menus/menu_item.h"
#include "menus/multiplayer_menu_states.h"
#include "platform/assets/animation.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/game_sounds.h"
#include "platform/engine/node.h"
#include "platform/physics/colliders.h"
#include "platform/render/components.h"
#include "platform/text/label.h"

#include <string>

namespace gildrave {

using engine::Node;
using engine::Vec3;
using engine::Vec4;

namespace {

// A unit cube centred on `centre` (24 vertices, normals per face). Each face shows the whole
// texture upright and unmirrored to someone looking at it from outside: the sides with +y up, the
// top with its back edge (+z) up.
engine::MeshPtr CubeMesh(const Vec3& centre) {
  auto mesh = std::make_shared<engine::Mesh>("MenuCube");
  std::vector<Vec3> v, n;
  std::vector<engine::Vec2> uv;
  std::vector<int> t;
  const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int a = 0; a < 3; ++a)
    for (float s : {-1.f, 1.f}) {
      // The axes are taken in cyclic order, so the cross product of u and w is +axes[a] whatever
      // the sign s. Faces with s = -1 therefore need the reversed index order below, or their
      // triangles would wind inwards.
      Vec3 normal = axes[a] * s, u = axes[(a + 1) % 3], w = axes[(a + 2) % 3];
      int base = static_cast<int>(v.size());
      // On the top and bottom (a = 1) +y is parallel to the normal and the cross product below
      // would be zero, so these two use z as up: +z on top, -z underneath.
      const Vec3 up = a == 1 ? Vec3(0.f, 0.f, s) : Vec3(0.f, 1.f, 0.f);
      const Vec3 right = glm::cross(up, -normal);
      for (auto [du, dw] : {std::pair{-1.f, -1.f}, {1.f, -1.f}, {1.f, 1.f}, {-1.f, 1.f}}) {
        const Vec3 corner = 0.5f * (normal + u * du + w * dw);
        v.push_back(centre + corner);
        n.push_back(normal);
        // Taken from the corner before `centre` is added, so a shifted cube keeps the same texture
        // coordinates. The products are -0.5 or 0.5 and give 0 or 1: on the face with normal -z,
        // right is +x and the corner (-0.5, -0.5, -0.5) gets (0, 0).
        uv.push_back({glm::dot(corner, right) + 0.5f, glm::dot(corner, up) + 0.5f});
      }
      if (s > 0)
        t.insert(t.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
      else
        t.insert(t.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
    }
  mesh->SetVertices(std::move(v));
  mesh->SetNormals(std::move(n));
  mesh->SetUVs(0, std::move(uv));
  mesh->SetSubMeshCount(1);
  mesh->SetTriangles(std::move(t), 0);
  mesh->RecalculateBounds();
  return mesh;
}

// The template functions hold one instance through a shared pointer, so it lives as long as any of
// them. Items refer to the same mesh objects, so an item's size belongs in its node's scale and
// not in the mesh.
struct Look {
  engine::MeshPtr cube = CubeMesh(Vec3(0.f));
  // Scaling a node with this mesh moves the right and bottom edges and leaves the top left at the
  // node's origin, so a panel can be placed by that corner.
  engine::MeshPtr cornerCube = CubeMesh(Vec3(0.5f, -0.5f, 0.f));  // spans (0,0) to (1,-1)
  engine::AudioClipPtr selectSound = engine::MakeMenuSound();
};

// The menus' one sound source: it outlives the items (a selection often destroys its item).
engine::AudioSource* MenuSoundSource(engine::World& w) {
  // Looked up by name, so later calls get the source made by the first. A node of that name
  // without an AudioSource does not count, and a new one is made.
  if (Node* n = w.FindNode("MenuSounds"))
    if (auto* source = n->GetComponent<engine::AudioSource>()) return source;
  Node* n = w.CreateNode("MenuSounds");
  w.scenes().DontDestroyOnLoad(*n);
  auto* source = n->AddComponent<engine::AudioSource>();
  source->spatialBlend = 0.f;
  return source;
}

// Makes a new material on every call, so recolouring one visual's material leaves the others alone
// even where their colours are equal.
engine::MaterialPtr Colour(const Vec4& colour) {
  auto m = std::make_shared<engine::Material>();
  m->SetColor(engine::Material::kColor, colour);
  return m;
}

// The scale goes on the visual's own node and not on `parent`, so labels and colliders beside it
// are not stretched.
engine::MeshRenderer* AddVisual(engine::World& w, Node* parent, const std::string& name, const engine::MeshPtr& mesh,
                                const Vec3& scale, const Vec4& colour, const Vec3& position = Vec3(0.f)) {
  Node* n = w.CreateNode(name, parent);
  n->SetLocalPosition(position);
  n->SetLocalScale(scale);
  n->AddComponent<engine::MeshFilter>()->mesh = mesh;
  auto* r = n->AddComponent<engine::MeshRenderer>();
  r->SetMaterial(Colour(colour));
  return r;
}

// Labels on items keep inside the item's face (`height` 0: no limit), and their small print
// stays readable on a 720-line window.
engine::Label* AddLabel(engine::World& w, Node* parent, const std::string& name, const Vec3& position, float width,
                        float fontSize, const std::string& text = "", float height = 0.f) {
  Node* n = w.CreateNode(name, parent);
  n->SetLocalPosition(position);
  auto* label = n->AddComponent<engine::Label>();
  label->text = text;
  label->fontSize = fontSize;
  label->layoutWidth = width;
  label->maxHeight = height;
  label->minimumRelativeSize = 0.6f;
  return label;
}

// The size is in the node's own units. The nodes that get a collider here are left unscaled, so
// the same `size` makes the collider coincide with the body.
engine::BoxCollider* AddCollider(Node* node, const Vec3& size, const Vec3& centre = Vec3(0.f)) {
  auto* c = node->AddComponent<engine::BoxCollider>();
  c->SetSize(size);
  c->SetCenter(centre);
  return c;
}

// An item: collider, body and label in front; T is the item component, added last so that
// what it looks up in Awake exists.
template <typename T>
T* MakeItem(engine::World& w, Node* parent, const Look& look, const std::string& name, const Vec3& size,
            const Vec4& colour, const std::string& text = "") {
  Node* root = w.CreateNode(name, parent);
  auto* collider = AddCollider(root, size);
  AddVisual(w, root, "Body", look.cube, size, colour);
  // The text stands 2 mm clear of the front face at -z: a depth of 0.03 puts the face at -0.015
  // and the label at -0.017. It gets 92% of the face, which for kItemSize is 0.0828 by 0.1656.
  auto* label =
      AddLabel(w, root, "Label", {0.f, 0.f, -size.z / 2.f - 0.002f}, size.x * 0.92f, 0.02f, text, size.y * 0.92f);
  T* item = root->AddComponent<T>();
  // These fields are set after AddComponent has returned, so T must not count on them in code that
  // runs within that call.
  item->labelComponent = label;
  item->selectSoundSource = MenuSoundSource(w);
  item->selectSound = look.selectSound;
  item->grabPoints = {engine::Ref<engine::Component>(collider)};
  return item;
}

const Vec4 kButton{0.25f, 0.3f, 0.4f, 1.f};
const Vec4 kBox{0.75f, 0.6f, 0.4f, 1.f};
// Leaves 0.01 across and 0.02 down in a 0.1 x 0.2 cell, so that neighbouring items do not touch.
const Vec3 kItemSize{0.09f, 0.18f, 0.03f};

// Turns the node named Lid from rest to -110 degrees about x. The name has to match the child that
// the series box template creates below its animator.
engine::AnimationClipPtr LidClip() {
  auto clip = std::make_shared<engine::AnimationClip>();
  clip->name = "Open";
  clip->duration = menu_templates::kSeriesBoxOpenSeconds;
  engine::AnimationChannel lid;
  lid.target = {{"Lid", 0}};
  lid.property = engine::AnimationProperty::Rotation;
  lid.times = {0.f, clip->duration};
  engine::Quat open = engine::Euler(-110.f, 0.f, 0.f);
  // Rotation keys are quaternions stored as x, y, z, w, so the first means no rotation. Each entry
  // in `times` needs one value: closed at 0 s, open at 0.6 s.
  lid.values = {Vec4(0.f, 0.f, 0.f, 1.f), Vec4(open.x, open.y, open.z, open.w)};
  clip->channels.push_back(std::move(lid));
  return clip;
}

}  // namespace

// The registered functions run later, on each instantiation, so they capture what they need by
// value: the local `look` and `data` are gone by then.
void RegisterMenuTemplates(engine::World& world, MenuTemplateData data) {
  namespace t = menu_templates;
  auto look = std::make_shared<Look>();
  auto& templates = world.templates();

  templates.Register(t::kBackground, [look](engine::World& w, Node* parent) {
    Node* root = w.CreateNode("MenuBackground", parent);
    auto* bg = root->AddComponent<MenuBackground>();
    engine::MeshRenderer* block =
        AddVisual(w, root, "Block", look->cornerCube, {1.f, 1.f, 1.f}, {0.1f, 0.1f, 0.12f, 0.9f}, {0.f, 0.f, 0.02f});
    bg->block = &block->node();
    bg->titleText = AddLabel(w, root, "Title", {0.1f, -0.1f, -0.002f}, 0.f, 0.04f);
    MenuItem* close = MakeItem<MenuItem>(w, root, *look, "CloseButton", {0.06f, 0.06f, 0.02f}, {0.6f, 0.2f, 0.2f, 1.f});
    close->node().SetLocalPosition({0.f, 0.f, -0.01f});
    close->SetLabel("X");
    // Hidden at first; a panel that can be closed has to activate it.
    close->node().SetActive(false);
    bg->closeButton = close;
    return root;
  });
  templates.Register(t::kItem, [look](engine::World& w, Node* parent) {
    return &MakeItem<MenuItem>(w, parent, *look, "MenuItem", kItemSize, kButton)->node();
  });
  templates.Register(t::kItemNarrow, [look](engine::World& w, Node* parent) {
    return &MakeItem<MenuItem>(w, parent, *look, "MenuItemNarrow", {0.09f, 0.09f, 0.02f}, kButton)->node();
  });
  templates.Register(t::kMultiplayerItem, [look](engine::World& w, Node* parent) {
    return &MakeItem<MenuItem>(w, parent, *look, "MultiplayerMenuItem", kItemSize, {0.3f, 0.45f, 0.3f, 1.f})->node();
  });
  templates.Register(t::kMultiplayerSubItem, [look](engine::World& w, Node* parent) {
    return &MakeItem<MenuItem>(w, parent, *look, "MultiplayerSubMenuItem", kItemSize, {0.3f, 0.45f, 0.3f, 1.f})->node();
  });
  templates.Register(t::kModelButton, [look](engine::World& w, Node* parent) {
    auto* button = MakeItem<ModelButton>(w, parent, *look, "ModelButton", {0.09f, 0.09f, 0.09f}, kBox);
    // Find goes by the name that MakeItem gives the visual, and the result is dereferenced at
    // once, so both places must say "Body".
    button->boxRenderers = {button->node().Find("Body")->GetComponent<engine::MeshRenderer>()};
    return &button->node();
  });

  templates.Register(t::kSeriesBox, [look](engine::World& w, Node* parent) {
    const Vec3 size{0.09f, 0.09f, 0.09f};
    Node* root = w.CreateNode("SeriesBox", parent);
    auto* collider = AddCollider(root, size);
    auto* body = AddVisual(w, root, "Body", look->cube, size, kBox);
    // This node is the hinge, at the top back edge of the body: (0, 0.045, 0.045). The panel is
    // shifted by half its depth towards -z, so at rest it covers the top, and turning the node
    // swings the panel about that edge.
    Node* lid = w.CreateNode("Lid", root);
    lid->SetLocalPosition({0.f, size.y / 2.f, size.z / 2.f});
    auto* lidTop = AddVisual(w, lid, "LidTop", look->cube, {size.x, 0.005f, size.z}, kBox, {0.f, 0.f, -size.z / 2.f});
    Node* inside = w.CreateNode("InsideMenuContainer", root);
    // The models panel stands clear above the open box (its lowest row too, in a standing
    // player's view).
    inside->SetLocalPosition({0.f, 0.45f, 0.f});
    auto* label = AddLabel(w, root, "Label", {0.f, 0.f, -size.z / 2.f - 0.002f}, size.x * 0.92f, 0.02f, "", size.y * 0.92f);
    auto* animator = root->AddComponent<engine::Animator>();
    animator->clips = {LidClip()};
    animator->playOnStart = false;
    animator->loop = false;
    // Added after the lid, container, label and animator for the same reason as in MakeItem: the
    // component finds its parts in place.
    auto* box = root->AddComponent<SeriesBox>();
    box->selectSoundSource = MenuSoundSource(w);
    box->selectSound = look->selectSound;
    box->labelComponent = label;
    box->grabPoints = {engine::Ref<engine::Component>(collider)};
    box->insideMenuContainer = inside;
    // The lid panel has a material of its own, so it is listed too; with the body alone, a change
    // of the box's look would miss it.
    box->boxRenderers = {body, lidTop};
    box->animation = animator;
    return root;
  });

  templates.Register(t::kPuzzleBox, [look](engine::World& w, Node* parent) {
    const Vec3 size{0.09f, 0.12f, 0.05f};
    Node* root = w.CreateNode("PuzzleBox", parent);
    // Makes one state of the box as a complete object with its own collider and body, so changing
    // state means activating one node and deactivating another.
    auto state = [&](const char* name, const Vec4& colour, bool active) {
      Node* n = w.CreateNode(name, root);
      AddCollider(n, size);
      AddVisual(w, n, "Body", look->cube, size, colour);
      n->SetActive(active);
      return n;
    };
    Node* closed = state("CutBox", kBox, true);
    closed->AddComponent<CutBox>();
    Node* opened = state("CutBoxOpened", {0.6f, 0.5f, 0.35f, 1.f}, false);
    opened->AddComponent<CutBoxOpened>();
    Node* completed = state("CutBoxCompleted", {0.85f, 0.75f, 0.2f, 1.f}, false);
    completed->AddComponent<CutBoxCompleted>();
    // Hangs under the root and not under a state, so it stays when the state changes. Its centre
    // at (0.03, 0.045) and its size of 0.03 put it flush with the top right corner of the 0.09 x
    // 0.12 face.
    Node* sticker = w.CreateNode("StickerNew", root);
    sticker->AddComponent<StickerNew>();
    AddVisual(w, sticker, "Body", look->cube, {0.03f, 0.03f, 0.002f}, {0.9f, 0.2f, 0.2f, 1.f},
              {0.03f, 0.045f, -size.z / 2.f - 0.002f});
    const Vec3 front{0.f, 0.f, -size.z / 2.f - 0.003f};
    // Each state has its own label below its node, so the text appears and disappears with that
    // state.
    auto* label = AddLabel(w, closed, "Label", front, size.x * 0.92f, 0.015f, "", size.y * 0.92f);
    auto* labelOpened = AddLabel(w, opened, "Label", front, size.x * 0.92f, 0.015f, "", size.y * 0.92f);
    auto* labelCompleted = AddLabel(w, completed, "Label", front, size.x * 0.92f, 0.015f, "", size.y * 0.92f);
    auto* box = root->AddComponent<PuzzleBox>();
    box->selectSoundSource = MenuSoundSource(w);
    box->selectSound = look->selectSound;
    box->cutBox = closed;
    box->cutBoxOpened = opened;
    box->cutBoxCompleted = completed;
    box->stickerNew = sticker;
    box->labelComponent = label;
    box->labelComponentOpened = labelOpened;
    box->labelComponentCompleted = labelCompleted;
    box->boxRenderers = {closed->Find("Body")->GetComponent<engine::MeshRenderer>(),
                         opened->Find("Body")->GetComponent<engine::MeshRenderer>(),
                         completed->Find("Body")->GetComponent<engine::MeshRenderer>()};
    return root;
  });

  templates.Register(t::kCampaignBox, [look, data](engine::World& w, Node* parent) {
    const Vec3 size{0.09f, 0.15f, 0.07f};
    Node* root = w.CreateNode("CampaignPuzzleBox", parent);
    // Holds collider, body and label together, so deactivating this one node removes the item
    // while the root and its component stay active.
    Node* entire = w.CreateNode("EntireItem", root);
    auto* collider = AddCollider(entire, size);
    AddVisual(w, entire, "Body", look->cube, size, {0.8f, 0.35f, 0.3f, 1.f});
    auto* label =
        AddLabel(w, entire, "Label", {0.f, 0.f, -size.z / 2.f - 0.002f}, size.x * 0.92f, 0.015f, "", size.y * 0.92f);
    auto* box = root->AddComponent<CampaignPuzzleBox>();
    box->selectSoundSource = MenuSoundSource(w);
    box->selectSound = look->selectSound;
    box->entireItem = entire;
    box->labelComponent = label;
    box->grabPoints = {engine::Ref<engine::Component>(collider)};
    box->modelDB = data.modelDB;
    box->cutDB = data.cutDB;
    box->profileDB = data.profileDB;
    return root;
  });

  templates.Register(t::kJoinMenu, [look](engine::World& w, Node* parent) {
    Node* root = w.CreateNode("JoinMenu", parent);
    Node* background = w.Instantiate(t::kBackground, root);
    // The background's block extends right and down from its origin, so a panel of 0.4 x 0.7 is
    // centred on the menu when its top left is at (-0.2, 0.35).
    background->SetLocalPosition({-0.2f, 0.35f, 0.01f});
    if (auto* bg = background->GetComponent<MenuBackground>()) {
      bg->SetSize(0.4f, 0.7f);
      bg->SetTitle("Room code");
      bg->SetSolidBackground(true);
    }
    AddLabel(w, root, JoinRoomMenuState::kRoomCodeName, {0.f, 0.25f, -0.01f}, 0.3f, 0.05f, "____");
    // Keys 1-9 in three rows, 0 below the middle column.
    for (int digit = 0; digit <= 9; ++digit) {
      // The index counts cells row by row. Digit 5 has index 4, column 1 and row 1, so it lies at
      // (0, 0.02); digit 0 takes index 10, column 1 and row 3, at (0, -0.18), and the cells 9 and
      // 11 beside it stay empty.
      int index = digit == 0 ? 10 : digit - 1;
      float x = static_cast<float>(index % 3 - 1) * 0.1f, y = 0.12f - static_cast<float>(index / 3) * 0.1f;
      auto* key = MakeItem<MenuItem>(w, root, *look, "Key" + std::to_string(digit), {0.08f, 0.08f, 0.02f}, kButton);
      key->node().SetLocalPosition({x, y, -0.01f});
      key->SetLabel(std::to_string(digit));
    }
    return root;
  });
}

}  // namespace gildrave
