/*
 * Runs HTTP requests side by side on one libcurl multi handle. Send sets up an easy handle with a
 * Transfer beside it, and active_ then holds the request until it ends. Poll drives the transfers,
 * while the callbacks write body, headers and progress into the request, and turns each finished
 * one into a result. Poll, Abort and the destructor all end requests through Finish, which frees
 * the curl side first. Poll has to be called repeatedly, since Send starts a transfer but never
 * completes the request.
 */
#include "platform/web/web_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace engine {

namespace {

std::string Lower(std::string s) {
  // tolower is undefined for negative values, so bytes above 127 go through unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

void GlobalInitOnce() {
  static std::once_flag once;
  // curl_global_init is process-wide, so it runs once however many clients are made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// State that curl's callbacks fill in, kept beside the easy handle for its lifetime.
struct WebRequest::Transfer {
  WebRequest* request = nullptr;
  curl_slist* headers = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {0};

  static size_t OnBody(char* ptr, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t bytes = size * n;
    const uint64_t limit = t->request->maxResponseBytes;
    // The chunk that would cross the limit is dropped whole: with a limit of 1000 and 900 bytes
    // stored, 100 more fit but 200 end the transfer. A limit of 0 means none.
    if (limit > 0 && t->request->data.size() + bytes > limit) {
      t->request->tooLarge_ = true;
      return 0;  // curl ends the transfer with a write error
    }
    t->request->data.insert(t->request->data.end(), reinterpret_cast<uint8_t*>(ptr),
                            reinterpret_cast<uint8_t*>(ptr) + bytes);
    t->request->downloaded_ += bytes;
    return bytes;
  }

  static size_t OnHeader(char* ptr, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t bytes = size * n;
    std::string_view line(ptr, bytes);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line (after a redirect or a 100 Continue): the headers start over.
      t->request->statusLine_ = Trim(line);
      t->request->responseHeaders_.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // Keys are stored in lower case so that lookups can ignore case: "Content-Type: text/html"
      // becomes "content-type" with "text/html". A repeated name keeps its last value.
      t->request->responseHeaders_[Lower(Trim(line.substr(0, colon)))] =
          Trim(line.substr(colon + 1));
    }
    return bytes;
  }

  static int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // The total is 0 while the length is unknown, and progress then stays as it was.
    if (dltotal > 0)
      t->request->SetProgress(
          std::min(1.f, static_cast<float>(static_cast<double>(dlnow) / static_cast<double>(dltotal))));
    return 0;
  }
};

void WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
  std::string key = Lower(name);
  for (auto& [n, v] : requestHeaders_) {
    if (Lower(n) == key) {
      v = value;
      return;
    }
  }
  requestHeaders_.emplace_back(name, value);
}

std::string WebRequest::GetRequestHeader(const std::string& name) const {
  std::string key = Lower(name);
  for (const auto& [n, v] : requestHeaders_)
    if (Lower(n) == key) return v;
  return {};
}

std::string WebRequest::GetResponseHeader(const std::string& name) const {
  // An absent header and an empty one both give ""; HasResponseHeader tells them apart.
  auto it = responseHeaders_.find(Lower(name));
  return it == responseHeaders_.end() ? std::string() : it->second;
}

bool WebRequest::HasResponseHeader(const std::string& name) const {
  return responseHeaders_.count(Lower(name)) > 0;
}

void WebRequest::Abort() {
  if (client_ && !IsDone()) client_->Finish(*this, WebResult::ConnectionError, "Request aborted");
}

WebClient::WebClient() {
  GlobalInitOnce();
  multi_ = curl_multi_init();
  if (!multi_) throw std::runtime_error("curl_multi_init failed");
}

