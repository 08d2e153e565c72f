// The share-revoke sweep: shares of deleted notes wait in `share_revokes` until the cloud
// service has deleted them. The sweep reads the queue under the store's lock, releases it,
// asks the service to delete each share in turn and removes each revoked id under the lock
// again. A share the service no longer knows (404, 410) counts as revoked; an id that fails is
// kept for a later sweep and the sweep goes on; being offline stops it. Ids are sent as one
// percent-encoded path segment; only "." and ".." (which a URL resolves away) and an empty id
// are never sent, and leave the queue. The log never names a share id: it identifies the user's
// shared link.
#pragma once

#include "src/store/notes/store.h"

#include <functional>
#include <optional>
#include <string>

namespace tessaly::notes_store {

enum class RevokeOutcome { Revoked, Failed, Offline };

// Sends DELETE for one share; implemented over HTTP below and scripted in tests.
class ShareRevoker {
public:
  virtual ~ShareRevoker() = default;
  virtual RevokeOutcome revoke(const std::string &share_id) = 0;
};

// DELETE {base_url}/v1/shares/{id} with the signed-in user's bearer token. No token (signed
// out) counts as offline: nothing can be revoked until the user signs in again.
class HttpShareRevoker final : public ShareRevoker {
public:
  using TokenSource = std::function<std::optional<std::string>()>;
  HttpShareRevoker(std::string base_url, TokenSource access_token);
  RevokeOutcome revoke(const std::string &share_id) override;

private:
  std::string base_url_;
  TokenSource access_token_;
};

// "/v1/shares/{id}" with the id percent-encoded; nothing for "", "." and "..".
std::optional<std::string> share_path(const std::string &share_id);

struct SweepReport {
  int revoked = 0;
  int failed = 0;
  int dropped = 0;
  bool stopped_offline = false;
};

SweepReport sweep_share_revokes(NotesStore &store, ShareRevoker &revoker);

// Runs the sweep on the runtime pool and returns at once. Both must outlive the task.
void spawn_share_revoke_sweep(NotesStore &store, std::shared_ptr<ShareRevoker> revoker);

} // namespace tessaly::notes_store
