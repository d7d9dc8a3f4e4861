/*
 * Serves the content root and the game functions over HTTP with h2o. The constructor sets up
 * handlers and configuration, Bind opens the port and fixes the public address, and Run then
 * blocks until Stop. Each event loop accepts connections and answers file requests itself, with
 * its own path cache. A function call becomes a FunctionJob that passes from the loop through the
 * shared queue to a worker and back to the same loop, which alone touches the request. Connection
 * counts, the job queue and the log have a mutex each.
 */
#include "content_server.h"

#include "content_files.h"
#include "game_functions.h"


// h2o's own event loop (not libuv).
#define H2O_USE_LIBUV 0
#include <h2o.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gildrave::content_server {

namespace fs = std::filesystem;

namespace {

// A steady clock, so setting the system time neither ages nor freshens the cached paths.
int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A null base gives an empty view rather than one built on a null pointer.
std::string_view View(h2o_iovec_t v) { return v.base ? std::string_view(v.base, v.len) : std::string_view(); }

// The first field of that name, copied; empty if the request has none.
std::string Header(h2o_req_t* req, const h2o_token_t* token) {
  ssize_t i = h2o_find_header(&req->headers, token, -1);
  return i < 0 ? std::string() : std::string(View(req->headers.entries[i].value));
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// h2o keeps only pointers to the header text until the response is out, so the value is copied
// into the request's pool and callers may pass temporaries.
void AddHeader(h2o_req_t* req, const h2o_token_t* token, std::string_view value) {
  h2o_iovec_t v = h2o_strdup(&req->pool, value.data(), value.size());
  h2o_add_header(&req->pool, &req->res.headers, token, nullptr, v.base, v.len);
}

void Send(h2o_req_t* req, int status, std::string_view contentType, std::string_view body) {
  req->res.status = status;
  req->res.reason = Reason(status);
  AddHeader(req, H2O_TOKEN_CONTENT_TYPE, contentType);
  req->res.content_length = body.size();
  // h2o_send_inline copies the body, so it need not outlive this call.
  h2o_send_inline(req, body.data(), body.size());
}

// Returns 0, which tells h2o that the request has been taken, so a handler can end with `return
// SendError(...)`.
int SendError(h2o_req_t* req, int status, const std::string& message) {
  Send(req, status, "application/json", nlohmann::json{{"error", message}}.dump());
  return 0;
}

// What a Range header asks of a file of `size` bytes: nothing to check (no header, or one to
// ignore: not in bytes, too many ranges, or more bytes than the file has, which overlapping
// ranges would otherwise multiply), every range inside the file, or a range outside it.
enum class RangeVerdict { kWhole, kInside, kOutside };
RangeVerdict CheckRanges(std::string_view header, int64_t size, int maxRanges) {
  if (header.substr(0, 6) != "bytes=") return RangeVerdict::kWhole;
  header.remove_prefix(6);
  int count = 0;
  int64_t total = 0;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view spec = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    while (!spec.empty() && (spec.front() == ' ' || spec.front() == '\t')) spec.remove_prefix(1);
    while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t')) spec.remove_suffix(1);
    // Empty list items are passed over, as in "bytes=0-1,,5-6".
    if (spec.empty()) continue;
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeVerdict::kWhole;
    auto number = [](std::string_view s, int64_t& out) {
      // At most 18 digits, which stays below 10^18 and so cannot overflow an int64_t.
      if (s.empty() || s.size() > 18) return false;
      out = 0;
      for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
      }
      return true;
    };
    int64_t first = 0, last = 0;
    std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
    if (a.empty()) {  // the last b bytes
      if (!number(b, last)) return RangeVerdict::kWhole;
      if (last <= 0) return RangeVerdict::kOutside;
      // "bytes=-100" of 1000 bytes is 900 to 999; a suffix longer than the file starts at 0.
      first = std::max<int64_t>(0, size - last);
      last = size - 1;
    } else {
      if (!number(a, first)) return RangeVerdict::kWhole;
      if (b.empty()) {
        last = size - 1;
      } else if (!number(b, last)) {
        return RangeVerdict::kWhole;
      }
    }
    // An open range that starts at the end is caught here: "1000-" of 1000 bytes gives first 1000
    // and last 999. So is any range of an empty file, whose last byte would be -1.
    if (first > last || last >= size) return RangeVerdict::kOutside;
    ++count;
    // Both ends are included, so 0-99 counts 100 bytes.
    total += last - first + 1;
  }
  // For 1000 bytes, "0-99,200-299" adds up to 200 and is inside, while "0-,0-" adds up to 2000 and
  // gets the whole file once.
  if (count == 0 || count > maxRanges || total > size) return RangeVerdict::kWhole;
  return RangeVerdict::kInside;
}

