#include "platform/vr/screen_fader.h"

#include "platform/engine/world.h"

#include <algorithm>
#include <cmath>

namespace engine {

ScreenFader* ScreenFader::Find(World& world) {
  if (Node* rig = world.FindNode("GDCameraRig"))
    for (ScreenFader* f : rig->GetComponentsInChildren<ScreenFader>())
      if (f->isActiveAndEnabled()) return f;
  for (ScreenFader* f : world.FindAll<ScreenFader>())
    if (f->isActiveAndEnabled()) return f;
  return nullptr;
}

void TimedScreenFader::SetAlpha(float alpha) {
  alpha_ = std::clamp(alpha, 0.f, 1.f);
  fading_ = false;
}

void TimedScreenFader::Begin(float target) {
  from_ = alpha_;
  target_ = target;
  elapsed_ = 0.f;
  // A fade that starts half way takes half the time: fadeTime is the time of a full fade.
  duration_ = std::max(0.f, fadeTime) * std::fabs(target_ - from_);
  if (duration_ <= 0.f) {
    alpha_ = target_;
    fading_ = false;
    return;
  }
  fading_ = true;
}

void TimedScreenFader::Update() {
  if (!fading_) return;
  elapsed_ += world().time().unscaledDeltaTime;
  // Ends exactly on the frame at which fadeTime has passed (float sums of 1/90 land a hair
  // short of whole seconds, so compare with a small tolerance).
  if (elapsed_ + 1e-5f >= duration_) {
    alpha_ = target_;
    fading_ = false;
    return;
  }
  alpha_ = from_ + (target_ - from_) * (elapsed_ / duration_);
}

}  // namespace engine
