/*
 * Caches a label's styled runs. The inputs are public fields that can change without a call, so
 * Runs() detects edits by comparing them with the copies taken at the last parse.
 */
#include "platform/text/label.h"

namespace engine {

const std::vector<TextRun>& Label::Runs() const {
  if (parsedSize_ != fontSize || parsedText_ != text || parsedColor_ != color ||
      parsedRich_ != richText) {
    parsedText_ = text;
    parsedSize_ = fontSize;
    parsedColor_ = color;
    parsedRich_ = richText;
    if (richText) {
      runs_ = ParseRichText(text, fontSize, color);
    } else {
      runs_.clear();
      if (!text.empty()) runs_.push_back(TextRun{text, fontSize, color, false});
    }
  }
  return runs_;
}

std::string Label::PlainText() const { return richText ? StripRichText(text) : text; }

}  // namespace engine
