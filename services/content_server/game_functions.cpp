#include "game_functions.h"

#include "gzip.h"

#include "platform/net_protocol/room_ticket.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>

namespace gildrave::content_server {

namespace {

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string RandomHex(std::mt19937_64& rng, int digits) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < digits; ++i) s += hex[rng() & 15];
  return s;
}

std::string NewGuid(std::mt19937_64& rng) {
  std::string h = RandomHex(rng, 32);
  h[12] = '4';
  h[16] = "89ab"[rng() & 3];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

FunctionAnswer Error(int status, const std::string& message) {
  return FunctionAnswer{status, nlohmann::json{{"error", message}}.dump(), {}};
}

}  // namespace

std::string IsoUtcNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The values of one query parameter (percent-decoded).
std::vector<std::string> QueryValues(std::string_view query, std::string_view name) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= query.size()) {
    size_t j = query.find('&', i);
    if (j == std::string_view::npos) j = query.size();
    std::string_view pair = query.substr(i, j - i);
    i = j + 1;
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) != name) continue;
    std::string value;
    std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    for (size_t k = 0; k < raw.size(); ++k) {
      if (raw[k] == '%' && k + 2 < raw.size()) {
        value += static_cast<char>(std::strtol(std::string(raw.substr(k + 1, 2)).c_str(), nullptr, 16));
        k += 2;
      } else {
        value += raw[k] == '+' ? ' ' : raw[k];
      }
    }
    out.push_back(std::move(value));
  }
  return out;
}

GameFunctions::GameFunctions(const Options& options, const std::string& database)
    : options_(options),
      store_(OpenSessionStore(database)),
      sessionCalls_(options.sessionCallsPerSecond, options.sessionCallBurst) {
  if (!options.roomDirectory.empty()) directory_ = engine::room::OpenRoomDirectory(options.roomDirectory);
}

bool GameFunctions::Exists(std::string_view name) {
  return name == "create-game-session" || name == "get-game-session-info" || name == "log-puzzle-completed";
}

FunctionAnswer GameFunctions::Run(const FunctionCall& call) {
  if (call.name == "log-puzzle-completed") {
    if (call.method != "POST") return Error(405, "POST expected");
    return LogCompletion(call);
  }
  if (call.method != "GET" && call.method != "HEAD") return Error(405, "GET expected");
  if (call.name == "create-game-session") return CreateSession(call);
  if (call.name == "get-game-session-info") return GetSession(call);
  return Error(404, "not found");
}

uint64_t GameFunctions::NextRandom() {
  std::lock_guard lock(rngMutex_);
  return rng_();
}

FunctionAnswer GameFunctions::Json(int status, const std::string& json) const {
  if (!options_.gzip) return FunctionAnswer{status, json, {}};
  return FunctionAnswer{status, GzipCompress(json), {{"content-encoding", "gzip"}}};
}

std::optional<FunctionAnswer> GameFunctions::Limited(const std::string& address) {
  if (sessionCalls_.Take(address, NowSeconds())) return std::nullopt;
  const double wait = std::max(1.0, std::ceil(sessionCalls_.SecondsUntilNext(address)));
  FunctionAnswer a = Error(429, "too many session calls from this address");
  a.headers.emplace_back("retry-after", std::to_string(static_cast<int>(wait)));
  return a;
}

// The session as the game reads it. The roomID is the room's name, or with a secret a ticket
// for it signed at this answer for the session's lifetime from now: a long session's players
// get fresh tickets whenever they look it up. (Sessions stored by earlier versions hold a
// ticket: its name is taken.)
std::string GameFunctions::SessionJson(const GameSession& s, double now) const {
  std::string room = s.roomID;
  if (auto t = engine::room::ParseRoomTicket(room)) room = t->roomName;
  std::string roomID = options_.roomTicketSecret.empty()
                           ? room
                           : engine::room::SignRoomTicket(options_.roomTicketSecret, room,
                                                          static_cast<int64_t>(std::ceil(now + options_.sessionTtlSeconds)));
  // Keys in the order the game documents them.
  nlohmann::ordered_json j;
  j["joinCode"] = s.joinCode;
  j["gameSessionID"] = s.gameSessionID;
  j["roomID"] = roomID;
  j["timeStamp"] = s.timeStamp;
  return j.dump();
}