constexpr int kMaxRanges = 16;

// The content types of the content root, by file extension.
h2o_mimemap_t* ContentTypes() {
  // The caller receives a reference and has to release it.
  h2o_mimemap_t* m = h2o_mimemap_create();
  h2o_mimemap_set_default_type(m, "application/octet-stream", nullptr);
  static constexpr std::pair<const char*, const char*> kTypes[] = {
      {"json", "application/json"},  {"glb", "model/gltf-binary"},
      {"gltf", "model/gltf+json"},   {"ktx2", "image/ktx2"},
      {"png", "image/png"},          {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},        {"wav", "audio/wav"},
      {"txt", "text/plain; charset=utf-8"}, {"html", "text/html; charset=utf-8"},
      {"bin", "application/octet-stream"}};
  for (const auto& [ext, type] : kTypes) h2o_mimemap_define_mimetype(m, ext, type, nullptr);
  return m;
}

std::string AddressText(const sockaddr* sa) {
  // Stays "?" for an address family other than the two below.
  char buf[INET6_ADDRSTRLEN] = "?";
  if (sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  else if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  return buf;
}

std::string PeerAddress(h2o_req_t* req) {
  sockaddr_storage ss{};
  // A result of 0 means that the peer is not known.
  if (req->conn->callbacks->get_peername(req->conn, reinterpret_cast<sockaddr*>(&ss)) == 0) return "?";
  return AddressText(reinterpret_cast<sockaddr*>(&ss));
}

}  // namespace

struct LoopThread;
struct FunctionJob;

// What the loops and workers share. Handlers hold a plain pointer to it, and h2o's contexts point
// into `config`, so it must stay in place for as long as a loop runs.
struct Server::Impl {
  Options options;
  std::unique_ptr<ContentFiles> files;
  std::unique_ptr<GameFunctions> functions;
  std::mutex logMutex;

  // The function calls waiting for a worker, and the workers.
  std::mutex jobsMutex;
  std::condition_variable jobsReady;
  // Plain pointers: the queue owns a job until a worker takes it, and OnAnswers deletes it in the
  // end.
  std::deque<FunctionJob*> jobs;
  std::vector<std::thread> workers;

  h2o_globalconf_t config{};
  // Also the key under which each h2o context keeps its LoopThread, set in Run and read in
  // OnRequest.
  h2o_handler_t* gameHandler = nullptr;
  // File handlers outside any route: the game handler hands them requests it has checked.
  h2o_pathconf_t staticPath{};
  h2o_pathconf_t renderedPath{};
  h2o_handler_t* staticFiles = nullptr;
  h2o_handler_t* renderedFiles = nullptr;

  int listenFd = -1;
  int port = 0;
  std::string publicUrl;
  // Atomic because the loops read it without a lock; the workers read it under jobsMutex.
  std::atomic<bool> stopping{false};

  std::mutex connectionsMutex;
  int connections = 0;
  // Holds an entry only for addresses with an open connection, so it cannot outgrow the number of
  // connections.
  std::unordered_map<std::string, int> connectionsByAddress;

  bool Admit(const std::string& address) {
    std::lock_guard lock(connectionsMutex);
    // Creates a zero entry for a new address, which the refusal below takes out again.
    int& mine = connectionsByAddress[address];
    if (connections >= options.maxConnections || mine >= options.maxConnectionsPerAddress) {
      if (mine == 0) connectionsByAddress.erase(address);
      return false;
    }
    ++connections;
    ++mine;
    return true;
  }
  // Has to be called exactly once for each successful Admit, with the same address text, or the
  // counts drift.
  void Leave(const std::string& address) {
    std::lock_guard lock(connectionsMutex);
    --connections;
    auto it = connectionsByAddress.find(address);
    if (it != connectionsByAddress.end() && --it->second <= 0) connectionsByAddress.erase(it);
  }

