/*
 * Gives the enumerator's name for a cut's outcome, or "?" for a value outside the enum.
 */
#include "slicing/slice_result.h"

namespace gildrave {

const char* ToString(SliceResult result) {
  switch (result) {
    case SliceResult::Sliced: return "Sliced";
    case SliceResult::AllPositive: return "AllPositive";
    case SliceResult::AllNegative: return "AllNegative";
  }
  return "?";
}

}  // namespace gildrave
