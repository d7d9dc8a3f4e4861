/*
 * Holds a name-to-entry map, filled by static initialisers and searched by name.
 */
#include "fuzz_target.h"

#include <map>

namespace gildrave::fuzz {

namespace {
// Built on first call, so it exists whichever file's initialisers run first.
std::map<std::string, Entry, std::less<>>& Targets() {
  static std::map<std::string, Entry, std::less<>> targets;
  return targets;
}
}  // namespace

bool Register(const char* name, Entry entry) { return Targets().emplace(name, entry).second; }

Entry Find(std::string_view name) {
  auto it = Targets().find(name);
  return it == Targets().end() ? nullptr : it->second;
}

}  // namespace gildrave::fuzz
