// Sessions and reports in PostgreSQL: the one store a fleet of content servers shares (the room
// directory's database, docs/scaling.md). A join code is taken in one statement that fails while
// the code is live, so servers creating sessions at once never hand out one code twice.
#include "session_store.h"

#include "room_server/pg_connection.h"

#include <cstdio>
#include <mutex>
#include <random>

namespace gildrave::content_server {

namespace {

using engine::room::PgConnection;
using engine::room::PgResult;
using engine::room::PgRows;
using engine::room::PgValue;

std::string Number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string Code(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04d", n);
  return buf;
}

// Servers starting at once create the tables one after the other.
const char* const kSchema = R"SQL(
SELECT pg_advisory_lock(720451);
CREATE TABLE IF NOT EXISTS game_sessions (
  join_code TEXT PRIMARY KEY, game_session_id TEXT NOT NULL, room_id TEXT NOT NULL,
  time_stamp TEXT NOT NULL, expires_at DOUBLE PRECISION NOT NULL);
CREATE TABLE IF NOT EXISTS puzzle_completions (
  id BIGSERIAL PRIMARY KEY, puzzle_id TEXT NOT NULL, player_solving_time DOUBLE PRECISION NOT NULL,
  number_of_players BIGINT NOT NULL, body TEXT NOT NULL, user_agent TEXT NOT NULL,
  received_at TEXT NOT NULL);
SELECT pg_advisory_unlock(720451);
)SQL";

// Inserted when new, taken over only when expired; a row comes back when taken.
const char* const kTake =
    "INSERT INTO game_sessions (join_code, game_session_id, room_id, time_stamp, expires_at) "
    "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (join_code) DO UPDATE SET game_session_id = "
    "excluded.game_session_id, room_id = excluded.room_id, time_stamp = excluded.time_stamp, "
    "expires_at = excluded.expires_at WHERE game_sessions.expires_at <= $6 RETURNING join_code";

class PgSessionStore : public SessionStore {
 public:
  explicit PgSessionStore(const std::string& url) : db_(url, "session store") { db_.Exec(kSchema); }

  std::optional<GameSession> Create(double now, double ttlSeconds, const std::string& roomID,
                                    const std::string& gameSessionID, const std::string& timeStamp,
                                    uint64_t randomSeed) override {
    std::lock_guard lock(mutex_);
    std::mt19937_64 rng(randomSeed);
    std::uniform_int_distribution<int> pick(0, 9999);
    auto take = [&](const std::string& code) {
      return PgRows(db_.Query(kTake, {code, gameSessionID, roomID, timeStamp, Number(now + ttlSeconds), Number(now)})) == 1;
    };
    for (int attempt = 0; attempt < 32; ++attempt) {
      std::string code = Code(pick(rng));
      if (take(code)) return GameSession{code, gameSessionID, roomID, timeStamp};
    }
    // Nearly full: the first code after a random one that is free or expired, found by one query.
    PgResult free = db_.Query(
        "SELECT to_char(x, 'FM0000') FROM generate_series(0, 9999) AS x WHERE NOT EXISTS (SELECT 1 FROM "
        "game_sessions WHERE join_code = to_char(x, 'FM0000') AND expires_at > $2) "
        "ORDER BY (x - $1 + 10000) % 10000 LIMIT 1",
        {std::to_string(pick(rng)), Number(now)});
    if (PgRows(free) == 0) return std::nullopt;
    std::string code = PgValue(free, 0, 0);
    if (take(code)) return GameSession{code, gameSessionID, roomID, timeStamp};
    return std::nullopt;
  }

  void Put(const GameSession& s, double expiresAt) override {
    std::lock_guard lock(mutex_);
    db_.Query(
        "INSERT INTO game_sessions (join_code, game_session_id, room_id, time_stamp, expires_at) VALUES "
        "($1, $2, $3, $4, $5) ON CONFLICT (join_code) DO UPDATE SET game_session_id = excluded.game_session_id, "
        "room_id = excluded.room_id, time_stamp = excluded.time_stamp, expires_at = excluded.expires_at",
        {s.joinCode, s.gameSessionID, s.roomID, s.timeStamp, Number(expiresAt)});
  }

  std::optional<GameSession> Find(const std::string& joinCode, double now) override {
    std::lock_guard lock(mutex_);
    PgResult r = db_.Query(
        "SELECT join_code, game_session_id, room_id, time_stamp FROM game_sessions WHERE join_code = $1 "
        "AND expires_at > $2",
        {joinCode, Number(now)});
    if (PgRows(r) == 0) return std::nullopt;
    return GameSession{PgValue(r, 0, 0), PgValue(r, 0, 1), PgValue(r, 0, 2), PgValue(r, 0, 3)};
  }

  // A report whose answer was lost with the connection may be stored twice (it is run again on
  // a new connection); one is never lost.
  void AddCompletion(const std::string& puzzleId, double solvingTime, int64_t players, const std::string& body,
                     const std::string& userAgent, const std::string& receivedAt) override {
    std::lock_guard lock(mutex_);
    db_.Query(
        "INSERT INTO puzzle_completions (puzzle_id, player_solving_time, number_of_players, body, user_agent, "
        "received_at) VALUES ($1, $2, $3, $4, $5, $6)",
        {puzzleId, Number(solvingTime), std::to_string(players), body, userAgent, receivedAt});
  }

 private:
  std::mutex mutex_;
  PgConnection db_;
};

}  // namespace

std::unique_ptr<SessionStore> OpenPgSessionStore(const std::string& url) { return std::make_unique<PgSessionStore>(url); }

}  // namespace gildrave::content_server
