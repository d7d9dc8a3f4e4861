#pragma once
// The content server: serves a content root (catalogues, cut files, bundles, textures) and the
// game-session and completion-report functions over HTTP.
//
// Catalogue files name other files by absolute URL. The content tool writes those URLs with the
// placeholder kBaseUrlPlaceholder, and the server puts its public base address in its place
// whenever it serves a ".json" file, so one built root can be served on any address and port.
#include <cstdint>
#include <memory>
#include <string>

namespace gildrave::content_server {

inline constexpr const char* kBaseUrlPlaceholder = "{{CONTENT_BASE_URL}}";
// Largest completion report body accepted, in bytes (a larger one is a bad report: 400).
inline constexpr size_t kMaxReportBytes = 4096;

struct Options {
  std::string root;
  std::string host = "127.0.0.1";
  int port = 8080;  // 0: any free port (the chosen one is reported by Bind)
  // The server's own folder: its database (unless `database` names another) and the rendered
  // catalogues.
  std::string dataFolder = "content-server-data";
  // Where sessions and reports are kept: empty: "content.db" (SQLite) in the data folder; a file
  // path or "sqlite:PATH"; "postgresql://..." (shared by a fleet); "memory" (nothing survives
  // the process).
  std::string database;
  bool gzip = false;
  double sessionTtlSeconds = 3600;
  // Base address put in place of the placeholder; empty: "http://" + host + ":" + port.
  std::string publicUrl;
  // Event-loop threads; 0: one per core.
  int threads = 0;
  // Threads that run the functions (calls that wait on the store), off the event loops.
  int functionThreads = 4;
  // Secret shared with the room servers: when set, every roomID handed out is a signed room
  // ticket for the session's room, valid as long as its join code. Empty: plain room names
  // (rooms open to anyone who knows one).
  std::string roomTicketSecret;
  // The room directory of a fleet of room servers (docs/scaling.md), by its URL: when set, each
  // new session's room is assigned to a live room server and its join code taken there, and
  // lookups resolve codes through it. Empty: sessions are this server's alone.
  std::string roomDirectory;
  // One log line per request on stdout.
  bool logRequests = true;

  // What one client may ask of the HTTP layer.
  size_t maxBodyBytes = 64 * 1024;     // larger bodies: 413
  int maxHeaders = 64;                 // more header fields: 431 (at most 100)
  size_t maxHeaderBytes = 16 * 1024;   // header fields larger in all: 431
  double requestTimeoutSeconds = 10;   // to send a request whole, and idle between requests
  double idleTimeoutSeconds = 10;      // an idle HTTP/2 connection
  int maxConnections = 16384;          // open connections in all
  int maxConnectionsPerAddress = 256;  // open connections from one address
  // create-game-session and get-game-session-info per caller address: calls per second and the
  // burst allowed (0: no limit). A lookup of a code that is not live costs `unknownCodeCost`.
  double sessionCallsPerSecond = 2;
  double sessionCallBurst = 60;
  double unknownCodeCost = 8;
};

class Server {
 public:
  // Checks the root and opens the store; throws std::runtime_error with a clear message.
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listening socket; returns the port. Throws std::runtime_error when the address is
  // taken or unavailable.
  int Bind();
  // Serves until Stop (blocking). Bind first.
  void Run();
  // Makes Run return; callable from any thread.
  void Stop();
  // The base address put in place of the placeholder.
  const std::string& publicUrl() const;

  struct Impl;  // what the event loops' callbacks reach

 private:
  std::unique_ptr<Impl> impl_;
};

// The command line, for main and for tests: parses argv into options; on --help or an error,
// returns false with the text to print in `message` (usage text for --help).
bool ParseCommandLine(int argc, const char* const* argv, Options& options, std::string& message,
                      bool& helpRequested);

}  // namespace gildrave::content_server
