/*
 * Answers HTTP requests for the files under one root folder and for three functions: create a
 * session, look one up, store a completion report. The constructor checks the root, opens the
 * stores and registers the routes; Bind then fixes the port and the base address, and Run blocks
 * in httplib's loop, so they must be called in that order. Requests run on a pool of worker
 * threads sharing one Impl, where the file cache, random generator, room directory and log each
 * have their own mutex. A file request passes a path check, a symbolic link check and the cache; a
 * session request uses the store and, if configured, the directory.
 */
#include "content_server.h"

#include "platform/os/command_line.h"

#include "gzip.h"
#include "session_store.h"

#include "platform/net_protocol/room_ticket.h"
#include "room_server/room_directory.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace gildrave::content_server {

namespace fs = std::filesystem;

namespace {

// Wall-clock seconds since 1970 rather than a steady clock, because expiry times worked out from
// it go to the room directory, which other processes read as well.
double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string IsoUtcNow() {
  // gmtime_r fills the caller's own tm; gmtime would share one static buffer between the worker
  // threads.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Spends one generator step per digit and keeps its low four bits. The generator is not locked
// here, so the caller must be its only user.
std::string RandomHex(std::mt19937_64& rng, int digits) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < digits; ++i) s += hex[rng() & 15];
  return s;
}

// Lays 32 random digits out as a version 4 UUID, grouped 8-4-4-4-12. Digit 12 holds the version
// and digit 16 the variant, which must be 8, 9, a or b.
std::string NewGuid(std::mt19937_64& rng) {
  std::string h = RandomHex(rng, 32);
  h[12] = '4';
  h[16] = "89ab"[rng() & 3];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

// Constant data, not a static map: a request still being answered while the process exits
// (a server thread that is never joined) must not read a table that exit has destroyed.
std::string ContentTypeFor(const fs::path& p) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".json", "application/json"},  {".glb", "model/gltf-binary"},
      {".gltf", "model/gltf+json"},   {".ktx2", "image/ktx2"},
      {".png", "image/png"},          {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},        {".wav", "audio/wav"},
      {".txt", "text/plain; charset=utf-8"}, {".html", "text/html; charset=utf-8"},
      {".bin", "application/octet-stream"}};
  // The comparison is case-sensitive: ".PNG" is not in the table and goes out as
  // application/octet-stream.
  const std::string extension = p.extension().string();
  for (const auto& [ext, type] : kTypes)
    if (ext == extension) return std::string(type);
  return "application/octet-stream";
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  // An empty pattern is found at every position, so the loop below would not end.
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Continues behind the inserted text, so a replacement that itself contains the pattern is not
    // expanded again.
    pos += to.size();
  }
}

// A request path as a path under the root, or nothing when it could name anything outside it
// (parent steps, hidden names, back-slashes, NUL) or is not a plain file path.
std::optional<fs::path> SafeRelativePath(const std::string& requestPath) {
  if (requestPath.empty() || requestPath[0] != '/') return std::nullopt;
  fs::path rel;
  size_t i = 1;
  // The bound includes size() so that a path ending in '/' yields one last empty segment, which is
  // skipped. "/a//b" gives "a", "" and "b", hence a/b; "/" leaves rel empty and is refused below.
  while (i <= requestPath.size()) {
    size_t j = requestPath.find('/', i);
    if (j == std::string::npos) j = requestPath.size();
    std::string seg = requestPath.substr(i, j - i);
    i = j + 1;
    if (seg.empty()) continue;
    if (seg[0] == '.') return std::nullopt;  // ".", "..", and hidden files
    // The unsigned cast keeps UTF-8 bytes from 0x80 up out of the control character test; as
    // signed chars they would be negative and refused.
    for (char c : seg)
      if (c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    rel /= seg;
  }
  if (rel.empty()) return std::nullopt;
  return rel;
}

// One file as it was last read. mtimeNs and size describe the file on disk, not the body, whose
// length changes when the placeholder is replaced. The bodies are shared and constant, so an
// answer still being sent keeps its bytes when the cache entry is replaced. gzipped stays null
// unless the file is JSON and compression is on.
struct CachedFile {
  int64_t mtimeNs = 0;
  int64_t size = -1;
  std::shared_ptr<const std::string> body;
  std::shared_ptr<const std::string> gzipped;
};

void SetJson(httplib::Response& res, int status, const std::string& json, bool gzip) {
  res.status = status;
  if (gzip) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(GzipCompress(json), "application/json");
  } else {
    res.set_content(json, "application/json");
  }
}

