/*
 * Formats 128-bit identifiers as lower-case hex text: GUIDs from two draws of a 64-bit generator,
 * and a hash that is the same whenever the text is.
 */
#include "platform/os/ids.h"

#include <xxhash.h>

#include <cstdio>

namespace engine::os {

std::string NewGuid(std::mt19937_64& rng) {
  uint64_t hi = rng(), lo = rng();
  // The mask clears bits 12 to 15 before the version goes in: low bits 0xabcd become 0x4bcd, the
  // third group.
  hi = (hi & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;  // version 4
  lo = (lo & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;  // variant 1
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xffff), static_cast<unsigned>(hi & 0xffff),
                static_cast<unsigned>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xffffffffffffULL));
  return buf;
}

std::string NewGuid() {
  // One generator per thread, seeded on that thread's first call, so no lock is needed.
  static thread_local std::mt19937_64 rng{std::random_device{}() ^
                                          (static_cast<uint64_t>(std::random_device{}()) << 32)};
  return NewGuid(rng);
}

std::string Xxh3_128Hex(std::string_view text) {
  XXH128_hash_t h = XXH3_128bits(text.data(), text.size());
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(h.high64),
                static_cast<unsigned long long>(h.low64));
  return buf;
}

}  // namespace engine::os
