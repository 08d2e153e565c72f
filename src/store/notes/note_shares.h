// Which share at the cloud service belongs to which note (`note_shares`), and the one way a
// share that no note keeps enters the revoke queue outside a deletion. Each call runs one
// statement; the caller holds the store's lock for it and for nothing longer.
#pragma once

#include "src/db/sqlite.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tessaly::store {

struct NoteShare {
  std::string share_id;
  std::string url;
};

Result<std::optional<NoteShare>> load_note_share(db::Connection &db, std::int64_t note_id);
// Replaces any earlier share of the note. Fails when the note is gone (deleted while the share
// was being created), as no deletion would ever queue a row written after it.
Status save_note_share(db::Connection &db, std::int64_t note_id, const NoteShare &share);
// Drops the note's row only while it still names `share_id`: a share created meanwhile by a
// publish stays known, so it can still be revoked.
Status forget_note_share(db::Connection &db, std::int64_t note_id, const std::string &share_id);
// Puts a share that no note row names on the revoke queue, so the sweep withdraws its link.
Status queue_orphan_share(db::Connection &db, const std::string &share_id);

} // namespace tessaly::store
