#pragma once
// The web client of a World: HTTP(S) requests on libcurl's multi interface, advanced once per
// frame (BeginFrame) without blocking the frame. A request is built, handed to Send and then
// polled (IsDone, or co_await engine::WaitFor(request) in a routine). Bodies are handed over as
// the raw bytes that arrived: the client never unpacks a compressed body, so callers see exactly
// what the server sent.
#include "platform/engine/resources.h"
#include "platform/engine/world.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine {

class WebClient;

// How a request ended.
enum class WebResult {
  InProgress,
  Success,
  ConnectionError,      // no answer: refused, reset, timed out, aborted
  ProtocolError,        // an answer with a status of 400 or above
  DataProcessingError,  // the answer arrived damaged (truncated body and the like)
};

class WebRequest : public AsyncOperation {
 public:
  WebRequest(std::string method, std::string url) : method(std::move(method)), url(std::move(url)) {}

  static std::shared_ptr<WebRequest> Get(std::string url) {
    return std::make_shared<WebRequest>("GET", std::move(url));
  }
  static std::shared_ptr<WebRequest> Post(std::string url, std::string body,
                                          const std::string& contentType) {
    auto r = std::make_shared<WebRequest>("POST", std::move(url));
    r->uploadBody = std::move(body);
    r->SetRequestHeader("Content-Type", contentType);
    return r;
  }

  // ---- set before Send
  std::string method;
  std::string url;
  std::string uploadBody;
  // Whole-request limit in seconds; 0 means none.
  double timeoutSeconds = 0;
  // Ends the request as a ConnectionError when no connection is made, or fewer than one byte a
  // second arrives, for this many seconds (whole seconds, at least 1); 0 means never. For
  // downloads too long for a whole-request limit that must still end when the server stalls.
  double stallSeconds = 0;
  // Largest body accepted, in bytes; 0 means none. A longer answer ends the request as a
  // DataProcessingError, without keeping more than this many bytes.
  uint64_t maxResponseBytes = 0;
  // Replaces a header of the same name (names compare case-insensitively).
  void SetRequestHeader(const std::string& name, const std::string& value);
  std::string GetRequestHeader(const std::string& name) const;
  const std::vector<std::pair<std::string, std::string>>& requestHeaders() const {
    return requestHeaders_;
  }

  // ---- results (valid once IsDone)
  WebResult result = WebResult::InProgress;
  // HTTP status code; 0 when no answer arrived.
  long responseCode = 0;
  // The text describing a failure ("HTTP/1.1 404 Not Found", "Connection refused", ...); empty on
  // success.
  std::string error;
  // The body bytes as received.
  std::vector<uint8_t> data;
  std::string text() const { return std::string(data.begin(), data.end()); }
  // Response headers by name (case-insensitive look-up); the last value of a repeated header.
  std::string GetResponseHeader(const std::string& name) const;
  bool HasResponseHeader(const std::string& name) const;
  const std::map<std::string, std::string>& responseHeaders() const { return responseHeaders_; }
  bool succeeded() const { return result == WebResult::Success; }

  // Fraction of the body received (0 until the size is known), 1 when done.
  float downloadProgress() const { return progress(); }
  uint64_t downloadedBytes() const { return downloaded_; }

  // Stops a request in flight; it completes at once as a ConnectionError "Request aborted".
  void Abort();

  // Called once when the request completes (not when the client is torn down with it in flight).
  std::function<void(WebRequest&)> onComplete;

 private:
  friend class WebClient;
  struct Transfer;
  std::vector<std::pair<std::string, std::string>> requestHeaders_;
  std::map<std::string, std::string> responseHeaders_;  // keys in lower case
  std::string statusLine_;
  uint64_t downloaded_ = 0;
  bool tooLarge_ = false;
  WebClient* client_ = nullptr;
  void* easy_ = nullptr;
};
using WebRequestPtr = std::shared_ptr<WebRequest>;

class WebClient : public WorldSystem {
 public:
  static constexpr SystemOrder kSystemOrder = SystemOrder::kWeb;
  WebClient();
  ~WebClient() override;
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  // Starts the request; it advances on each Poll.
  WebRequestPtr Send(WebRequestPtr request);
  // Advances every transfer without blocking and completes the finished ones.
  void Poll();
  void BeginFrame(World&) override { Poll(); }
  // Requests in flight.
  size_t activeCount() const { return active_.size(); }
  // When above 0, Poll waits up to this many milliseconds for socket activity while requests are
  // in flight. Headless runs that step frames as fast as they can use it to avoid spinning on a
  // transfer; the game leaves it at 0 and never blocks a frame.
  int pollWaitMilliseconds = 0;

  // Steps the world until the request is done (headless tools and tests); false after maxFrames.
  static bool StepUntilDone(World& world, const WebRequest& request, int maxFrames = 100000);

 private:
  friend class WebRequest;
  void Finish(WebRequest& r, WebResult result, std::string error, bool notify = true);
  void Remove(WebRequest& r);
  void* multi_ = nullptr;
  std::vector<WebRequestPtr> active_;
};

}  // namespace engine
