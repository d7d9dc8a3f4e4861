#pragma once
// The game's main scene, as a scene file would hold it: the camera rig with both hands, the menu
// area with its containers and the menu system, the puzzle loader, the audio mixer with its
// "Default" and "Multiplayer" snapshots, the room connection (the world's room client, or one
// to the room server of the content settings) with the shared location and the multiplayer
// piece manager, and the camera pose listener, to which a mixed-reality capture device may stream
// its camera pose while the game runs. The catalogues and the profile are made with the scene, so
// a reload starts them afresh.
#include "platform/engine/world.h"

#include <filesystem>
#include <string>

namespace gildrave {

class MenuSystem;
class PuzzleLoader;

inline constexpr const char* kMainScene = "Main";

// Where the built-in box textures are: the folder gildrave-content writes for the application.
std::filesystem::path BuiltInAssetFolder();

// The systems the game runs on: renderer, physics, VR runtime, tweens, audio and the web client.
void AddGameServices(engine::World& world);
// What the desktop mode (mouse and keyboard in a window) plays differently from the headset, so
// that a person can turn pieces into place by hand: the laid-out pieces are turned at random only
// about the vertical, and a piece snaps within a wider angle. The headset keeps the piece
// template's values (any random rotation, 10 degrees). The pieces are laid out to be seen from
// the window's starting view, each apart from the others and in view (the headset stands them
// on a circle around the player, within reach of the hands, where turning the head finds them).
struct DesktopPlaySettings {
  bool randomRotationAboutVerticalOnly = true;
  float snapAngleDegrees = 20.f;
  bool layoutInView = true;
};

struct MainSceneOptions {
  // Where the scene's camera pose listener listens (0: a free port; -1: the scene has none).
  int cameraPosePort = -1;
  std::string cameraPoseAddress = "127.0.0.1";  // dotted IPv4; "0.0.0.0": every local address
};

// Registers the main scene (and the templates it uses). When the world's hands are the desktop
// hands, the puzzle loader takes the desktop play settings. The first registration's options
// hold for the world.
void RegisterMainScene(engine::World& world, const MainSceneOptions& options = {});
// The game services, the main scene registered and loaded: what RunGame starts the game with.
void StartMainScene(engine::World& world, const MainSceneOptions& options = {});

MenuSystem* FindMenuSystem(engine::World& world);
PuzzleLoader* FindPuzzleLoader(engine::World& world);

}  // namespace gildrave
