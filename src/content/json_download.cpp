/*
 * Runs one HTTP GET and hands its body back as text. Start creates the request, the caller waits
 * for it, GetResponseText reads it and Dispose lets it go, all through the shared webRequest.
 * Reading too early raises std::logic_error, a failed transfer std::runtime_error. The body passes
 * through Gunzip when both the header and the leading bytes say gzip.
 */
#include "content/json_download.h"

#include "content/content_settings.h"

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

namespace gildrave {

JsonDownload::JsonDownload(engine::World& world, std::string url) : url(std::move(url)), world_(world) {}

JsonDownload::~JsonDownload() { Dispose(); }

engine::WebRequestPtr JsonDownload::Start() {
  auto& client = world_.RequireSystem<engine::WebClient>();
  webRequest = engine::WebRequest::Get(url);
  SetUserAgent(world_, *webRequest);
  webRequest->timeoutSeconds = ContentSettings::Of(world_).jsonDownloadTimeoutSeconds;
  webRequest->maxResponseBytes = kMaxResponseBytes;
  return client.Send(webRequest);
}

std::string JsonDownload::GetResponseText() {
  if (!webRequest) throw std::logic_error("JsonDownload: GetResponseText before Start");
  const engine::WebRequest& r = *webRequest;
  if (!r.IsDone()) throw std::logic_error("JsonDownload: GetResponseText before the response");
  if (!r.succeeded()) throw std::runtime_error("Error getting " + url + ": " + r.error);
  std::string lengthText = r.GetResponseHeader("Content-Length");
  // The parsed length serves the log line alone. A missing header or trailing text gives 0: "1200"
  // logs 1200, "12x" logs 0.
  char* end = nullptr;
  long long length = lengthText.empty() ? 0 : std::strtoll(lengthText.c_str(), &end, 10);
  if (lengthText.empty() || !end || *end) length = 0;
  world_.log().Info("[JsonDownload] Received {0} bytes of data from {1} ({2} bytes response)",
                    r.data.size(), url, length);
  // The header name is matched as HTTP requires (any case); its value exactly.
  if (r.GetResponseHeader("Content-Encoding") == "gzip" && LooksLikeGzip(r.data)) {
    world_.log().Info("[JsonDownload] Ungzipping server response");
    return Gunzip(r.data);
  }
  // Also reached when the header says gzip but the bytes lack 1F 8B, as with a body already
  // unpacked; inflating plain text would raise.
  return r.text();
}

// Resetting webRequest makes a second call do nothing, so the destructor may follow an explicit
// Dispose.
void JsonDownload::Dispose() {
  if (webRequest && !webRequest->IsDone()) webRequest->Abort();
  webRequest.reset();
}

std::string JsonDownload::UserAgent(const engine::World& world) {
  return "Gildrave/" + world.app().version + " on " + world.app().deviceModel;
}

void JsonDownload::SetUserAgent(const engine::World& world, engine::WebRequest& request) {
  request.SetRequestHeader("user-agent", UserAgent(world));
}

bool JsonDownload::LooksLikeGzip(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

std::string JsonDownload::Gunzip(const std::vector<uint8_t>& bytes) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  zs.next_in = const_cast<Bytef*>(bytes.data());
  zs.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buf[1 << 15];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // A truncated stream ends here: once the input is used up, inflate can make no progress and
    // returns Z_BUF_ERROR, which stops the loop.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      std::string msg = zs.msg ? zs.msg : (rc == Z_BUF_ERROR ? "unexpected end of stream" : "inflate failed");
      inflateEnd(&zs);
      throw std::runtime_error("Invalid gzip data: " + msg);
    }
    out.append(buf, sizeof buf - zs.avail_out);
    // Checked after each 32 KiB block, so out exceeds the limit by at most one block before the
    // unpacking is given up.
    if (out.size() > kMaxUnpackedBytes) {
      inflateEnd(&zs);
      throw std::runtime_error("Invalid gzip data: unpacks to more than the allowed size");
    }
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace gildrave
