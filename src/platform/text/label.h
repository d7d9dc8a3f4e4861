#pragma once
// Label: a block of text shown in the world (menu buttons, the piece count display). It keeps
// the text exactly as given, markup included; a renderer lays it out later from Runs(): lines
// broken at '\n' and wrapped between words at layoutWidth, shrunk to fit when a word is too wide.
#include "platform/engine/component.h"
#include "platform/math/math.h"
#include "platform/text/rich_text.h"

#include <string>
#include <vector>

namespace engine {

enum class TextAlignment { Left, Center, Right };

class Label : public Component {
 public:
  std::string text;
  float fontSize = 0.1f;  // height of a line of text at 100 %, in the node's units
  Vec4 color{1.f};        // colour of text outside <color> tags
  bool richText = true;   // false: the markup is shown as text
  float layoutWidth = 0.f;  // width that text wraps at, in the node's units; 0: no wrapping
  // Height the text must keep within, in the node's units; 0: no limit. Lines break only between
  // words: a word wider than layoutWidth, or a block taller than maxHeight, shrinks the whole
  // label until it fits.
  float maxHeight = 0.f;
  // The smallest size markup may ask for, as a fraction of fontSize (<size=30%> stays readable
  // at 0.7); 0: as the markup says.
  float minimumRelativeSize = 0.f;
  TextAlignment alignment = TextAlignment::Center;
  // Drawn over whatever stands in front of it (a hint that must never hide behind the scene).
  bool overlay = false;

  void SetText(std::string value) { text = std::move(value); }
  // The styled runs of the current text (parsed again only after the text or style changed).
  const std::vector<TextRun>& Runs() const;
  // The text without markup (what a reader of the label sees).
  std::string PlainText() const;

 private:
  mutable std::vector<TextRun> runs_;
  mutable std::string parsedText_;
  mutable float parsedSize_ = -1.f;
  mutable Vec4 parsedColor_{-1.f};
  mutable bool parsedRich_ = true;
};

}  // namespace engine
