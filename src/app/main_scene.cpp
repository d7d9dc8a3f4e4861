#include "app/main_scene.h"
#include "platform/os/files.h"

#include "app/puzzle_stage.h"
#include "app/menu_templates.h"
#include "app/multiplayer_scene.h"
#include "app/puzzle_container.h"
#include "content/cut_db.h"
#include "cut_editor/handheld_slicer.h"
#include "interaction/carry_feedback.h"
#include "interaction/off_view_cue.h"
#include "content/model_db.h"
#include "content/profile_db.h"
#include "menus/box_textures.h"
#include "menus/menu_system.h"
#include "menus/room_audio_mix.h"
#include "multiplayer/multiplayer_instancing_hook.h"
#include "multiplayer/multiplayer_location_manager.h"
#include "multiplayer/multiplayer_piece_manager.h"
#include "platform/audio/audio_system.h"
#include "platform/desktop/desktop_hands.h"
#include "platform/desktop/desktop_platform.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/vr_runtime.h"
#include "platform/engine/node.h"
#include "platform/render/render_system.h"
#include "platform/net/realtime_view.h"
#include "platform/net/room_client.h"
#include "platform/web/web_client.h"
#include "puzzle_loader/puzzle_loader.h"
#include "tools/camera_pose_listener.h"
#include "tools/solve_session.h"
#include "tools/test_shortcuts.h"

#ifndef GILDRAVE_BUILT_ASSET_DIR
#define GILDRAVE_BUILT_ASSET_DIR ""
#endif

