#pragma once
// The puzzle stage: what the game's main scene holds besides the menus to play puzzles on: the
// built-in environment scenes, the puzzle loader (disabled until a caller has set up a puzzle
// and enables it), wired to the camera rig, and the players' spawn points. The game's main scene,
// tests and benchmarks build their scenes from these.
#include "platform/engine/world.h"

namespace gildrave {

class PuzzleLoader;

// Built-in environment scenes, by the names models give as environmentName.
inline constexpr const char* kStudioEnvironment = "Studio";
void RegisterBuiltInEnvironments(engine::World& world);

// A node "PuzzleLoader" under `parent` (the active scene when null) with a disabled PuzzleLoader
// that instantiates the puzzle container template, and whose camera rig is the world's rig when
// there is one. Registers the puzzle templates and the built-in environments.
PuzzleLoader* CreatePuzzleLoader(engine::World& world, engine::Node* parent = nullptr);

// Where the players of a room stand, by client number: four points "SpawnPoint0" to
// "SpawnPoint3" under a node "SpawnPoints", side by side 1.2 m apart around the origin, all
// facing the same way; handed to the loader.
void AddSpawnPoints(engine::World& world, PuzzleLoader& loader);

}  // namespace gildrave
