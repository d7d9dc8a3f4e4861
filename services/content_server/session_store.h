#pragma once
// The content server's store: game sessions by join code, and completion reports.
#include <cstdint>
#include <memory>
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

// Where sessions and reports are kept. Every write is committed before the call returns, so an
// answer sent after it stands even if the server dies the moment after. Calls may come from
// several threads at once. Failures (the database gone) throw std::runtime_error.
class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // A new session with a fresh join code that no live session uses, expiring `ttlSeconds` after
  // `now` (seconds since the epoch). Nothing when every code is taken.
  virtual std::optional<GameSession> Create(double now, double ttlSeconds, const std::string& roomID,
                                            const std::string& gameSessionID, const std::string& timeStamp,
                                            uint64_t randomSeed) = 0;
  // Records a session whose code was taken elsewhere (the fleet's shared directory), replacing
  // whatever this store held for that code.
  virtual void Put(const GameSession& session, double expiresAt) = 0;
  // The live session of that join code.
  virtual std::optional<GameSession> Find(const std::string& joinCode, double now) = 0;
  // Stores one completion report as received.
  virtual void AddCompletion(const std::string& puzzleId, double solvingTime, int64_t players,
                             const std::string& body, const std::string& userAgent,
                             const std::string& receivedAt) = 0;
};

// Opens the store named by `where`: "memory" (nothing survives the process), a SQLite file (PATH
// or "sqlite:PATH", created when missing), or "postgresql://..." (a libpq URI: the store a
// fleet of content servers shares). Throws std::runtime_error when it cannot be opened, and
// std::invalid_argument for PostgreSQL in a build without libpq.
std::unique_ptr<SessionStore> OpenSessionStore(const std::string& where);

// The SQLite store.
class SqliteSessionStore : public SessionStore {
 public:
  // ":memory:" keeps everything in memory.
  explicit SqliteSessionStore(const std::string& path);
  ~SqliteSessionStore() override;
  SqliteSessionStore(const SqliteSessionStore&) = delete;
  SqliteSessionStore& operator=(const SqliteSessionStore&) = delete;

  std::optional<GameSession> Create(double now, double ttlSeconds, const std::string& roomID,
                                    const std::string& gameSessionID, const std::string& timeStamp,
                                    uint64_t randomSeed) override;
  void Put(const GameSession& session, double expiresAt) override;
  std::optional<GameSession> Find(const std::string& joinCode, double now) override;
  void AddCompletion(const std::string& puzzleId, double solvingTime, int64_t players, const std::string& body,
                     const std::string& userAgent, const std::string& receivedAt) override;

 private:
  void Exec(const char* sql);
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace gildrave::content_server
