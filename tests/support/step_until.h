#pragma once
// Stepping until something holds when the thing waited for runs in real time (the task pool's
// workers, sockets, other processes) while frames are virtual: a loaded machine may need many
// more frames than usual, so the bound is maxFrames frames and `seconds` of wall-clock time,
// whichever comes later.
#include <chrono>
#include <thread>

namespace gildrave::testing {

// step() runs one frame; true once done() holds.
template <typename Step, typename Done>
bool StepUntilWithin(Step&& step, Done&& done, int maxFrames, double seconds = 30.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (int frame = 0; !done(); ++frame) {
    if (frame >= maxFrames && std::chrono::steady_clock::now() > deadline) return false;
    step();
    if (frame >= maxFrames) std::this_thread::yield();
  }
  return true;
}

}  // namespace gildrave::testing
