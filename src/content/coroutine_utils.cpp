#include "content/coroutine_utils.h"

#include "platform/engine/world.h"
#include "platform/vr/screen_fader.h"

namespace gildrave {

engine::Routine CoroutineUtils::RunThrowingIterator(engine::Routine routine, Done done) {
  // Awaiting a routine steps the routines it awaits in turn, innermost first, and rethrows their
  // failure here: the stack of nested routines is the chain of awaits.
  std::exception_ptr failure;
  try {
    co_await std::move(routine);
  } catch (...) {
    failure = std::current_exception();
  }
  done(failure);
}

engine::Routine CoroutineUtils::RunWithCameraDisabled(engine::World& world, engine::Routine routine) {
  engine::Ref<engine::ScreenFader> fader(engine::ScreenFader::Find(world));
  if (fader) {
    fader->FadeOut();
    co_await engine::WaitSeconds{fader->fadeTime};
  }
  // The callback and the nested routine are named locals: temporaries with destructors inside a
  // co_await expression are not handled reliably by every compiler this builds with.
  Done done = [&world, fader](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        world.log().Error("{0}", ex.what());
      } catch (...) {
        world.log().Error("{0}", "unknown failure");
      }
    }
    if (fader) fader->FadeIn();
  };
  engine::Routine run = RunThrowingIterator(std::move(routine), std::move(done));
  co_await std::move(run);
}

}  // namespace gildrave
