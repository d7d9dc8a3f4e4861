/*
 * Holds the SQL that both stores share, the SQLite store itself and the choice of store by URL
 * scheme. OpenRoomDirectory builds a SqliteRoomDirectory, or hands a PostgreSQL URL on when that
 * store is built in. The SQLite methods prepare a Statement, bind its values and step it;
 * AssignRoom wraps several of these in one transaction, so that its reads and its claim are one
 * step for other servers sharing the file.
 */
#include "room_server/room_directory.h"

#include <sqlite3.h>

#include <stdexcept>

namespace engine::room {

// Plain SQL that SQLite and PostgreSQL both run unchanged (parameters are bound, never spliced
// into the text).
const char* const kRoomDirectorySchema = R"SQL(
CREATE TABLE IF NOT EXISTS room_servers (
  server_id TEXT PRIMARY KEY,
  address TEXT NOT NULL,
  capacity INTEGER NOT NULL,
  rooms INTEGER NOT NULL,
  clients INTEGER NOT NULL,
  last_heartbeat BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS rooms (
  room_name TEXT PRIMARY KEY,
  server_id TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS join_codes (
  code TEXT PRIMARY KEY,
  room_name TEXT NOT NULL,
  expiry BIGINT NOT NULL);
)SQL";

// Takes a code: inserted when new, taken over only when expired; a row comes back when taken.
const char* const kTakeJoinCodeSql =
    "INSERT INTO join_codes (code, room_name, expiry) VALUES ($1, $2, $3) ON CONFLICT (code) DO UPDATE "
    "SET room_name = excluded.room_name, expiry = excluded.expiry WHERE join_codes.expiry <= $4 "
    "RETURNING code";

namespace {

// One prepared SQLite statement, finalized on every way out of its scope. Parameters count from 1
// and columns from 0; a column may be read only after Step() has returned true.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("room directory: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement& Bind(int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string need not outlive the call.
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  bool Step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("room directory: ") +
                             sqlite3_errmsg(sqlite3_db_handle(st_)));
  }
  std::string Text(int i) {
    auto* p = sqlite3_column_text(st_, i);
    // The length comes from SQLite and not from the terminator, so text with a zero byte stays
    // whole; NULL reads as empty.
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, i))) : "";
  }
  int64_t Int(int i) { return sqlite3_column_int64(st_, i); }

 private:
  sqlite3_stmt* st_ = nullptr;
};

class SqliteRoomDirectory : public RoomDirectory {
 public:
  explicit SqliteRoomDirectory(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
      std::string e = db_ ? sqlite3_errmsg(db_) : "out of memory";
      // sqlite3_open can hand back a handle even when it fails, so it is closed here, after its
      // message was copied.
      sqlite3_close(db_);
      throw std::runtime_error("room directory: cannot open " + path + ": " + e);
    }
    // Several servers share one file: writers wait their turn (WAL lets readers go on).
    sqlite3_busy_timeout(db_, 10000);
    if (path != ":memory:") sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    char* err = nullptr;
    if (sqlite3_exec(db_, kRoomDirectorySchema, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string e = err ? err : "?";
      sqlite3_free(err);
      sqlite3_close(db_);
      throw std::runtime_error("room directory: " + e);
    }
  }
  // Statements are locals of the methods and so finalized before this, as sqlite3_close requires.
  ~SqliteRoomDirectory() override { sqlite3_close(db_); }

  void Heartbeat(const RoomServerRecord& s) override {
    // The temporary Statement lives to the end of the full expression, so the chained Bind calls
    // and Step run before it is finalized.
    Statement(db_,
              "INSERT INTO room_servers (server_id, address, capacity, rooms, clients, "
              "last_heartbeat) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (server_id) DO UPDATE "
              "SET address = excluded.address, capacity = excluded.capacity, rooms = "
              "excluded.rooms, clients = excluded.clients, last_heartbeat = "
              "excluded.last_heartbeat")
        .Bind(1, s.serverId)
        .Bind(2, s.address)
        .Bind(3, int64_t{s.capacity})
        .Bind(4, int64_t{s.rooms})
        .Bind(5, int64_t{s.clients})
        .Bind(6, s.lastHeartbeat)
        .Step();
  }

  void RemoveServer(const std::string& id) override {
    Statement(db_, "DELETE FROM rooms WHERE server_id = ?1").Bind(1, id).Step();
    Statement(db_, "DELETE FROM room_servers WHERE server_id = ?1").Bind(1, id).Step();
  }

  // The 1.0 makes the load a fraction: 30 of 100 clients (0.3) comes before 20 of 50 (0.4), where
  // integer division would give 0 for both. Equal loads go by fewer rooms, then by server_id, so
  // the order is fixed. A full server, with clients equal to capacity, is left out.
  std::vector<RoomServerRecord> LiveServers(int64_t now, int stale) override {
    // A row that no room server of ours writes (a count out of range or not a number at all,
    // which SQLite's columns would keep) names no live server.
    Statement st(db_,
                 "SELECT server_id, address, capacity, rooms, clients, last_heartbeat FROM room_servers "
                 "WHERE typeof(capacity) = 'integer' AND typeof(rooms) = 'integer' AND typeof(clients) = 'integer' "
                 "AND typeof(last_heartbeat) = 'integer' AND capacity <= 2147483647 AND rooms BETWEEN 0 AND "
                 "2147483647 AND clients >= 0 AND last_heartbeat > ?1 AND clients < capacity "
                 "ORDER BY clients * 1.0 / capacity, rooms, server_id");
    st.Bind(1, now - stale);
    std::vector<RoomServerRecord> out;
    // The query keeps the counts within int's range, so the casts below lose nothing.
    while (st.Step())
      out.push_back({st.Text(0), st.Text(1), static_cast<int>(st.Int(2)),
                     static_cast<int>(st.Int(3)), static_cast<int>(st.Int(4)), st.Int(5)});
    return out;
  }

