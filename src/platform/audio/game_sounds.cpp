#include "platform/audio/game_sounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace engine {

namespace {

constexpr int kRate = 44100;
constexpr float kTwoPi = 6.2831853f;

// A decaying partial: frequency in hertz, amplitude, decay time constant in seconds.
struct Partial {
  float hertz, amplitude, decay;
};

// Partials plus (optionally) decaying noise, shaped by a short attack and a fade at the end.
AudioClipPtr Make(const char* name, float seconds, std::initializer_list<Partial> partials, float noise,
                  float noiseDecay, float sweepTo = 0.f) {
  const int n = static_cast<int>(seconds * kRate);
  std::vector<float> samples(static_cast<size_t>(n));
  uint32_t seed = 12345u;
  float low = 0.f;
  for (int i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / kRate;
    float v = 0.f;
    for (const Partial& p : partials) {
      const float f = sweepTo > 0.f ? p.hertz + (sweepTo - p.hertz) * t / seconds : p.hertz;
      v += p.amplitude * std::exp(-t / p.decay) * std::sin(kTwoPi * f * t);
    }
    if (noise > 0.f) {
      seed = seed * 1664525u + 1013904223u;
      const float white = static_cast<float>(seed >> 8) / 8388608.f - 1.f;
      low += (white - low) * 0.25f;  // a gentle low-pass: a hiss, not a crackle
      v += noise * low * std::exp(-t / noiseDecay);
    }
    const float attack = std::min(1.f, t / 0.002f);
    const float release = std::min(1.f, (seconds - t) / 0.01f);
    samples[static_cast<size_t>(i)] = std::clamp(v * attack * release, -1.f, 1.f);
  }
  return AudioClip::FromSamples(name, std::move(samples), 1, kRate);
}

}  // namespace

AudioClipPtr MakeSnapSound() {
  return Make("snap", 0.15f, {{900.f, 0.5f, 0.025f}, {1750.f, 0.25f, 0.012f}, {420.f, 0.3f, 0.04f}}, 0.4f, 0.006f);
}

AudioClipPtr MakeSliceSound() { return Make("slice", 0.3f, {{2400.f, 0.08f, 0.1f}}, 0.7f, 0.1f, 900.f); }

AudioClipPtr MakeUndoSound() { return Make("undo", 0.2f, {{330.f, 0.5f, 0.05f}, {660.f, 0.2f, 0.03f}}, 0.2f, 0.01f); }

AudioClipPtr MakeMenuSound() { return Make("menu", 0.08f, {{1320.f, 0.3f, 0.02f}, {2640.f, 0.1f, 0.01f}}, 0.f, 1.f); }

}  // namespace engine