  int Handle(h2o_req_t* req, LoopThread& loop);
  int ServeFile(h2o_req_t* req, std::string_view path, ContentFiles::ThreadCache& cache);
  // Hands a function call to the workers; the answer comes back on the loop.
  int StartFunction(h2o_req_t* req, std::string_view name, std::string_view query, LoopThread& loop);
  void Work();
  void LogRequest(h2o_req_t* req);
};

namespace {

struct GameHandler {
  // First member, since h2o hands back a pointer to it that OnRequest casts to the whole struct.
  h2o_handler_t super;
  Server::Impl* impl;
};

struct AccessLogger {
  // First for the same reason: OnLog casts from it.
  h2o_logger_t super;
  Server::Impl* impl;
};

}  // namespace

// One event loop: its h2o context, its share of the listening socket, and its cache of resolved
// paths.
struct LoopThread {
  Server::Impl* impl = nullptr;
  h2o_context_t context{};
  h2o_accept_ctx_t accept{};
  h2o_socket_t* listener = nullptr;
  ContentFiles::ThreadCache cache;
  // Where the workers send finished calls back.
  h2o_multithread_queue_t* answers = nullptr;
  h2o_multithread_receiver_t receiver{};
};

// The request side of a call's life: the request, while it is alive (its pool's end clears
// `job->req`, so that an answer to a client that went away is dropped).
struct RequestGuard {
  // Null once the answer has been handed over, as the job is deleted then.
  FunctionJob* job;
};

// One function call between the loop and a worker.
struct FunctionJob {
  h2o_multithread_message_t message{};  // first: the loop's receiver hands these back
  LoopThread* loop = nullptr;
  h2o_req_t* req = nullptr;           // touched on the loop's thread only
  // Lives in the request's pool, so it may be used only while `req` is not null.
  RequestGuard* guard = nullptr;
  // Holds copies of the request's text, so the worker needs nothing from the request itself.
  FunctionCall call;
  FunctionAnswer answer;
};

namespace {

// Keeps the address text that Admit counted, so that Leave takes the same entry down when the
// socket closes.
struct Connection {
  Server::Impl* impl;
  std::string address;
};

void OnConnectionClosed(void* data) {
  auto* c = static_cast<Connection*>(data);
  c->impl->Leave(c->address);
  delete c;
}

void OnAccept(h2o_socket_t* listener, const char* err) {
  auto* loop = static_cast<LoopThread*>(listener->data);
  if (err) return;
  // A few at a time, so that every loop takes its share.
  for (int i = 0; i < 16; ++i) {
    h2o_socket_t* sock = h2o_evloop_socket_accept(listener);
    // Null when no connection is waiting, because the listening socket does not block.
    if (!sock) return;
    sockaddr_storage ss{};
    std::string address = h2o_socket_getpeername(sock, reinterpret_cast<sockaddr*>(&ss)) ? AddressText(reinterpret_cast<sockaddr*>(&ss)) : "?";
    if (!loop->impl->Admit(address)) {
      // Closed before the callback is set, so Leave does not run for a connection that was never
      // counted.
      h2o_socket_close(sock);
      continue;
    }
    // Set before h2o_accept, which takes the socket over; from here on, every close gives the
    // place back.
    sock->on_close.cb = OnConnectionClosed;
    sock->on_close.data = new Connection{loop->impl, address};
    h2o_accept(&loop->accept, sock);
  }
}

int OnRequest(h2o_handler_t* self, h2o_req_t* req) {
  auto* handler = reinterpret_cast<GameHandler*>(self);
  // The handler is shared by all loops; the context of the connection tells which loop is running
  // it.
  auto* loop = static_cast<LoopThread*>(h2o_context_get_handler_context(req->conn->ctx, self));
  return handler->impl->Handle(req, *loop);
}

void OnRequestGone(void* data) {
  auto* guard = static_cast<RequestGuard*>(data);
  // A request that goes before its answer marks the job, and OnAnswers then drops the answer. If
  // the answer came first, `job` is already null and nothing is touched.
  if (guard->job) guard->job->req = nullptr;
}

// On the loop: the answers of finished calls go to their requests (those still there).
void OnAnswers(h2o_multithread_receiver_t*, h2o_linklist_t* messages) {
  while (!h2o_linklist_is_empty(messages)) {
    auto* job = H2O_STRUCT_FROM_MEMBER(FunctionJob, message.link, messages->next);
    h2o_linklist_unlink(&job->message.link);
    if (h2o_req_t* req = job->req) {
      // Cuts the link before the job is deleted, or the end of the request's pool would write into
      // freed memory. Without a request the guard is gone as well, so this stays inside the check.
      job->guard->job = nullptr;
      for (const auto& [name, value] : job->answer.headers) {
        // Copied into the pool because the job, which owns these strings, is deleted below while
        // h2o may still be sending.
        h2o_iovec_t n = h2o_strdup(&req->pool, name.data(), name.size());
        h2o_iovec_t v = h2o_strdup(&req->pool, value.data(), value.size());
        h2o_add_header_by_str(&req->pool, &req->res.headers, n.base, n.len, 1, nullptr, v.base, v.len);
      }
      Send(req, job->answer.status, "application/json", job->answer.body);
    }
    // The job ends here whether or not its request was still there.
    delete job;
  }
}

void OnLog(h2o_logger_t* self, h2o_req_t* req) { reinterpret_cast<AccessLogger*>(self)->impl->LogRequest(req); }

}  // namespace

