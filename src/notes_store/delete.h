// Deleting one note's rows from "notes.db": its transcript, outputs, people and answers go, its
// to-dos stay (or, when asked, the open ones are marked deleted) but no longer name it, and its
// share is queued for revoking. All or nothing; the caller holds the store's lock.
#pragma once

#include "src/notes_store/sqlite.h"

#include <cstdint>
#include <optional>

namespace tessaly::notes_store {

Status delete_note_rows(db::Connection &db, std::int64_t note_id, bool keep_todos);

// Moves the share of one note (every note when absent) into the revoke queue; runs inside the
// caller's transaction.
Status queue_share_revoke(db::Connection &db, std::optional<std::int64_t> note_id);

} // namespace tessaly::notes_store
