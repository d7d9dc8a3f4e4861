#pragma once
// The content server's store (SQLite): game sessions by join code, and completion reports.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;

namespace gildrave::content_server {

struct GameSession {
  std::string joinCode;
  std::string gameSessionID;
  std::string roomID;
  std::string timeStamp;
};

class SessionStore {
 public:
  // Opens (creating when needed) the database file; ":memory:" keeps everything in memory. Every
  // write is committed (and synced) before the call returns.
  // Throws std::runtime_error with SQLite's message when the file cannot be opened.
  explicit SessionStore(const std::string& path);
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // A new session with a fresh join code that no live session uses, expiring `ttlSeconds` after
  // `now` (seconds since the epoch). Nothing when every code is taken.
  std::optional<GameSession> Create(double now, double ttlSeconds, const std::string& roomID,
                                    const std::string& gameSessionID, const std::string& timeStamp,
                                    uint64_t randomSeed);
  // Records a session whose code was taken elsewhere (the fleet's shared directory), replacing
  // whatever this store held for that code.
  void Put(const GameSession& session, double expiresAt);
  // The live session of that join code.
  std::optional<GameSession> Find(const std::string& joinCode, double now);
  // Stores one completion report as received; returns once it is committed to the file.
  void AddCompletion(const std::string& puzzleId, double solvingTime, int64_t players,
                     const std::string& body, const std::string& userAgent,
                     const std::string& receivedAt);

 private:
  void Exec(const char* sql);
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace gildrave::content_server