int Server::Impl::Handle(h2o_req_t* req, LoopThread& loop) {
  // Header fields past the limits (the parser itself stops at 100 fields and about 400 KB).
  size_t headerBytes = 0;
  // Each field counts its name, its value and 4 bytes more: "host" with the value "a.b" makes 11.
  for (size_t i = 0; i < req->headers.size; ++i)
    headerBytes += req->headers.entries[i].name->len + req->headers.entries[i].value.len + 4;
  if (req->headers.size > static_cast<size_t>(options.maxHeaders) || headerBytes > options.maxHeaderBytes)
    return SendError(req, 431, "too many or too large header fields");
  std::string_view target = View(req->path);
  // Without a query, query_at lies past the end and the whole target is the path. For
  // "/a.json?x=1" it is 7, which gives "/a.json" and "x=1".
  std::string_view path = target.substr(0, std::min(target.size(), req->query_at));
  std::string_view query = req->query_at < target.size() ? target.substr(req->query_at + 1) : std::string_view();
  std::string_view method = View(req->method);
  // Functions come before the method check, so they see every method and get it as part of the
  // call.
  if (path.substr(0, 11) == "/functions/") {
    std::string_view name = path.substr(11);
    if (!GameFunctions::Exists(name)) return SendError(req, 404, "not found");
    return StartFunction(req, name, query, loop);
  }
  if (method != "GET" && method != "HEAD") return SendError(req, 405, "GET expected");
  return ServeFile(req, path, loop.cache);
}

int Server::Impl::StartFunction(h2o_req_t* req, std::string_view name, std::string_view query, LoopThread& loop) {
  // Owned in turn by this function, the queue, a worker and the loop's message list; no two of
  // them use it at once.
  auto* job = new FunctionJob;
  job->loop = &loop;
  job->req = req;
  job->call = FunctionCall{std::string(name), std::string(View(req->method)), std::string(query),
                           std::string(View(req->entity)), Header(req, H2O_TOKEN_CONTENT_TYPE),
                           Header(req, H2O_TOKEN_USER_AGENT), PeerAddress(req)};
  // Allocated in the request's pool with OnRequestGone as its disposer, so h2o itself reports the
  // end of the request, be it a finished answer or a client that left. The memory is not
  // initialised, hence the assignment right after.
  job->guard = static_cast<RequestGuard*>(h2o_mem_alloc_shared(&req->pool, sizeof(RequestGuard), OnRequestGone));
  job->guard->job = job;
  {
    std::lock_guard lock(jobsMutex);
    jobs.push_back(job);
  }
  jobsReady.notify_one();
  // No response yet: the request stays open until OnAnswers sends one.
  return 0;
}