// Whether every requested byte range (as httplib parsed it: -1 for a missing bound) lies inside
// a body of `size` bytes.
bool RangesInside(const httplib::Ranges& ranges, size_t size) {
  // Signed, so that it compares directly with the -1 markers. For 100 bytes, 0-99 passes, an open
  // range from 90 becomes 90-99, the last 30 bytes become 70-99, and 0-100 fails. With an empty
  // body n - 1 is -1, so a range with either bound given fails.
  const auto n = static_cast<ssize_t>(size);
  for (auto [first, last] : ranges) {
    if (first == -1 && last == -1) continue;
    if (first == -1) {  // the last `last` bytes
      if (last <= 0) return false;
      first = std::max<ssize_t>(0, n - last);
      last = n - 1;
    }
    if (last == -1) last = n - 1;
    if (first < 0 || first > last || last >= n) return false;
  }
  return true;
}

// Filling the body here also makes the error handler keep this message instead of its generic one.
void SetError(httplib::Response& res, int status, const std::string& message) {
  nlohmann::json j = {{"error", message}};
  res.status = status;
  res.set_content(j.dump(), "application/json");
}

}  // namespace

struct Server::Impl {
  Options options;
  fs::path root;  // canonical
  // Set by Bind before serving starts and read without a lock afterwards. Cached JSON bodies
  // already contain it, so changing it later would leave old addresses in the cache.
  std::string publicUrl;
  std::unique_ptr<SessionStore> store;
  // Null unless a room directory is configured; the session functions test this pointer to choose
  // between fleet and single-server behaviour.
  std::unique_ptr<engine::room::RoomDirectory> directory;
  // Held around each call on the directory, so the workers use it one at a time.
  std::mutex directoryMutex;
  httplib::Server http;
  std::shared_mutex cacheMutex;
  // Keyed by canonical path, so different links to one file share an entry.
  std::map<std::string, CachedFile> cache;
  std::mutex rngMutex;
  std::mt19937_64 rng{std::random_device{}()};
  std::mutex logMutex;
  int port = 0;

  // Locks for a single draw. CreateSession seeds a generator of its own from it and needs no lock
  // for the digits that follow.
  uint64_t NextRandom() {
    std::lock_guard lock(rngMutex);
    return rng();
  }

  // The file's content as served (placeholder replaced in JSON files), cached while unchanged.
  std::optional<CachedFile> Load(const fs::path& file) {
    // The stamp is taken before the content is read. If the file changes in between, the new
    // content is stored under the old stamp, and the next request sees a mismatch and reads again.
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    std::string key = file.string();
    {
      // Readers share this lock and it is released before the disk read, so a slow file does not
      // hold up the others. Two requests may then load the same file at once; the later one simply
      // overwrites the entry.
      std::shared_lock lock(cacheMutex);
      auto it = cache.find(key);
      if (it != cache.end() && it->second.mtimeNs == mtime && it->second.size == st.st_size)
        return it->second;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return std::nullopt;
    CachedFile f;
    f.mtimeNs = mtime;
    f.size = st.st_size;
    bool json = file.extension() == ".json";
    // Must come before compression and caching, as both keep the finished text.
    if (json) ReplaceAll(data, kBaseUrlPlaceholder, publicUrl);
    auto body = std::make_shared<const std::string>(std::move(data));
    f.body = body;
    // Compressed once per stored version rather than per request. Other file types are sent as
    // they are.
    if (json && options.gzip) f.gzipped = std::make_shared<const std::string>(GzipCompress(*body));
    std::unique_lock lock(cacheMutex);
    cache[key] = f;
    return f;
  }

  void ServeFile(const httplib::Request& req, httplib::Response& res) {
    auto rel = SafeRelativePath(req.path);
    if (!rel) return SetError(res, 404, "not found");
    std::error_code ec;
    // Resolves symbolic links and fails when the path does not exist. The root went through the
    // same call, so the two can be compared.
    fs::path full = fs::canonical(root / *rel, ec);
    if (ec) return SetError(res, 404, "not found");
    // Symbolic links inside the root must not lead out of it either.
    auto [rootEnd, fullIt] = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
    // The comparison goes by path component and the whole root must be matched: with the root
    // /srv/www, the file /srv/www2/a is refused, though a plain string prefix test would accept
    // it.
    if (rootEnd != root.end()) return SetError(res, 404, "not found");
    auto file = Load(full);
    if (!file) return SetError(res, 404, "not found");
    std::shared_ptr<const std::string> body = file->body;
    // From here on the compressed bytes are the body, so the range check and Content-Range go by
    // their length.
    if (file->gzipped) {
      body = file->gzipped;
      res.set_header("Content-Encoding", "gzip");
    }
    // httplib hands a Range to the content provider as the client wrote it: a range past the
    // end would read outside the body, or spin writing nothing. Ranges must lie inside the file.
    if (!RangesInside(req.ranges, body->size())) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
      return;
    }
    res.status = 200;
    res.set_content_provider(
        body->size(), ContentTypeFor(full),
        [body](size_t offset, size_t length, httplib::DataSink& sink) {
          // Hands over at most 65536 bytes per call, and httplib calls again with a higher offset
          // until the length is reached: 150000 bytes go out as 65536, 65536 and 18928. The
          // unsigned subtraction relies on the range check above keeping offset within the body.
          size_t n = std::min<size_t>({length, body->size() - offset, size_t(1) << 16});
          return sink.write(body->data() + offset, n);
        });
  }

