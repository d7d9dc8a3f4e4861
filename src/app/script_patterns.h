#pragma once
// The PATTERN arguments of game scripts: which commands take one, checked when the script is
// read (so that a pattern that cannot compile refuses the script before it starts, naming its
// line) and compiled again when its line runs. Patterns are TextPatterns: RE2's syntax, linear
// time and bounded memory.
#include "tools/text_pattern.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace gildrave {

// A pattern that does not compile, met while a line runs.
class ScriptPatternError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether the command's first argument is a PATTERN.
bool TakesPattern(const std::string& command);

// Empty when the line's pattern compiles (or it has none), else why not:
// `bad pattern "(a": missing ): (a`.
std::string CheckScriptPattern(const std::string& command, const std::vector<std::string>& args);

// The compiled pattern; throws ScriptPatternError with the text above when it does not compile.
TextPattern CompileScriptPattern(const std::string& pattern);

}  // namespace gildrave