// A worker: runs calls (which may wait on the store) off the event loops.
void Server::Impl::Work() {
  for (;;) {
    FunctionJob* job = nullptr;
    {
      std::unique_lock lock(jobsMutex);
      jobsReady.wait(lock, [&] { return stopping || !jobs.empty(); });
      // With `stopping` set, the wait no longer blocks, but the worker leaves only when the queue
      // is empty; calls already queued are still run.
      if (jobs.empty()) return;
      job = jobs.front();
      jobs.pop_front();
    }
    // Outside the lock, so a slow call does not keep the other workers from the queue.
    job->answer = functions->Run(job->call);
    // From here the job belongs to the loop, which may delete it at once; it must not be touched
    // afterwards.
    h2o_multithread_send_message(&job->loop->receiver, &job->message);
  }
}

int Server::Impl::ServeFile(h2o_req_t* req, std::string_view path, ContentFiles::ThreadCache& cache) {
  const std::string rel = SafeRelativePath(path);
  // An unsafe path gets the same answer as a missing file, so the client cannot tell them apart.
  if (rel.empty()) return SendError(req, 404, "not found");
  const ResolvedFile file = files->Resolve(rel, cache, MonotonicMs());
  if (file.kind == ResolvedFile::Kind::kMissing) return SendError(req, 404, "not found");
  ssize_t range = h2o_find_header(&req->headers, H2O_TOKEN_RANGE, -1);
  if (range >= 0) {
    switch (CheckRanges(View(req->headers.entries[range].value), file.size, kMaxRanges)) {
      case RangeVerdict::kOutside:
        AddHeader(req, H2O_TOKEN_CONTENT_RANGE, "bytes */" + std::to_string(file.size));
        return SendError(req, 416, "range not satisfiable");
      // The file handler reads the Range header itself, so ignoring it means deleting it, however
      // often it occurs.
      case RangeVerdict::kWhole:
        while ((range = h2o_find_header(&req->headers, H2O_TOKEN_RANGE, -1)) >= 0) h2o_delete_header(&req->headers, range);
        break;
      case RangeVerdict::kInside:
        break;
    }
  }
  // The file handler finds its file by path_normalized, not by the path the client sent, so it
  // gets the checked name. It is copied because `file` ends with this function while the request
  // may go on.
  req->path_normalized = h2o_strdup(&req->pool, file.servePath.data(), file.servePath.size());
  h2o_handler_t* handler = staticFiles;
  if (file.kind == ResolvedFile::Kind::kRendered) {
    handler = renderedFiles;
    // The rendered file is stored compressed, and its ".json" name says nothing of that; without
    // this header the client would take the gzip bytes for JSON.
    if (file.gzipped) AddHeader(req, H2O_TOKEN_CONTENT_ENCODING, "gzip");
  }
  // The file went away between the look and the open.
  if (handler->on_req(handler, req) != 0) return SendError(req, 404, "not found");
  return 0;
}

