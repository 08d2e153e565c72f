#include "src/finishing/finalize/queue.h"

#include "src/common/log.h"

#include <algorithm>

namespace tessaly::finishing {
namespace {

constexpr Logger logger{"notes"};

Result<std::vector<std::int64_t>> queued_ids(store::NotesStore &store) {
  auto locked = store.lock();
  return store::load_queued_note_ids(locked.db());
}

} // namespace

bool is_still_queued(store::NotesStore &store, std::int64_t note_id) {
  auto ids = queued_ids(store);
  return ids && std::find(ids->begin(), ids->end(), note_id) != ids->end();
}

Status finish_queued_notes(const Finisher &finisher) {
  if (!cloud::api::cloud_enabled(*finisher.api)) return {};
  TRY(ids, queued_ids(*finisher.store));
  for (std::int64_t id : ids) {
    if (!is_still_queued(*finisher.store, id)) continue;
    auto done = run_finalize(finisher, id, FinalizeMode::OutputsOnly);
    if (done) continue;
    logger.info("notes: queued note {} not processed: {}", id, done.error().message);
    if (is_still_queued(*finisher.store, id)) return {};
  }
  return {};
}

Status drain_queued_notes(const Finisher &finisher) {
  return drain_queued_notes(finisher, *finisher.drains);
}

Status drain_queued_notes(const Finisher &finisher, DrainFlags &flags) {
  if (flags.draining.exchange(true)) {
    flags.drain_again = true;
    // The running drain may have looked at `drain_again` for the last time just before this
    // call set it and be clearing `draining` now; whoever wins the flag back makes the pass.
    if (flags.draining.exchange(true)) return {};
    flags.drain_again = false;
  }
  Status result;
  for (;;) {
    do {
      result = finish_queued_notes(finisher);
    } while (flags.drain_again.exchange(false));
    flags.draining = false;
    // A request that came between the last look and the clearing above still gets its pass.
    if (!flags.drain_again.load() || flags.draining.exchange(true)) return result;
    flags.drain_again = false;
  }
}

} // namespace tessaly::finishing
