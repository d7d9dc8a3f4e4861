#pragma once
// RoomDirectory: where rooms live when there are many room servers. Servers announce themselves
// with heartbeats; a room is assigned to one live server (the least loaded) and stays there until
// it is released; join codes map to room names. The embedded default is SQLite (a file, or
// memory for a single server); a fleet points every server at one shared database instead
// (docs/scaling.md), chosen by the directory URL alone.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine::room {

struct RoomServerRecord {
  std::string serverId;
  std::string address;  // host:port that clients connect to
  int capacity = 0;     // clients it accepts
  int rooms = 0;
  int clients = 0;
  int64_t lastHeartbeat = 0;  // Unix seconds
};

// A server whose last heartbeat (every 5 s) is older than this counts as dead.
inline constexpr int kRoomServerStaleSeconds = 15;

// The directory's tables, the same for every store.
extern const char* const kRoomDirectorySchema;
// The one statement that takes a join code ($1 code, $2 room, $3 expiry, $4 now).
extern const char* const kTakeJoinCodeSql;

class RoomDirectory {
 public:
  virtual ~RoomDirectory() = default;
  // Inserts or updates a server's record.
  virtual void Heartbeat(const RoomServerRecord& server) = 0;
  virtual void RemoveServer(const std::string& serverId) = 0;
  // Servers whose last heartbeat is newer than now - staleSeconds, least loaded first.
  virtual std::vector<RoomServerRecord> LiveServers(int64_t now, int staleSeconds) = 0;
  // The server that holds the room: its current assignment when that server is live, else the
  // least loaded live server, recorded. nullopt when no server is live.
  virtual std::optional<RoomServerRecord> AssignRoom(const std::string& room, int64_t now,
                                                     int staleSeconds) = 0;
  // Records that a server holds a room (a server that opened it on a client's join).
  virtual void ClaimRoom(const std::string& room, const std::string& serverId) = 0;
  // Forgets a room (it emptied): its server assignment and its join codes, which are free again.
  virtual void ReleaseRoom(const std::string& room) = 0;
  virtual std::optional<std::string> RoomServer(const std::string& room) = 0;
  // Join codes: short codes that players type, valid until expiry (Unix seconds).
  virtual void PutJoinCode(const std::string& code, const std::string& room, int64_t expiry) = 0;
  // Takes a code for a room in one statement that fails (false) while the code is live for any
  // room: content servers sharing the directory never hand out one code twice.
  virtual bool TakeJoinCode(const std::string& code, const std::string& room, int64_t expiry, int64_t now) = 0;
  // Moves the expiry of a room's live codes (a room that still has players keeps its code).
  virtual void RenewJoinCodes(const std::string& room, int64_t expiry) = 0;
  virtual std::optional<std::string> ResolveJoinCode(const std::string& code, int64_t now) = 0;
};

// Opens a directory from its URL: "sqlite::memory:" or "sqlite:PATH" (the embedded default), or
// "postgresql://..." (a libpq connection URI), the shared directory of a fleet; a build without
// libpq throws std::invalid_argument for that scheme, as for any unknown one. Throws
// std::runtime_error when the database cannot be opened.
std::unique_ptr<RoomDirectory> OpenRoomDirectory(const std::string& url);

}  // namespace engine::room