void Server::Impl::LogRequest(h2o_req_t* req) {
  if (!options.logRequests) return;
  // Taken from `input`, the request as it arrived, and copied because the characters are changed
  // below.
  std::string target(View(req->input.path));
  std::string method(View(req->input.method));
  std::string agent = Header(req, H2O_TOKEN_USER_AGENT);
  // Control characters from the request never reach the log as such.
  for (std::string* s : {&target, &method, &agent})
    for (char& c : *s)
      if (static_cast<unsigned char>(c) < 0x20 || c == '"') c = '?';
  const std::string address = PeerAddress(req);
  // One lock around print and flush keeps the lines of different loops apart.
  std::lock_guard lock(logMutex);
  std::printf("%s %s \"%s %s\" %d %zu \"%s\"\n", IsoUtcNow().c_str(), address.c_str(), method.c_str(),
              target.c_str(), req->res.status, req->bytes_sent, agent.c_str());
  // Shows each line at once, even when stdout is a pipe or a file and would be buffered.
  std::fflush(stdout);
}

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.options = std::move(options);
  if (m.options.root.empty()) throw std::runtime_error("no content root given (--root DIR)");
  {
    std::error_code ec;
    // Checked before the data folder is made, so a wrong root leaves no new folder behind.
    if (!fs::is_directory(m.options.root, ec))
      throw std::runtime_error("content root '" + m.options.root + "' is not a folder");
  }
  const fs::path data = m.options.dataFolder;
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) throw std::runtime_error("cannot make the data folder '" + data.string() + "': " + ec.message());
  m.files = std::make_unique<ContentFiles>(m.options.root, data / "rendered", m.options.gzip);
  // Without a configured database, "content.db" in the data folder is used, which exists by now.
  m.functions = std::make_unique<GameFunctions>(
      m.options, m.options.database.empty() ? (data / "content.db").string() : m.options.database);

  h2o_config_init(&m.config);
  m.config.server_name = h2o_iovec_init(H2O_STRLIT("gildrave-content-server"));
  m.config.max_request_entity_size = m.options.maxBodyBytes;
  // h2o counts in milliseconds: 30 seconds become 30000.
  m.config.http1.req_timeout = static_cast<uint64_t>(m.options.requestTimeoutSeconds * 1000);
  m.config.http2.idle_timeout = static_cast<uint64_t>(m.options.idleTimeoutSeconds * 1000);
  // HTTP/2 for clients that ask for it by "Upgrade: h2c" (without TLS there is no other way).
  m.config.http1.upgrade_to_http2 = 1;
  // The only host, so h2o falls back to it whatever Host the client names.
  h2o_hostconf_t* host = h2o_config_register_host(&m.config, h2o_iovec_init(H2O_STRLIT("default")), 65535);
  h2o_pathconf_t* all = h2o_config_register_path(host, "/", 0);
  // h2o allocates and owns the handler; the size passed makes room for the field behind `super`.
  auto* game = reinterpret_cast<GameHandler*>(h2o_create_handler(all, sizeof(GameHandler)));
  game->impl = &m;
  game->super.on_req = OnRequest;
  m.gameHandler = &game->super;
  auto* logger = reinterpret_cast<AccessLogger*>(h2o_create_logger(all, sizeof(AccessLogger)));
  logger->impl = &m;
  logger->super.log_access = OnLog;

  h2o_mimemap_t* types = ContentTypes();
  // An empty list ended by null: the file handlers look for no index file in a folder.
  static const char* kNoIndex[] = {nullptr};
  // Set up but not registered with the host, so no URL leads here directly and ServeFile's checks
  // cannot be bypassed.
  h2o_config_init_pathconf(&m.staticPath, &m.config, "/", types);
  // A file handler begins with its h2o_handler_t.
  m.staticFiles = reinterpret_cast<h2o_handler_t*>(h2o_file_register(&m.staticPath, m.files->root().c_str(), kNoIndex, types, 0));
  h2o_config_init_pathconf(&m.renderedPath, &m.config, "/", types);
  m.renderedFiles = reinterpret_cast<h2o_handler_t*>(
      h2o_file_register(&m.renderedPath, m.files->renderedFolder().c_str(), kNoIndex, types, 0));
  // Gives up the reference from ContentTypes; the path configurations and file handlers hold their
  // own.
  h2o_mem_release_shared(types);
}

Server::~Server() {
  // Stop sets the flag and wakes the workers but joins nothing. Run must have returned before the
  // server is destroyed, since its threads use Impl.
  Stop();
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
}

int Server::Bind() {
  Impl& m = *impl_;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string where = m.options.host + ":" + std::to_string(m.options.port);
  int rc = getaddrinfo(m.options.host.c_str(), std::to_string(m.options.port).c_str(), &hints, &found);
  if (rc != 0) throw std::runtime_error("cannot listen on " + where + ": " + gai_strerror(rc));
  // Remains the message if no address got as far as bind.
  std::string error = "no address";
  // Takes the first address that can be bound, so the server listens on one socket even if the
  // host name has several.
  for (addrinfo* a = found; a && m.listenFd < 0; a = a->ai_next) {
    // Non-blocking, so that OnAccept gets null instead of hanging its loop once no connection is
    // left.
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // SO_REUSEADDR only: SO_REUSEPORT would let a second server share a port that is taken.
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      // Read before close, which may overwrite errno.
      error = std::strerror(errno);
      ::close(fd);
      continue;
    }
    m.listenFd = fd;
  }
  freeaddrinfo(found);
  if (m.listenFd < 0) throw std::runtime_error("cannot listen on " + where + ": " + error);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // Asks for the port actually bound: with port 0 in the options, the system picks one.
  getsockname(m.listenFd, reinterpret_cast<sockaddr*>(&ss), &len);
  m.port = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  // Can be built only now, since the default address contains the bound port. Trailing slashes are
  // taken off, so "/base//" ends as "/base".
  m.publicUrl = m.options.publicUrl.empty() ? "http://" + m.options.host + ":" + std::to_string(m.port)
                                            : m.options.publicUrl;
  while (!m.publicUrl.empty() && m.publicUrl.back() == '/') m.publicUrl.pop_back();
  // Must happen before Run: the loops read this text while rendering, and the setter takes no
  // lock.
  m.files->SetPublicUrl(m.publicUrl);
  return m.port;
}

