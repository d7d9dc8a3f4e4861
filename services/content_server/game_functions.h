#pragma once
// The game's web functions: create-game-session, get-game-session-info and
// log-puzzle-completed, as calls in and answers out. No HTTP here: the server hands each call
// to a pool of worker threads (a call may wait on the store) and sends the answer back on the
// event loop that received it.
#include "content_server.h"
#include "rate_limiter.h"
#include "session_store.h"

#include "room_server/room_directory.h"

#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace gildrave::content_server {

// What a function needs of its request, copied off the connection.
struct FunctionCall {
  std::string name;    // "create-game-session", ...
  std::string method;  // "GET", "POST"
  std::string query;   // after '?', still encoded
  std::string body;
  std::string contentType;
  std::string userAgent;
  std::string peer;  // the caller's address
};

struct FunctionAnswer {
  int status = 200;
  std::string body;
  // Extra response header fields by lower-case name ("retry-after", "content-encoding").
  std::vector<std::pair<std::string, std::string>> headers;
};

// Now as "YYYY-MM-DDTHH:MM:SSZ".
std::string IsoUtcNow();
// The values of one query parameter (percent-decoded).
std::vector<std::string> QueryValues(std::string_view query, std::string_view name);

class GameFunctions {
 public:
  // Opens the store and the room directory named by the options; throws std::runtime_error.
  explicit GameFunctions(const Options& options, const std::string& database);

  // Whether `name` is one of the functions (anything else under /functions/ is 404).
  static bool Exists(std::string_view name);
  // Runs one call; thread-safe. Failures of the store are 503 answers, never exceptions.
  FunctionAnswer Run(const FunctionCall& call);

 private:
  FunctionAnswer CreateSession(const FunctionCall& call);
  FunctionAnswer GetSession(const FunctionCall& call);
  FunctionAnswer LogCompletion(const FunctionCall& call);
  // Nothing when the caller may go on, else the 429 answer.
  std::optional<FunctionAnswer> Limited(const std::string& address);
  std::string SessionJson(const GameSession& s, double now) const;
  FunctionAnswer Json(int status, const std::string& json) const;
  uint64_t NextRandom();

  const Options& options_;
  std::unique_ptr<SessionStore> store_;
  std::unique_ptr<engine::room::RoomDirectory> directory_;
  std::mutex directoryMutex_;
  RateLimiter sessionCalls_;
  std::mutex rngMutex_;
  std::mt19937_64 rng_{std::random_device{}()};
};

}  // namespace gildrave::content_server
