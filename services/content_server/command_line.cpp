// The content server's command line.
#include "content_server.h"

#include "platform/net_protocol/room_ticket.h"
#include "platform/os/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace gildrave::content_server {

namespace {
// Writes a bound for the range messages. %g keeps six significant digits and drops trailing zeros,
// so 0.1 and 16384 print as they are while 1048576 prints as 1.04858e+06. The check itself
// compares the exact double, so rounding touches only the text.
std::string FormatNumber(double n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", n);
  return buf;
}
}  // namespace

// Walks the arguments once, left to right, writing each setting into o as it is read, so a
// repeated flag keeps its last value. False means the server should not start: message then holds
// the text to print, and helpRequested tells a plea for help from an error. After false, o may
// already hold the flags read before the stop. On success message is left as it was.
bool ParseCommandLine(int argc, const char* const* argv, Options& o, std::string& message,
                      bool& helpRequested) {
  // The defaults named in this text are not set in this function: a flag that is absent leaves its
  // field of o as the caller passed it. A changed default therefore has to be changed here too.
  static const char* usage =
      "usage: gildrave-content-server --root DIR --listen HOST:PORT [--data DIR] [--database WHERE]\n"
      "                               [--gzip] [--session-ttl SECONDS] [--public-url URL] [--threads N]\n"
      "  --root DIR            content root to serve (catalogues, cut files, bundles)\n"
      "  --listen HOST:PORT    address to listen on (port 0: any free port), default 127.0.0.1:8080\n"
      "  --data DIR            the server's own folder (its database, rendered catalogues),\n"
      "                        default ./content-server-data\n"
      "  --database WHERE      where game sessions and completion reports are kept: a SQLite\n"
      "                        file (PATH or sqlite:PATH), postgresql://... (the store a fleet\n"
      "                        of content servers shares), or memory (lost when the server\n"
      "                        stops); default DIR/content.db\n"
      "  --db FILE             the same as --database FILE\n"
      "  --gzip                send JSON answers gzip-compressed (Content-Encoding: gzip)\n"
      "  --session-ttl SECONDS lifetime of a join code, default 3600\n"
      "  --public-url URL      base address written into served catalogues\n"
      "                        (default: http://HOST:PORT)\n"
      "  --threads N           event-loop threads, default one per core\n"
      "  --function-threads N  threads that run the functions (they wait on the store), so\n"
      "                        that the event loops never do, default 4\n"
      "  --ticket-secret-file FILE  secret shared with the room servers: roomIDs become signed\n"
      "                        room tickets (without it, rooms are open to anyone who knows one)\n"
      "  --room-directory URL  the room directory of a fleet of room servers (sqlite:PATH or\n"
      "                        postgresql://...): rooms and join codes are assigned through it\n"
      "  --max-body-bytes N    largest request body, default 65536 (larger: 413)\n"
      "  --max-headers N       most header fields in a request, 1 to 100, default 64 (more: 431)\n"
      "  --max-header-bytes N  largest header fields in all, default 16384 (larger: 431)\n"
      "  --request-timeout S   seconds to send a request whole, and to idle between requests,\n"
      "                        default 10\n"
      "  --idle-timeout S      seconds an idle HTTP/2 connection stays open, default 10\n"
      "  --max-connections N   open connections in all, default 16384\n"
      "  --max-connections-per-address N  open connections from one address, default 256\n"
      "  --session-rate N      create-game-session and get-game-session-info calls per second\n"
      "                        and address, default 2 (0: no limit); a lookup of an unknown\n"
      "                        code counts 8 calls\n"
      "  --session-burst N     calls an address may make at once, default 60\n"
      "  --quiet               no per-request log lines\n"
      "  --help                this text\n";
  // Cleared first, so that a value left by the caller cannot make an error look like a call for
  // help.
  helpRequested = false;
  bool haveRoot = false;
  // "--flag value" and "--flag=value" alike.
  const std::vector<std::string> args = engine::os::SplitFlagValues(argc, argv);
  // Numeric settings: where each goes and the values it takes.
  using Setter = std::function<void(double)>;
  // Each row gives a setter and its lowest and highest value, both accepted. The setters run only
  // after the range check, which keeps the casts to int and size_t within range; they drop a
  // fraction, so 2.9 connections become 2. The map is built on each call because its setters hold
  // a reference to this call's o; a static one would keep pointing at the first.
  const std::map<std::string, std::tuple<Setter, double, double>> numberFlags = {
      {"--function-threads", {[&](double n) { o.functionThreads = static_cast<int>(n); }, 1, 256}},
      {"--max-body-bytes", {[&](double n) { o.maxBodyBytes = static_cast<size_t>(n); }, 1, 1 << 30}},
      {"--max-headers", {[&](double n) { o.maxHeaders = static_cast<int>(n); }, 1, 100}},
      {"--max-header-bytes", {[&](double n) { o.maxHeaderBytes = static_cast<size_t>(n); }, 64, 1 << 20}},
      {"--request-timeout", {[&](double n) { o.requestTimeoutSeconds = n; }, 0.1, 3600}},
      {"--idle-timeout", {[&](double n) { o.idleTimeoutSeconds = n; }, 0.1, 3600}},
      {"--max-connections", {[&](double n) { o.maxConnections = static_cast<int>(n); }, 1, 1 << 20}},
      {"--max-connections-per-address", {[&](double n) { o.maxConnectionsPerAddress = static_cast<int>(n); }, 1, 1 << 20}},
      {"--session-rate", {[&](double n) { o.sessionCallsPerSecond = n; }, 0, 1e6}},
      {"--session-burst", {[&](double n) { o.sessionCallBurst = n; }, 1, 1e6}},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    // Takes the argument after the flag and moves i onto it, so the loop's own ++i then goes to
    // the next flag. The argument is taken whatever it begins with. At the end of the list it
    // fills message, and the caller has only to return false.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        message = a + " needs a value\n" + usage;
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    // Ends the parse at once, so help needs no --root and arguments after it are not looked at.
    if (a == "--help" || a == "-h") {
      helpRequested = true;
      message = usage;
      return false;
    } else if (a == "--root") {
      if (!value(o.root)) return false;
      haveRoot = true;
    } else if (a == "--listen") {
      if (!value(v)) return false;
      // The last colon splits host from port, so a host may hold colons itself: "::1:8080" gives
      // "::1" and 8080.
      auto colon = v.rfind(':');
      char* end = nullptr;
      long port = colon == std::string::npos ? -1 : std::strtol(v.c_str() + colon + 1, &end, 10);
      // Without a colon, end is still null and port is -1. *end refuses text after the number, as
      // in "8080x", and colon == 0 refuses an empty host, as in ":8080". Port 0 passes, since it
      // asks for any free port.
      if (colon == std::string::npos || colon == 0 || !end || *end || port < 0 || port > 65535) {
        message = "--listen expects HOST:PORT, got '" + v + "'\n";
        return false;
      }
      o.host = v.substr(0, colon);
      o.port = static_cast<int>(port);
    } else if (a == "--db" || a == "--database") {
      if (!value(o.database)) return false;
    } else if (a == "--data") {
      if (!value(o.dataFolder)) return false;
    } else if (auto limit = numberFlags.find(a); limit != numberFlags.end()) {
      if (!value(v)) return false;
      char* end = nullptr;
      double n = std::strtod(v.c_str(), &end);
      const auto& [target, low, high] = limit->second;
      // An empty value has to be refused by name: strtod reads it as 0 with nothing left over,
      // which --session-rate would take as no limit. The range is written as a negated "inside"
      // test so that "nan", which fails every comparison, is refused as well.
      if (!end || *end || v.empty() || !(n >= low && n <= high)) {
        message = a + " expects a number from " + FormatNumber(low) + " to " + FormatNumber(high) + ", got '" + v + "'\n";
        return false;
      }
      target(n);
    } else if (a == "--gzip") {
      o.gzip = true;
    } else if (a == "--quiet") {
      o.logRequests = false;
    } else if (a == "--session-ttl") {
      if (!value(v)) return false;
      char* end = nullptr;
      double ttl = std::strtod(v.c_str(), &end);
      // Empty text reads as 0 and is refused here along with negative numbers; the negated
      // comparison also catches "nan". Fractions of a second are kept.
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
      // atoi gives 0 for text that does not start with a number, so the lower bound refuses that
      // too.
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
      // A failure to read the secret arrives as an exception; its text becomes the message, so the
      // caller sees it the same way as a bad flag.
      try {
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
  // Checked only after the loop, since --root may stand anywhere among the arguments. The flag is
  // tracked rather than o.root, which might hold something from the caller.
  if (!haveRoot) {
    message = std::string("--root is required\n") + usage;
    return false;
  }
  return true;
}

}  // namespace gildrave::content_server
