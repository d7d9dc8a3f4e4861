#pragma once
// The game loop's two seams (RunGame in app/run_game.h is the loop):
//   a host shows the game and paces its frames: HeadlessHost (nothing shown, 1/90 s frames),
//   DesktopHost (desktop_host.h: a window, or offscreen for screenshots), a headset's host;
//   a driver decides what plays (game_driver.h): a person, the campaign's auto player, a script.
// Hosts and drivers are picked independently; OpenGameHost (open_host.h) is the one place that
// picks a host from the command line.
#include "platform/engine/world.h"

#include <cstdint>
#include <string>

namespace engine {
class Node;
}

namespace gildrave {

class GameHost {
 public:
  // `frameLimit` > 0 ends the game after that many frames of the world.
  explicit GameHost(engine::World& world, int64_t frameLimit = 0) : world_(world), frameLimit_(frameLimit) {}
  virtual ~GameHost() = default;
  GameHost(const GameHost&) = delete;
  GameHost& operator=(const GameHost&) = delete;

  // False once the frame limit is reached or the host was closed.
  bool KeepRunning() const {
    return !(frameLimit_ > 0 && world_.time().frameCount >= frameLimit_) && !closed();
  }
  // The length of the next frame in seconds; a host with a pace of its own (a window's swaps, a
  // headset's display) follows it. Without one: 1/90 s of virtual time.
  virtual float NextFrameDelta() { return 1.f / 90.f; }
  // Whether the person in front of it has closed the host (the window, the headset's session).
  virtual bool closed() const { return false; }
  // Whether frames are drawn by a real renderer.
  virtual bool rendering() const { return false; }
  // Whether a person can play here (hands driven by a mouse or by controllers).
  virtual bool personCanPlay() const { return false; }
  // A puzzle is ready to play, `pieces` its piece container (the inspection mode orbits it).
  virtual void PuzzleReady(engine::Node& /*pieces*/) {}
  // After the last frame: writes what the host was asked to leave (a screenshot); false, with
  // error(), when it could not.
  virtual bool Finish() { return ok(); }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 protected:
  engine::World& world_;
  std::string error_;

 private:
  int64_t frameLimit_;
};

// Shows nothing: the null renderer, the scripted VR runtime, 1/90 s frames.
class HeadlessHost : public GameHost {
 public:
  using GameHost::GameHost;
};

}  // namespace gildrave
