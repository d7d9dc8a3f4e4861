#include "session_store.h"

#include <sqlite3.h>

#include <cstdio>
#include <random>
#include <stdexcept>

namespace gildrave::content_server {

namespace {

// One prepared statement, finalised on scope exit.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string
  // may be passed.
  Statement& Bind(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, double v) {
    sqlite3_bind_double(stmt_, i, v);
    return *this;
  }
  Statement& Bind(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  // True while there is a row.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_));
  }
  // Columns count from 0, unlike bind parameters. SQL NULL comes back as an empty string.
  std::string Text(int col) const {
    auto* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Pads to four digits, so 7 becomes "0007"; callers pass 0 to 9999, which fits the buffer with its
// NUL.
std::string Code(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04d", n);
  return buf;
}

}  // namespace

SqliteSessionStore::SqliteSessionStore(const std::string& path) {
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open database " + path + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 2000);
  if (path != ":memory:") {
    Exec("PRAGMA journal_mode=WAL");
    // A report answered 200 survives a crash of the server and of the machine.
    Exec("PRAGMA synchronous=FULL");
  }
  Exec(
      "CREATE TABLE IF NOT EXISTS game_sessions ("
      " join_code TEXT PRIMARY KEY, game_session_id TEXT NOT NULL, room_id TEXT NOT NULL,"
      " time_stamp TEXT NOT NULL, expires_at REAL NOT NULL)");
  Exec(
      "CREATE TABLE IF NOT EXISTS puzzle_completions ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT, puzzle_id TEXT NOT NULL,"
      " player_solving_time REAL NOT NULL, number_of_players INTEGER NOT NULL,"
      " body TEXT NOT NULL, user_agent TEXT NOT NULL, received_at TEXT NOT NULL)");
}

SqliteSessionStore::~SqliteSessionStore() { sqlite3_close(db_); }

void SqliteSessionStore::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("SQLite: " + msg);
  }
}

std::optional<GameSession> SqliteSessionStore::Create(double now, double ttlSeconds,
                                                const std::string& roomID,
                                                const std::string& gameSessionID,
                                                const std::string& timeStamp,
                                                uint64_t randomSeed) {
  std::lock_guard lock(mutex_);
  Statement(db_, "DELETE FROM game_sessions WHERE expires_at <= ?1").Bind(1, now).Step();
  std::mt19937_64 rng(randomSeed);
  std::uniform_int_distribution<int> pick(0, 9999);
  auto tryInsert = [&](const std::string& code) {
    Statement ins(db_,
                  "INSERT OR IGNORE INTO game_sessions"
                  " (join_code, game_session_id, room_id, time_stamp, expires_at)"
                  " VALUES (?1, ?2, ?3, ?4, ?5)");
    ins.Bind(1, code).Bind(2, gameSessionID).Bind(3, roomID).Bind(4, timeStamp).Bind(5, now + ttlSeconds);
    ins.Step();
    return sqlite3_changes(db_) == 1;
  };
  // Random codes first; when the code space is nearly full, the first free code after a random
  // one, found by one query rather than a statement per code.
  for (int attempt = 0; attempt < 32; ++attempt) {
    std::string code = Code(pick(rng));
    if (tryInsert(code)) return GameSession{code, gameSessionID, roomID, timeStamp};
  }
  Statement free(db_,
                 "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 9999)"
                 " SELECT printf('%04d', x) FROM n WHERE printf('%04d', x) NOT IN"
                 " (SELECT join_code FROM game_sessions) ORDER BY (x - ?1 + 10000) % 10000 LIMIT 1");
  free.Bind(1, int64_t{pick(rng)});
  if (!free.Step()) return std::nullopt;
  std::string code = free.Text(0);
  if (tryInsert(code)) return GameSession{code, gameSessionID, roomID, timeStamp};
  return std::nullopt;
}

void SqliteSessionStore::Put(const GameSession& session, double expiresAt) {
  std::lock_guard lock(mutex_);
  Statement(db_,
            "INSERT OR REPLACE INTO game_sessions"
            " (join_code, game_session_id, room_id, time_stamp, expires_at) VALUES (?1, ?2, ?3, ?4, ?5)")
      .Bind(1, session.joinCode)
      .Bind(2, session.gameSessionID)
      .Bind(3, session.roomID)
      .Bind(4, session.timeStamp)
      .Bind(5, expiresAt)
      .Step();
}

std::optional<GameSession> SqliteSessionStore::Find(const std::string& joinCode, double now) {
  std::lock_guard lock(mutex_);
  Statement q(db_,
              "SELECT join_code, game_session_id, room_id, time_stamp FROM game_sessions"
              " WHERE join_code = ?1 AND expires_at > ?2");
  q.Bind(1, joinCode).Bind(2, now);
  if (!q.Step()) return std::nullopt;
  return GameSession{q.Text(0), q.Text(1), q.Text(2), q.Text(3)};
}

void SqliteSessionStore::AddCompletion(const std::string& puzzleId, double solvingTime, int64_t players,
                                 const std::string& body, const std::string& userAgent,
                                 const std::string& receivedAt) {
  std::lock_guard lock(mutex_);
  Statement ins(db_,
                "INSERT INTO puzzle_completions (puzzle_id, player_solving_time,"
                " number_of_players, body, user_agent, received_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  ins.Bind(1, puzzleId).Bind(2, solvingTime).Bind(3, players).Bind(4, body).Bind(5, userAgent).Bind(6, receivedAt);
  ins.Step();
}

#ifdef GILDRAVE_HAVE_POSTGRES
std::unique_ptr<SessionStore> OpenPgSessionStore(const std::string& url);  // pg_session_store.cpp
#endif

std::unique_ptr<SessionStore> OpenSessionStore(const std::string& where) {
  if (where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0) {
#ifdef GILDRAVE_HAVE_POSTGRES
    return OpenPgSessionStore(where);
#else
    throw std::invalid_argument("this content server was built without PostgreSQL (libpq-dev)");
#endif
  }
  if (where == "memory") return std::make_unique<SqliteSessionStore>(":memory:");
  return std::make_unique<SqliteSessionStore>(where.rfind("sqlite:", 0) == 0 ? where.substr(7) : where);
}

}  // namespace gildrave::content_server
