#pragma once
// Frame time of a World. Game time advances by the real frame delta times the time scale; real
// (unscaled) time advances by the frame delta. Headless worlds step a virtual clock: each Step(dt)
// advances real time by dt, so runs are fast and repeatable.
#include <cstdint>

namespace engine {

struct Time {
  double time = 0.0;               // game seconds since the world started
  float deltaTime = 0.f;           // game seconds of this frame
  float timeScale = 1.f;           // 0 stops game time
  double unscaledTime = 0.0;       // real seconds since the world started
  float unscaledDeltaTime = 0.f;   // real seconds of this frame
  float fixedDeltaTime = 1.f / 90.f;  // game seconds per physics step
  double fixedTime = 0.0;          // game time of the last physics step
  float maximumDeltaTime = 1.f / 3.f;  // longest game delta of one frame
  int64_t frameCount = 0;          // frames begun so far
  bool inFixedStep = false;        // true while fixed steps run
};

}  // namespace engine
