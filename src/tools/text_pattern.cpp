#include "tools/text_pattern.h"

#include <re2/re2.h>

namespace gildrave {

namespace {
// Enough for any pattern a person writes; a larger program is refused, never half-compiled.
constexpr int64_t kMaxPatternMemory = 1 << 20;
}  // namespace

std::optional<TextPattern> TextPattern::Compile(const std::string& pattern, std::string& error) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kMaxPatternMemory);
  auto re = std::make_shared<const re2::RE2>(pattern, options);
  if (!re->ok()) {
    error = re->error();
    return std::nullopt;
  }
  return TextPattern(std::move(re));
}

bool TextPattern::Search(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

const std::string& TextPattern::pattern() const { return re_->pattern(); }

}  // namespace gildrave
