// The room directory's rows as a shared database may hold them (written by another server's
// version, by hand, or by a hostile room server): the input's rows are inserted as they stand,
// with any of SQLite's value types, then the directory is asked what the content and room servers
// ask it. Whatever the rows, a live server is one with a fresh heartbeat and room for a client,
// and a room is only ever assigned to a live server.
//
// Input: one row a line, "TABLE|VALUE|VALUE|...", TABLE s (room_servers), r (rooms) or j
// (join_codes); each VALUE typed by its first character: i integer, f real, t text, x blob (its
// bytes as they follow), n null. Rows that the tables' constraints refuse are skipped.
#include "fuzz_target.h"
#include "room_server/room_directory.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace engine::room;

constexpr int64_t kNow = 1'700'000'000;
constexpr int kStale = kRoomServerStaleSeconds;

struct Store {
  std::unique_ptr<RoomDirectory> directory;
  sqlite3* raw = nullptr;  // a second connection that writes rows as they come
};

Store& TheStore() {
  static Store* store = [] {
    auto* s = new Store;
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("gildrave-fuzz-rooms-" + std::to_string(::getpid()) + ".db");
    std::filesystem::remove(file);
    s->directory = OpenRoomDirectory("sqlite:" + file.string());
    sqlite3_open(file.c_str(), &s->raw);
    return s;
  }();
  return *store;
}

void Bind(sqlite3_stmt* st, int i, const std::string& value) {
  const std::string rest = value.empty() ? std::string() : value.substr(1);
  switch (value.empty() ? 'n' : value[0]) {
    case 'i': sqlite3_bind_int64(st, i, std::strtoll(rest.c_str(), nullptr, 10)); break;
    case 'f': sqlite3_bind_double(st, i, std::strtod(rest.c_str(), nullptr)); break;
    case 't': sqlite3_bind_text(st, i, rest.data(), static_cast<int>(rest.size()), SQLITE_TRANSIENT); break;
    case 'x': sqlite3_bind_blob(st, i, rest.data(), static_cast<int>(rest.size()), SQLITE_TRANSIENT); break;
    default: sqlite3_bind_null(st, i); break;
  }
}

void Insert(sqlite3* db, const std::string& line, std::vector<std::string>& codes, std::vector<std::string>& rooms) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, '|');) fields.push_back(f);
  if (fields.empty()) return;
  const char* sql = nullptr;
  size_t columns = 0;
  if (fields[0] == "s") {
    sql = "INSERT OR IGNORE INTO room_servers VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
    columns = 6;
  } else if (fields[0] == "r") {
    sql = "INSERT OR IGNORE INTO rooms VALUES (?1, ?2)";
    columns = 2;
  } else if (fields[0] == "j") {
    sql = "INSERT OR IGNORE INTO join_codes VALUES (?1, ?2, ?3)";
    columns = 3;
  } else {
    return;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return;
  for (size_t c = 0; c < columns; ++c) Bind(st, static_cast<int>(c + 1), c + 1 < fields.size() ? fields[c + 1] : "n");
  sqlite3_step(st);  // a row the constraints refuse is skipped
  sqlite3_finalize(st);
  if (fields.size() > 1 && fields[1].size() > 1) (fields[0] == "j" ? codes : rooms).push_back(fields[1].substr(1));
}

bool IsLive(const RoomServerRecord& s) {
  return s.lastHeartbeat > kNow - kStale && s.clients >= 0 && s.rooms >= 0 && s.clients < s.capacity;
}

}  // namespace

GILDRAVE_FUZZ_TARGET(room_directory) {
  Store& store = TheStore();
  sqlite3_exec(store.raw, "DELETE FROM room_servers; DELETE FROM rooms; DELETE FROM join_codes;", nullptr, nullptr,
               nullptr);
  std::vector<std::string> codes, rooms{"room"};
  std::stringstream in{std::string(gildrave::fuzz::AsText(data, size))};
  for (std::string line; std::getline(in, line);) Insert(store.raw, line, codes, rooms);

  RoomDirectory& d = *store.directory;
  const std::vector<RoomServerRecord> live = d.LiveServers(kNow, kStale);
  for (const RoomServerRecord& s : live) FUZZ_CHECK(IsLive(s));
  for (const std::string& room : rooms) {
    (void)d.RoomServer(room);
    if (std::optional<RoomServerRecord> s = d.AssignRoom(room, kNow, kStale)) {
      FUZZ_CHECK(IsLive(*s));
      FUZZ_CHECK(d.RoomServer(room) == s->serverId);
    }
  }
  for (const std::string& code : codes) {
    (void)d.ResolveJoinCode(code, kNow);
    // A code is taken only where it is free or has expired, and then resolves to its new room.
    if (d.TakeJoinCode(code, "taken", kNow + 60, kNow)) FUZZ_CHECK(d.ResolveJoinCode(code, kNow) == "taken");
  }
  return 0;
}
