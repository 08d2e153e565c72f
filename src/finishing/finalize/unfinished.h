// Background finishing from its queuing to its end, kept so that the process's end can leave
// what it cuts short to the next start. The end does not wait for a note being finished (a
// request to a stalled cloud, a task still queued): such a note is set "processing", which the
// next start takes for a note an earlier run left unfinished and finishes again.
#pragma once

#include "src/store/notes/notes_store.h"

#include <cstdint>
#include <memory>

namespace tessaly::finishing {

struct FinishingTicket {
  std::uint64_t serial = 0;
};

// Called where the finishing is queued; `finished` once its run has ended, whatever it gave.
FinishingTicket begin_background_finishing(std::shared_ptr<store::NotesStore> store,
                                           std::int64_t note_id);
void finished(FinishingTicket ticket);

// At the process's end, once no more tasks start: every note whose background finishing has
// not ended and that is still "ready" (the run had not yet marked it) is set "processing". A
// store error is logged.
void leave_unfinished_for_next_start();

} // namespace tessaly::finishing
