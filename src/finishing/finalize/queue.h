// Notes queued while the cloud was out of reach (offline, Cloud off, signed out) are finished
// later, oldest recording first, by drains that run one at a time. A drain asked for while one
// runs makes the running one pass once more; the first note that stays queued after its attempt
// ends the pass, so an offline machine tries one note per drain.
#pragma once

#include "src/finishing/finalize/finalize.h"

namespace tessaly::finishing {

// Drains in turns by the finisher's own flags, or by `flags`.
Status drain_queued_notes(const Finisher &finisher);
Status drain_queued_notes(const Finisher &finisher, DrainFlags &flags);
Status finish_queued_notes(const Finisher &finisher);
bool is_still_queued(store::NotesStore &store, std::int64_t note_id);

} // namespace tessaly::finishing
