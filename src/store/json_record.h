#pragma once
// The one mapping between the game's plain records and JSON text.
//
// A record lists its stored fields once, in declaration order (base record first), in a member
//
//   void Fields(gildrave::FieldVisitor& v) { Base::Fields(v); v.Field("name", name); ... }
//
// and may add `void OnDeserialized()`, called after every read of the record (to normalise
// values). The same list drives writing and reading: fields are written in the order listed;
// on reading, keys are matched by exact name, a missing key leaves the field at its initial
// value and unknown keys are ignored. Run-time fields are simply not listed.
//
// Supported field types: std::string, bool, int32_t, int64_t, float, double, engine::Vec2/Vec3/
// Vec4 (objects "x", "y", "z", "w"), engine::Quat (object "x", "y", "z", "w"), nested records and
// std::vector of any of these. Floats are written in the shortest form that reads back to the same
// 32-bit value.
//
// The JSON library stays inside json_record.cpp: this header only describes fields.
#include "platform/math/math.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace gildrave {

class FieldVisitor;

// Raised for text that is not JSON or does not fit the record (a key of the wrong JSON type, an
// integer out of range); the message names the offending key.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A type-erased reference to one value of a record: what the JSON layer reads into and writes
// from.
struct JsonValueRef {
  enum class Kind { String, Bool, Int32, Int64, Float, Double, Vec2, Vec3, Vec4, Quat, Record, Array };

  struct RecordOps {
    void (*fields)(void* record, FieldVisitor& visitor);
    void (*onDeserialized)(void* record);
  };
  struct ArrayOps {
    size_t (*size)(const void* array);
    void (*resize)(void* array, size_t size);
    JsonValueRef (*at)(void* array, size_t index);
  };

  Kind kind;
  void* value;
  const RecordOps* record = nullptr;
  const ArrayOps* array = nullptr;
};

class FieldVisitor {
 public:
  virtual ~FieldVisitor() = default;

  template <typename T>
  void Field(std::string_view key, T& value);

  virtual void Visit(std::string_view key, JsonValueRef value) = 0;
};

namespace json_detail {

template <typename T>
concept Record = requires(T& t, FieldVisitor& v) { t.Fields(v); };

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
JsonValueRef MakeRef(T& value);

template <Record T>
struct RecordOpsFor {
  static void Fields(void* r, FieldVisitor& v) { static_cast<T*>(r)->Fields(v); }
  static void OnDeserialized(void* r) {
    if constexpr (requires(T& t) { t.OnDeserialized(); }) static_cast<T*>(r)->OnDeserialized();
  }
  static constexpr JsonValueRef::RecordOps ops{&Fields, &OnDeserialized};
};

template <typename V>
struct ArrayOpsFor {
  static size_t Size(const void* a) { return static_cast<const V*>(a)->size(); }
  static void Resize(void* a, size_t n) { static_cast<V*>(a)->resize(n); }
  static JsonValueRef At(void* a, size_t i) { return MakeRef((*static_cast<V*>(a))[i]); }
  static constexpr JsonValueRef::ArrayOps ops{&Size, &Resize, &At};
};

template <typename T>
JsonValueRef MakeRef(T& value) {
  using K = JsonValueRef::Kind;
  using U = std::remove_cv_t<T>;
  void* p = const_cast<U*>(&value);
  if constexpr (std::is_same_v<U, std::string>) return {K::String, p};
  else if constexpr (std::is_same_v<U, bool>) return {K::Bool, p};
  else if constexpr (std::is_same_v<U, int32_t>) return {K::Int32, p};
  else if constexpr (std::is_same_v<U, int64_t>) return {K::Int64, p};
  else if constexpr (std::is_same_v<U, float>) return {K::Float, p};
  else if constexpr (std::is_same_v<U, double>) return {K::Double, p};
  else if constexpr (std::is_same_v<U, engine::Vec2>) return {K::Vec2, p};
  else if constexpr (std::is_same_v<U, engine::Vec3>) return {K::Vec3, p};
  else if constexpr (std::is_same_v<U, engine::Vec4>) return {K::Vec4, p};
  else if constexpr (std::is_same_v<U, engine::Quat>) return {K::Quat, p};
  else if constexpr (IsVector<U>::value) {
    static_assert(!std::is_same_v<typename U::value_type, bool>, "use a vector of int32_t");
    return {K::Array, p, nullptr, &ArrayOpsFor<U>::ops};
  } else if constexpr (Record<U>) return {K::Record, p, &RecordOpsFor<U>::ops, nullptr};
  else static_assert(sizeof(U) == 0, "type cannot be stored as JSON");
}

}  // namespace json_detail

template <typename T>
void FieldVisitor::Field(std::string_view key, T& value) {
  Visit(key, json_detail::MakeRef(value));
}

// The record as JSON text: indented by two spaces when `indented`, else on one line.
std::string ToJsonText(JsonValueRef record, bool indented = true);

template <typename T>
std::string ToJsonText(const T& record, bool indented = true) {
  return ToJsonText(json_detail::MakeRef(record), indented);
}

// Reads JSON text into `record`, which keeps its initial values where keys are missing. Returns
// false, leaving the record untouched, when the text holds no record (empty, blank or "null").
// Throws JsonError for malformed text or a value that does not fit its field.
bool FromJsonText(std::string_view text, JsonValueRef record);

template <typename T>
bool FromJsonText(std::string_view text, T& record) {
  return FromJsonText(text, json_detail::MakeRef(record));
}

// Whether `text` is one well-formed JSON value; `error` receives the parser's message otherwise.
bool IsValidJson(std::string_view text, std::string* error = nullptr);

}  // namespace gildrave
