// The start-up work that waits until the main window is on screen, run once on its own thread:
// it starts the saved sign-in's loading, purges week-old recorded audio (then every hour),
// removes the old "diarize" folder, starts the dictation-history purge and the daily to-do
// digest, finishes the notes an earlier run left unfinished, starts the share-revoke sweep and
// the indexing of the meetings the knowledge base does not hold yet, and returns. The notes left
// unfinished are taken only once the notes database's opener is done: it holds the store's lock
// until then, so however slow a migration is, no note is missed. The sign-in upkeep and the wake
// hook are started with the sign-in state during setup.
#pragma once

#include "src/app/app_host.h"

#include <cstdint>
#include <functional>

namespace tessaly::app {

struct AfterShowOptions {
  // Finishes one note left unfinished; none: note finishing's background task.
  std::function<void(std::int64_t note_id)> finish_note{};
};

void run_after_show_work(AppHost &host, const AfterShowOptions &options = {});

} // namespace tessaly::app
