// Reading and shortening the share-revoke queue under the store's lock.
#include "src/store/notes/share_queue.h"

namespace tessaly::store {

std::vector<std::string> queued_share_revokes(NotesStore &store) {
  auto locked = store.lock();
  auto read = locked->query_column<std::string>("SELECT share_id FROM share_revokes");
  if (!read) return {};
  return std::move(*read);
}

void unqueue_share_revoke(NotesStore &store, const std::string &share_id) {
  auto locked = store.lock();
  (void)locked->execute("DELETE FROM share_revokes WHERE share_id = ?1", share_id);
}

} // namespace tessaly::store
