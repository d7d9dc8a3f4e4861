#pragma once
// DBUtil: the one way the game reads and writes its JSON files, and the rules that pick which
// catalogue records an application version sees (VersionFilter) and which of several records
// with one id wins (LastBy).
#include "store/json_record.h"
#include "store/versionable_info.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gildrave {

// A dotted version of two to four non-negative 32-bit components. An absent component ranks
// below every present one: 1.2 < 1.2.0 < 1.2.0.0.
struct AppVersion {
  std::array<int32_t, 4> components{-1, -1, -1, -1};

  // Nothing for any other text (letters, signs, blanks, fewer than two or more than four
  // components, a component beyond 2147483647).
  static std::optional<AppVersion> Parse(std::string_view text);
  friend auto operator<=>(const AppVersion&, const AppVersion&) = default;
};

class DBUtil {
 public:
  // The record stored at `path`. Never fails: a missing file gives initial values silently; an
  // unreadable or malformed one logs "Error loading {0}: {1}" and gives initial values too.
  template <typename T>
  static T Read(const std::filesystem::path& path) {
    std::string text;
    if (!ReadText(path, text)) return T();
    T record{};
    try {
      if (!FromJsonText(text, record)) return T();
    } catch (const std::exception& e) {
      LogLoadError(path, e.what());
      return T();
    }
    return record;
  }

  // Writes the record as indented JSON through WriteText. Failures propagate.
  template <typename T>
  static void Write(const T& record, const std::filesystem::path& path) {
    WriteText(ToJsonText(record, true), path);
  }

  // Creates the file's folder with its parents, then replaces the file atomically with `text`
  // (UTF-8, no byte-order mark): a crash mid-write leaves the old file whole. Throws
  // engine::os::FileError on failure.
  static void WriteText(std::string_view text, const std::filesystem::path& path);

  // One record per distinct key, in the order of each key's first appearance, holding the last
  // record with that key: A1, B1, A2 gives A2, B1. `key` returns a string, or an optional string
  // whose empty value groups the records without a key.
  template <typename Range, typename KeyFn>
  static auto LastBy(const Range& records, KeyFn key) {
    using T = std::remove_cvref_t<decltype(*std::begin(records))>;
    std::vector<T> out;
    std::unordered_map<std::string, size_t> slots;
    std::optional<size_t> nullSlot;
    for (const auto& r : records) {
      auto k = key(r);
      size_t* slot = nullptr;
      size_t fresh = out.size();
      if constexpr (requires { k.has_value(); }) {
        if (!k.has_value()) {
          if (!nullSlot) nullSlot = fresh;
          slot = &*nullSlot;
        } else {
          slot = &slots.try_emplace(std::string(*k), fresh).first->second;
        }
      } else {
        slot = &slots.try_emplace(std::string(k), fresh).first->second;
      }
      if (*slot == fresh) out.push_back(r);
      else out[*slot] = r;
    }
    return out;
  }

  // The records visible to `appVersion`, in input order, produced lazily each time the result is
  // iterated. An unparsable application version logs
  // "[DBUtil] Could not parse application version '<text>'" once per iteration and yields
  // nothing. The view refers to `records`, which must outlive it.
  template <typename T>
  class VersionFilterView;

  template <typename T>
  static VersionFilterView<T> VersionFilter(const std::vector<T>& records, std::string appVersion) {
    return VersionFilterView<T>(records, std::move(appVersion));
  }
  template <typename T>
  static VersionFilterView<T> VersionFilter(const std::vector<T>&& records, std::string) = delete;

  // Whether a record with this window is visible to `app`.
  static bool IsVisible(const VersionableInfo& record, const AppVersion& app);
  // The application version, or nothing after logging the error above.
  static std::optional<AppVersion> ParseAppVersion(const std::string& appVersion);

 private:
  // False when the record should keep its initial values (missing file: silent; unreadable
  // file: logged).
  static bool ReadText(const std::filesystem::path& path, std::string& text);
  static void LogLoadError(const std::filesystem::path& path, std::string_view what);
};

template <typename T>
class DBUtil::VersionFilterView {
  static_assert(std::is_base_of_v<VersionableInfo, T>, "VersionFilter needs versioned records");

 public:
  VersionFilterView(const std::vector<T>& records, std::string appVersion)
      : records_(&records), appVersion_(std::move(appVersion)) {}

  class iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    const T& operator*() const { return (*records_)[index_]; }
    const T* operator->() const { return &(*records_)[index_]; }
    iterator& operator++() {
      ++index_;
      Skip();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return index_ == o.index_; }

   private:
    friend class VersionFilterView;
    iterator(const std::vector<T>* records, size_t index, AppVersion app)
        : records_(records), index_(index), app_(app) {
      Skip();
    }
    void Skip() {
      while (index_ < records_->size() && !DBUtil::IsVisible((*records_)[index_], app_)) ++index_;
    }
    const std::vector<T>* records_ = nullptr;
    size_t index_ = 0;
    AppVersion app_;
  };

  iterator begin() const {
    auto app = DBUtil::ParseAppVersion(appVersion_);
    if (!app) return end();
    return iterator(records_, 0, *app);
  }
  iterator end() const { return iterator(records_, records_->size(), AppVersion{}); }

  // One pass, collected.
  std::vector<T> ToVector() const {
    std::vector<T> out;
    for (const T& r : *this) out.push_back(r);
    return out;
  }

 private:
  const std::vector<T>* records_;
  std::string appVersion_;
};

}  // namespace gildrave