  // The session as the game reads it. The roomID is the room's name, or with a secret a ticket
  // for it signed at this answer for the session's lifetime from now: a long session's players
  // get fresh tickets whenever they look it up. (Sessions stored by earlier versions hold a
  // ticket: its name is taken.)
  std::string SessionJson(const GameSession& s, double now) const {
    std::string room = s.roomID;
    if (auto t = engine::room::ParseRoomTicket(room)) room = t->roomName;
    // The expiry is rounded up to a whole second so that the ticket does not end before the
    // lifetime does: 1000.2 plus 3600 gives 4601.
    std::string roomID = options.roomTicketSecret.empty()
                             ? room
                             : engine::room::SignRoomTicket(options.roomTicketSecret, room,
                                                            static_cast<int64_t>(std::ceil(now + options.sessionTtlSeconds)));
    // Keys in the order the game documents them.
    nlohmann::ordered_json j;
    // ordered_json keeps the order of insertion; the plain json type would sort the keys by name.
    j["joinCode"] = s.joinCode;
    j["gameSessionID"] = s.gameSessionID;
    j["roomID"] = roomID;
    j["timeStamp"] = s.timeStamp;
    return j.dump();
  }

  // Runs in a fixed order: assign the room, store the session, publish its join code, answer. The
  // client hears the code only after each step has succeeded.
  void CreateSession(const httplib::Request&, httplib::Response& res) {
    std::mt19937_64 local(NextRandom());
    std::string roomName = "gildrave-" + RandomHex(local, 16);
    double now = NowSeconds();
    if (directory) {
      // A fleet: the room goes to a live room server before anyone is told of it.
      try {
        std::lock_guard lock(directoryMutex);
        // The lock guard covers only the directory call and the early return; storing the session
        // below runs without it.
        if (!directory->AssignRoom(roomName, static_cast<int64_t>(now), engine::room::kRoomServerStaleSeconds))
          return SetError(res, 503, "no room server is available");
      } catch (const std::exception& e) {
        return SetError(res, 503, std::string("room directory: ") + e.what());
      }
    }
    auto session = store->Create(now, options.sessionTtlSeconds, roomName, NewGuid(local), IsoUtcNow(), local());
    if (!session) return SetError(res, 503, "no free join code");
    if (directory) {
      try {
        std::lock_guard lock(directoryMutex);
        // Uses the same rounded-up expiry as the ticket in this answer. The code must be in the
        // directory before the client gets it, or another content server could not resolve it.
        directory->PutJoinCode(session->joinCode, roomName, static_cast<int64_t>(std::ceil(now + options.sessionTtlSeconds)));
      } catch (const std::exception& e) {
        return SetError(res, 503, std::string("room directory: ") + e.what());
      }
    }
    SetJson(res, 200, SessionJson(*session, now), options.gzip);
  }

