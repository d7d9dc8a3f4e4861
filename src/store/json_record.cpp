/*
 * Converts type-erased record references to JSON text and back by recursing over the kinds of
 * value. For writing, ToJson hands a Writer to the record's own field list, which calls back once
 * per listed field, and the finished tree is dumped as text. For reading, the whole text is parsed
 * first, then FromJson hands a Reader to the same field list, so the record and not the text
 * decides which keys are looked up. Values go straight into the record as they are read, and
 * parser exceptions leave FromJsonText as JsonError.
 */
#include "store/json_record.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

namespace gildrave {

namespace {

using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::json;
using Kind = JsonValueRef::Kind;

// The double whose shortest text is the shortest text of the float, so that the writer prints
// 0.1 for 0.1f rather than 0.10000000149011612, and reading it back gives the same float.
double ShortestFloat(float f) {
  // Infinities and NaN have no JSON number; they pass through unchanged and the library dumps them
  // as null, which a later read treats as a missing key.
  if (!std::isfinite(f)) return static_cast<double>(f);
  std::string text = fmt::format("{}", f);
  return std::strtod(text.c_str(), nullptr);
}

// Declared ahead because Writer::Visit and ToJson call each other: a record field makes a new
// Writer, whose fields come back here.
OrderedJson ToJson(JsonValueRef ref);

// Collects the fields of one record into `out`, which must outlive the visitor. The ordered JSON
// type keeps keys in the order of the calls; listing a key twice keeps its first position but the
// later value.
class Writer : public FieldVisitor {
 public:
  explicit Writer(OrderedJson& out) : out_(out) {}
  void Visit(std::string_view key, JsonValueRef value) override {
    out_[std::string(key)] = ToJson(value);
  }

 private:
  OrderedJson& out_;
};

// Walks `n` floats from `v`, so the vector types must store their components next to each other
// from x on; `n` may not exceed the four names.
OrderedJson VectorJson(const float* v, int n) {
  static constexpr const char* kNames[] = {"x", "y", "z", "w"};
  OrderedJson o = OrderedJson::object();
  for (int i = 0; i < n; ++i) o[kNames[i]] = ShortestFloat(v[i]);
  return o;
}

OrderedJson ToJson(JsonValueRef ref) {
  switch (ref.kind) {
    case Kind::String: return *static_cast<const std::string*>(ref.value);
    case Kind::Bool: return *static_cast<const bool*>(ref.value);
    case Kind::Int32: return *static_cast<const int32_t*>(ref.value);
    case Kind::Int64: return *static_cast<const int64_t*>(ref.value);
    case Kind::Float: return ShortestFloat(*static_cast<const float*>(ref.value));
    case Kind::Double: return *static_cast<const double*>(ref.value);
    case Kind::Vec2: return VectorJson(&static_cast<const engine::Vec2*>(ref.value)->x, 2);
    case Kind::Vec3: return VectorJson(&static_cast<const engine::Vec3*>(ref.value)->x, 3);
    case Kind::Vec4: return VectorJson(&static_cast<const engine::Vec4*>(ref.value)->x, 4);
    case Kind::Quat: {
      const auto& q = *static_cast<const engine::Quat*>(ref.value);
      // The components are copied by name, so the output order x, y, z, w does not depend on how
      // the quaternion is laid out in memory.
      const float xyzw[4] = {q.x, q.y, q.z, q.w};
      return VectorJson(xyzw, 4);
    }
    case Kind::Record: {
      OrderedJson o = OrderedJson::object();
      Writer w(o);
      ref.record->fields(ref.value, w);
      return o;
    }
    case Kind::Array: {
      OrderedJson a = OrderedJson::array();
      size_t n = ref.array->size(ref.value);
      for (size_t i = 0; i < n; ++i) a.push_back(ToJson(ref.array->at(ref.value, i)));
      return a;
    }
  }
  // Reached only if `kind` holds none of the listed values; the result is then a JSON null.
  return nullptr;
}

// Reading. `path` names the key being read for error messages ("slicers[2].volumes[0].scale").
void FromJson(const Json& j, JsonValueRef ref, const std::string& path);

// Being noreturn lets callers use this as their last statement without returning a value.
[[noreturn]] void Mismatch(const std::string& path, const char* expected, const Json& j) {
  throw JsonError(fmt::format("\"{}\": expected {}, found {}", path, expected, j.type_name()));
}

template <typename I>
I ReadInteger(const Json& j, const std::string& path) {
  if (j.is_number_integer()) {
    // The parser stores non-negative integers as unsigned, so they are compared as uint64_t before
    // narrowing. For an int32_t field, 2147483648 exceeds 2147483647 and throws; narrowing first
    // would lose the overflow.
    if (j.is_number_unsigned()) {
      auto u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<I>::max()))
        throw JsonError(fmt::format("\"{}\": {} is out of range", path, u));
      return static_cast<I>(u);
    }
    auto s = j.get<int64_t>();
    if (s < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
        s > static_cast<int64_t>(std::numeric_limits<I>::max()))
      throw JsonError(fmt::format("\"{}\": {} is out of range", path, s));
    return static_cast<I>(s);
  }
  if (j.is_number_float()) {
    // An integral float such as 3.0 is accepted, as a lenient reader would.
    double d = j.get<double>();
    if (std::floor(d) == d && d >= static_cast<double>(std::numeric_limits<I>::min()) &&
        d <= static_cast<double>(std::numeric_limits<I>::max()))
      return static_cast<I>(d);
    throw JsonError(fmt::format("\"{}\": {} is not an integer in range", path, d));
  }
  Mismatch(path, "an integer", j);
}

