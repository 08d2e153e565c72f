// The shares of deleted notes waiting in `share_revokes` until the cloud service has deleted
// them: the store's side of the share-revoke sweep. Each call takes the store's lock for itself,
// so the sweep holds no lock while it waits on the service.
#pragma once

#include "src/store/notes/notes_store.h"

#include <string>
#include <vector>

namespace tessaly::store {

// Every queued id; none when the queue cannot be read (the next sweep tries again).
std::vector<std::string> queued_share_revokes(NotesStore &store);

// Takes one id off the queue. A failed removal leaves it queued; the service answers 404 next
// time, which counts as revoked.
void unqueue_share_revoke(NotesStore &store, const std::string &share_id);

} // namespace tessaly::store