  void GetSession(const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value_count("joinCode") != 1) return SetError(res, 400, "joinCode required");
    std::string code = req.get_param_value("joinCode");
    // Exactly four ASCII digits. The code stays a string, so leading zeros count: "0042" is valid
    // and "42" is not.
    bool ok = code.size() == 4;
    for (char c : code) ok = ok && c >= '0' && c <= '9';
    if (!ok) return SetError(res, 400, "malformed joinCode");
    double now = NowSeconds();
    auto session = store->Find(code, now);
    if (directory) {
      // The fleet's codes: another content server may have handed this one out.
      std::optional<std::string> room;
      try {
        std::lock_guard lock(directoryMutex);
        room = directory->ResolveJoinCode(code, static_cast<int64_t>(now));
      } catch (const std::exception& e) {
        return SetError(res, 503, std::string("room directory: ") + e.what());
      }
      // With a directory its answer decides: a code it does not know is refused even if the local
      // store still has the session.
      if (!room) return SetError(res, 404, "unknown joinCode");
      // A session created by another content server is not in this store, so only the code and the
      // room are filled in and the rest goes out as empty strings.
      if (!session) session = GameSession{code, "", *room, ""};
      session->roomID = *room;
    }
    if (!session) return SetError(res, 404, "unknown joinCode");
    SetJson(res, 200, SessionJson(*session, now), options.gzip);
  }

  void LogCompletion(const httplib::Request& req, httplib::Response& res) {
    if (req.body.size() > kMaxReportBytes) return SetError(res, 400, "report too large");
    std::string type = req.get_header_value("Content-Type");
    // A prefix test, so that "application/json; charset=utf-8" is accepted too.
    if (type.rfind("application/json", 0) != 0) return SetError(res, 400, "expected application/json");
    // With exceptions turned off, malformed text yields a discarded value, which the next test
    // turns into a 400.
    nlohmann::json j = nlohmann::json::parse(req.body, nullptr, false);
    // Exactly three members here, together with the three lookups below, means that an unknown
    // extra key is refused.
    if (j.is_discarded() || !j.is_object() || j.size() != 3)
      return SetError(res, 400, "expected an object with id, playerSolvingTimeInSeconds and numberOfPlayersAtSolving");
    auto id = j.find("id");
    auto time = j.find("playerSolvingTimeInSeconds");
    auto players = j.find("numberOfPlayersAtSolving");
    if (id == j.end() || !id->is_string() || id->get_ref<const std::string&>().empty() ||
        id->get_ref<const std::string&>().size() > 256)
      return SetError(res, 400, "id must be a non-empty string");
    // The type test must come before get, which throws on a value that is not a number.
    if (time == j.end() || !time->is_number() || !std::isfinite(time->get<double>()) ||
        time->get<double>() < 0)
      return SetError(res, 400, "playerSolvingTimeInSeconds must be a number of seconds");
    // 2.0 is refused because it is not stored as an integer. A value above the int64 range wraps
    // to a negative one and fails the lower bound: 18446744073709551615 reads as -1.
    if (players == j.end() || !players->is_number_integer() || players->get<int64_t>() < 0 ||
        players->get<int64_t>() > std::numeric_limits<int32_t>::max())
      return SetError(res, 400, "numberOfPlayersAtSolving must be a whole number");
    // The raw body is handed to the store along with the checked fields.
    store->AddCompletion(id->get<std::string>(), time->get<double>(), players->get<int64_t>(),
                         req.body, req.get_header_value("User-Agent"), IsoUtcNow());
    SetJson(res, 200, R"({"stored":true})", false);
  }

  void LogRequest(const httplib::Request& req, const httplib::Response& res) {
    if (!options.logRequests) return;
    std::string target = req.path;
    if (!req.params.empty()) {
      target += '?';
      bool first = true;
      for (const auto& [k, v] : req.params) {
        if (!first) target += '&';
        first = false;
        target += k + "=" + v;
      }
    }
    // Falls back to the size of the body when the response carries no Content-Length header.
    std::string length = res.get_header_value("Content-Length");
    if (length.empty()) length = std::to_string(res.body.size());
    std::string agent = req.get_header_value("User-Agent");
    // Control characters from the request never reach the log as such.
    for (std::string* s : {&target, &agent})
      for (char& c : *s)
        if (static_cast<unsigned char>(c) < 0x20 || c == '"') c = '?';
    // Taken only once the strings are ready, so that it covers just the write and the flush.
    std::lock_guard lock(logMutex);
    std::printf("%s %s \"%s %s\" %d %s \"%s\"\n", IsoUtcNow().c_str(), req.remote_addr.c_str(),
                req.method.c_str(), target.c_str(), res.status, length.c_str(), agent.c_str());
    std::fflush(stdout);
  }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.options = std::move(options);
  std::error_code ec;
  if (m.options.root.empty()) throw std::runtime_error("no content root given (--root DIR)");
  fs::path root = fs::canonical(m.options.root, ec);
  if (ec || !fs::is_directory(root, ec))
    throw std::runtime_error("content root '" + m.options.root + "' is not a folder");
  // Opening the folder tests read permission, which the calls above do not: a folder that cannot
  // be listed still resolves and counts as a directory.
  if (DIR* d = ::opendir(root.c_str())) {
    ::closedir(d);
  } else {
    throw std::runtime_error("content root '" + m.options.root + "' is not readable: " +
                             std::strerror(errno));
  }
  m.root = root;
  m.store = std::make_unique<SessionStore>(m.options.dbPath);
  if (!m.options.roomDirectory.empty()) m.directory = engine::room::OpenRoomDirectory(m.options.roomDirectory);

  int threads = std::max(1, m.options.threads);
  // httplib takes ownership of the returned queue, hence the bare new.
  m.http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which would let a second server
  // share a port that is already taken instead of failing.
  m.http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  });
  m.http.set_keep_alive_max_count(1000);
  m.http.set_tcp_nodelay(true);
  m.http.set_payload_max_length(kMaxReportBytes);
  // httplib tries the routes in the order they were registered, so the catch-all for files has to
  // stay behind the functions. The handlers capture the Impl by reference; it lives on the heap
  // and keeps its address for the server's lifetime.
  m.http.Get("/functions/create-game-session",
             [&m](const httplib::Request& q, httplib::Response& r) { m.CreateSession(q, r); });
  m.http.Get("/functions/get-game-session-info",
             [&m](const httplib::Request& q, httplib::Response& r) { m.GetSession(q, r); });
  m.http.Post("/functions/log-puzzle-completed",
              [&m](const httplib::Request& q, httplib::Response& r) { m.LogCompletion(q, r); });
  m.http.Get(R"(/.*)", [&m](const httplib::Request& q, httplib::Response& r) { m.ServeFile(q, r); });
  m.http.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        // An over-long report body is refused like any other bad report.
        if (res.status == 413) res.status = 400;
        // Gives a JSON body only to errors that have none, such as the 416 from ServeFile, and
        // keeps the messages written by SetError.
        if (res.body.empty() && !res.is_chunked_content_provider_) {
          res.set_content(R"({"error":"HTTP )" + std::to_string(res.status) + "\"}",
                          "application/json");
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
  m.http.set_logger([&m](const httplib::Request& q, const httplib::Response& r) { m.LogRequest(q, r); });
}

