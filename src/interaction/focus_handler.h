#pragma once
// FocusHandler: freezes and silences the game while the player is away (the headset taken off,
// the system overlay or another window holding input focus, the application paused) and resumes
// it afterwards. It runs exactly when mounted and focused and not paused. Frozen: game time
// stands still (time scale 0), the master volume fades to 0 over a second of real time, and the
// main camera draws only the "Background" layer; running again undoes each of these.
#include "platform/engine/component.h"
#include "platform/engine/event.h"

namespace gildrave {

class FocusHandler : public engine::Component {
 public:
  bool focused = true;
  bool mounted = true;
  bool paused = false;

  static constexpr const char* kBackgroundLayer = "Background";
  static constexpr float kVolumeFadeSeconds = 1.f;

  bool shouldRun() const { return mounted && focused && !paused; }

  void OnEnable() override;
  void OnDisable() override;

 private:
  void Apply();
  engine::Subscription focusLost_, focusAcquired_, mountedSub_, unmountedSub_, pauseSub_;
};

// FoveationEnabler: at start, switches on the headset's fixed foveated rendering, dynamic, at the
// medium level; a runtime without it is left alone.
class FoveationEnabler : public engine::Component {
 public:
  void Start() override;
};

}  // namespace gildrave
