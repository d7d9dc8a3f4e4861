#pragma once
// One fuzz target: a function that reads one input through one of the game's readers the way the
// game does. It returns normally for any input, however malformed: a reader refuses bad input
// with its own error type, which the target catches. Anything else (a crash, a sanitizer report,
// a failed FUZZ_CHECK or any other exception) is a fault.
//
// Targets register by name: a libFuzzer program (fuzz/CMakeLists.txt, fuzzer_main.cpp) runs one of
// them, and the replay test of the normal build (tests/fuzz) feeds every one its committed corpus
// and crash cases.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gildrave::fuzz {

using Entry = int (*)(const uint8_t* data, size_t size);

// A property of a successful read that does not hold.
class CheckFailed : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

bool Register(const char* name, Entry entry);
// The target of that name; null when there is none.
Entry Find(std::string_view name);

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace gildrave::fuzz

#define FUZZ_CHECK(condition) \
  do { \
    if (!(condition)) throw ::gildrave::fuzz::CheckFailed(std::string(__FILE__ ":") + std::to_string(__LINE__) + ": " #condition); \
  } while (0)

#define GILDRAVE_FUZZ_TARGET(name) \
  static int FuzzOne_##name(const uint8_t*, size_t); \
  [[maybe_unused]] static const bool registered_##name = ::gildrave::fuzz::Register(#name, &FuzzOne_##name); \
  static int FuzzOne_##name(const uint8_t* data, size_t size)
