// The share-revoke sweep and its HTTP form, one DELETE per share on the program's HTTP client.
#include "src/cloud/shares/share_revoke.h"

#include "src/common/log.h"
#include "src/common/percent_encoding.h"

namespace tessaly::cloud::shares {
namespace {

constexpr Logger logger{"brevant_desktop::shares"};

// Without a connection nothing else can be revoked either: the sweep stops.
bool is_offline(cloud::api::TransportCause cause) {
  return cause == cloud::api::TransportCause::Lookup ||
         cause == cloud::api::TransportCause::Refused ||
         cause == cloud::api::TransportCause::TimedOut;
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
    : base_url_(std::move(base_url)), access_token_(std::move(access_token)),
      client_(cloud::api::HttpClient::build(
          cloud::api::standalone_settings(std::chrono::seconds(10)))) {}

RevokeOutcome HttpShareRevoker::revoke(const std::string &share_id) {
  auto path = share_path(share_id);
  if (!path) return RevokeOutcome::Failed;
  auto token = access_token_ ? access_token_() : std::nullopt;
  if (!token) return RevokeOutcome::Offline;
  if (!client_) return RevokeOutcome::Failed;
  cloud::api::HttpRequest request;
  request.method = cloud::api::HttpMethod::Delete;
  request.url = base_url_ + *path;
  request.bearer(*token).time_limit(std::chrono::seconds(30));
  auto sent = client_->send(request);
  if (!sent) {
    const cloud::api::TransportError &error = sent.error();
    logger.warn("shares: could not revoke a share: {}",
                error.reason.empty() ? error.text : error.reason);
    return is_offline(error.cause) ? RevokeOutcome::Offline : RevokeOutcome::Failed;
  }
  const long status = sent->status;
  if ((status >= 200 && status < 300) || status == 404 || status == 410)
    return RevokeOutcome::Revoked;
  logger.warn("shares: revoking a share answered {}", status);
  return RevokeOutcome::Failed;
}

SweepReport sweep_share_revokes(const RevokeQueue &queue, ShareRevoker &revoker) {
  SweepReport report;
  for (const auto &id : queue.read()) {
    if (!share_path(id)) {
      logger.warn("shares: dropped a queued share id that cannot be a path segment");
      queue.remove(id);
      ++report.dropped;
      continue;
    }
    switch (revoker.revoke(id)) {
    case RevokeOutcome::Revoked:
      queue.remove(id);
      ++report.revoked;
      break;
    case RevokeOutcome::Failed: ++report.failed; break;
    case RevokeOutcome::Offline: report.stopped_offline = true; return report;
    }
  }
  return report;
}

} // namespace tessaly::cloud::shares
