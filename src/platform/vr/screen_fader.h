#pragma once
// ScreenFader: fades the headset view out to its fade colour and back in, each over `fadeTime`
// seconds. It is a component of the camera rig; code that hides work from the player (loading a
// puzzle behind a black view) finds it with Find(), starts FadeOut(), waits fadeTime seconds,
// does its work and calls FadeIn().
//
// ScreenFader is the interface (the desktop and headset backends draw the overlay from
// currentAlpha() and fadeColor); TimedScreenFader is the implementation used everywhere for now:
// it animates the overlay's opacity linearly on real (unscaled) time, so a fade also completes
// while the game time scale is 0.
#include "platform/engine/component.h"
#include "platform/math/math.h"

namespace engine {

class World;

class ScreenFader : public Component {
 public:
  // Seconds that one fade (out or in) takes from fully clear to fully faded.
  float fadeTime = 2.f;
  // Colour the view fades to (alpha of the colour is ignored; currentAlpha() decides).
  Vec4 fadeColor{0.f, 0.f, 0.f, 1.f};

  // Starts fading the view out to fadeColor (currentAlpha() goes to 1).
  virtual void FadeOut() = 0;
  // Starts fading the view back in (currentAlpha() goes to 0).
  virtual void FadeIn() = 0;
  // Opacity of the overlay: 0 = view clear, 1 = fully faded.
  virtual float currentAlpha() const = 0;
  // A fade is in progress.
  virtual bool isFading() const = 0;

  // The active, enabled fader of the world's loaded scenes, preferring the one under the camera
  // rig ("GDCameraRig"); nullptr when there is none.
  static ScreenFader* Find(World& world);
};

class TimedScreenFader : public ScreenFader {
 public:
  void FadeOut() override { Begin(1.f); }
  void FadeIn() override { Begin(0.f); }
  float currentAlpha() const override { return alpha_; }
  bool isFading() const override { return fading_; }
  // Jumps to an opacity without animating (a scene that starts black).
  void SetAlpha(float alpha);

  void Update() override;

 private:
  void Begin(float target);

  float alpha_ = 0.f;
  float from_ = 0.f;
  float target_ = 0.f;
  float elapsed_ = 0.f;
  float duration_ = 0.f;
  bool fading_ = false;
};

}  // namespace engine
