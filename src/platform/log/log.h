#pragma once
// The log: information, warning and error lines, thread-safe, with "{0}"-style positional
// formatting (fmt). Each World owns one; code that runs outside a component (worker tasks, static
// helpers of records) writes to the log of the current thread, which a World installs while it
// steps and the task pool installs for the tasks it runs. Tests attach a CapturingLogSink to
// assert on exact lines.
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class LogLevel { Info, Warning, Error };
const char* ToString(LogLevel level);

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(LogLevel level, std::string_view text) = 0;
};

// Writes "[level] text" lines to stderr (warnings and errors) or stdout (information) when
// verbose, and only warnings and errors otherwise.
class ConsoleLogSink : public LogSink {
 public:
  explicit ConsoleLogSink(bool verbose = false) : verbose_(verbose) {}
  void Write(LogLevel level, std::string_view text) override;

 private:
  bool verbose_;
};

struct LogEntry {
  LogLevel level;
  std::string text;
};

// Keeps every line for tests.
class CapturingLogSink : public LogSink {
 public:
  void Write(LogLevel level, std::string_view text) override;
  std::vector<LogEntry> Entries() const;
  // Number of lines equal to `text` (at any level).
  int Count(std::string_view text) const;
  // Number of lines that contain `fragment`.
  int CountContaining(std::string_view fragment) const;
  bool Contains(std::string_view fragment) const { return CountContaining(fragment) > 0; }
  int CountAt(LogLevel level) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

class Log {
 public:
  Log();
  void AddSink(std::shared_ptr<LogSink> sink);
  void RemoveSink(const std::shared_ptr<LogSink>& sink);
  void Write(LogLevel level, std::string_view text);

  template <typename... Args>
  void Info(fmt::format_string<Args...> f, Args&&... args) {
    Write(LogLevel::Info, fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void Warning(fmt::format_string<Args...> f, Args&&... args) {
    Write(LogLevel::Warning, fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void Error(fmt::format_string<Args...> f, Args&&... args) {
    Write(LogLevel::Error, fmt::format(f, std::forward<Args>(args)...));
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<LogSink>> sinks_;
};

// The log of the calling thread: the innermost LogScope's, else a shared console log.
Log& CurrentLog();

// Makes `log` the calling thread's current log for the scope's lifetime.
class LogScope {
 public:
  explicit LogScope(Log& log);
  ~LogScope();
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;

 private:
  Log* previous_;
};

template <typename... Args>
void LogInfo(fmt::format_string<Args...> f, Args&&... args) {
  CurrentLog().Info(f, std::forward<Args>(args)...);
}
template <typename... Args>
void LogWarning(fmt::format_string<Args...> f, Args&&... args) {
  CurrentLog().Warning(f, std::forward<Args>(args)...);
}
template <typename... Args>
void LogError(fmt::format_string<Args...> f, Args&&... args) {
  CurrentLog().Error(f, std::forward<Args>(args)...);
}

}  // namespace engine
