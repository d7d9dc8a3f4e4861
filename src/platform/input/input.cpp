/*
 * Samples an input source once per frame, keeping the previous frame so that presses and releases
 * show up as differences; a scripted source hands over its prepared frame and then clears only the
 * motion, wheel and key presses.
 */
#include "platform/input/input.h"

namespace engine {

void ScriptedInput::Read(InputFrame& frame) {
  frame = next;
  next.mouseDelta = next.dragDelta = Vec2(0.f);
  next.wheel = 0.f;
  next.keyPresses.clear();
}

Input::Input() : source_(std::make_unique<ScriptedInput>()) {}

Input& Input::Of(World& world) {
  if (auto* i = world.GetSystem<Input>()) return *i;
  return world.AddSystem<Input>();
}

float Input::GetAxis(const std::string& name) const {
  if (name == "Mouse X") return current_.mouseDelta.x * 0.1f;
  if (name == "Mouse Y") return current_.mouseDelta.y * 0.1f;
  if (name == "Mouse ScrollWheel") return current_.wheel * 0.1f;
  return 0.f;
}

void Input::SetSource(std::unique_ptr<InputSource> source) {
  // A null source is ignored, so Poll can use source_ without a check.
  if (source) source_ = std::move(source);
}

void Input::Poll() {
  previous_ = current_;
  current_.mouseDelta = current_.dragDelta = Vec2(0.f);
  current_.wheel = 0.f;
  current_.keyPresses.clear();
  source_->Read(current_);
}

}  // namespace engine
