// The finisher's process-wide slots.
#include "src/recording/controller/finish_slots.h"

namespace tessaly::notes {

PendingShortNotes &pending_short_notes() {
  static PendingShortNotes slot;
  return slot;
}

bool keep_short_note(std::int64_t note_id) {
  auto &slot = pending_short_notes();
  std::lock_guard lock(slot.lock);
  const auto waiting = slot.keep.find(note_id);
  return waiting != slot.keep.end() && waiting->second.send(std::monostate{});
}

void place_short_note(std::int64_t note_id, Sender<std::monostate> keep) {
  auto &slot = pending_short_notes();
  std::lock_guard lock(slot.lock);
  slot.keep.insert_or_assign(note_id, std::move(keep));
}

void clear_short_note(std::int64_t note_id) {
  auto &slot = pending_short_notes();
  std::lock_guard lock(slot.lock);
  slot.keep.erase(note_id);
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
