// Deleting every note of "notes.db" and all that hangs on notes (to-dos, their events and
// suggestions, projects), for the deletion of all local data. Every share is queued for
// revoking first and `share_revokes` is kept, so the sweep that follows can still revoke them.
// The schema and its version stay; the file is compacted afterwards.
#pragma once

#include "src/db/sqlite.h"

namespace tessaly::store {

Status wipe_notes_db(db::Connection &db);

} // namespace tessaly::store
