/*
 * Decides which script commands carry a pattern and turns a compile failure into one message,
 * returned as text by the check and thrown by the compile step, so both report it in the same
 * words.
 */
#include "app/script_patterns.h"

#include <set>

namespace gildrave {

bool TakesPattern(const std::string& command) {
  static const std::set<std::string> commands = {"wait-label",      "wait-log",   "grab",      "expect-label",
                                                 "expect-no-label", "expect-log", "wait-text", "expect-text"};
  return commands.count(command) > 0;
}

namespace {
std::string Problem(const std::string& pattern, const std::string& why) {
  // A pattern may be long: the message shows its start.
  const std::string shown = pattern.size() > 60 ? pattern.substr(0, 60) + "..." : pattern;
  // A pattern of 60 characters is shown whole; one of 61 is cut to its first 60 and "...".
  return "bad pattern \"" + shown + "\": " + why;
}
}  // namespace

std::string CheckScriptPattern(const std::string& command, const std::vector<std::string>& args) {
  // A pattern command without arguments passes too: this judges the pattern, not the argument
  // count.
  if (!TakesPattern(command) || args.empty()) return {};
  std::string error;
  return TextPattern::Compile(args[0], error) ? std::string() : Problem(args[0], error);
}

TextPattern CompileScriptPattern(const std::string& pattern) {
  std::string error;
  std::optional<TextPattern> compiled = TextPattern::Compile(pattern, error);
  if (!compiled) throw ScriptPatternError(Problem(pattern, error));
  return *compiled;
}

}  // namespace gildrave
