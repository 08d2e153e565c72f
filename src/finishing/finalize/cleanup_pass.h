// Lines that were never tidied (recorded while signed out, failed twice live, or from a note kept
// as heard that is now written with the cloud) are cleaned in batches before the notes are
// written. A batch that fails keeps its raw lines and the next is still sent; only lines that
// pass the acceptance checks are stored, with the personal dictionary applied.
#pragma once

#include "src/finishing/finalize/exchange.h"
#include "src/store/notes/notes_store.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::finishing {

// The cleaned lines as stored, for a caller that may have to undo them. Nothing for a note that
// is gone or not a cloud note.
std::vector<cleanup::CleanedLine> clean_note_lines(store::NotesStore &store, const CloudCall &call,
                                                   std::int64_t note_id,
                                                   const std::vector<std::string> &entries);

} // namespace tessaly::finishing
