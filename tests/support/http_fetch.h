/*
 * Sends one request on a fresh curl handle, waits at most ten seconds and returns all that came
 * back as one value. While the transfer runs, two callbacks fill the body and the header map. A
 * failed transfer does not throw: it leaves its text in the error field, and the status stays 0 if
 * no response arrived.
 */
#pragma once
// A blocking HTTP request for tests that talk to a server directly (libcurl easy interface).
#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

namespace gildrave::testing {

struct FetchResult {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  // Empty when the transfer succeeded; a 404 is a status, not an error here.
  std::string error;
};

inline FetchResult Fetch(const std::string& url, const std::string& method = "GET",
                         const std::string& body = "", const std::vector<std::string>& headers = {},
                         bool pathAsIs = true) {
  FetchResult r;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  // Without this curl resolves "/../" and "/./" itself, and the server would not see the path as
  // the test wrote it.
  if (pathAsIs) curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  // The named pointer type makes the lambda convert to a plain function, which the variadic
  // curl_easy_setopt needs.
  curl_write_callback onBody = [](char* p, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(p, s * n);
    return s * n;
  };
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_write_callback onHeader = [](char* p, size_t s, size_t n, void* u) {
    std::string line(p, s * n);
    auto colon = line.find(':');
    // The status line and the closing blank line have no colon and are skipped. "Content-Type:
    // text/html" is stored as "content-type" with "text/html"; a repeated name keeps its last
    // value.
    if (colon != std::string::npos) {
      std::string k = line.substr(0, colon), v = line.substr(colon + 1);
      for (char& ch : k) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      while (!v.empty() && (v.front() == ' ')) v.erase(v.begin());
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
      (*static_cast<std::map<std::string, std::string>*>(u))[k] = v;
    }
    return s * n;
  };
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  if (method == "POST") {
    // Set before the copy, so that curl takes this many bytes instead of stopping at the first
    // zero byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }
  // An empty "Expect:" stops curl from adding that header and waiting for a 100 Continue before a
  // larger body.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) r.error = curl_easy_strerror(code);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

}  // namespace gildrave::testing