// Stop does nothing when the loop is no longer running, so an earlier call to it does not matter
// here.
Server::~Server() { Stop(); }

int Server::Bind() {
  Impl& m = *impl_;
  bool ok;
  // Cleared so that the error text below cannot come from some earlier, unrelated failure.
  errno = 0;
  if (m.options.port == 0) {
    // Returns the port the system chose, or a negative value on failure.
    int p = m.http.bind_to_any_port(m.options.host.c_str());
    ok = p > 0;
    if (ok) m.port = p;
  } else {
    ok = m.http.bind_to_port(m.options.host.c_str(), m.options.port);
    if (ok) m.port = m.options.port;
  }
  if (!ok) {
    // Copied first, because building the message may itself change errno.
    int e = errno;
    throw std::runtime_error("cannot listen on " + m.options.host + ":" +
                             std::to_string(m.options.port) + ": " +
                             (e ? std::strerror(e) : "address taken or not available"));
  }
  // Needs the bound port, which is known only now when port 0 was asked for. Trailing slashes are
  // then dropped, so a placeholder followed by "/file" does not turn into a double slash.
  m.publicUrl = m.options.publicUrl.empty()
                    ? "http://" + m.options.host + ":" + std::to_string(m.port)
                    : m.options.publicUrl;
  while (!m.publicUrl.empty() && m.publicUrl.back() == '/') m.publicUrl.pop_back();
  return m.port;
}

void Server::Run() { impl_->http.listen_after_bind(); }

void Server::Stop() {
  if (impl_->http.is_running()) impl_->http.stop();
}

// Empty until Bind has run.
const std::string& Server::publicUrl() const { return impl_->publicUrl; }

