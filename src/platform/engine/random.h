#pragma once
// The world's seedable random source.
#include "platform/math/math.h"

#include <cstdint>
#include <random>

namespace engine {

class Random {
 public:
  explicit Random(uint64_t seed = 0x9d2c5680u) : rng_(seed) {}
  void Seed(uint64_t seed) { rng_.seed(seed); }
  // Uniform in [0, 1], both ends included.
  float Value();
  // Uniform in [min, max] (floats).
  float Range(float min, float max);
  // Uniform in [min, max) (integers); min when max <= min.
  int Range(int min, int maxExclusive);
  // A rotation uniformly distributed over all rotations.
  Quat RotationUniform();
  Vec3 InsideUnitSphere();
  Vec3 OnUnitSphere();
  std::mt19937_64& engine() { return rng_; }

 private:
  std::mt19937_64 rng_;
};

}  // namespace engine
