/*
 * Parses a command line into variables that the caller registers, and offers strict number parsers
 * beside it. Switch, Option and Positionals keep pointers to those variables, so they must outlive
 * the call to Parse. Parse sets flags as it meets them but hands over positionals only after their
 * count is checked. It returns nullopt when the program should carry on, and otherwise an exit
 * code: 0 after printing help, 2 after a usage error.
 */
#include "platform/os/command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace engine::os {

CommandLine::CommandLine(std::string program, std::string synopsis)
    : program_(std::move(program)), synopsis_(std::move(synopsis)) {}

CommandLine& CommandLine::Switch(std::string name, bool& out, std::string help) {
  flags_.push_back({std::move(name), {}, std::move(help), &out, nullptr, nullptr});
  return *this;
}

CommandLine& CommandLine::Option(std::string name, std::string& out, std::string valueName,
                                 std::string help, bool* given) {
  // Cleared at registration, so it stays false when the option never appears; out then keeps the
  // caller's default.
  if (given) *given = false;
  flags_.push_back({std::move(name), std::move(valueName), std::move(help), nullptr, &out, given});
  return *this;
}

CommandLine& CommandLine::Positionals(std::vector<std::string>& out, size_t min, size_t max) {
  positionals_ = &out;
  minPositionals_ = min;
  maxPositionals_ = max;
  return *this;
}

const CommandLine::Flag* CommandLine::Find(std::string_view name) const {
  for (const Flag& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

std::string CommandLine::Usage() const {
  std::string text = "usage: " + program_ + (synopsis_.empty() ? "" : " " + synopsis_) + "\n";
  // The width is the longest left column, so the padding in line() cannot go negative. "--port N"
  // counts 8: the name, a space and the value name.
  size_t width = 6;  // "--help"
  for (const Flag& f : flags_)
    width = std::max(width, f.name.size() + (f.valueName.empty() ? 0 : f.valueName.size() + 1));
  auto line = [&](const std::string& left, const std::string& help) {
    text += "  " + left + std::string(width - left.size() + 2, ' ') + help + "\n";
  };
  for (const Flag& f : flags_) line(f.valueName.empty() ? f.name : f.name + " " + f.valueName, f.help);
  line("--help", "print this text and exit");
  return text;
}

int CommandLine::Fail(std::string_view why, std::FILE* err) const {
  // The precision limits the output to why's own length, since a string_view need not end in a
  // null.
  std::fprintf(err, "%s: %.*s\n%s", program_.c_str(), static_cast<int>(why.size()), why.data(),
               Usage().c_str());
  return 2;
}

std::optional<int> CommandLine::Parse(int argc, const char* const* argv, std::FILE* out,
                                      std::FILE* err) {
  std::vector<std::string> positionals;
  bool onlyPositionals = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" and an empty argument count as positionals. "-5" is looked up as a flag unless
    // "--" came before it.
    if (onlyPositionals || arg.size() < 2 || arg[0] != '-') {
      positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyPositionals = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage().c_str(), out);
      return 0;
    }
    const size_t equals = arg.find('=');
    // Without "=" equals is npos, and substr then takes the whole argument.
    const std::string name = arg.substr(0, equals);
    const Flag* flag = Find(name);
    if (!flag) return Fail("unknown flag " + name, err);
    if (flag->on) {
      if (equals != std::string::npos) return Fail(name + " takes no value", err);
      *flag->on = true;
      continue;
    }
    // Only the first "=" splits, so "--a=b=c" stores "b=c", and "--a=" stores an empty value.
    // Otherwise the next argument is taken as it stands, even if it begins with a dash. When an
    // option is repeated, the last value wins.
    if (equals != std::string::npos) {
      *flag->value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      *flag->value = argv[++i];
    } else {
      return Fail(name + " needs " + flag->valueName, err);
    }
    if (flag->given) *flag->given = true;
  }
  if (!positionals_) {
    if (!positionals.empty()) return Fail("unexpected argument " + positionals.front(), err);
  } else if (positionals.size() < minPositionals_) {
    return Fail("missing arguments", err);
  } else if (positionals.size() > maxPositionals_) {
    // The index maxPositionals_ is that of the first surplus argument.
    return Fail("unexpected argument " + positionals[maxPositionals_], err);
  } else {
    *positionals_ = std::move(positionals);
  }
  return std::nullopt;
}

// Rewrites "--port=80" as "--port", "80" and drops argv[0]. It knows no registered flags; "-p=1",
// with a single dash, stays whole.
std::vector<std::string> SplitFlagValues(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      args.push_back(arg.substr(0, equals));
      args.push_back(arg.substr(equals + 1));
    } else {
      args.push_back(arg);
    }
  }
  return args;
}

bool ParseInteger(std::string_view text, int64_t& out, int64_t min, int64_t max) {
  const std::string s(text);
  // strtoll would skip leading white space, so it is refused here; the test of *end below refuses
  // trailing text such as "12x".
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  char* end = nullptr;
  // strtoll reports overflow through errno but never clears it, so an old error would look like a
  // failure. out is written only on success.
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

bool ParseFinite(std::string_view text, double& out) {
  const std::string s(text);
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  // strtod accepts "inf" and "nan" without an error, so they need the isfinite test.
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  out = v;
  return true;
}

}  // namespace engine::os