FunctionAnswer GameFunctions::CreateSession(const FunctionCall& call) {
  if (auto limited = Limited(call.peer)) return *limited;
  std::mt19937_64 local(NextRandom());
  std::string roomName = "gildrave-" + RandomHex(local, 16);
  const double now = NowSeconds();
  const int64_t expiry = static_cast<int64_t>(std::ceil(now + options_.sessionTtlSeconds));
  std::optional<GameSession> session;
  try {
    if (directory_) {
      // A fleet: the room goes to a live room server, and its code is taken in the shared
      // directory (never over a live one) before anyone is told of either.
      std::lock_guard lock(directoryMutex_);
      if (!directory_->AssignRoom(roomName, static_cast<int64_t>(now), engine::room::kRoomServerStaleSeconds))
        return Error(503, "no room server is available");
      std::uniform_int_distribution<int> pick(0, 9999);
      for (int attempt = 0; attempt < 32 && !session; ++attempt) {
        char code[8];
        std::snprintf(code, sizeof code, "%04d", pick(local));
        if (directory_->TakeJoinCode(code, roomName, expiry, static_cast<int64_t>(now)))
          session = GameSession{code, NewGuid(local), roomName, IsoUtcNow()};
      }
      if (!session) directory_->ReleaseRoom(roomName);
    }
  } catch (const std::exception& e) {
    return Error(503, std::string("room directory: ") + e.what());
  }
  try {
    if (directory_) {
      if (session) store_->Put(*session, now + options_.sessionTtlSeconds);
    } else {
      session = store_->Create(now, options_.sessionTtlSeconds, roomName, NewGuid(local), IsoUtcNow(), local());
    }
  } catch (const std::exception& e) {
    return Error(503, std::string("session store: ") + e.what());
  }
  if (!session) return Error(503, "no free join code");
  return Json(200, SessionJson(*session, now));
}

FunctionAnswer GameFunctions::GetSession(const FunctionCall& call) {
  auto codes = QueryValues(call.query, "joinCode");
  if (codes.size() != 1) return Error(400, "joinCode required");
  const std::string& code = codes[0];
  bool ok = code.size() == 4;
  for (char c : code) ok = ok && c >= '0' && c <= '9';
  if (!ok) return Error(400, "malformed joinCode");
  if (auto limited = Limited(call.peer)) return *limited;
  const double now = NowSeconds();
  std::optional<GameSession> session;
  try {
    session = store_->Find(code, now);
    if (directory_) {
      // The fleet's codes: another content server may have handed this one out.
      std::optional<std::string> room;
      {
        std::lock_guard lock(directoryMutex_);
        room = directory_->ResolveJoinCode(code, static_cast<int64_t>(now));
      }
      if (!room) {
        session.reset();
      } else {
        if (!session) session = GameSession{code, "", *room, ""};
        session->roomID = *room;
      }
    }
  } catch (const std::exception& e) {
    return Error(503, std::string("session store: ") + e.what());
  }
  if (!session) {
    // Guessing codes costs the guesser.
    sessionCalls_.Charge(call.peer, options_.unknownCodeCost - 1);
    return Error(404, "unknown joinCode");
  }
  return Json(200, SessionJson(*session, now));
}

FunctionAnswer GameFunctions::LogCompletion(const FunctionCall& call) {
  const std::string& body = call.body;
  if (body.size() > kMaxReportBytes) return Error(400, "report too large");
  if (call.contentType.rfind("application/json", 0) != 0) return Error(400, "expected application/json");
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.size() != 3)
    return Error(400, "expected an object with id, playerSolvingTimeInSeconds and numberOfPlayersAtSolving");
  auto id = j.find("id");
  auto time = j.find("playerSolvingTimeInSeconds");
  auto players = j.find("numberOfPlayersAtSolving");
  if (id == j.end() || !id->is_string() || id->get_ref<const std::string&>().empty() ||
      id->get_ref<const std::string&>().size() > 256)
    return Error(400, "id must be a non-empty string");
  if (time == j.end() || !time->is_number() || !std::isfinite(time->get<double>()) || time->get<double>() < 0)
    return Error(400, "playerSolvingTimeInSeconds must be a number of seconds");
  if (players == j.end() || !players->is_number_integer() || players->get<int64_t>() < 0 ||
      players->get<int64_t>() > std::numeric_limits<int32_t>::max())
    return Error(400, "numberOfPlayersAtSolving must be a whole number");
  try {
    // Committed before the answer: a 200 is a report that survives the server.
    store_->AddCompletion(id->get<std::string>(), time->get<double>(), players->get<int64_t>(), body,
                         call.userAgent, IsoUtcNow());
  } catch (const std::exception& e) {
    return Error(503, std::string("report store: ") + e.what());
  }
  return FunctionAnswer{200, R"({"stored":true})", {}};
}

}  // namespace gildrave::content_server
