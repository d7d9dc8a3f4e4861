#pragma once
#include <cstdint>

namespace gildrave {

// The outcome of one cut of a mesh by a slicer.
enum class SliceResult : int32_t {
  Sliced = 0,       // both sides have triangles
  AllPositive = 1,  // nothing was inside the slicer
  AllNegative = 2,  // everything was inside the slicer
};

const char* ToString(SliceResult result);

}  // namespace gildrave
