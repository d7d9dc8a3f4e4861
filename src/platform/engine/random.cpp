#include "platform/engine/random.h"

#include <cmath>

namespace engine {

float Random::Value() {
  // 24 random bits mapped onto [0, 1] inclusive.
  uint64_t bits = rng_() >> 40;
  return static_cast<float>(static_cast<double>(bits) / static_cast<double>((1u << 24) - 1));
}

float Random::Range(float min, float max) { return min + (max - min) * Value(); }

int Random::Range(int min, int maxExclusive) {
  if (maxExclusive <= min) return min;
  std::uniform_int_distribution<int> d(min, maxExclusive - 1);
  return d(rng_);
}

Quat Random::RotationUniform() {
  // Shoemake's method: uniform over the unit quaternions.
  std::uniform_real_distribution<double> d(0.0, 1.0);
  double u1 = d(rng_), u2 = d(rng_), u3 = d(rng_);
  double a = std::sqrt(1 - u1), b = std::sqrt(u1);
  const double tau = 6.283185307179586;
  return Normalized(Quat(static_cast<float>(b * std::cos(tau * u3)),
                         static_cast<float>(a * std::sin(tau * u2)),
                         static_cast<float>(a * std::cos(tau * u2)),
                         static_cast<float>(b * std::sin(tau * u3))));
}

Vec3 Random::OnUnitSphere() {
  std::normal_distribution<float> n(0.f, 1.f);
  for (;;) {
    // One by one, the last component first (as x86-64 builds evaluated the arguments of
    // Vec3(n(), n(), n())): the same seed gives the same directions on every processor.
    const float z = n(rng_);
    const float y = n(rng_);
    const float x = n(rng_);
    Vec3 v(x, y, z);
    float len = glm::length(v);
    if (len > 1e-6f) return v / len;
  }
}

Vec3 Random::InsideUnitSphere() { return OnUnitSphere() * std::cbrt(Value()); }

}  // namespace engine
