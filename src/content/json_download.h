#pragma once
// JsonDownload: one HTTP GET of a JSON text with the game's user agent and a short timeout,
// tolerant of servers that send gzip bodies the web client does not unpack. One object per
// request; the caller waits on Start's operation, takes GetResponseText and always Disposes.
//
//   JsonDownload d(world, url);
//   co_await engine::WaitFor(d.Start());
//   std::string text = d.GetResponseText();   // raises on failure
#include "platform/engine/world.h"
#include "platform/web/web_client.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gildrave {

class JsonDownload {
 public:
  JsonDownload(engine::World& world, std::string url);
  ~JsonDownload();
  JsonDownload(const JsonDownload&) = delete;
  JsonDownload& operator=(const JsonDownload&) = delete;

  // Sends the GET and returns the operation that completes with the response or the failure.
  engine::WebRequestPtr Start();
  // The body as text (unpacked when the server sent gzip and said so). Raises std::runtime_error
  // "Error getting " + url + ": " + the client's error text for an unsuccessful request.
  std::string GetResponseText();
  // Releases the request.
  void Dispose();

  // Sets "user-agent" to "Gildrave/" + application version + " on " + device model.
  static void SetUserAgent(const engine::World& world, engine::WebRequest& request);
  static std::string UserAgent(const engine::World& world);
  // The body starts with the gzip magic number 1F 8B.
  static bool LooksLikeGzip(const std::vector<uint8_t>& bytes);
  // Unpacks a gzip stream; raises std::runtime_error when it is damaged or would unpack to more
  // than kMaxUnpackedBytes.
  static std::string Gunzip(const std::vector<uint8_t>& bytes);
  static constexpr size_t kMaxUnpackedBytes = size_t(256) << 20;
  // The largest answer accepted as it arrives (catalogues are a few kilobytes to megabytes).
  static constexpr uint64_t kMaxResponseBytes = uint64_t(64) << 20;

  engine::WebRequestPtr webRequest;
  std::string url;

 private:
  engine::World& world_;
};

}  // namespace gildrave
