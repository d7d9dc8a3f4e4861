/*
 * Turns bundle requests into files on disk over several frames. Request creates the operation,
 * starts a download if the file is absent, and queues it; BeginFrame polls the queue and hands
 * each settled request to Finish, which validates, stores and completes it. Cached files and
 * refused names take the same queue, so no request is completed inside the Request call itself.
 */
#include "content/bundle_cache.h"

#include "content/content_settings.h"
#include "platform/os/files.h"

#include <cstring>
#include <system_error>

namespace gildrave {

namespace fs = std::filesystem;

BundleCache& BundleCache::Of(engine::World& world) {
  if (auto* c = world.GetSystem<BundleCache>()) return *c;
  return world.AddSystem<BundleCache>(ContentSettings::DataFolder(world) / "cache" / "bundles");
}

fs::path BundleCache::PathOf(const CachedAssetBundle& key) const {
  // Both parts become path segments, so both are checked. The empty path is the refusal that Has,
  // RemoveOtherVersions and Request test for.
  if (!engine::os::IsPlainFileName(key.name) || !engine::os::IsPlainFileName(key.hash)) return {};
  return folder_ / key.name / (key.hash + ".glb");
}

bool BundleCache::Has(const CachedAssetBundle& key) const {
  fs::path p = PathOf(key);
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

int BundleCache::RemoveOtherVersions(const CachedAssetBundle& keep) {
  fs::path keepPath = PathOf(keep);
  if (keepPath.empty()) return 0;
  int removed = 0;
  std::error_code ec;
  // With the error code, a folder that does not exist gives an empty loop instead of an exception,
  // and the result is 0.
  for (const auto& entry : fs::directory_iterator(keepPath.parent_path(), ec)) {
    if (entry.path() == keepPath || !entry.is_regular_file(ec)) continue;
    // A file that cannot be removed is not counted, and the loop goes on with the next.
    if (fs::remove(entry.path(), ec)) ++removed;
  }
  return removed;
}

bool BundleCache::IsWholeGlb(const std::vector<uint8_t>& bytes, std::string* why) {
  auto fail = [&](const char* text) {
    if (why) *why = text;
    return false;
  };
  // The three header fields take 4 bytes each, so the copies below need at least 12.
  if (bytes.size() < 12) return fail("Bundle is too short to be a binary glTF file");
  uint32_t magic, version, length;
  std::memcpy(&magic, bytes.data(), 4);
  std::memcpy(&version, bytes.data() + 4, 4);
  std::memcpy(&length, bytes.data() + 8, 4);
  if (magic != 0x46546C67u) return fail("Bundle is not a binary glTF file");
  if (version != 2) return fail("Bundle is not a glTF 2.0 file");
  // The stated length covers the whole file, header included: a header saying 1000 with 900 bytes
  // received is refused.
  if (length != bytes.size()) return fail("Bundle is truncated or damaged (length mismatch)");
  return true;
}

BundleRequestPtr BundleCache::Request(engine::World& world, const CachedAssetBundle& key,
                                      const std::string& url, const std::string& userAgent) {
  auto r = std::make_shared<BundleRequest>();
  r->key = key;
  r->url = url;
  if (PathOf(key).empty()) {
    r->error = "Invalid bundle name '" + key.name + "'";
  } else if (!Has(key)) {
    r->webRequest = engine::WebRequest::Get(url);
    if (!userAgent.empty()) r->webRequest->SetRequestHeader("user-agent", userAgent);
    // A server that stalls or sends without end must not hold the download (and the loading
    // screen) for ever, nor the memory.
    r->webRequest->maxResponseBytes = kMaxBundleBytes;
    r->webRequest->stallSeconds = ContentSettings::Of(world).bundleStallSeconds;
    world.RequireSystem<engine::WebClient>().Send(r->webRequest);
  }
  pending_.push_back(r);
  return r;
}

// Expects a request that has an error, has no web request, or whose web request is done. Every
// path ends in Complete, with either an error text or succeeded and file set beforehand.
void BundleCache::Finish(BundleRequest& r) {
  if (!r.error.empty()) {
    r.Complete();
    return;
  }
  fs::path path = PathOf(r.key);
  if (r.webRequest) {
    engine::WebRequest& w = *r.webRequest;
    std::string why;
    if (!w.succeeded()) {
      r.error = w.error;
    } else if (!IsWholeGlb(w.data, &why)) {
      r.error = why;
    } else {
      try {
        engine::os::CreateDirectories(path.parent_path());
        engine::os::AtomicReplace(
            path, std::string_view(reinterpret_cast<const char*>(w.data.data()), w.data.size()));
      } catch (const std::exception& e) {
        // A failure to create the folder or write the file becomes this request's error, so
        // BeginFrame carries on with the others.
        r.error = e.what();
      }
    }
    // Lets go of the downloaded bytes, which would otherwise stay as long as a caller holds the
    // request.
    r.webRequest.reset();
  } else if (!Has(r.key)) {
    // The file was there when Request looked, but may have been removed before this frame.
    r.error = "Bundle " + r.key.name + " is no longer cached";
  }
  if (r.error.empty()) {
    r.succeeded = true;
    r.file = path;
  }
  r.Complete();
}

void BundleCache::BeginFrame(engine::World&) {
  for (size_t i = 0; i < pending_.size();) {
    BundleRequest& r = *pending_[i];
    if (r.webRequest && !r.webRequest->IsDone()) {
      // A full download is held at 0.99, because checking and storing the file are still to come.
      r.SetProgress(r.webRequest->downloadProgress() >= 1.f ? 0.99f : r.webRequest->downloadProgress());
      ++i;
      continue;
    }
    Finish(r);
    // Erased only after Finish, since the queue may hold the last reference to the request. The
    // index stays put because the next entry moves into its place.
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace gildrave
