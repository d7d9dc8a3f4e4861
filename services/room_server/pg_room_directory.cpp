// The room directory on PostgreSQL, shared by a fleet of room servers (docs/scaling.md). The
// statements are those of the SQLite directory with PostgreSQL's parameter syntax; values are
// always bound, never spliced into the text.
#include "room_server/room_directory.h"

#include "room_server/pg_connection.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <stdexcept>

namespace engine::room {

namespace {

// Each method sends its statements through one PgConnection, with numbers as decimal text both
// ways. Outside AssignRoom every statement commits by itself, so the methods with two deletes are
// not atomic.
class PgRoomDirectory : public RoomDirectory {
 public:
  explicit PgRoomDirectory(const std::string& url) : db_(url, "room directory") { db_.Exec(kRoomDirectorySchema); }

  void Heartbeat(const RoomServerRecord& s) override {
    // One row per server_id: the first heartbeat inserts it and later ones overwrite the other
    // columns, so a repeat after a reconnect leaves the same row.
    db_.Query("INSERT INTO room_servers (server_id, address, capacity, rooms, clients, last_heartbeat) "
          "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (server_id) DO UPDATE SET address = "
          "excluded.address, capacity = excluded.capacity, rooms = excluded.rooms, clients = "
          "excluded.clients, last_heartbeat = excluded.last_heartbeat",
          {s.serverId, s.address, std::to_string(s.capacity), std::to_string(s.rooms),
           std::to_string(s.clients), std::to_string(s.lastHeartbeat)});
  }

  void RemoveServer(const std::string& id) override {
    // The rooms go first: if the second delete fails, the server's row is still there and the call
    // can be repeated.
    db_.Query("DELETE FROM rooms WHERE server_id = $1", {id});
    db_.Query("DELETE FROM room_servers WHERE server_id = $1", {id});
  }

  // With now 1000 and stale 15, a heartbeat of 985 is too old and one of 986 counts. The INTEGER
  // columns hold 32-bit values, so std::stoi can read the counts.
  std::vector<RoomServerRecord> LiveServers(int64_t now, int stale) override {
    // A row with counts no room server of ours writes names no live server (and a capacity of 0
    // would divide by zero in the ordering, failing every assignment).
    PgResult r = db_.Query("SELECT server_id, address, capacity, rooms, clients, last_heartbeat FROM "
                           "room_servers WHERE last_heartbeat > $1 AND rooms >= 0 AND clients >= 0 AND "
                           "clients < capacity ORDER BY clients * 1.0 / capacity, rooms, server_id",
                           {std::to_string(now - stale)});
    std::vector<RoomServerRecord> out;
    for (int i = 0; i < PgRows(r); ++i)
      out.push_back({PgValue(r, i, 0), PgValue(r, i, 1),
                     std::stoi(PgValue(r, i, 2)), std::stoi(PgValue(r, i, 3)),
                     std::stoi(PgValue(r, i, 4)),
                     std::stoll(PgValue(r, i, 5))});
    return out;
  }

  std::optional<RoomServerRecord> AssignRoom(const std::string& room, int64_t now,
                                             int stale) override {
    // The advisory lock belongs to this transaction and goes at commit or rollback. It is taken
    // before the reads, so under PostgreSQL's default isolation a server that waited for it sees
    // the claim committed before. Two room names with the same hash merely wait for each other.
    db_.Begin();
    try {
      // Servers assigning the same room at once take turns.
      db_.Query("SELECT pg_advisory_xact_lock(hashtext($1))", {room});
      auto live = LiveServers(now, stale);
      std::optional<RoomServerRecord> chosen;
      if (auto current = RoomServer(room))
        for (auto& s : live)
          if (s.serverId == *current) chosen = s;
      // With no server listed nothing is recorded, and nullopt comes back after a normal commit.
      if (!chosen && !live.empty()) {
        chosen = live.front();
        ClaimRoom(room, chosen->serverId);
      }
      db_.Commit();
      return chosen;
    } catch (...) {
      db_.Rollback();
      throw;
    }
  }

  void ClaimRoom(const std::string& room, const std::string& serverId) override {
    db_.Query("INSERT INTO rooms (room_name, server_id) VALUES ($1, $2) ON CONFLICT (room_name) DO "
          "UPDATE SET server_id = excluded.server_id",
          {room, serverId});
  }

  void ReleaseRoom(const std::string& room) override {
    db_.Query("DELETE FROM rooms WHERE room_name = $1", {room});
    db_.Query("DELETE FROM join_codes WHERE room_name = $1", {room});
  }

  bool TakeJoinCode(const std::string& code, const std::string& room, int64_t expiry, int64_t now) override {
    // A live code hits the conflict but fails the WHERE, so no row returns; a new or expired code
    // returns one.
    PgResult r = db_.Query(kTakeJoinCodeSql, {code, room, std::to_string(expiry), std::to_string(now)});
    return PgRows(r) == 1;
  }

  void RenewJoinCodes(const std::string& room, int64_t expiry) override {
    // The test on expiry lets it only move later: 2000 renewed with 1500 stays 2000.
    db_.Query("UPDATE join_codes SET expiry = $2 WHERE room_name = $1 AND expiry < $2", {room, std::to_string(expiry)});
  }

  std::optional<std::string> RoomServer(const std::string& room) override {
    PgResult r = db_.Query("SELECT server_id FROM rooms WHERE room_name = $1", {room});
    if (PgRows(r) == 0) return std::nullopt;
    return std::string(PgValue(r, 0, 0));
  }

  void PutJoinCode(const std::string& code, const std::string& room, int64_t expiry) override {
    db_.Query("INSERT INTO join_codes (code, room_name, expiry) VALUES ($1, $2, $3) ON CONFLICT "
          "(code) DO UPDATE SET room_name = excluded.room_name, expiry = excluded.expiry",
          {code, room, std::to_string(expiry)});
  }

  std::optional<std::string> ResolveJoinCode(const std::string& code, int64_t now) override {
    // A code stops resolving at the very second of its expiry, just when TakeJoinCode may take it.
    PgResult r = db_.Query("SELECT room_name FROM join_codes WHERE code = $1 AND expiry > $2",
                     {code, std::to_string(now)});
    if (PgRows(r) == 0) return std::nullopt;
    return std::string(PgValue(r, 0, 0));
  }

 private:
  // AssignRoom needs all its statements on this one connection, since the transaction and its lock
  // belong to the session.
  PgConnection db_;
};

}  // namespace

std::unique_ptr<RoomDirectory> OpenPgRoomDirectory(const std::string& url) {
  return std::make_unique<PgRoomDirectory>(url);
}

}  // namespace engine::room
