// Cut files and the records they are made of: what reads writes back as text that reads back the
// same.
#include "fuzz_target.h"
#include "slicing/cut_data.h"
#include "store/json_record.h"

GILDRAVE_FUZZ_TARGET(cut) {
  using namespace gildrave;
  CutData cut;
  try {
    if (!FromJsonText(fuzz::AsText(data, size), cut)) return 0;
  } catch (const JsonError&) {
    return 0;
  }
  const std::string once = ToJsonText(cut);
  CutData back;
  FUZZ_CHECK(FromJsonText(once, back));
  FUZZ_CHECK(ToJsonText(back) == once);
  return 0;
}
