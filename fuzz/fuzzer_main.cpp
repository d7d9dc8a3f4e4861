// The libFuzzer entry of one fuzz program: the target named by GILDRAVE_FUZZ_NAME.
#include "fuzz_target.h"

#include <cstdio>
#include <cstdlib>

#define GILDRAVE_STRINGIFY2(x) #x
#define GILDRAVE_STRINGIFY(x) GILDRAVE_STRINGIFY2(x)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const gildrave::fuzz::Entry entry = [] {
    gildrave::fuzz::Entry e = gildrave::fuzz::Find(GILDRAVE_STRINGIFY(GILDRAVE_FUZZ_NAME));
    if (!e) {
      std::fprintf(stderr, "no fuzz target named %s\n", GILDRAVE_STRINGIFY(GILDRAVE_FUZZ_NAME));
      std::abort();
    }
    return e;
  }();
  return entry(data, size);
}
