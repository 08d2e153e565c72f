// Two process-wide values through which small commands reach the note finisher of a stopped
// recording: the slot of a too-short note waiting to learn whether the user keeps it, and the
// note during whose recording live answers were started.
#pragma once

#include "src/common/channel.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>

namespace tessaly::notes {

struct PendingShortNote {
  std::mutex lock;
  std::int64_t note_id = 0;
  std::optional<Sender<std::monostate>> keep; // set while the finisher waits
};

PendingShortNote &pending_short_note();
// Signals the waiting finisher when it waits for `note_id`; the slot stays as it is.
void keep_short_note(std::int64_t note_id);
// The finisher's side: put a waiting note in (replacing any other), and take it out again
// only while it still holds that note.
void place_short_note(std::int64_t note_id, Sender<std::monostate> keep);
void clear_short_note(std::int64_t note_id);

// 0 when none.
std::atomic<std::int64_t> &live_answers_note();
// True when live answers were started for `note_id`; the value goes back to 0 then.
bool take_live_answers(std::int64_t note_id);

} // namespace tessaly::notes
