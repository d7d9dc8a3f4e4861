#pragma once
// Two small scene components driven by scene values:
// - TutorialSteps shows its instruction panels one after another, five seconds of game time each,
//   once; all are hidden before and after.
// - SceneLoader loads another scene in place of the current ones after a delay of game time.
#include "platform/engine/component.h"
#include "platform/engine/object.h"
#include "platform/engine/routine.h"

#include <string>
#include <vector>

namespace engine {
class Node;
}

namespace gildrave {

class TutorialSteps : public engine::Component {
 public:
  static constexpr float kStepSeconds = 5.f;
  struct Step {
    engine::Ref<engine::Node> panel;
  };
  std::vector<Step> steps;

  void Start() override;

 private:
  engine::Routine ShowSteps();
};

class SceneLoader : public engine::Component {
 public:
  std::string sceneName;
  float delay = 0.f;  // seconds

  void Start() override;

 private:
  engine::Routine LoadAfterDelay();
};

}  // namespace gildrave
