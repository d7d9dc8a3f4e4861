#pragma once
// One connection to PostgreSQL that comes back by itself: a connection lost (the server
// restarted, the network dropped) is made again at the next call, at once the first time and
// then no more often than a backoff allows (0.1 s doubling to 5 s), so that while the database
// is gone each call fails fast with a clear error instead of waiting out a connect timeout.
// Values are always bound as parameters, never spliced into the text. Not thread-safe: callers
// hold their own lock.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace engine::room {

struct PgResultDeleter {
  void operator()(pg_result* r) const;
};
using PgResult = std::unique_ptr<pg_result, PgResultDeleter>;

int PgRows(const PgResult& r);
std::string PgValue(const PgResult& r, int row, int column);

class PgConnection {
 public:
  // Connects at once: a database that cannot be reached at start-up is a setup error
  // (std::runtime_error naming `what`, with the server's message and never the URL, which may
  // hold a password).
  PgConnection(const std::string& url, std::string what);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs statements with no parameters (several may be given at once).
  PgResult Exec(const char* sql);
  // Runs one statement with $1, $2... bound to `params`. Outside a transaction, a statement that
  // failed because the connection broke under it runs once more on a new connection, so every
  // statement given here must be safe to run twice.
  PgResult Query(const char* sql, const std::vector<std::string>& params);
  void Begin();
  void Commit();
  // Ends a failed transaction (never throws).
  void Rollback();

 private:
  void Connected();
  template <typename Run>
  PgResult Checked(Run&& run);

  static constexpr std::chrono::milliseconds kFirstBackoff{100};
  static constexpr std::chrono::milliseconds kLongestBackoff{5000};
  std::string what_;
  pg_conn* conn_ = nullptr;
  std::chrono::steady_clock::time_point nextAttempt_{};
  std::chrono::milliseconds backoff_ = kFirstBackoff;
  bool inTransaction_ = false;
};

}  // namespace engine::room