double ReadNumber(const Json& j, const std::string& path) {
  if (!j.is_number()) Mismatch(path, "a number", j);
  return j.get<double>();
}

// A float field takes what a float holds: a number that would round to infinity (and be written
// back as null) fails the read as an integer out of range does. Numbers a little above the
// largest float still round to it, as its own shortest text does.
float ReadFloat(const Json& j, const std::string& path) {
  constexpr double kRoundsToInfinity = 0x1.ffffffp+127;  // halfway between the largest float and 2^128
  const double d = ReadNumber(j, path);
  // The comparison is strict because a value exactly halfway rounds to even, which here means
  // infinity. 3.4028235e38, the shortest text of the largest float, lies below the limit and is
  // accepted; 3.5e38 throws.
  if (!(std::fabs(d) < kRoundsToInfinity))
    throw JsonError(fmt::format("\"{}\": {} is out of range", path, d));
  return static_cast<float>(d);
}

// Components that are missing or null keep what `v` already holds: reading {"y": 2} into (1, 1, 1)
// gives (1, 2, 1).
void ReadVector(const Json& j, float* v, int n, const std::string& path) {
  static constexpr const char* kNames[] = {"x", "y", "z", "w"};
  if (!j.is_object()) Mismatch(path, "an object", j);
  for (int i = 0; i < n; ++i) {
    auto it = j.find(kNames[i]);
    if (it == j.end() || it->is_null()) continue;
    v[i] = ReadFloat(*it, path + "." + kNames[i]);
  }
}

// Looks up each key the record asks for in one JSON object, so keys the record does not list are
// never visited. Both members are references, so the object and the path must live until the field
// list has run.
class Reader : public FieldVisitor {
 public:
  Reader(const Json& object, const std::string& path) : object_(object), path_(path) {}
  void Visit(std::string_view key, JsonValueRef value) override {
    auto it = object_.find(key);
    if (it == object_.end()) return;
    // The path grows by one key per level, without a leading dot at the top: "slicers[2]" and
    // "scale" become "slicers[2].scale".
    FromJson(*it, value, path_.empty() ? std::string(key) : path_ + "." + std::string(key));
  }

 private:
  const Json& object_;
  const std::string& path_;
};

