// The share-revoke sweep: shares of deleted notes wait in a queue (the notes store's
// `share_revokes`) until the cloud service has deleted them. The sweep reads the queue once,
// asks the service to delete each share in turn and takes each revoked id off the queue. A share
// the service no longer knows (404, 410) counts as revoked; an id that fails is kept for a later
// sweep and the sweep goes on; being offline stops it. Ids are sent as one percent-encoded path
// segment; only "." and ".." (which a URL resolves away) and an empty id are never sent, and
// leave the queue. The log never names a share id: it identifies the user's shared link.
#pragma once

#include "src/cloud/api/http_client.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::cloud::shares {

enum class RevokeOutcome { Revoked, Failed, Offline };

// Sends DELETE for one share; implemented over HTTP below and scripted in tests.
class ShareRevoker {
public:
  virtual ~ShareRevoker() = default;
  virtual RevokeOutcome revoke(const std::string &share_id) = 0;
};

// DELETE {base_url}/v1/shares/{id} with the signed-in user's bearer token, on a client of its
// own (no default headers; 10 s to connect, 30 s in all). No token (signed out) counts as
// offline: nothing can be revoked until the user signs in again.
class HttpShareRevoker final : public ShareRevoker {
public:
  using TokenSource = std::function<std::optional<std::string>()>;
  HttpShareRevoker(std::string base_url, TokenSource access_token);
  RevokeOutcome revoke(const std::string &share_id) override;

private:
  std::string base_url_;
  TokenSource access_token_;
  Result<cloud::api::HttpClient> client_; // an error when libcurl could not be set up
};

// "/v1/shares/{id}" with the id percent-encoded; nothing for "", "." and "..".
std::optional<std::string> share_path(const std::string &share_id);

// The queue the sweep works through; the notes store keeps it.
struct RevokeQueue {
  std::function<std::vector<std::string>()> read;
  std::function<void(const std::string &share_id)> remove;
};

struct SweepReport {
  int revoked = 0;
  int failed = 0;
  int dropped = 0;
  bool stopped_offline = false;
};

SweepReport sweep_share_revokes(const RevokeQueue &queue, ShareRevoker &revoker);

} // namespace tessaly::cloud::shares
