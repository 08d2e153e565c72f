// The share-revoke sweep and its HTTP form (libcurl, one easy handle per request).
#include "src/store/notes/share_revoke.h"

#include "src/common/log.h"
#include "src/common/thread_pool.h"
#include "src/common/url.h"

#include <curl/curl.h>

#include <memory>

namespace tessaly::notes_store {
namespace {

constexpr Logger logger{"brevant_desktop::shares"};

struct CurlDeleter {
  void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

size_t discard_body(char *, size_t size, size_t count, void *) {
  return size * count;
}

bool is_offline(CURLcode code) {
  switch (code) {
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_CONNECT:
  case CURLE_OPERATION_TIMEDOUT: return true;
  default: return false;
  }
}

void remove_from_queue(NotesStore &store, const std::string &share_id) {
  auto locked = store.lock();
  // A failed removal leaves the id queued; the service answers 404 next time, which counts.
  (void)locked->execute("DELETE FROM share_revokes WHERE share_id = ?1", share_id);
}

} // namespace

std::optional<std::string> share_path(const std::string &share_id) {
  // Encoding leaves no "/", "?" or "#" in the id, so it stays one segment; but "." and ".." are
  // dot segments that the URL resolves away (to the collection, or its parent), and an empty id
  // names the collection itself.
  if (share_id.empty() || share_id == "." || share_id == "..") return std::nullopt;
  return "/v1/shares/" + percent_encode(share_id);
}

HttpShareRevoker::HttpShareRevoker(std::string base_url, TokenSource access_token)
    : base_url_(std::move(base_url)), access_token_(std::move(access_token)) {}

RevokeOutcome HttpShareRevoker::revoke(const std::string &share_id) {
  auto path = share_path(share_id);
  if (!path) return RevokeOutcome::Failed;
  auto token = access_token_ ? access_token_() : std::nullopt;
  if (!token) return RevokeOutcome::Offline;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return RevokeOutcome::Failed;
  std::string url = base_url_ + *path;
  std::string auth = "Authorization: Bearer " + *token;
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, auth.c_str()));
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "DELETE");
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
  CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    logger.warn("shares: could not revoke a share: {}", curl_easy_strerror(code));
    return is_offline(code) ? RevokeOutcome::Offline : RevokeOutcome::Failed;
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if ((status >= 200 && status < 300) || status == 404 || status == 410)
    return RevokeOutcome::Revoked;
  logger.warn("shares: revoking a share answered {}", status);
  return RevokeOutcome::Failed;
}

SweepReport sweep_share_revokes(NotesStore &store, ShareRevoker &revoker) {
  std::vector<std::string> ids;
  {
    auto locked = store.lock();
    auto read = locked->query_column<std::string>("SELECT share_id FROM share_revokes");
    if (read) ids = std::move(*read);
  }
  SweepReport report;
  for (const auto &id : ids) {
    if (!share_path(id)) {
      logger.warn("shares: dropped a queued share id that cannot be a path segment");
      remove_from_queue(store, id);
      ++report.dropped;
      continue;
    }
    switch (revoker.revoke(id)) {
    case RevokeOutcome::Revoked:
      remove_from_queue(store, id);
      ++report.revoked;
      break;
    case RevokeOutcome::Failed: ++report.failed; break;
    case RevokeOutcome::Offline: report.stopped_offline = true; return report;
    }
  }
  return report;
}

void spawn_share_revoke_sweep(NotesStore &store, std::shared_ptr<ShareRevoker> revoker) {
  runtime_pool().spawn(
      [&store, revoker = std::move(revoker)] { sweep_share_revokes(store, *revoker); });
}

} // namespace tessaly::notes_store
