#pragma once
// The view fader that routines run "with the camera disabled" use: a component of the camera rig
// that fades the headset view out to its fade colour and back in, each over fadeTime seconds.
// The VR layer's fader implements it; CoroutineUtils finds it in the loaded scenes.
#include "platform/engine/component.h"

namespace gildrave {

class ScreenFaderBase : public engine::Component {
 public:
  virtual void FadeOut() = 0;
  virtual void FadeIn() = 0;
  // Seconds of one fade.
  virtual float fadeTime() const = 0;
};

}  // namespace gildrave