// Stores one JSON value into the field behind `ref`, checking its JSON type first. Fields are
// written as they are reached, so when a later one throws, the earlier ones keep their new values.
void FromJson(const Json& j, JsonValueRef ref, const std::string& path) {
  // A null leaves the field as it was, like a missing key.
  if (j.is_null()) return;
  switch (ref.kind) {
    case Kind::String:
      if (!j.is_string()) Mismatch(path, "a string", j);
      *static_cast<std::string*>(ref.value) = j.get<std::string>();
      return;
    case Kind::Bool:
      if (!j.is_boolean()) Mismatch(path, "true or false", j);
      *static_cast<bool*>(ref.value) = j.get<bool>();
      return;
    case Kind::Int32: *static_cast<int32_t*>(ref.value) = ReadInteger<int32_t>(j, path); return;
    case Kind::Int64: *static_cast<int64_t*>(ref.value) = ReadInteger<int64_t>(j, path); return;
    case Kind::Float:
      *static_cast<float*>(ref.value) = ReadFloat(j, path);
      return;
    case Kind::Double: *static_cast<double*>(ref.value) = ReadNumber(j, path); return;
    case Kind::Vec2: ReadVector(j, &static_cast<engine::Vec2*>(ref.value)->x, 2, path); return;
    case Kind::Vec3: ReadVector(j, &static_cast<engine::Vec3*>(ref.value)->x, 3, path); return;
    case Kind::Vec4: ReadVector(j, &static_cast<engine::Vec4*>(ref.value)->x, 4, path); return;
    case Kind::Quat: {
      auto& q = *static_cast<engine::Quat*>(ref.value);
      // Starts from the current components so that any absent from the JSON survive the rebuild
      // below.
      float xyzw[4] = {q.x, q.y, q.z, q.w};
      ReadVector(j, xyzw, 4, path);
      q = engine::QuatFromXYZW(xyzw[0], xyzw[1], xyzw[2], xyzw[3]);
      return;
    }
    case Kind::Record: {
      if (!j.is_object()) Mismatch(path, "an object", j);
      Reader r(j, path);
      ref.record->fields(ref.value, r);
      // Runs after all fields are in, so the hook sees the complete record. Nested records finish
      // inside the call above, hence their hooks run before their parent's.
      ref.record->onDeserialized(ref.value);
      return;
    }
    case Kind::Array: {
      if (!j.is_array()) Mismatch(path, "an array", j);
      // Emptying first makes every element a freshly constructed one. Resizing directly would keep
      // old elements, and a key missing from the JSON would then show a leftover value instead of
      // the default.
      ref.array->resize(ref.value, 0);
      ref.array->resize(ref.value, j.size());
      for (size_t i = 0; i < j.size(); ++i)
        FromJson(j[i], ref.array->at(ref.value, i), fmt::format("{}[{}]", path, i));
      return;
    }
  }
}

// Accepts exactly the four whitespace characters of JSON; empty text counts as blank.
bool IsBlank(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

}  // namespace

std::string ToJsonText(JsonValueRef record, bool indented) {
  // Invalid UTF-8 in a string is replaced rather than failing the whole write.
  return ToJson(record).dump(indented ? 2 : -1, ' ', false, OrderedJson::error_handler_t::replace);
}

bool FromJsonText(std::string_view text, JsonValueRef record) {
  // Tested before parsing, since the parser reports empty input as an error while here it means
  // that there is no record.
  if (IsBlank(text)) return false;
  Json j;
  try {
    j = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    throw JsonError(e.what());
  }
  if (j.is_null()) return false;
  // Checked here because the path is still empty at this level and the message would otherwise
  // name no key.
  if (record.kind == Kind::Record && !j.is_object()) Mismatch("(top level)", "an object", j);
  // Catches only the library's own exceptions; a JsonError thrown while reading already carries
  // its path and passes through unchanged.
  try {
    FromJson(j, record, "");
  } catch (const Json::exception& e) {
    throw JsonError(e.what());
  }
  return true;
}

// Unlike FromJsonText, this treats blank text as invalid and "null" as valid. `error` is left
// alone on success.
bool IsValidJson(std::string_view text, std::string* error) {
  try {
    Json parsed = Json::parse(text.begin(), text.end());
    (void)parsed;
    return true;
  } catch (const Json::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace gildrave
