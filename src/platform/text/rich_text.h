#pragma once
// The rich-text markup of labels, parsed into runs of equally styled text:
//   <size=30%>...</size>  font size relative to the enclosing size (or <size=12>: absolute)
//   <color="red">, <color=red>, <color=#rrggbb>, <color=#rrggbbaa> ... </color>
//   <b>...</b>            bold
// Tags nest; a closing tag ends the innermost open tag of its kind; tags left open run to the
// end. Anything that is not one of these tags (including a malformed one) is shown as text.
#include "platform/math/math.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct TextRun {
  std::string text;  // may hold '\n' line breaks
  float size = 1.f;  // font size in the label's units
  Vec4 color{1.f};
  bool bold = false;

  bool operator==(const TextRun&) const = default;
};

// Splits `text` into runs, starting from `baseSize` and `baseColor`; adjacent runs of the same
// style are merged and empty runs are left out.
std::vector<TextRun> ParseRichText(std::string_view text, float baseSize = 1.f,
                                   const Vec4& baseColor = Vec4(1.f));
// The text without its markup.
std::string StripRichText(std::string_view text);
// "red", "#ff0000", "#ff000080" (optionally in double quotes) as a colour; none if unknown.
std::optional<Vec4> ParseRichTextColor(std::string_view value);

}  // namespace engine
