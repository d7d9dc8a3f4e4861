#pragma once
// MenuBackground: the component on a panel's background: an optional title line, the block that
// is scaled to the panel's size, and a close button that stays hidden until it gets an action.
#include "platform/engine/component.h"
#include "platform/engine/object.h"

#include <functional>
#include <string>

namespace engine {
class Label;
class Node;
}  // namespace engine

namespace gildrave {

class MenuItem;

class MenuBackground : public engine::Component {
 public:
  engine::Ref<engine::Label> titleText;  // may be empty
  engine::Ref<engine::Node> block;
  engine::Ref<MenuItem> closeButton;      // inactive until SetCloseButtonAction

  // An empty title hides the title line.
  void SetTitle(const std::string& title);
  void SetSolidBackground(bool solid);
  // Width and height in metres (the block's local scale; the title wraps at the width).
  // titleSpace: the height kept for the title at the top; 0 leaves the title where the template puts it.
  void SetSize(float width, float height, float titleSpace = 0.f);
  void SetCloseButtonAction(std::function<void()> action);
};

}  // namespace gildrave