WebClient::~WebClient() {
  // Each Finish takes its request out of active_, which ends the loop. The easy handles must leave
  // the multi handle before it is cleaned up.
  while (!active_.empty())
    Finish(*active_.back(), WebResult::ConnectionError, "Request aborted", false);
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

WebRequestPtr WebClient::Send(WebRequestPtr request) {
  if (!request) throw std::invalid_argument("WebClient::Send: no request");
  if (request->client_ || request->IsDone())
    throw std::logic_error("WebClient::Send: a request is sent once");
  CURL* easy = curl_easy_init();
  if (!easy) throw std::runtime_error("curl_easy_init failed");
  auto* t = new WebRequest::Transfer();
  t->request = request.get();
  curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
  curl_easy_setopt(easy, CURLOPT_URL, request->url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 8L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorBuffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WebRequest::Transfer::OnBody);
  // A declared length past the limit ends the request before any of the body comes.
  if (request->maxResponseBytes > 0)
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request->maxResponseBytes));
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &WebRequest::Transfer::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &WebRequest::Transfer::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  // No CURLOPT_ACCEPT_ENCODING: bodies arrive exactly as sent.
  if (request->timeoutSeconds > 0)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request->timeoutSeconds * 1000.0));
  if (request->stallSeconds > 0) {
    // Whole seconds and at least 1, because 0 would switch the low-speed check off: 2.6 gives 3,
    // 0.3 gives 1.
    const long seconds = std::max(1L, std::lround(request->stallSeconds));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, seconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds);
  }
  if (request->method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // The size must be set before COPYPOSTFIELDS, which otherwise copies only up to the first zero
    // byte and cuts a binary body short.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request->uploadBody.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request->uploadBody.c_str());
    // No "Expect: 100-continue" round trip for small bodies.
    t->headers = curl_slist_append(t->headers, "Expect:");
  } else if (request->method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->method.c_str());
  }
  for (const auto& [n, v] : request->requestHeaders_) {
    std::string line = n + ": " + v;
    t->headers = curl_slist_append(t->headers, line.c_str());
  }
  // curl keeps the pointer without copying the list, so the list has to live as long as the easy
  // handle; Remove frees it.
  if (t->headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);

  request->client_ = this;
  request->easy_ = easy;
  curl_multi_add_handle(static_cast<CURLM*>(multi_), easy);
  active_.push_back(request);
  // Start connecting at once rather than at the next frame.
  int running = 0;
  // A transfer that ends right here is still picked up by a later Poll, so Send never runs
  // onComplete.
  curl_multi_perform(static_cast<CURLM*>(multi_), &running);
  return request;
}

void WebClient::Remove(WebRequest& r) {
  if (!r.easy_) return;
  CURL* easy = static_cast<CURL*>(r.easy_);
  WebRequest::Transfer* t = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
  // Order matters: the handle leaves the multi handle before its cleanup, and curl may use the
  // header list and error buffer until then, so the Transfer goes last.
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), easy);
  curl_easy_cleanup(easy);
  if (t) {
    curl_slist_free_all(t->headers);
    delete t;
  }
  r.easy_ = nullptr;
}

void WebClient::Finish(WebRequest& r, WebResult result, std::string error, bool notify) {
  WebRequestPtr keep;  // the request stays alive through its callback
  for (auto& p : active_)
    if (p.get() == &r) keep = p;
  Remove(r);
  r.result = result;
  r.error = std::move(error);
  r.client_ = nullptr;
  r.Complete();
  auto it = std::find_if(active_.begin(), active_.end(),
                         [&](const WebRequestPtr& p) { return p.get() == &r; });
  if (it != active_.end()) active_.erase(it);
  if (notify && r.onComplete) {
    // Moved out so that it runs at most once and its captures are released afterwards, even a
    // reference to the request itself. The request has already left active_, so the callback may
    // send another.
    auto callback = std::move(r.onComplete);
    callback(r);
  }
}

void WebClient::Poll() {
  if (active_.empty()) return;
  auto* multi = static_cast<CURLM*>(multi_);
  int running = 0;
  if (pollWaitMilliseconds > 0) curl_multi_poll(multi, nullptr, 0, pollWaitMilliseconds, nullptr);
  curl_multi_perform(multi, &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    // Handle and code are copied out now, since msg is no longer valid once Finish has removed the
    // handle.
    CURL* easy = msg->easy_handle;
    CURLcode code = msg->data.result;
    WebRequest::Transfer* t = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
    if (!t) continue;
    WebRequest& r = *t->request;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    r.responseCode = status;
    if (code == CURLE_OK) {
      // curl reports CURLE_OK for a 404 too, because the exchange itself completed. The error text
      // is then the status line, or "HTTP 404" if none was recorded.
      if (status >= 400) {
        std::string line = r.statusLine_.empty() ? "HTTP " + std::to_string(status) : r.statusLine_;
        Finish(r, WebResult::ProtocolError, line);
      } else {
        r.SetProgress(1.f);
        Finish(r, WebResult::Success, "");
      }
    } else if (r.tooLarge_ || code == CURLE_FILESIZE_EXCEEDED) {
      // A refusal by OnBody arrives as a plain write error, so tooLarge_ is what tells it from
      // other failures. The partial body is dropped here, unlike in the branch below.
      r.data.clear();
      Finish(r, WebResult::DataProcessingError,
             "Response larger than " + std::to_string(r.maxResponseBytes) + " bytes");
    } else {
      // Copied into a string because Finish deletes the Transfer that owns errorBuffer. An empty
      // buffer means curl gave no detail, and the generic text for the code stands in.
      std::string text = t->errorBuffer[0] ? std::string(t->errorBuffer) : curl_easy_strerror(code);
      WebResult kind = (code == CURLE_PARTIAL_FILE || code == CURLE_BAD_CONTENT_ENCODING)
                           ? WebResult::DataProcessingError
                           : WebResult::ConnectionError;
      Finish(r, kind, text);
    }
  }
}

bool WebClient::StepUntilDone(World& world, const WebRequest& request, int maxFrames) {
  // The request is captured by reference, so it has to outlive the stepping.
  return world.StepUntil([&] { return request.IsDone(); }, maxFrames);
}

}  // namespace engine
