#pragma once
// Helpers for frame-stepped routines: running one with its failure handed to a callback, and
// running one while the headset view is faded out.
#include "platform/engine/routine.h"

#include <exception>
#include <functional>

namespace engine {
class World;
}

namespace gildrave {

class CoroutineUtils {
 public:
  using Done = std::function<void(std::exception_ptr)>;

  // Runs `routine` and the routines it awaits, each to its end before the one that awaits it
  // resumes. A failure anywhere ends the whole run; `done` is called exactly once, with the
  // failure or with none, and the failure does not reach the scheduler.
  static engine::Routine RunThrowingIterator(engine::Routine routine, Done done);

  // Fades the view out (when the loaded scenes hold a screen fader) and waits its fade time,
  // runs `routine`, logs its failure as an error, and fades back in whether it failed or not.
  static engine::Routine RunWithCameraDisabled(engine::World& world, engine::Routine routine);
};

}  // namespace gildrave
