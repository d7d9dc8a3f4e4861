/*
 * Runs SQL over one libpq connection and turns failures into std::runtime_error. Exec and Query
 * hand a libpq call to Checked(), which has Connected() restore a link known to be down, runs the
 * call and judges its result. Begin, Commit and Rollback keep inTransaction_, which decides
 * whether a statement may be repeated after a lost connection.
 */
#include "room_server/pg_connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <stdexcept>

namespace engine::room {

void PgResultDeleter::operator()(pg_result* r) const { PQclear(r); }

int PgRows(const PgResult& r) { return PQntuples(r.get()); }

std::string PgValue(const PgResult& r, int row, int column) { return PQgetvalue(r.get(), row, column); }

namespace {

// A host that does not answer (a dropped network) costs a caller at most a few seconds, not the
// system's TCP timeout; a connect_timeout in the URL itself wins.
pg_conn* Connect(const std::string& url) {
  const char* keys[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {"3", url.c_str(), nullptr};
  // The 1 makes libpq parse dbname as a connection string; a later keyword overrides an earlier
  // one, so connect_timeout has to stand before it.
  return PQconnectdbParams(keys, values, 1);
}

}  // namespace

PgConnection::PgConnection(const std::string& url, std::string what)
    : what_(std::move(what)), conn_(Connect(url)) {
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    std::string e = conn_ ? PQerrorMessage(conn_) : "out of memory";
    // The destructor does not run when a constructor throws, so the connection is freed here.
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    throw std::runtime_error(what_ + ": cannot connect to PostgreSQL: " + e);
  }
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);  // "already exists"
}

PgConnection::~PgConnection() {
  if (conn_) PQfinish(conn_);
}

void PgConnection::Connected() {
  if (PQstatus(conn_) == CONNECTION_OK) return;
  inTransaction_ = false;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextAttempt_) throw std::runtime_error(what_ + ": PostgreSQL is unavailable (reconnecting)");
  PQreset(conn_);
  if (PQstatus(conn_) == CONNECTION_OK) {
    backoff_ = kFirstBackoff;
    return;
  }
  // After failures in a row the waits are 100, 200, 400, 800, 1600 and 3200 ms, then 5000 ms,
  // since 6400 is capped.
  nextAttempt_ = now + backoff_;
  backoff_ = std::min(backoff_ * 2, kLongestBackoff);
  throw std::runtime_error(what_ + ": cannot reach PostgreSQL: " + PQerrorMessage(conn_));
}

template <typename Run>
PgResult PgConnection::Checked(Run&& run) {
  for (int attempt = 0;; ++attempt) {
    const bool inTransaction = inTransaction_;
    Connected();
    PgResult r(run());
    auto st = PQresultStatus(r.get());
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return r;
    // An SQL error leaves the connection up and is thrown at once; a repeat inside a transaction
    // would lack the statements before it.
    if (attempt == 0 && !inTransaction && PQstatus(conn_) != CONNECTION_OK) continue;
    throw std::runtime_error(what_ + ": " + PQerrorMessage(conn_));
  }
}

PgResult PgConnection::Exec(const char* sql) {
  return Checked([&] { return PQexec(conn_, sql); });
}

PgResult PgConnection::Query(const char* sql, const std::vector<std::string>& params) {
  std::vector<const char*> values;
  for (auto& p : params) values.push_back(p.c_str());
  return Checked([&] {
    return PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
  });
}

void PgConnection::Begin() {
  Exec("BEGIN");
  inTransaction_ = true;
}

void PgConnection::Commit() {
  inTransaction_ = false;
  Exec("COMMIT");
}

void PgConnection::Rollback() {
  inTransaction_ = false;
  // Goes round Checked(), which could reconnect or throw; a lost session has no transaction left
  // to undo.
  if (PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "ROLLBACK"));
}

}  // namespace engine::room
