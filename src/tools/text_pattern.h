#pragma once
// A regular expression that scripts and tests search text with: RE2's syntax, matched in time
// linear in the text and in bounded memory, so that no pattern (however nested, repeated or
// prone to backtracking) can overflow the stack, run away or wrap a count. A pattern RE2 cannot
// compile is refused with its reason; a search finds a match anywhere in the text, with `^` and
// `$` at the text's start and end and `.` matching anything but a line break.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace gildrave {

class TextPattern {
 public:
  // The compiled pattern, or nullopt with the reason in `error`.
  static std::optional<TextPattern> Compile(const std::string& pattern, std::string& error);

  bool Search(std::string_view text) const;
  const std::string& pattern() const;

 private:
  explicit TextPattern(std::shared_ptr<const re2::RE2> re) : re_(std::move(re)) {}
  std::shared_ptr<const re2::RE2> re_;
};

}  // namespace gildrave
