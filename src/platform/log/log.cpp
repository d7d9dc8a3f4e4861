/*
 * Passes log lines to the sinks of a Log and tracks which Log each thread writes to. CurrentLog
 * returns the log set by the thread's innermost LogScope, or a shared console log when there is
 * none. Log and CapturingLogSink each guard their own list with a mutex.
 */
#include "platform/log/log.h"

#include <algorithm>
#include <cstdio>

namespace engine {

const char* ToString(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  return "?";
}

void ConsoleLogSink::Write(LogLevel level, std::string_view text) {
  if (level == LogLevel::Info && !verbose_) return;
  std::FILE* out = level == LogLevel::Info ? stdout : stderr;
  // The precision argument bounds the read, since a string_view need not end in a null character.
  std::fprintf(out, "[%s] %.*s\n", ToString(level), static_cast<int>(text.size()), text.data());
  std::fflush(out);
}

// Locks separately from Log, because tests may read the entries while other threads are logging.
void CapturingLogSink::Write(LogLevel level, std::string_view text) {
  std::lock_guard lock(mutex_);
  entries_.push_back({level, std::string(text)});
}

// Returns a copy, so the caller can walk it without holding the lock.
std::vector<LogEntry> CapturingLogSink::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

int CapturingLogSink::Count(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                        [&](const LogEntry& e) { return e.text == text; }));
}

int CapturingLogSink::CountContaining(std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(
      std::count_if(entries_.begin(), entries_.end(),
                    [&](const LogEntry& e) { return e.text.find(fragment) != std::string::npos; }));
}

int CapturingLogSink::CountAt(LogLevel level) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                        [&](const LogEntry& e) { return e.level == level; }));
}

void CapturingLogSink::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

Log::Log() = default;

void Log::AddSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
}

// Removes every registration of this sink; one that was not added is ignored.
void Log::RemoveSink(const std::shared_ptr<LogSink>& sink) {
  std::lock_guard lock(mutex_);
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

// The lock is held while the sinks run, so all of them see lines in the same order. A sink must
// not call back into this Log: the mutex is not recursive.
void Log::Write(LogLevel level, std::string_view text) {
  std::lock_guard lock(mutex_);
  for (auto& sink : sinks_) sink->Write(level, text);
}

namespace {
// Per thread, so a new thread starts without a log even if its creator had a scope open.
thread_local Log* tCurrent = nullptr;

Log& FallbackLog() {
  // Used only by code running outside any World (tools before they make one, stray threads):
  // it writes warnings and errors to the console and holds no state of its own.
  static Log* log = [] {
    // Never deleted, so destructors of static objects can still log at exit.
    auto* l = new Log();
    l->AddSink(std::make_shared<ConsoleLogSink>(false));
    return l;
  }();
  return *log;
}
}  // namespace

Log& CurrentLog() { return tCurrent ? *tCurrent : FallbackLog(); }

// Scopes nest by saving the outer pointer, so they must end in reverse order, on the thread that
// opened them. The log must outlive its scope.
LogScope::LogScope(Log& log) : previous_(tCurrent) { tCurrent = &log; }
LogScope::~LogScope() { tCurrent = previous_; }

}  // namespace engine
