#pragma once
// The version window shared by every catalogue record: a record is shown only to application
// versions v with minVersion <= v < maxVersion, each bound applying only when it parses.
#include "store/json_record.h"

#include <string>

namespace gildrave {

struct VersionableInfo {
  // Lowest application version that may see the record (inclusive); empty: no bound.
  std::string minVersion;
  // First application version that may no longer see the record (exclusive); empty: no bound.
  std::string maxVersion;

  void Fields(FieldVisitor& v) {
    v.Field("minVersion", minVersion);
    v.Field("maxVersion", maxVersion);
  }
};

}  // namespace gildrave
