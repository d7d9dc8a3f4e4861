#pragma once
// The options of a world that a test builds: nothing printed on the console (tests read the log
// through a capturing sink) and few worker threads, so that test programs running side by side
// do not crowd the machine.
#include "platform/engine/world.h"

namespace gildrave::testing {

inline engine::WorldOptions QuietWorldOptions(unsigned workerThreads = 1) {
  engine::WorldOptions o;
  o.console = false;
  o.workerThreads = workerThreads;
  return o;
}

}  // namespace gildrave::testing
