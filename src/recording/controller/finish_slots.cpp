// The finisher's process-wide slots.
#include "src/recording/controller/finish_slots.h"

namespace tessaly::notes {

PendingShortNote &pending_short_note() {
  static PendingShortNote slot;
  return slot;
}

void keep_short_note(std::int64_t note_id) {
  auto &slot = pending_short_note();
  std::lock_guard lock(slot.lock);
  // A finisher that stopped waiting has dropped its end; the signal is then lost.
  if (slot.keep && slot.note_id == note_id) (void)slot.keep->send(std::monostate{});
}

void place_short_note(std::int64_t note_id, Sender<std::monostate> keep) {
  auto &slot = pending_short_note();
  std::lock_guard lock(slot.lock);
  slot.note_id = note_id;
  slot.keep = std::move(keep);
}

void clear_short_note(std::int64_t note_id) {
  auto &slot = pending_short_note();
  std::lock_guard lock(slot.lock);
  if (slot.note_id != note_id) return;
  slot.note_id = 0;
  slot.keep.reset();
}

std::atomic<std::int64_t> &live_answers_note() {
  static std::atomic<std::int64_t> note{0};
  return note;
}

bool take_live_answers(std::int64_t note_id) {
  std::int64_t expected = note_id;
  return note_id != 0 && live_answers_note().compare_exchange_strong(expected, 0);
}

} // namespace tessaly::notes