  std::optional<RoomServerRecord> AssignRoom(const std::string& room, int64_t now,
                                             int stale) override {
    // IMMEDIATE takes the write lock before the reads. With a plain BEGIN two servers could both
    // see the room unassigned, and one would then fail when it came to write; here the second
    // starts after the first has finished and finds its claim.
    Exec("BEGIN IMMEDIATE");
    try {
      auto live = LiveServers(now, stale);
      std::optional<RoomServerRecord> chosen;
      if (auto current = RoomServer(room))
        for (auto& s : live)
          if (s.serverId == *current) chosen = s;
      if (!chosen && !live.empty()) {
        chosen = live.front();
        ClaimRoom(room, chosen->serverId);
      }
      Exec("COMMIT");
      return chosen;
    } catch (...) {
      Exec("ROLLBACK");
      throw;
    }
  }

  void ClaimRoom(const std::string& room, const std::string& serverId) override {
    Statement(db_,
              "INSERT INTO rooms (room_name, server_id) VALUES (?1, ?2) ON CONFLICT (room_name) "
              "DO UPDATE SET server_id = excluded.server_id")
        .Bind(1, room)
        .Bind(2, serverId)
        .Step();
  }

  void ReleaseRoom(const std::string& room) override {
    Statement(db_, "DELETE FROM rooms WHERE room_name = ?1").Bind(1, room).Step();
    Statement(db_, "DELETE FROM join_codes WHERE room_name = ?1").Bind(1, room).Step();
  }

  bool TakeJoinCode(const std::string& code, const std::string& room, int64_t expiry, int64_t now) override {
    // SQLite treats $1 to $4 as named parameters and numbers them by first appearance; they appear
    // in order in the shared SQL, so indexes 1 to 4 fit. A reordering there would break these
    // binds.
    Statement st(db_, kTakeJoinCodeSql);
    st.Bind(1, code).Bind(2, room).Bind(3, expiry).Bind(4, now);
    // SQLite makes the whole change before it returns the first RETURNING row, so one step is
    // enough.
    return st.Step();
  }

  void RenewJoinCodes(const std::string& room, int64_t expiry) override {
    Statement(db_, "UPDATE join_codes SET expiry = ?2 WHERE room_name = ?1 AND expiry < ?2")
        .Bind(1, room)
        .Bind(2, expiry)
        .Step();
  }

  std::optional<std::string> RoomServer(const std::string& room) override {
    Statement st(db_, "SELECT server_id FROM rooms WHERE room_name = ?1");
    st.Bind(1, room);
    if (st.Step()) return st.Text(0);
    return std::nullopt;
  }

  void PutJoinCode(const std::string& code, const std::string& room, int64_t expiry) override {
    Statement(db_,
              "INSERT INTO join_codes (code, room_name, expiry) VALUES (?1, ?2, ?3) ON CONFLICT "
              "(code) DO UPDATE SET room_name = excluded.room_name, expiry = excluded.expiry")
        .Bind(1, code)
        .Bind(2, room)
        .Bind(3, expiry)
        .Step();
  }

  std::optional<std::string> ResolveJoinCode(const std::string& code, int64_t now) override {
    // This is the exact opposite of the test in kTakeJoinCodeSql: with expiry 2000 the code
    // resolves at 1999, and at 2000 it can be taken instead.
    Statement st(db_, "SELECT room_name FROM join_codes WHERE code = ?1 AND expiry > ?2");
    st.Bind(1, code).Bind(2, now);
    if (st.Step()) return st.Text(0);
    return std::nullopt;
  }

 private:
  // For SQL without parameters or wanted rows. sqlite3_exec allocates the message, so it is copied
  // and freed before the throw.
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string e = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error("room directory: " + e);
    }
  }
  sqlite3* db_ = nullptr;
};

}  // namespace

#ifdef GILDRAVE_HAVE_POSTGRES
// Declared here and not in the shared header, so only builds with the PostgreSQL store refer to
// it.
std::unique_ptr<RoomDirectory> OpenPgRoomDirectory(const std::string& url);  // pg_room_directory.cpp
#endif

std::unique_ptr<RoomDirectory> OpenRoomDirectory(const std::string& url) {
  const std::string sqlite = "sqlite:";
  // rfind at position 0 is a prefix test. "sqlite::memory:" leaves the path ":memory:", SQLite's
  // name for an in-memory database.
  if (url.rfind(sqlite, 0) == 0) {
    std::string path = url.substr(sqlite.size());
    if (path.empty()) throw std::invalid_argument("room directory URL has no path: " + url);
    return std::make_unique<SqliteRoomDirectory>(path);
  }
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
#ifdef GILDRAVE_HAVE_POSTGRES
    // The scheme stays on, because libpq reads the whole URL as a connection URI.
    return OpenPgRoomDirectory(url);
#else
    throw std::invalid_argument(
        "this room server was built without the PostgreSQL directory (libpq-dev)");
#endif
  }
  throw std::invalid_argument("unknown room directory URL scheme (sqlite:PATH expected)");
}

}  // namespace engine::room
