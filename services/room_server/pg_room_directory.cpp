// The room directory on PostgreSQL, shared by a fleet of room servers (docs/scaling.md). The
// statements are those of the SQLite directory with PostgreSQL's parameter syntax; values are
// always bound, never spliced into the text.
#include "room_server/room_directory.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <stdexcept>

namespace engine::room {

namespace {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

class PgRoomDirectory : public RoomDirectory {
 public:
  // Connects at once (a directory that cannot be reached at start-up is a setup error); later,
  // a lost connection is made again by itself, with backoff, at the next call.
  explicit PgRoomDirectory(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      // The URL may hold a password: report the server's message only.
      std::string e = conn_ ? PQerrorMessage(conn_) : "out of memory";
      if (conn_) PQfinish(conn_);
      throw std::runtime_error("room directory: cannot connect to PostgreSQL: " + e);
    }
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);  // "already exists"
    Exec(kRoomDirectorySchema);
  }
  ~PgRoomDirectory() override { PQfinish(conn_); }

  void Heartbeat(const RoomServerRecord& s) override {
    Query("INSERT INTO room_servers (server_id, address, capacity, rooms, clients, last_heartbeat) "
          "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (server_id) DO UPDATE SET address = "
          "excluded.address, capacity = excluded.capacity, rooms = excluded.rooms, clients = "
          "excluded.clients, last_heartbeat = excluded.last_heartbeat",
          {s.serverId, s.address, std::to_string(s.capacity), std::to_string(s.rooms),
           std::to_string(s.clients), std::to_string(s.lastHeartbeat)});
  }

  void RemoveServer(const std::string& id) override {
    Query("DELETE FROM rooms WHERE server_id = $1", {id});
    Query("DELETE FROM room_servers WHERE server_id = $1", {id});
  }

  std::vector<RoomServerRecord> LiveServers(int64_t now, int stale) override {
    Result r = Query("SELECT server_id, address, capacity, rooms, clients, last_heartbeat FROM "
                     "room_servers WHERE last_heartbeat > $1 AND clients < capacity ORDER BY "
                     "clients * 1.0 / capacity, rooms, server_id",
                     {std::to_string(now - stale)});
    std::vector<RoomServerRecord> out;
    for (int i = 0; i < PQntuples(r.get()); ++i)
      out.push_back({PQgetvalue(r.get(), i, 0), PQgetvalue(r.get(), i, 1),
                     std::atoi(PQgetvalue(r.get(), i, 2)), std::atoi(PQgetvalue(r.get(), i, 3)),
                     std::atoi(PQgetvalue(r.get(), i, 4)),
                     std::atoll(PQgetvalue(r.get(), i, 5))});
    return out;
  }

  std::optional<RoomServerRecord> AssignRoom(const std::string& room, int64_t now,
                                             int stale) override {
    Exec("BEGIN");
    try {
      // Servers assigning the same room at once take turns.
      Query("SELECT pg_advisory_xact_lock(hashtext($1))", {room});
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
      inTransaction_ = false;
      PQclear(PQexec(conn_, "ROLLBACK"));
      throw;
    }
  }

  void ClaimRoom(const std::string& room, const std::string& serverId) override {
    Query("INSERT INTO rooms (room_name, server_id) VALUES ($1, $2) ON CONFLICT (room_name) DO "
          "UPDATE SET server_id = excluded.server_id",
          {room, serverId});
  }

  void ReleaseRoom(const std::string& room) override {
    Query("DELETE FROM rooms WHERE room_name = $1", {room});
    Query("DELETE FROM join_codes WHERE room_name = $1", {room});
  }

  bool TakeJoinCode(const std::string& code, const std::string& room, int64_t expiry, int64_t now) override {
    Result r = Query(kTakeJoinCodeSql, {code, room, std::to_string(expiry), std::to_string(now)});
    return PQntuples(r.get()) == 1;
  }

  void RenewJoinCodes(const std::string& room, int64_t expiry) override {
    Query("UPDATE join_codes SET expiry = $2 WHERE room_name = $1 AND expiry < $2", {room, std::to_string(expiry)});
  }

  std::optional<std::string> RoomServer(const std::string& room) override {
    Result r = Query("SELECT server_id FROM rooms WHERE room_name = $1", {room});
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return std::string(PQgetvalue(r.get(), 0, 0));
  }

  void PutJoinCode(const std::string& code, const std::string& room, int64_t expiry) override {
    Query("INSERT INTO join_codes (code, room_name, expiry) VALUES ($1, $2, $3) ON CONFLICT "
          "(code) DO UPDATE SET room_name = excluded.room_name, expiry = excluded.expiry",
          {code, room, std::to_string(expiry)});
  }

  std::optional<std::string> ResolveJoinCode(const std::string& code, int64_t now) override {
    Result r = Query("SELECT room_name FROM join_codes WHERE code = $1 AND expiry > $2",
                     {code, std::to_string(now)});
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return std::string(PQgetvalue(r.get(), 0, 0));
  }

 private:
  // A connection that is there, made again when it was lost: at once the first time, then no
  // more often than the backoff allows (0.1 s doubling to 5 s), so that a directory that is
  // gone costs each caller a quick refusal rather than a connect timeout.
  void Connected() {
    if (PQstatus(conn_) == CONNECTION_OK) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextAttempt_)
      throw std::runtime_error("room directory: PostgreSQL is unavailable (reconnecting)");
    PQreset(conn_);
    if (PQstatus(conn_) == CONNECTION_OK) {
      backoff_ = kFirstBackoff;
      return;
    }
    nextAttempt_ = now + backoff_;
    backoff_ = std::min(backoff_ * 2, kLongestBackoff);
    throw std::runtime_error(std::string("room directory: cannot reach PostgreSQL: ") + PQerrorMessage(conn_));
  }
  // Runs a statement; one that failed because the connection broke under it runs once more on a
  // new connection (every statement here can run twice: a code taken twice is refused the
  // second time).
  template <typename Run>
  Result Checked(Run&& run) {
    for (int attempt = 0;; ++attempt) {
      Connected();
      Result r(run());
      auto st = PQresultStatus(r.get());
      if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return r;
      if (attempt == 0 && PQstatus(conn_) != CONNECTION_OK && !inTransaction_) continue;
      throw std::runtime_error(std::string("room directory: ") + PQerrorMessage(conn_));
    }
  }
  void Exec(const char* sql) {
    Checked([&] { return PQexec(conn_, sql); });
    // Inside a transaction a statement is never run again on a new connection.
    if (std::string_view(sql) == "BEGIN") inTransaction_ = true;
    if (std::string_view(sql) == "COMMIT") inTransaction_ = false;
  }
  Result Query(const char* sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (auto& p : params) values.push_back(p.c_str());
    return Checked([&] {
      return PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    });
  }

  static constexpr std::chrono::milliseconds kFirstBackoff{100};
  static constexpr std::chrono::milliseconds kLongestBackoff{5000};
  std::chrono::steady_clock::time_point nextAttempt_{};
  std::chrono::milliseconds backoff_ = kFirstBackoff;
  bool inTransaction_ = false;
  PGconn* conn_;
};

}  // namespace

std::unique_ptr<RoomDirectory> OpenPgRoomDirectory(const std::string& url) {
  return std::make_unique<PgRoomDirectory>(url);
}

}  // namespace engine::room