void Server::Run() {
  Impl& m = *impl_;
  if (m.listenFd < 0) throw std::runtime_error("Run before Bind");
  // hardware_concurrency may return 0 when the number is not known; one loop runs in any case.
  int threads = m.options.threads > 0 ? m.options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // At least one worker, or function calls would wait in the queue without an answer.
  for (int i = 0; i < std::max(1, m.options.functionThreads); ++i) m.workers.emplace_back([&m] { m.Work(); });
  // Each loop is made by the thread that runs it: h2o's sockets take their buffers from the
  // allocator of the thread that creates them, which no other thread may touch. The loops live
  // until the process ends: a request still being answered when Run returns points at them.
  auto serve = [&m](int listenFd) {
    auto* loop = new LoopThread;
    loop->impl = &m;
    h2o_context_init(&loop->context, h2o_evloop_create(), &m.config);
    // OnRequest reads this pointer, so it is set before the loop first runs.
    h2o_context_set_handler_context(&loop->context, m.gameHandler, loop);
    loop->accept.ctx = &loop->context;
    loop->accept.hosts = m.config.hosts;
    // The flag keeps h2o from reading bytes from the listening socket; it only reports that
    // connections wait, and OnAccept takes them.
    loop->listener = h2o_evloop_socket_create(loop->context.loop, listenFd, H2O_SOCKET_FLAG_DONT_READ);
    // Set before reading starts, as OnAccept finds its loop through it.
    loop->listener->data = loop;
    h2o_socket_read_start(loop->listener, OnAccept);
    loop->answers = h2o_multithread_create_queue(loop->context.loop);
    // Registered before the first turn of the loop, so no job can be queued whose receiver is not
    // ready.
    h2o_multithread_register_receiver(loop->answers, &loop->receiver, OnAnswers);
    while (!m.stopping) h2o_evloop_run(loop->context.loop, 100);
    // The port is free once Run returns (connections still open stay so until the process ends).
    h2o_socket_read_stop(loop->listener);
    h2o_socket_close(loop->listener);
    // One more turn without waiting lets the loop deal with the closed listener.
    h2o_evloop_run(loop->context.loop, 0);
  };
  std::vector<std::thread> others;
  // Every loop closes its own duplicate, which leaves the other loops and listenFd open. With 4
  // threads, 3 start here and the caller runs the fourth loop.
  for (int i = 1; i < threads; ++i) others.emplace_back(serve, ::fcntl(m.listenFd, F_DUPFD_CLOEXEC, 0));
  serve(::fcntl(m.listenFd, F_DUPFD_CLOEXEC, 0));
  for (auto& t : others) t.join();
  // Calls still waiting are dropped with their connections.
  m.jobsReady.notify_all();
  // A worker may still send an answer to a loop that has ended; its receiver is still there
  // because the LoopThread is not deleted.
  for (auto& w : m.workers) w.join();
  m.workers.clear();
}

void Server::Stop() {
  {
    std::lock_guard lock(impl_->jobsMutex);
    // Set under the mutex the workers wait with, so none can check the flag, miss the wake-up and
    // sleep on. The loops see it within about 100 ms, when their current wait ends.
    impl_->stopping = true;
  }
  impl_->jobsReady.notify_all();
}

// Empty until Bind has run; the reference is good for as long as the server lives.
const std::string& Server::publicUrl() const { return impl_->publicUrl; }


}  // namespace gildrave::content_server