namespace gildrave {

using engine::Node;
using engine::Vec3;

std::filesystem::path BuiltInAssetFolder() {
  if (const char* d = std::getenv("GILDRAVE_BUILT_ASSET_DIR"); d && *d) return d;
  return GILDRAVE_BUILT_ASSET_DIR;
}

void AddGameServices(engine::World& world) {
  AddPuzzleServices(world);
  if (!world.GetSystem<engine::WebClient>()) world.AddSystem<engine::WebClient>().pollWaitMilliseconds = 1;
}

namespace {

constexpr const char* kGamePuzzleContainer = "GamePuzzleContainer";

Node* Container(engine::World& w, Node* parent, const char* name, const Vec3& position) {
  Node* n = w.CreateNode(name, parent);
  n->SetLocalPosition(position);
  return n;
}

// The desktop's starting view, which the laid-out pieces are fitted to.
LayoutView DesktopLayoutView(engine::World& w, const engine::DesktopHands& hands) {
  LayoutView view;
  view.eye = hands.headPosition;
  view.yawDegrees = hands.yaw;
  view.pitchDegrees = hands.pitch;
  view.verticalFieldOfView = hands.fieldOfView;
  view.floorHeight = hands.floorHeight;
  if (auto* render = w.GetSystem<engine::RenderSystem>())
    view.aspect = render->backend().TargetSize(engine::ViewTarget::Screen).aspect();
  return view;
}

void BuildScene(engine::World& w, const MainSceneOptions& options) {
  // Saves interrupted by an earlier run (the game stopped mid-write) left their temporary files.
  for (const auto& stale : engine::os::RemoveStaleTemporaryFiles(w.app().persistentDataPath / "Gildrave"))
    w.log().Info("Removed {0}, left by an interrupted save", stale.string());
  auto modelDB = std::make_shared<ModelDB>(w);
  auto cutDB = std::make_shared<CutDB>(w);
  auto profileDB = std::make_shared<ProfileDB>(w);
  RegisterMenuTemplates(w, {modelDB, cutDB, profileDB});

  CreateHeadlessHands(w);
  PuzzleLoader* loader = CreatePuzzleLoader(w);
  // The game's puzzle container: the cut editor saves its cuts into the menus' cut catalogue, so
  // that a new cut is in "Custom Puzzles" as soon as the editor is left.
  w.templates().Register(kGamePuzzleContainer, [cutDB](engine::World& world, Node* parent) {
    Node* root = world.Instantiate(kPuzzleContainerTemplate, parent);
    if (auto* slicer = root->GetComponentInChildren<HandheldSlicer>(true)) slicer->cutDB = cutDB;
    return root;
  });
  loader->PuzzleContainerTemplate = kGamePuzzleContainer;
  loader->profileDB = profileDB;
  if (auto* hands = dynamic_cast<engine::DesktopHands*>(&engine::VrRuntime::Of(w).backend())) {
    const DesktopPlaySettings desktop;
    loader->randomRotationAboutVerticalOnly = desktop.randomRotationAboutVerticalOnly;
    loader->snapAngleDegrees = desktop.snapAngleDegrees;
    if (desktop.layoutInView) loader->layoutView = DesktopLayoutView(w, *hands);
    auto* feedback = w.CreateNode("CarryFeedback")->AddComponent<CarryFeedback>();
    // The hands' turning keys: W/S about the view's level sideways axis, A/D about the vertical,
    // Q/E about the view's level forward axis.
    const float step = hands->turnStepDegrees;
    feedback->turnKeys = {{"W", 0, step}, {"S", 0, -step}, {"A", 1, step},
                          {"D", 1, -step}, {"Q", 2, step}, {"E", 2, -step}};
    w.CreateNode("OffViewCue")->AddComponent<OffViewCue>();
  }

  auto& audio = engine::AudioSystem::Of(w);
  engine::AudioMixerPtr mixer = audio.CreateMixer("GildraveMixer");
  mixer->AddSnapshot("Default");
  mixer->AddSnapshot("Multiplayer").SetGroupVolume("Master", 0.8f);
  loader->audioMixer = mixer;

  // Where players of a room stand, by client number: side by side, all facing the menus.
  AddSpawnPoints(w, *loader);

  // The room connection: the room client (the world's own when it has one), the networked
  // templates, and the object with Realtime, the instancing hook and the multiplayer pieces.
  Node* roomNode = AddMultiplayerScene(w);
  // On the desktop the cursor is the right hand: its shape would stand over what the pointer
  // shows (it sits on the item or piece under the pointer).
  if (dynamic_cast<engine::DesktopHands*>(&engine::VrRuntime::Of(w).backend()))
    if (engine::CameraRig* rig = engine::CameraRig::Find(w); rig && rig->rightHandAnchor)
      for (Node* child : rig->rightHandAnchor->children())
        if (child->name == "LocalHandShape") child->SetActive(false);
  auto* realtime = roomNode->GetComponent<engine::Realtime>();
  loader->multiplayerPieceManager = roomNode->GetComponent<MultiplayerPieceManager>();

  // The menus stand half a metre in front of a player at the origin, at chest height.
  Node* menus = Container(w, nullptr, "Menus", {0.f, 1.2f, 0.5f});
  Node* main = Container(w, menus, "MainMenu", {-0.35f, 0.45f, 0.f});
  Node* misc = Container(w, menus, "MiscMenu", {0.4f, 0.45f, 0.f});
  // An opened series box goes low on the left, below the main menu's boxes; its models stand
  // above it at the centre, and a model's puzzle lists open side by side in the free space
  // below them, clear of the open box, the models and the main menu.
  Node* series = Container(w, menus, "SeriesMenu", {-0.42f, -0.12f, -0.15f});
  Node* model = Container(w, menus, "ModelMenu", {0.f, 0.17f, -0.2f});
  model->SetLocalScale(Vec3(1.2f));  // the puzzle boxes' small print stays readable
  // A cut's own menu stands nearest, to the right, over the lists it was opened from.
  Node* puzzle = Container(w, menus, "PuzzleMenu", {0.35f, 0.12f, -0.35f});
  Node* multiplayer = Container(w, menus, "MultiplayerMenu", {0.4f, -0.05f, -0.05f});
  Node* join = Container(w, menus, "JoinMultiplayerMenu", {0.4f, 0.1f, -0.2f});
  menus->SetActive(false);

  namespace t = menu_templates;
  Node* systemNode = w.CreateNode("MenuSystem");
  systemNode->SetActive(false);
  auto* textures = systemNode->AddComponent<BoxTextures>();
  textures->modelDB = modelDB;
  textures->assetFolder = BuiltInAssetFolder();
  auto* ms = systemNode->AddComponent<MenuSystem>();
  // On the desktop nothing but the window's close button would end the game: the main menu
  // offers "Quit" (the headset has its system menu).
  if (engine::DesktopPlatform* window = engine::DesktopPlatform::Of(w);
      window && window->options().surface == engine::DesktopOptions::Surface::Window && window->options().hands)
    ms->quit = [window] { window->RequestQuit(); };
  ms->modelDB = modelDB;
  ms->cutDB = cutDB;
  ms->profileDB = profileDB;
  ms->containers = {menus, main, series, misc, model, puzzle, multiplayer, join};
  ms->templates = {.background = t::kBackground,
                   .item = t::kItem,
                   .itemNarrow = t::kItemNarrow,
                   .seriesBox = t::kSeriesBox,
                   .multiplayerItem = t::kMultiplayerItem,
                   .multiplayerSubItem = t::kMultiplayerSubItem,
                   .multiplayerJoinMenu = t::kJoinMenu,
                   .modelButton = t::kModelButton,
                   .puzzleBox = t::kPuzzleBox,
                   .campaignPuzzleBox = t::kCampaignBox};
  ms->boxTextures = textures;
  ms->puzzleLoader = loader;
  ms->realtime = realtime;
  auto* mix = systemNode->AddComponent<RoomAudioMix>();
  mix->audioMixer = mixer;
  mix->menuSystem = ms;
  systemNode->AddComponent<TestShortcuts>()->menuSystem = ms;
  systemNode->SetActive(true);

  {
    Node* location = w.CreateNode("LocationManager");
    location->SetActive(false);
    location->AddComponent<engine::RealtimeView>()->sceneViewKey = "LocationManager";
    location->AddComponent<MultiplayerLocationManager>()->menuSystem = ms;
    location->SetActive(true);
  }

  if (options.cameraPosePort >= 0) CameraPoseListener::Create(w, options.cameraPosePort, options.cameraPoseAddress);
}

}  // namespace

void RegisterMainScene(engine::World& world, const MainSceneOptions& options) {
  if (world.scenes().IsRegistered(kMainScene)) return;
  world.scenes().Register(kMainScene, [options](engine::World& w, engine::Scene&) { BuildScene(w, options); });
}

void StartMainScene(engine::World& world, const MainSceneOptions& options) {
  AddGameServices(world);
  RegisterMainScene(world, options);
  world.scenes().Load(kMainScene);
}

MenuSystem* FindMenuSystem(engine::World& world) { return world.FindFirst<MenuSystem>(true); }
PuzzleLoader* FindPuzzleLoader(engine::World& world) { return world.FindFirst<PuzzleLoader>(true); }

}  // namespace gildrave
