/*
 * Sets up a world for shared play. The room client gets its server from the content settings, the
 * templates describe the objects that exist on the network, and one node carries the networking
 * components that use them. Templates are referred to by name throughout, so the client's
 * settings, the registry and the managers must use the same constants. Where the world has a
 * camera rig, its anchors are handed to the avatar manager as the local player's head and hands.
 */
#include "app/multiplayer_scene.h"

#include "content/content_settings.h"
#include "cut_editor/unit_shapes.h"
#include "multiplayer/avatar_components.h"
#include "multiplayer/multiplayer_instancing_hook.h"
#include "multiplayer/multiplayer_piece_manager.h"
#include "multiplayer/puzzle_piece_synchronizer.h"
#include "platform/engine/node.h"
#include "platform/net/realtime_avatar.h"
#include "platform/net/realtime_view.h"
#include "platform/render/components.h"
#include "platform/vr/camera_rig.h"

namespace gildrave {

using engine::Node;

engine::RoomClientSettings RoomClientSettingsFrom(const ContentSettings& settings) {
  engine::RoomClientSettings s;
  // An address that cannot be split falls back to the default server. The second result is not
  // checked, so the default constant must itself be a well-formed host and port.
  if (!ContentSettings::SplitHostPort(settings.roomServerAddress, s.host, s.port))
    ContentSettings::SplitHostPort(ContentSettings::kDefaultRoomServer, s.host, s.port);
  s.networkedTemplates = {kPuzzlePieceSynchronizerTemplate, kAvatarTemplate};
  // The avatar is not in this list: every client names it as the template for its own player, in
  // localAvatarTemplate.
  s.hostTemplates = {kPuzzlePieceSynchronizerTemplate};
  s.reconnect = true;  // players come back after the room server or the network was gone
  return s;
}

namespace {

// The avatar's materials read their colour from row k of the palette (client k).
engine::MaterialPtr PaletteMaterial(const engine::TexturePtr& palette, const char* name) {
  // The texture is shared but the offset belongs to the material, so each material made here can
  // point at a different row of the palette.
  auto m = std::make_shared<engine::Material>();
  m->name = name;
  m->SetTexture(engine::Material::kMainTex, palette);
  ColorizeAvatar::SetMainTextureOffset(*m, 0.f, 0.f);
  return m;
}

Node* AvatarPart(engine::World& w, Node& root, const char* name, const engine::MeshPtr& mesh,
                 const engine::MaterialPtr& material, float size) {
  // The synchronised node stays unscaled and the size goes on a child, so the networked transform
  // does not carry the size of the shape.
  Node* n = w.CreateNode(name, &root);
  n->AddComponent<engine::RealtimeTransform>();
  Node* shape = w.CreateNode(std::string(name) + "Shape", n);
  shape->SetLocalScale(engine::Vec3(size));
  shape->AddComponent<engine::MeshFilter>()->mesh = mesh;
  shape->AddComponent<engine::MeshRenderer>()->SetMaterial(material);
  return n;
}

// The materials of the local player's own head and hands: the avatar colours them with the
// player's row when the player's avatar appears.
struct LocalAvatarMaterials {
  engine::MaterialPtr head, hand;
};

LocalAvatarMaterials MakeLocalAvatarMaterials(const engine::TexturePtr& palette) {
  return {PaletteMaterial(palette, "LocalHead"), PaletteMaterial(palette, "LocalHand")};
}

// A template that is already registered is kept, so calling this again changes nothing for it.
void RegisterTemplates(engine::World& world, const engine::TexturePtr& palette, const LocalAvatarMaterials& local) {
  auto& templates = world.templates();
  if (!templates.Has(kPuzzlePieceSynchronizerTemplate))
    templates.Register(kPuzzlePieceSynchronizerTemplate, [](engine::World& w, Node* parent) {
      Node* n = w.CreateNode(kPuzzlePieceSynchronizerTemplate, parent);
      n->AddComponent<engine::RealtimeView>();
      n->AddComponent<engine::RealtimeTransform>();
      n->AddComponent<PuzzlePieceSynchronizer>();
      return n;
    });
  if (!templates.Has(kAvatarTemplate)) {
    auto head = PaletteMaterial(palette, "AvatarHead");
    auto hand = PaletteMaterial(palette, "AvatarHand");
    // The local player's own hands share one material, coloured when its avatar appears.
    auto localHead = local.head;
    auto localHand = local.hand;
    // Meshes and materials are made once, outside the function, and captured by value; the avatars
    // created from the template share them.
    auto sphere = MakeUnitSphereMesh(16, 8);
    auto box = MakeUnitBoxMesh();
    templates.Register(kAvatarTemplate, [=](engine::World& w, Node* parent) {
      Node* n = w.CreateNode(kAvatarTemplate, parent);
      n->AddComponent<engine::RealtimeView>();
      auto* avatar = n->AddComponent<engine::RealtimeAvatar>();
      n->AddComponent<engine::RealtimeAvatarVoice>();
      n->AddComponent<DisableVoiceInDevBuilds>();
      Node* h = AvatarPart(w, *n, "Head", sphere, head, 0.22f);
      Node* l = AvatarPart(w, *n, "LeftHand", box, hand, 0.08f);
      Node* r = AvatarPart(w, *n, "RightHand", box, hand, 0.08f);
      avatar->head = h;
      avatar->leftHand = l;
      avatar->rightHand = r;
      auto* colour = n->AddComponent<ColorizeAvatar>();
      // AvatarPart puts the renderer on the Shape child and not on the node it returns, so it has
      // to be searched for below the part.
      colour->headRenderer = h->GetComponentInChildren<engine::MeshRenderer>(true);
      colour->handsRenderers = {l->GetComponentInChildren<engine::MeshRenderer>(true),
                                r->GetComponentInChildren<engine::MeshRenderer>(true)};
      colour->localHeadMaterial = localHead;
      colour->localHandMaterial = localHand;
      n->AddComponent<HideLocalAvatar>();
      return n;
    });
  }
}

}  // namespace

// Registers the templates alone, for a world that needs them without a room client or networking
// node.
void RegisterMultiplayerTemplates(engine::World& world) {
  auto palette = MakeAvatarPalette();
  RegisterTemplates(world, palette, MakeLocalAvatarMaterials(palette));
}

Node* AddMultiplayerScene(engine::World& world) {
  // A client that is already there keeps its own settings; the content settings are then not read
  // here.
  if (!world.GetSystem<engine::RoomClient>())
    world.AddSystem<engine::RoomClient>(world, RoomClientSettingsFrom(ContentSettings::Of(world)));
  auto palette = MakeAvatarPalette();
  const LocalAvatarMaterials local = MakeLocalAvatarMaterials(palette);
  RegisterTemplates(world, palette, local);
  Node* n = world.CreateNode(kRealtimeNodeName);
  auto* realtime = n->AddComponent<engine::Realtime>();
  n->AddComponent<MultiplayerInstancingHook>();
  auto* pieces = n->AddComponent<MultiplayerPieceManager>();
  pieces->_realtime = realtime;
  pieces->_PuzzlePieceSynchronizer = kPuzzlePieceSynchronizerTemplate;
  pieces->SetEnabled(false);
  auto* avatars = n->AddComponent<engine::RealtimeAvatarManager>();
  avatars->localAvatarTemplate = kAvatarTemplate;
  // Without a rig the manager gets no anchors and no hand shapes are made, but the node is still
  // complete enough to return.
  if (engine::CameraRig* rig = engine::CameraRig::Find(world)) {
    avatars->localHead = rig->centerEyeAnchor;
    avatars->localLeftHand = rig->leftHandAnchor;
    avatars->localRightHand = rig->rightHandAnchor;
    // The player's own hands as the others see them, in the material its avatar colours (the
    // avatar itself is hidden from its player).
    auto box = MakeUnitBoxMesh();
    for (Node* anchor : {rig->leftHandAnchor.get(), rig->rightHandAnchor.get()}) {
      // A rig may lack one hand; the other still gets its shape.
      if (!anchor) continue;
      Node* shape = world.CreateNode("LocalHandShape", anchor);
      // The same size as the hands in the avatar template. Change both together, or players will
      // see their own hands at another size than the others do.
      shape->SetLocalScale(engine::Vec3(0.08f));
      shape->AddComponent<engine::MeshFilter>()->mesh = box;
      shape->AddComponent<engine::MeshRenderer>()->SetMaterial(local.hand);
    }
  }
  return n;
}

}  // namespace gildrave