// Walks the arguments once and writes each option as it is read, so after a false return the
// options may be partly changed. A repeated flag overwrites the earlier value.
bool ParseCommandLine(int argc, const char* const* argv, Options& o, std::string& message,
                      bool& helpRequested) {
  static const char* usage =
      "usage: gildrave-content-server --root DIR --listen HOST:PORT [--db FILE] [--gzip]\n"
      "                               [--session-ttl SECONDS] [--public-url URL] [--threads N]\n"
      "  --root DIR            content root to serve (catalogues, cut files, bundles)\n"
      "  --listen HOST:PORT    address to listen on (port 0: any free port), default 127.0.0.1:8080\n"
      "  --db FILE             SQLite file for game sessions and completion reports\n"
      "                        (default: in memory)\n"
      "  --gzip                send JSON answers gzip-compressed (Content-Encoding: gzip)\n"
      "  --session-ttl SECONDS lifetime of a join code, default 3600\n"
      "  --public-url URL      base address written into served catalogues\n"
      "                        (default: http://HOST:PORT)\n"
      "  --threads N           connections served at once, default 64\n"
      "  --ticket-secret-file FILE  secret shared with the room servers: roomIDs become signed\n"
      "                        room tickets (without it, rooms are open to anyone who knows one)\n"
      "  --room-directory URL  the room directory of a fleet of room servers (sqlite:PATH or\n"
      "                        postgresql://...): rooms and join codes are assigned through it\n"
      "  --quiet               no per-request log lines\n"
      "  --help                this text\n";
  helpRequested = false;
  bool haveRoot = false;
  // "--flag value" and "--flag=value" alike.
  const std::vector<std::string> args = engine::os::SplitFlagValues(argc, argv);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    // Takes the next argument as the value and moves i past it, whatever it looks like: "--db
    // --gzip" names a file called "--gzip".
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        message = a + " needs a value\n" + usage;
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      helpRequested = true;
      message = usage;
      return false;
    } else if (a == "--root") {
      if (!value(o.root)) return false;
      haveRoot = true;
    } else if (a == "--listen") {
      if (!value(v)) return false;
      // The last colon separates the port, so a host may contain colons itself: "::1:8080" gives
      // host "::1" and port 8080.
      auto colon = v.rfind(':');
      char* end = nullptr;
      long port = colon == std::string::npos ? -1 : std::strtol(v.c_str() + colon + 1, &end, 10);
      // *end is non-zero when text follows the number, which refuses "localhost:80x". The colon
      // tests come first because end stays null when there is no colon.
      if (colon == std::string::npos || colon == 0 || !end || *end || port < 0 || port > 65535) {
        message = "--listen expects HOST:PORT, got '" + v + "'\n";
        return false;
      }
      o.host = v.substr(0, colon);
      o.port = static_cast<int>(port);
    } else if (a == "--db") {
      if (!value(o.dbPath)) return false;
    } else if (a == "--gzip") {
      o.gzip = true;
    } else if (a == "--quiet") {
      o.logRequests = false;
    } else if (a == "--session-ttl") {
      if (!value(v)) return false;
      char* end = nullptr;
      double ttl = std::strtod(v.c_str(), &end);
      // Written as !(ttl > 0) rather than ttl <= 0 so that NaN, which strtod accepts, is refused
      // as well.
      if (!end || *end || !(ttl > 0)) {
        message = "--session-ttl expects a positive number of seconds, got '" + v + "'\n";
        return false;
      }
      o.sessionTtlSeconds = ttl;
    } else if (a == "--public-url") {
      if (!value(o.publicUrl)) return false;
    } else if (a == "--threads") {
      if (!value(v)) return false;
      o.threads = std::atoi(v.c_str());
      // atoi gives 0 for text without a leading number, which this range refuses too.
      if (o.threads < 1 || o.threads > 1024) {
        message = "--threads expects 1 to 1024\n";
        return false;
      }
    } else if (a == "--room-directory") {
      if (!value(v)) return false;
      o.roomDirectory = v;
    } else if (a == "--ticket-secret-file") {
      // The secret itself never appears on the command line, where other users could read it.
      if (!value(v)) return false;
      try {
        // The file is read while parsing, so a failure to read it ends the start with a message.
        o.roomTicketSecret = engine::room::ReadTicketSecretFile(v);
      } catch (const std::exception& e) {
        message = std::string(e.what()) + "\n";
        return false;
      }
    } else {
      message = "unknown argument '" + a + "'\n" + usage;
      return false;
    }
  }
  // Checked after the loop, so --root may stand anywhere. An empty value passes here and is
  // refused by the Server constructor.
  if (!haveRoot) {
    message = std::string("--root is required\n") + usage;
    return false;
  }
  return true;
}

}  // namespace gildrave::content_server
