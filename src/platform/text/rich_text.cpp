/*
 * Turns label markup into styled runs or plain text. Both go through one scanner, Walk, which
 * differs only in the callback it is given, so they agree on what counts as a tag. Walk cuts the
 * text at each '<', lets ParseTag judge the candidate, and hands each piece on with the style in
 * force before that tag. Emit then joins neighbouring pieces of equal style.
 */
#include "platform/text/rich_text.h"

#include <cctype>
#include <charconv>

namespace engine {

namespace {

// Also serves as a stack entry in Walk, where just the size or just the colour is read back.
struct Style {
  float size;
  Vec4 color;
  bool bold;
};

enum class TagKind { Size, Color, Bold };

// With relative set, size is a factor (0.3 for 30%), otherwise a font size. A closing tag uses
// kind alone.
struct Tag {
  TagKind kind;
  bool closing = false;
  float size = 0.f;
  bool relative = false;
  Vec4 color{1.f};
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The whole string must be a number: "12px", an empty string and negative values are refused,
// which makes the tag show as text.
std::optional<float> ParseNumber(std::string_view s) {
  float v = 0.f;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < 0.f) return std::nullopt;
  return v;
}

// The tag in `body` (the text between '<' and '>'), or none when it is not one we know.
std::optional<Tag> ParseTag(std::string_view body) {
  body = Trim(body);
  Tag tag{};
  if (!body.empty() && body.front() == '/') {
    tag.closing = true;
    body.remove_prefix(1);
    const std::string name = Lower(Trim(body));
    if (name == "size") tag.kind = TagKind::Size;
    else if (name == "color") tag.kind = TagKind::Color;
    else if (name == "b") tag.kind = TagKind::Bold;
    else return std::nullopt;
    return tag;
  }
  const size_t eq = body.find('=');
  // Without '=', eq is npos and substr takes the whole body as the name.
  const std::string name = Lower(Trim(body.substr(0, eq)));
  if (eq == std::string_view::npos) {
    if (name != "b") return std::nullopt;
    tag.kind = TagKind::Bold;
    return tag;
  }
  std::string_view value = Trim(body.substr(eq + 1));
  // Quotes come off before the '%' test, so a quoted percentage works too.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  if (name == "size") {
    tag.kind = TagKind::Size;
    if (!value.empty() && value.back() == '%') {
      tag.relative = true;
      value.remove_suffix(1);
    }
    auto n = ParseNumber(Trim(value));
    if (!n) return std::nullopt;
    tag.size = tag.relative ? *n / 100.f : *n;
    return tag;
  }
  if (name == "color") {
    auto c = ParseRichTextColor(value);
    if (!c) return std::nullopt;
    tag.kind = TagKind::Color;
    tag.color = *c;
    return tag;
  }
  return std::nullopt;
}

// Joining matters for a stray '<': "a < b" arrives as "a <" and " b" and still becomes one run.
void Emit(std::vector<TextRun>& runs, std::string_view text, const Style& s) {
  if (text.empty()) return;
  if (!runs.empty()) {
    TextRun& last = runs.back();
    if (last.size == s.size && last.color == s.color && last.bold == s.bold) {
      last.text += text;
      return;
    }
  }
  runs.push_back(TextRun{std::string(text), s.size, s.color, s.bold});
}

// Walks the markup, calling emit(text, style) for each piece of shown text.
template <typename F>
void Walk(std::string_view text, float baseSize, const Vec4& baseColor, F&& emit) {
  // One stack per kind lets tags overlap: in <b><size=2></b>, the closing tag ends bold and leaves
  // the size in force. Bold has no value to restore, so a counter is enough.
  std::vector<Style> sizes, colors;
  int bold = 0;
  Style current{baseSize, baseColor, false};
  auto restyle = [&] {
    current.size = sizes.empty() ? baseSize : sizes.back().size;
    current.color = colors.empty() ? baseColor : colors.back().color;
    current.bold = bold > 0;
  };
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('<', at);
    if (open == std::string_view::npos) {
      emit(text.substr(at), current);
      break;
    }
    const size_t close = text.find('>', open + 1);
    const size_t nextOpen = text.find('<', open + 1);
    std::optional<Tag> tag;
    // A candidate must close before the next '<'. In "<<b>" the first '<' is therefore text and
    // the second opens the tag.
    if (close != std::string_view::npos && (nextOpen == std::string_view::npos || close < nextOpen))
      tag = ParseTag(text.substr(open + 1, close - open - 1));
    if (!tag) {  // not markup: the '<' is text
      emit(text.substr(at, open + 1 - at), current);
      // Steps past the '<' alone, so that a real tag further on is still found.
      at = open + 1;
      continue;
    }
    // Text before the tag goes out first, while current still holds the old style.
    emit(text.substr(at, open - at), current);
    at = close + 1;
    switch (tag->kind) {
      case TagKind::Size:
        if (tag->closing) {
          if (!sizes.empty()) sizes.pop_back();
        } else {
          // A percentage is resolved against the current size when pushed, so popping needs no
          // arithmetic. From a base of 2, two nested 50% tags give 1 and then 0.5.
          sizes.push_back(Style{tag->relative ? current.size * tag->size : tag->size, {}, false});
        }
        break;
      case TagKind::Color:
        if (tag->closing) {
          if (!colors.empty()) colors.pop_back();
        } else {
          colors.push_back(Style{0.f, tag->color, false});
        }
        break;
      case TagKind::Bold:
        // A surplus closing tag stops at zero, as with the empty-stack checks above; going
        // negative would swallow a later <b>.
        bold = tag->closing ? (bold > 0 ? bold - 1 : 0) : bold + 1;
        break;
    }
    restyle();
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<Vec4> ParseRichTextColor(std::string_view value) {
  value = Trim(value);
  // ParseTag has already removed a pair of quotes; this handles callers that pass a quoted value
  // directly.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = Trim(value.substr(1, value.size() - 2));
  if (!value.empty() && value.front() == '#') {
    value.remove_prefix(1);
    if (value.size() != 6 && value.size() != 8 && value.size() != 3 && value.size() != 4)
      return std::nullopt;
    const bool shortForm = value.size() <= 4;
    // Starting from ones leaves alpha opaque when the value has no alpha digits.
    Vec4 c(1.f);
    const size_t n = shortForm ? value.size() : value.size() / 2;
    for (size_t i = 0; i < n; ++i) {
      int v;
      if (shortForm) {
        int h = Hex(value[i]);
        if (h < 0) return std::nullopt;
        // Multiplying by 17 doubles the digit: 8 becomes 136, the same as hex 88, and f becomes
        // 255.
        v = h * 17;
      } else {
        int hi = Hex(value[2 * i]), lo = Hex(value[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        v = hi * 16 + lo;
      }
      // For "#ff000080" the last pair is 8 * 16 + 0 = 128, an alpha of about 0.5.
      c[static_cast<int>(i)] = v / 255.f;
    }
    return c;
  }
  struct Named {
    const char* name;
    Vec4 color;
  };
  static const Named kNamed[] = {
      {"black", {0.f, 0.f, 0.f, 1.f}},   {"white", {1.f, 1.f, 1.f, 1.f}},
      {"red", {1.f, 0.f, 0.f, 1.f}},     {"green", {0.f, 1.f, 0.f, 1.f}},
      {"blue", {0.f, 0.f, 1.f, 1.f}},    {"yellow", {1.f, 1.f, 0.f, 1.f}},
      {"orange", {1.f, 0.5f, 0.f, 1.f}}, {"purple", {0.63f, 0.13f, 0.94f, 1.f}},
  };
  const std::string name = Lower(value);
  for (const Named& n : kNamed)
    if (name == n.name) return n.color;
  return std::nullopt;
}

std::vector<TextRun> ParseRichText(std::string_view text, float baseSize, const Vec4& baseColor) {
  std::vector<TextRun> runs;
  Walk(text, baseSize, baseColor,
       [&](std::string_view piece, const Style& s) { Emit(runs, piece, s); });
  return runs;
}

// The size and colour passed here are placeholders, since the callback ignores the style.
std::string StripRichText(std::string_view text) {
  std::string out;
  Walk(text, 1.f, Vec4(1.f), [&](std::string_view piece, const Style&) { out += piece; });
  return out;
}

}  // namespace engine
